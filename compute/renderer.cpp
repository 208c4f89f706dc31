/*
 * Draws a preview image through a render shader into a texture the caller supplies. Pixels are
 * widened to RGBA and uploaded as float32 or half-float textures, either ahead of time into a
 * short list of prepared textures or when the image is set. The print settings, display correction
 * and view transform live in one uniform block kept in memory, and each setter sends it to the
 * GPU. A render picks the pipeline for the target's format, reuses or rebuilds the bind group and
 * submits one pass. Whatever replaces a bound texture must drop the bind group, which refers to
 * the old one.
 */
#include "compute/renderer.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "compute/device.h"
#include "compute/device_image.h"
#include "compute/image_buffer.h"
#include "compute/pipelines.h"
#include "compute/shader_sources.h"
#include "misc/applog.h"

namespace velmora::compute {
namespace {

static_assert(std::endian::native == std::endian::little, "the uniform block is little-endian");

const applog::Logger logger("compute.renderer");

// Read when a renderer is constructed, which then keeps its choice, and again at each
// prepare_preview_texture; a change in between makes prepared textures miss the format check in
// take_prepared.
std::atomic<bool> force_half_float{false};

const std::string VERTEX_ENTRY = "vs_main";
const std::string FRAGMENT_ENTRY = "fs_main";

// Bytes of one texel of the preview textures.
std::uint32_t texel_bytes(bool half) { return half ? 8 : 16; }

// The texels must lie without gaps, as bytesPerRow is the bare row size: a queue write, unlike a
// buffer copy, does not need rows aligned to 256 bytes. A half-float row of 100 texels is 800
// bytes.
void write_texture(WGPUTexture texture, const cv::Mat& texels, std::uint32_t width,
                   std::uint32_t height, std::uint32_t depth, bool half) {
    WGPUTexelCopyTextureInfo destination{};
    destination.texture = texture;
    destination.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout{};
    layout.bytesPerRow = width * texel_bytes(half);
    layout.rowsPerImage = height;
    const WGPUExtent3D extent{width, height, depth};
    wgpuQueueWriteTexture(get_device().queue, &destination, texels.ptr(),
                          texels.total() * texels.elemSize(), &layout, &extent);
}

// Joins the sides in the order given: {4, 3} becomes "4 x 3".
std::string size_text(std::initializer_list<int> sides) {
    std::string text;
    for (int side : sides) text += (text.empty() ? "" : " x ") + std::to_string(side);
    return text;
}

}  // namespace

namespace {

// `count` pixels of `channels` values as RGBA, alpha 1.0 where they have none.
void to_rgba(const float* in, int channels, std::ptrdiff_t count, float* out) {
    // Three values are read from each pixel whatever channels says, so it has to be 3 or 4.
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c) out[4 * i + c] = in[channels * i + c];
        out[4 * i + 3] = channels == 4 ? in[4 * i + 3] : 1.0f;
    }
}

}  // namespace

// Converts an image or a three-axis table alike, since the result takes over the dims and sizes of
// the input. Other channel counts throw before anything is allocated.
cv::Mat preview_texels(const cv::Mat& values, bool half) {
    const int channels = values.channels();
    if (channels != 3 && channels != 4)
        throw ValueError("Preview texels need 3 or 4 channels, got " + std::to_string(channels));
    // The loop below treats the pixels as one flat run, which holds only when there are no gaps
    // between rows.
    const cv::Mat source = ensure_contiguous(values);
    // Every preview of the window goes through here on the GUI thread: its texels are
    // written on all cores, into the memory an earlier preview's had where it is large.
    cv::Mat rgba;
    rgba.allocator = recycling_allocator();
    rgba.create(values.dims, values.size.p, CV_32FC4);
    const auto count = static_cast<std::ptrdiff_t>(source.total());
    const float* in = source.ptr<float>();
    float* out = rgba.ptr<float>();
    constexpr std::ptrdiff_t PART = 65536;  // pixels
    // Rounds the number of parts up and clamps the last one: 100000 pixels make 2 parts, pixels 0
    // to 65535 and 65536 to 99999. The parts write separate stretches of the output, so they need
    // no lock.
    cv::parallel_for_(cv::Range(0, static_cast<int>((count + PART - 1) / PART)), [&](const cv::Range& parts) {
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(parts.start) * PART;
        const std::ptrdiff_t end = std::min(count, static_cast<std::ptrdiff_t>(parts.end) * PART);
        to_rgba(in + channels * first, channels, end - first, out + 4 * first);
    });
    if (!half) return rgba;
    cv::Mat halves;
    rgba.convertTo(halves, CV_16F);
    return halves;
}

