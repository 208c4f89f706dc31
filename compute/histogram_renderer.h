// The output histogram drawn on the GPU: three curves become three coloured ribbons of
// constant on-screen thickness over a flat grey background, rendered with 4-sample
// multisampling into the caller's target texture. Owns no window and no timer; all
// calls come from one thread (the GUI thread), which submits without the compute lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include <opencv2/core.hpp>

#include "compute/gpu_objects.h"

namespace velmora::compute {

namespace histogram {
// Clear colour of every frame: byte value 48 per channel in a unorm target.
inline constexpr double BG_LEVEL = 48.0 / 255.0;
// Ribbon thickness in logical pixels (times the pixel ratio in target pixels).
inline constexpr double LINE_WIDTH = 2.5;
// Fraction of the target height that a curve value of 1.0 reaches from the bottom.
inline constexpr double Y_FILL = 0.92;
// Bytes per vertex: x, y in device coordinates, then red, green, blue, alpha.
inline constexpr std::size_t STRIDE = 24;
inline constexpr std::uint32_t MSAA_SAMPLES = 4;
}  // namespace histogram

// One ribbon colour: red, green, blue, alpha in 0..1, straight alpha.
using Rgba = std::array<float, 4>;

class HistogramRenderer {
public:
    // Takes the shared device (its errors propagate); makes no GPU object yet.
    HistogramRenderer();
    HistogramRenderer(const HistogramRenderer&) = delete;
    HistogramRenderer& operator=(const HistogramRenderer&) = delete;

    // The curves to draw: rows are curves (the first three are drawn, in order), columns
    // the samples (at least two), heights 0..1 (values above 1 count as 1, below 0 as 0);
    // any single-channel depth is converted. One colour per ribbon (the first three are
    // used). An empty matrix or no colours means nothing to draw. Always marks the
    // geometry for a rebuild at the next render; touches no GPU object. ValueError for a
    // multi-channel or non-2-D matrix, before anything is stored.
    void set_curves(const cv::Mat& heights, std::vector<Rgba> colors);

    // Draws one frame into target_texture (a render attachment; only its size and format
    // are used) at pixel_ratio target pixels per logical pixel, and submits it.
    // IndexError when fewer than three curves or colours, or fewer than two samples,
    // are set; shader or pipeline failures are thrown and nothing failed is kept.
    void render(WGPUTexture target_texture, double pixel_ratio = 1.0);

    // What the GPU holds, for tests: the vertex buffer's size in bytes (0 before the
    // first build), vertices per ribbon, and the pipelines made.
    std::uint64_t vertex_buffer_size() const { return _vertex_buf_size; }
    int verts_per_ribbon() const { return _verts_per_ribbon; }
    std::size_t pipeline_count() const { return _pipelines.size(); }
    // The multisampled texture, replaced whenever size or format changes.
    WGPUTexture msaa_texture() const { return _msaa_tex.get(); }

private:
    struct GeometryKey {
        std::uint32_t width = 0, height = 0;
        double pixel_ratio = 0.0;
        bool operator==(const GeometryKey&) const = default;
    };
    struct MsaaKey {
        std::uint32_t width = 0, height = 0;
        WGPUTextureFormat format = WGPUTextureFormat_Undefined;
        bool operator==(const MsaaKey&) const = default;
    };

    WGPURenderPipeline _get_pipeline(WGPUTextureFormat target_format);
    WGPUTexture _ensure_msaa(std::uint32_t width, std::uint32_t height, WGPUTextureFormat format);
    void _build_vertices(std::uint32_t width, std::uint32_t height, double pixel_ratio);
    void _upload_vertices(std::span<const float> data);

    WGPUDevice _device = nullptr;
    ShaderModule _shader_module;
    std::map<WGPUTextureFormat, RenderPipeline> _pipelines;
    cv::Mat _curves;  // rows x samples float32, empty for none
    std::vector<Rgba> _colors;
    bool _dirty = false;
    Buffer _vertex_buf;
    std::uint64_t _vertex_buf_size = 0;
    int _verts_per_ribbon = 0;
    std::optional<GeometryKey> _geom_key;
    Texture _msaa_tex;
    std::optional<MsaaKey> _msaa_key;
};

}  // namespace velmora::compute
