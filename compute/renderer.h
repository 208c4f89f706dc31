// The live preview: FilmRenderer prints the uploaded negative on the GPU with the same
// print model as the compute path (shader "render", which includes film_math), applies
// the display correction (matrix or 3-D table) and draws it into a target texture.
// Everything it holds lives on the GPU thread that owns it (the GUI thread); it takes
// no lock and submits to the shared device queue.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include <opencv2/core.hpp>

#include "compute/gpu_objects.h"
#include "compute/print_params.h"
#include "misc/errors.h"

namespace velmora::compute {

// An image or table larger than the device's texture limits: refused before anything
// reaches the driver.
VELMORA_ERROR_KIND(TextureTooLargeError, ValueError);

// PreviewUniform: the 240-byte little-endian block the "render" shader reads, laid out
// as WGSL lays out its PreviewUniform structure (3-vectors on 16-byte boundaries, a
// following scalar in the fourth word, the padding always zero).
namespace preview {
inline constexpr std::size_t UNIFORM_SIZE = 240;
inline constexpr std::size_t OFF_MATRIX = 0;  // 3 columns of 4 floats, the 4th zero
inline constexpr std::size_t OFF_UV_OFFSET = 48;
inline constexpr std::size_t OFF_UV_SCALE = 56;
inline constexpr std::size_t OFF_D_MIN = 64;
inline constexpr std::size_t OFF_D_OFFSET = 76;
inline constexpr std::size_t OFF_D_MAX = 80;
inline constexpr std::size_t OFF_ALPHA = 92;
inline constexpr std::size_t OFF_BRIGHTNESS = 96;
inline constexpr std::size_t OFF_OVERALL = 108;
inline constexpr std::size_t OFF_GAMMA = 112;
inline constexpr std::size_t OFF_CHROMA = 124;
inline constexpr std::size_t OFF_MODEL_TYPE = 128;  // int32
inline constexpr std::size_t OFF_USE_LUT = 132;     // uint32: 0 the matrix, 1 the table
inline constexpr std::size_t OFF_R_HALF_OFFSET = 144;
inline constexpr std::size_t OFF_R_D_MIN = 160;
inline constexpr std::size_t OFF_R_D_ASYM = 176;
inline constexpr std::size_t OFF_R_D_MAX = 192;
inline constexpr std::size_t OFF_R_NU = 208;
inline constexpr std::size_t OFF_R_BETA = 224;

// What the shader draws where the view shows no image: the viewer's background #2E2E2E.
inline constexpr int BACKGROUND_LEVEL = 0x2E;
}  // namespace preview

using PreviewUniform = std::array<std::uint8_t, preview::UNIFORM_SIZE>;

// Two values of the view transform: x then y.
using ViewPair = std::array<double, 2>;

// Values as the texels of a preview texture: an image (a 2-D Mat of 3 channels) or a
// table (a 3-D Mat of 3 or 4 channels) becomes RGBA of the same shape, alpha 1.0 where
// the values have none, as float32 or, with `half`, IEEE half floats (rounded to the
// nearest even; beyond the half range infinite).
cv::Mat preview_texels(const cv::Mat& values, bool half);

// A preview's texture made ahead, off the GUI thread (the image loader makes one with
// each preview): a renderer's upload of that very image, later, takes it instead of
// writing the texels itself (at least as large a job as everything else the GUI thread
// does for a new frame). The two made last are kept, each holding its image, so that
// the image's memory cannot pass to another meanwhile; the image must not be changed in
// place once prepared. A failure leaves the upload to do it all.
void prepare_preview_texture(const cv::Mat& image);

class FilmRenderer {
public:
    // Takes the shared device (its errors propagate) and sets the initial block: the
    // identity matrix in force, the whole image over the target, the default print.
    FilmRenderer();
    ~FilmRenderer();
    FilmRenderer(const FilmRenderer&) = delete;
    FilmRenderer& operator=(const FilmRenderer&) = delete;

    // The negative as H x W x 3 float values (any depth is converted, not rescaled); a
    // new texture every time (or the one prepare_preview_texture made of it). ValueError
    // for another shape or no pixels, TextureTooLargeError beyond the device's 2-D
    // texture limit.
    void upload_image(const cv::Mat& image);
    // Drops the uploaded image: render draws nothing until the next upload.
    void clear_image();
    // The display correction table, a D x H x W 3-D Mat of 3 or 4 float channels,
    // entry (i, j, k) the display value of the input with blue level i, green j, red k;
    // it is in force from now on. ValueError for another shape,
    // TextureTooLargeError beyond the 3-D texture limit.
    void set_display_lut(const cv::Mat& lut_data);
    // The print parameters, every field rewritten.
    void set_params(const PrintParams& params = {});
    // The matrix from linear Display P3 to the display's linear RGB, in force from now
    // on; the table stays stored.
    void set_display_matrix(const cv::Matx33d& matrix);
    // The image point shown at target position t (0..1 from the top-left corner) is
    // offset + t * scale, in fractions of the image; outside 0..1 is background.
    void set_uv_transform(const ViewPair& offset = {0.0, 0.0}, const ViewPair& scale = {1.0, 1.0});

    // Clears the target and draws the preview into it; its format selects the pipeline.
    // Submits without waiting. Before the first upload it records nothing and returns
    // false. Shader and pipeline failures are thrown and nothing failed is kept.
    bool render(WGPUTexture target_texture);

    // The CPU copy of the block, as last uploaded by a completed setter.
    const PreviewUniform& uniform() const { return _uniform; }
    // The GPU block (tests read it back through the shader's layout).
    WGPUBuffer uniform_buffer() const { return _uniform_buf.get(); }
    // rgba32float, or rgba16float without the device's "float32-filterable".
    WGPUTextureFormat texture_format() const { return _tex_format; }
    std::size_t pipeline_count() const { return _pipelines.size(); }

    // Tests make later renderers take the half-float path as a device without
    // "float32-filterable" would.
    static void force_half_float_for_tests(bool on);

private:
    void put_floats(std::size_t offset, std::initializer_list<double> values);
    void put_triple(std::size_t offset, const Triple& values);
    void put_i32(std::size_t offset, std::int32_t value);
    void put_u32(std::size_t offset, std::uint32_t value);
    void _write_uniform();
    Texture _create_lut_texture(const cv::Mat& lut);
    WGPURenderPipeline _get_pipeline(WGPUTextureFormat target_format);
    WGPUBindGroup _get_bind_group(WGPURenderPipeline pipeline);

    WGPUDevice _device = nullptr;
    WGPUTextureFormat _tex_format = WGPUTextureFormat_RGBA32Float;
    bool _half = false;
    PreviewUniform _uniform{};
    Buffer _uniform_buf;
    Sampler _sampler;
    Texture _texture;
    Texture _lut_texture;
    ShaderModule _shader_module;
    std::map<WGPUTextureFormat, RenderPipeline> _pipelines;
    BindGroup _bind_group;
    WGPURenderPipeline _bind_group_pipeline = nullptr;
};

}  // namespace velmora::compute