namespace {

// Half floats on a device without "float32-filterable" (or in the tests that say so).
bool half_texels() { return force_half_float || !has_float32_filterable(); }

// Float32 texels written straight into an upload buffer the device images keep, in rows
// of the alignment a copy into a texture asks for, then copied into the texture: no
// intermediate copy of the texels, and no fresh staging memory for every preview.
void upload_float_texels(WGPUTexture texture, const cv::Mat& image, std::uint32_t width, std::uint32_t height) {
    const cv::Mat source = ensure_contiguous(image);
    constexpr std::uint32_t ROW_ALIGNMENT = 256;
    const std::uint32_t row_bytes = width * texel_bytes(false);
    // Rounds up to the next multiple of 256: 100 texels are 1600 bytes, and 1855 / 256 * 256 gives
    // 1792. The bytes between 1600 and 1792 are left unwritten and are not copied as texels.
    const std::uint32_t padded_row = (row_bytes + ROW_ALIGNMENT - 1) / ROW_ALIGNMENT * ROW_ALIGNMENT;
    const std::uint64_t bytes = std::uint64_t{padded_row} * height;
    WGPUBuffer staging = acquire_upload_buffer(bytes);
    auto* mapped = static_cast<std::uint8_t*>(wgpuBufferGetMappedRange(staging, 0, bytes));
    // Without a mapped range both the fill and the copy are skipped, but the buffer is still
    // unmapped and given back before the error is thrown at the end.
    if (mapped) {
        const int channels = source.channels();
        const float* in = source.ptr<float>();
        // Rows are read at the image's own pitch and written at the padded one, so each starts at
        // a multiple of padded_row.
        cv::parallel_for_(cv::Range(0, static_cast<int>(height)), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y)
                to_rgba(in + std::size_t{width} * channels * y, channels, width,
                        reinterpret_cast<float*>(mapped + std::size_t{padded_row} * y));
        });
    }
    // A buffer must not be mapped when a submission uses it, so this comes before the copy is
    // submitted.
    wgpuBufferUnmap(staging);
    if (mapped) {
        CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(get_device().device, nullptr));
        WGPUTexelCopyBufferInfo from{};
        from.buffer = staging;
        from.layout.bytesPerRow = padded_row;
        from.layout.rowsPerImage = height;
        WGPUTexelCopyTextureInfo to{};
        to.texture = texture;
        to.aspect = WGPUTextureAspect_All;
        const WGPUExtent3D extent{width, height, 1};
        wgpuCommandEncoderCopyBufferToTexture(encoder.get(), &from, &to, &extent);
        submit(encoder);
    }
    release_upload_buffer(staging);
    if (!mapped) throw RuntimeError("Could not upload the preview's texels");
}

// The texture of a preview image, its texels written; errors thrown as `what`.
Texture make_preview_texture(WGPUDevice device, const cv::Mat& image, bool half, const char* what) {
    const ImageDims dims = image_dims(image);
    const auto width = static_cast<std::uint32_t>(dims.width);
    const auto height = static_cast<std::uint32_t>(dims.height);
    // Opened before the texture is created and popped after its texels are written, so that device
    // errors from either step are thrown here and a faulty texture is not handed on.
    ErrorScopes scopes(device);
    WGPUTextureDescriptor desc{};
    desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {width, height, 1};
    desc.format = half ? WGPUTextureFormat_RGBA16Float : WGPUTextureFormat_RGBA32Float;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    Texture texture(wgpuDeviceCreateTexture(device, &desc));
    // Half floats need a converted copy in memory first; float32 texels skip it and are widened
    // straight into the mapped buffer.
    if (half)
        write_texture(texture.get(), preview_texels(image, true), width, height, 1, true);
    else
        upload_float_texels(texture.get(), image, width, height);
    scopes.pop_or_throw(what);
    return texture;
}

