/*
 * Provides a texture to draw a canvas into without a window, and copies the drawn picture back
 * into a QImage. The order is configure(), current_texture(), drawing, then read_back(). The
 * texture is kept between frames until the size changes or the surface is configured again, and
 * the read-back buffer until its byte size changes. One format table serves both ends, so a format
 * is accepted only if there is an image format to return it in.
 */
#include "compute/offscreen_surface.h"

#include <array>
#include <cstring>
#include <mutex>

#include "compute/device.h"
#include "misc/errors.h"

namespace velmora::compute {
namespace {

// bytes_per_pixel must match both the texture format and the image format, since read_back()
// copies rows byte for byte without conversion.
struct FormatInfo {
    const char* name;
    WGPUTextureFormat format;
    int bytes_per_pixel;
    QImage::Format image_format;
};

// Byte order of the texels matches the image format's memory layout on a little-endian
// machine (ARGB32 is B, G, R, A in memory).
constexpr std::array<FormatInfo, 4> FORMATS{{
    {"bgra8unorm", WGPUTextureFormat_BGRA8Unorm, 4, QImage::Format_ARGB32},
    {"rgba8unorm", WGPUTextureFormat_RGBA8Unorm, 4, QImage::Format_RGBA8888},
    {"rgba16float", WGPUTextureFormat_RGBA16Float, 8, QImage::Format_RGBA16FPx4},
    {"rgba32float", WGPUTextureFormat_RGBA32Float, 16, QImage::Format_RGBA32FPx4},
}};

const FormatInfo& info_of(WGPUTextureFormat format) {
    for (const FormatInfo& info : FORMATS)
        if (info.format == format) return info;
    throw ValueError("Unsupported canvas texture format " +
                     std::to_string(static_cast<int>(format)));
}

// Rows of a texture-to-buffer copy start on this boundary.
constexpr std::uint32_t ROW_ALIGNMENT = 256;

// Guards preferred_override, which is read and replaced through static methods.
std::mutex preferred_mutex;
std::optional<std::string> preferred_override;

}  // namespace

// Matches the whole name, so "bgra8unorm-srgb" is refused unless without_srgb_suffix() has
// shortened it first.
WGPUTextureFormat texture_format_from_name(std::string_view name) {
    for (const FormatInfo& info : FORMATS)
        if (name == info.name) return info.format;
    throw ValueError("Unsupported canvas texture format \"" + std::string(name) + "\"");
}

std::string without_srgb_suffix(std::string_view name) {
    constexpr std::string_view suffix = "-srgb";
    // The length is compared first because the unsigned subtraction would wrap for a name shorter
    // than the suffix, and substr() would throw.
    if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
        name.remove_suffix(suffix.size());
    return std::string(name);
}

std::string OffscreenSurface::preferred_format_name() {
    std::lock_guard<std::mutex> guard(preferred_mutex);
    return preferred_override.value_or("bgra8unorm");
}

// An empty optional brings back the default, "bgra8unorm".
void OffscreenSurface::set_preferred_format_for_tests(std::optional<std::string> name) {
    std::lock_guard<std::mutex> guard(preferred_mutex);
    preferred_override = std::move(name);
}

void OffscreenSurface::configure(WGPUTextureFormat format) {
    info_of(format);  // refuses what read_back could not hand over
    format_ = format;
    configured_ = true;
    // current_texture() compares only sizes, so a texture of the former format has to go here or
    // it would be handed out again.
    texture_.reset();
    width_ = height_ = 0;
}

WGPUTexture OffscreenSurface::current_texture(int width, int height) {
    if (!configured_) throw ValueError("The canvas surface is not configured");
    if (width <= 0 || height <= 0)
        throw ValueError("A canvas texture needs a size, got " + std::to_string(width) + " x " +
                         std::to_string(height));
    // The surface keeps ownership: the handle is good until a call with another size or the next
    // configure().
    if (texture_ && width == width_ && height == height_) return texture_.get();
    WGPUTextureDescriptor desc{};
    // Drawing needs the attachment usage, and the copy in read_back() needs CopySrc.
    desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1};
    desc.format = format_;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    texture_.reset(wgpuDeviceCreateTexture(get_device().device, &desc));
    if (!texture_) throw RuntimeError("Could not create the canvas texture");
    // Recorded only after the texture exists. If creation fails, texture_ is empty and the next
    // call tries again.
    width_ = width;
    height_ = height;
    return texture_.get();
}

QImage OffscreenSurface::read_back() {
    if (!texture_) throw RuntimeError("The canvas has no texture to read back");
    const GpuDevice& gpu = get_device();
    const FormatInfo& info = info_of(format_);
    const std::uint32_t row_bytes = static_cast<std::uint32_t>(width_) * info.bytes_per_pixel;
    // WebGPU wants each row of the copy to start at a multiple of 256 bytes: 100 pixels of 4 bytes
    // make 400, padded to 512.
    const std::uint32_t padded_row = (row_bytes + ROW_ALIGNMENT - 1) / ROW_ALIGNMENT * ROW_ALIGNMENT;
    const std::uint64_t size = static_cast<std::uint64_t>(padded_row) * height_;
    // Only the byte size matters for reuse: 100 x 50 and 120 x 50 pixels of 4 bytes both pad to
    // 512 per row, so 25,600 bytes serve either.
    if (!staging_ || staging_size_ != size) {
        WGPUBufferDescriptor desc{};
        desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
        desc.size = size;
        staging_.reset(wgpuDeviceCreateBuffer(gpu.device, &desc));
        if (!staging_) throw RuntimeError("Could not create the canvas read-back buffer");
        staging_size_ = size;
    }

    CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device, nullptr));
    WGPUTexelCopyTextureInfo source{};
    source.texture = texture_.get();
    source.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferInfo destination{};
    destination.buffer = staging_.get();
    destination.layout.bytesPerRow = padded_row;
    destination.layout.rowsPerImage = static_cast<std::uint32_t>(height_);
    const WGPUExtent3D extent{static_cast<std::uint32_t>(width_),
                              static_cast<std::uint32_t>(height_), 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
    submit(encoder);

    // Must follow the submit, so that the mapping waits for the copy and the buffer holds the
    // finished picture.
    const MapOutcome mapped = map_for_reading(staging_.get(), size);
    if (mapped.status != WGPUMapAsyncStatus_Success)
        throw RuntimeError("Could not read back the canvas: " + mapped.message);
    // QImage has its own row stride, which may differ from padded_row. Hence the loop goes row by
    // row and copies only row_bytes, leaving the padding behind.
    QImage image(width_, height_, info.image_format);
    const auto* bytes =
        static_cast<const std::uint8_t*>(wgpuBufferGetConstMappedRange(staging_.get(), 0, size));
    if (bytes && !image.isNull())
        for (int y = 0; y < height_; ++y)
            std::memcpy(image.scanLine(y), bytes + static_cast<std::size_t>(y) * padded_row, row_bytes);
    // Unmapped before either error below is thrown: the buffer is kept for the next call, and a
    // mapped buffer cannot be the target of a submitted copy.
    wgpuBufferUnmap(staging_.get());
    if (!bytes) throw RuntimeError("Could not read back the canvas: no mapped range");
    if (image.isNull()) throw MemoryError("No memory for a canvas image of " +
                                          std::to_string(width_) + " x " + std::to_string(height_));
    return image;
}

}  // namespace velmora::compute
