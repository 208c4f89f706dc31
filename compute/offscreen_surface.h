// What the GPU canvases draw into in place of a window's presentation surface: a texture
// of the canvas's pixel size that is read back after each frame, so that Qt paints the
// pixels (overlays can lie on top, QWidget::grab() shows them, and it works offscreen
// and under Xvfb alike). Tests, the probe and the benchmark use it the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QImage>

#include "compute/gpu_objects.h"

namespace velmora::compute {

// The texture formats a canvas can be configured with, by their WebGPU names
// ("bgra8unorm", "rgba8unorm", "rgba16float", "rgba32float"); ValueError for others.
WGPUTextureFormat texture_format_from_name(std::string_view name);

// The name without a trailing "-srgb": the shaders encode their output themselves, so
// the target must not encode it again.
std::string without_srgb_suffix(std::string_view name);

class OffscreenSurface {
public:
    // The format a surface prefers. WebGPU's C interface has no such query; it is the
    // first format of a surface's capabilities, and the offscreen path has no surface,
    // so it is "bgra8unorm" (what window surfaces list first) unless a test set a name.
    static std::string preferred_format_name();
    static void set_preferred_format_for_tests(std::optional<std::string> name);

    OffscreenSurface() = default;
    OffscreenSurface(const OffscreenSurface&) = delete;
    OffscreenSurface& operator=(const OffscreenSurface&) = delete;

    // The format of every later texture; the current texture is dropped.
    void configure(WGPUTextureFormat format);
    bool configured() const { return configured_; }
    WGPUTextureFormat format() const { return format_; }

    // The texture to draw the next frame into: width x height pixels of the configured
    // format, usable as a render attachment and as a copy source. The same texture is
    // handed out while the size stays. ValueError before configure or for an empty size.
    WGPUTexture current_texture(int width, int height);

    // The current texture's pixels, waiting for the GPU: bgra8unorm as ARGB32,
    // rgba8unorm as RGBA8888, the float formats as RGBA16FPx4 / RGBA32FPx4.
    // RuntimeError when there is no texture or the read-back fails.
    QImage read_back();

private:
    bool configured_ = false;
    WGPUTextureFormat format_ = WGPUTextureFormat_Undefined;
    Texture texture_;
    int width_ = 0, height_ = 0;
    Buffer staging_;
    std::uint64_t staging_size_ = 0;
};

}  // namespace velmora::compute