// Keeps the texel format beside the texture, because a texture made as half float does not serve a
// caller that asks for float32, or the other way round.
struct PreparedPreview {
    cv::Mat image;  // held: its buffer stays this image's
    bool half = false;
    Texture texture;
};

// Guards only the list. Textures are made and waited for outside it, so taking a prepared one does
// not wait for an upload in progress.
std::mutex prepared_lock;
std::vector<PreparedPreview> prepared;  // the newest last

// The texture prepared from exactly this image (the same buffer and shape), taken out.
Texture take_prepared(const cv::Mat& image, bool half) {
    const std::lock_guard<std::mutex> hold(prepared_lock);
    // Compares the buffer's identity and the shape, not the pixels: an image altered in place
    // after it was prepared would still match and show its old content. A copy with equal pixels
    // does not match.
    for (auto it = prepared.begin(); it != prepared.end(); ++it)
        if (it->image.u == image.u && it->image.data == image.data && it->image.size == image.size &&
            it->image.type() == image.type() && it->half == half) {
            Texture texture = std::move(it->texture);
            // Each prepared texture serves once, because its ownership moves to the caller;
            // uploading the same image again makes a new one.
            prepared.erase(it);
            return texture;
        }
    return Texture();
}

}  // namespace

// A head start only: every standard exception is logged and swallowed, and upload_image then makes
// the texture itself and reports its own errors.
void prepare_preview_texture(const cv::Mat& image) {
    try {
        // An image without a reference-counted buffer (u is null) cannot be kept alive by holding
        // the Mat, so its address could later belong to other pixels and match wrongly.
        if (!image.u || image.channels() != 3 || image.total() == 0) return;
        const std::uint32_t limit = get_device().limits.maxTextureDimension2D;
        // Left for upload_image, which refuses such a size with TextureTooLargeError.
        if (static_cast<std::uint32_t>(image.cols) > limit || static_cast<std::uint32_t>(image.rows) > limit) return;
        const bool half = half_texels();
        Texture texture = make_preview_texture(get_device().device, image, half, "a preview's texture");
        PreparedPreview made{image, half, std::move(texture)};
        // Written before the window draws it: a draw waits for whatever the queue holds.
        WGPUQueueWorkDoneCallbackInfo done{};
        done.mode = WGPUCallbackMode_WaitAnyOnly;
        // The callback has nothing to do; only the wait for the queue matters.
        done.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
        wait_for(wgpuQueueOnSubmittedWorkDone(get_device().queue, done));
        const std::lock_guard<std::mutex> hold(prepared_lock);
        prepared.push_back(std::move(made));
        // At most two are kept, each holding an image and a texture: preparing a third drops the
        // oldest.
        if (prepared.size() > 2) prepared.erase(prepared.begin());
    } catch (const std::exception& e) {
        logger.warning("A preview's texture was not made ahead: %s", e.what());
    }
}

void FilmRenderer::force_half_float_for_tests(bool on) { force_half_float = on; }

// The order matters: the texel format is settled before the table texture is made with it, and the
// uniform buffer exists before the setters at the end write to it.
FilmRenderer::FilmRenderer() {
    _device = get_device().device;
    _half = half_texels();
    if (_half) {
        _tex_format = WGPUTextureFormat_RGBA16Float;
        logger.warning(
            "GPU lacks float32-filterable \u2014 preview textures fall back to fp16 (deep shadows "
            "may quantize; export is unaffected).");
    }

    WGPUBufferDescriptor buffer_desc{};
    buffer_desc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    buffer_desc.size = preview::UNIFORM_SIZE;
    _uniform_buf.reset(wgpuDeviceCreateBuffer(_device, &buffer_desc));
    if (!_uniform_buf) throw RuntimeError("Could not create the preview uniform buffer");

    WGPUSamplerDescriptor sampler_desc{};
    sampler_desc.addressModeU = WGPUAddressMode_ClampToEdge;
    sampler_desc.addressModeV = WGPUAddressMode_ClampToEdge;
    sampler_desc.addressModeW = WGPUAddressMode_ClampToEdge;
    // Linear filtering of 32-bit float textures needs the device feature "float32-filterable",
    // which is why half_texels is asked above.
    sampler_desc.magFilter = WGPUFilterMode_Linear;
    sampler_desc.minFilter = WGPUFilterMode_Linear;
    sampler_desc.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    sampler_desc.lodMinClamp = 0.0f;
    sampler_desc.lodMaxClamp = 32.0f;
    sampler_desc.compare = WGPUCompareFunction_Undefined;
    sampler_desc.maxAnisotropy = 1;
    _sampler.reset(wgpuDeviceCreateSampler(_device, &sampler_desc));
    if (!_sampler) throw RuntimeError("Could not create the preview sampler");

    // A single black entry stands in until a table is set: the bind group has an entry for the
    // table texture even while the matrix is in use.
    const int one[3] = {1, 1, 1};
    _lut_texture = _create_lut_texture(cv::Mat(3, one, CV_32FC3, cv::Scalar::all(0.0)));

    // Fill the uniform block with starting values: the identity matrix with the table switched
    // off, the default view and the default print settings.
    set_display_matrix(cv::Matx33d::eye());
    set_uv_transform();
    set_params();
}

FilmRenderer::~FilmRenderer() = default;

// Narrows each double to a 32-bit float and packs them one after another from a byte offset: three
// values at offset 16 fill bytes 16 to 27. Nothing is padded, so callers supply any filler the
// shader's layout asks for.
void FilmRenderer::put_floats(std::size_t offset, std::initializer_list<double> values) {
    for (const double value : values) {
        const auto f = static_cast<float>(value);
        std::memcpy(_uniform.data() + offset, &f, 4);
        offset += 4;
    }
}

void FilmRenderer::put_triple(std::size_t offset, const Triple& values) {
    put_floats(offset, {values[0], values[1], values[2]});
}

void FilmRenderer::put_i32(std::size_t offset, std::int32_t value) {
    std::memcpy(_uniform.data() + offset, &value, 4);
}

void FilmRenderer::put_u32(std::size_t offset, std::uint32_t value) {
    std::memcpy(_uniform.data() + offset, &value, 4);
}

// Sends the whole block each time. Queue writes take effect in order with submissions, so a setter
// called before render applies to that draw.
void FilmRenderer::_write_uniform() {
    wgpuQueueWriteBuffer(get_device().queue, _uniform_buf.get(), 0, _uniform.data(),
                         _uniform.size());
}

// Touches only the print settings; the matrix, the table switch and the view transform in the
// block stay as they were.
void FilmRenderer::set_params(const PrintParams& p) {
    using namespace preview;
    put_triple(OFF_BRIGHTNESS, p.brightness);
    put_floats(OFF_OVERALL, {p.overall_brightness});
    // The shader gets the enumerator's number, so Richards is written as 2; renumbering PaperModel
    // would change the curve chosen.
    put_i32(OFF_MODEL_TYPE, static_cast<std::int32_t>(p.model_type));
    put_floats(OFF_ALPHA, {p.alpha});
    put_triple(OFF_GAMMA, p.gamma);
    put_triple(OFF_D_MIN, p.d_min);
    put_triple(OFF_D_MAX, p.d_max);
    put_floats(OFF_D_OFFSET, {p.d_offset});
    put_floats(OFF_CHROMA, {p.chroma});
    const RichardsShape& shape = p.richards_shape;
    put_triple(OFF_R_HALF_OFFSET, shape.half_offset);
    put_triple(OFF_R_D_MIN, shape.d_min);
    put_triple(OFF_R_D_ASYM, shape.d_asym);
    put_triple(OFF_R_D_MAX, shape.d_max);
    put_triple(OFF_R_NU, shape.nu);
    put_triple(OFF_R_BETA, shape.beta);
    _write_uniform();
}

// Column 1, for example, starts 16 bytes into the matrix and holds m(0,1), m(1,1), m(2,1) and a
// zero as padding.
void FilmRenderer::set_display_matrix(const cv::Matx33d& m) {
    // WGSL stores a mat3x3<f32> column by column, each column padded to 16 bytes.
    for (int column = 0; column < 3; ++column)
        put_floats(preview::OFF_MATRIX + 16 * column, {m(0, column), m(1, column), m(2, column), 0.0});
    // Matrix and table exclude each other, and the setter called last wins. The table's texture
    // stays bound, so the bind group remains valid.
    put_u32(preview::OFF_USE_LUT, 0);
    _write_uniform();
}

void FilmRenderer::set_uv_transform(const ViewPair& offset, const ViewPair& scale) {
    put_floats(preview::OFF_UV_OFFSET, {offset[0], offset[1]});
    put_floats(preview::OFF_UV_SCALE, {scale[0], scale[1]});
    _write_uniform();
}

// The checks and the upload come before any member changes, so when one throws the earlier image
// stays in place and can still be drawn.
void FilmRenderer::upload_image(const cv::Mat& image) {
    const ImageDims dims = image_dims(image);
    if (dims.channels != 3)
        throw ValueError("The preview image needs 3 channels, got " + std::to_string(dims.channels));
    if (dims.height == 0 || dims.width == 0) throw ValueError("The preview image has no pixels");
    const std::uint32_t limit = get_device().limits.maxTextureDimension2D;
    if (dims.width > limit || dims.height > limit)
        throw TextureTooLargeError(
            "The preview image of " + size_text({int(dims.width), int(dims.height)}) +
            " pixels exceeds the GPU's texture limit of " + std::to_string(limit) +
            " pixels per side");
    // A texture made ahead counts only for this very buffer in this renderer's texel format;
    // otherwise the upload happens now.
    Texture texture = take_prepared(image, _half);
    if (!texture) texture = make_preview_texture(_device, image, _half, "the preview image upload");
    _texture = std::move(texture);
    // The old group refers to the previous texture's view and would go on drawing the previous
    // image.
    _bind_group.reset();
}

// After this, render returns false until the next successful upload.
void FilmRenderer::clear_image() {
    _bind_group.reset();
    _texture.reset();
}

Texture FilmRenderer::_create_lut_texture(const cv::Mat& lut) {
    if (lut.dims != 3 || (lut.channels() != 3 && lut.channels() != 4))
        throw ValueError("A display correction table has three axes of 3 or 4 values");
    // The last axis of the table runs along x and the first along z: a table of sizes 2, 3, 4
    // becomes a texture 4 wide, 3 high and 2 deep.
    const int depth = lut.size[0], height = lut.size[1], width = lut.size[2];
    if (depth == 0 || height == 0 || width == 0)
        throw ValueError("The display correction table is empty");
    const std::uint32_t limit = get_device().limits.maxTextureDimension3D;
    if (static_cast<std::uint32_t>(std::max({depth, height, width})) > limit)
        throw TextureTooLargeError("The display correction table of " +
                                   size_text({width, height, depth}) +
                                   " entries exceeds the GPU's 3-D texture limit of " +
                                   std::to_string(limit));
    const cv::Mat texels = preview_texels(lut, _half);

    ErrorScopes scopes(_device);
    WGPUTextureDescriptor desc{};
    desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    desc.dimension = WGPUTextureDimension_3D;
    desc.size = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                 static_cast<std::uint32_t>(depth)};
    desc.format = _tex_format;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    Texture texture(wgpuDeviceCreateTexture(_device, &desc));
    write_texture(texture.get(), texels, desc.size.width, desc.size.height,
                  desc.size.depthOrArrayLayers, _half);
    scopes.pop_or_throw("the display correction table upload");
    return texture;
}

void FilmRenderer::set_display_lut(const cv::Mat& lut_data) {
    // Made first, so that a table that is refused leaves the current correction and its switch
    // untouched.
    _lut_texture = _create_lut_texture(lut_data);
    put_u32(preview::OFF_USE_LUT, 1);
    _write_uniform();
    _bind_group.reset();
}

// Keeps one pipeline per target format, since a render pipeline fits only the colour format it was
// built for. All share one shader module, compiled at the first request. The handle returned stays
// owned by the map.
WGPURenderPipeline FilmRenderer::_get_pipeline(WGPUTextureFormat target_format) {
    const auto found = _pipelines.find(target_format);
    if (found != _pipelines.end()) return found->second.get();
    if (!_shader_module) _shader_module.reset(compile_shader(assemble({"render"}), "render"));

    WGPUColorTargetState color{};
    color.format = target_format;
    color.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment{};
    fragment.module = _shader_module.get();
    fragment.entryPoint = string_view(FRAGMENT_ENTRY);
    fragment.targetCount = 1;
    fragment.targets = &color;
    WGPURenderPipelineDescriptor desc{};
    desc.layout = nullptr;  // "auto": derived from the shader
    desc.vertex.module = _shader_module.get();
    desc.vertex.entryPoint = string_view(VERTEX_ENTRY);
    // The draw in render uses four vertices, which as a strip make two triangles. No vertex
    // buffers are described, so the shader has to produce the positions itself.
    desc.primitive.topology = WGPUPrimitiveTopology_TriangleStrip;
    desc.multisample.count = 1;
    // All sample bits are set; a mask of zero, which the cleared descriptor would leave, writes no
    // pixels.
    desc.multisample.mask = ~0u;
    desc.fragment = &fragment;

    ErrorScopes scopes(_device);
    RenderPipeline pipeline(wgpuDeviceCreateRenderPipeline(_device, &desc));
    scopes.pop_or_throw("the preview render pipeline");
    if (!pipeline) throw RuntimeError("Could not create the preview render pipeline");
    return _pipelines.emplace(target_format, std::move(pipeline)).first->second.get();
}

WGPUBindGroup FilmRenderer::_get_bind_group(WGPURenderPipeline pipeline) {
    // With an automatic layout a bind group fits only the pipeline the layout came from, so the
    // pipeline is compared too. Drawing in turn to targets of two formats rebuilds the group at
    // each switch.
    if (_bind_group && _bind_group_pipeline == pipeline) return _bind_group.get();
    BindGroupLayout layout(wgpuRenderPipelineGetBindGroupLayout(pipeline, 0));
    TextureView image_view(wgpuTextureCreateView(_texture.get(), nullptr));
    TextureView lut_view(wgpuTextureCreateView(_lut_texture.get(), nullptr));
    WGPUBindGroupEntry entries[4]{};
    entries[0].binding = 0;
    // The group refers to the buffer and not to its contents, so changed settings need no new
    // group.
    entries[0].buffer = _uniform_buf.get();
    entries[0].size = preview::UNIFORM_SIZE;
    entries[1].binding = 1;
    entries[1].textureView = image_view.get();
    entries[2].binding = 2;
    entries[2].sampler = _sampler.get();
    entries[3].binding = 3;
    entries[3].textureView = lut_view.get();
    WGPUBindGroupDescriptor desc{};
    desc.layout = layout.get();
    desc.entryCount = 4;
    desc.entries = entries;
    _bind_group.reset(wgpuDeviceCreateBindGroup(_device, &desc));
    _bind_group_pipeline = pipeline;
    return _bind_group.get();
}

// Returns false without touching the target when no image is set. True means that the draw was
// submitted, not that the GPU has finished it.
bool FilmRenderer::render(WGPUTexture target_texture) {
    if (!_texture) return false;
    WGPURenderPipeline pipeline = _get_pipeline(wgpuTextureGetFormat(target_texture));
    WGPUBindGroup bind_group = _get_bind_group(pipeline);

    CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(_device, nullptr));
    {
        TextureView view(wgpuTextureCreateView(target_texture, nullptr));
        WGPURenderPassColorAttachment attachment{};
        attachment.view = view.get();
        // A colour target that is not 3-D must leave the slice undefined; the zero of a cleared
        // struct would name a slice and fail validation.
        attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        attachment.loadOp = WGPULoadOp_Clear;
        attachment.storeOp = WGPUStoreOp_Store;
        attachment.clearValue = {0.0, 0.0, 0.0, 1.0};
        WGPURenderPassDescriptor pass_desc{};
        pass_desc.colorAttachmentCount = 1;
        pass_desc.colorAttachments = &attachment;
        RenderPass pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_desc));
        wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bind_group, 0, nullptr);
        wgpuRenderPassEncoderDraw(pass.get(), 4, 1, 0, 0);
        // The pass has to be ended before its encoder can be finished and submitted.
        wgpuRenderPassEncoderEnd(pass.get());
    }
    submit(encoder);
    return true;
}

}  // namespace velmora::compute
