/*
 * Draws three histogram curves as coloured ribbons over a grey background into a given texture.
 * `set_curves` only stores the data and marks it dirty; `render` does the device work, rebuilding
 * vertices when the curves, the target size or the pixel ratio changed. Pipelines are cached per
 * target format, while one multisampled texture and one vertex buffer are kept and replaced as
 * needed. Drawing goes to the multisampled texture, which is resolved into the target at the end
 * of the pass.
 */
#include "compute/histogram_renderer.h"

#include <algorithm>
#include <cmath>

#include "compute/device.h"
#include "compute/pipelines.h"
#include "compute/shader_sources.h"
#include "misc/errors.h"

namespace velmora::compute {
namespace {

const std::string VERTEX_ENTRY = "vs_main";
const std::string FRAGMENT_ENTRY = "fs_main";
constexpr int RIBBONS = 3;
// Must equal what `_build_vertices` writes per vertex, two position floats and the colour's
// channels, or its write pointer and the buffer size drift apart.
constexpr int FLOATS_PER_VERTEX = histogram::STRIDE / sizeof(float);

}  // namespace

HistogramRenderer::HistogramRenderer() : _device(get_device().device) {}

// The check comes before any member changes, so a rejected array leaves the previous curves in
// place. An empty array is accepted and clears them.
void HistogramRenderer::set_curves(const cv::Mat& heights, std::vector<Rgba> colors) {
    cv::Mat curves;
    if (!heights.empty()) {
        if (heights.dims != 2 || heights.channels() != 1)
            throw ValueError("Histogram curves are a two-dimensional single-channel array");
        // The conversion writes into a matrix of its own, so later changes to the caller's array
        // do not reach the renderer.
        heights.convertTo(curves, CV_32F);
        if (!curves.isContinuous()) curves = curves.clone();
    }
    _curves = curves;
    _colors = std::move(colors);
    _dirty = true;
}

WGPURenderPipeline HistogramRenderer::_get_pipeline(WGPUTextureFormat target_format) {
    const auto found = _pipelines.find(target_format);
    if (found != _pipelines.end()) return found->second.get();
    // The module does not depend on the target format, so it is compiled once and shared by all
    // pipelines.
    if (!_shader_module) _shader_module.reset(compile_shader(get_source("histogram"), "histogram"));

    WGPUVertexAttribute attributes[2]{};
    attributes[0].format = WGPUVertexFormat_Float32x2;
    attributes[0].offset = 0;
    attributes[0].shaderLocation = 0;
    attributes[1].format = WGPUVertexFormat_Float32x4;
    // The colour follows the two 4-byte position floats, hence byte 8; the write order in
    // `_build_vertices` has to match.
    attributes[1].offset = 8;
    attributes[1].shaderLocation = 1;
    WGPUVertexBufferLayout vertex_layout{};
    vertex_layout.stepMode = WGPUVertexStepMode_Vertex;
    vertex_layout.arrayStride = histogram::STRIDE;
    vertex_layout.attributeCount = 2;
    vertex_layout.attributes = attributes;

    // Straight alpha over the opaque background keeps the target opaque.
    WGPUBlendState blend{};
    blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha,
                   WGPUBlendFactor_OneMinusSrcAlpha};
    // The source factor is One, not the source alpha: a ribbon of alpha 0.25 gives 0.25 + 1 * 0.75
    // = 1, where a factor of alpha would leave less than 1.
    blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
    WGPUColorTargetState color{};
    color.format = target_format;
    color.blend = &blend;
    color.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment{};
    fragment.module = _shader_module.get();
    fragment.entryPoint = string_view(FRAGMENT_ENTRY);
    fragment.targetCount = 1;
    fragment.targets = &color;

    WGPURenderPipelineDescriptor desc{};
    desc.layout = nullptr;  // "auto"; the shader uses no bindings
    desc.vertex.module = _shader_module.get();
    desc.vertex.entryPoint = string_view(VERTEX_ENTRY);
    desc.vertex.bufferCount = 1;
    desc.vertex.buffers = &vertex_layout;
    desc.primitive.topology = WGPUPrimitiveTopology_TriangleStrip;
    desc.multisample.count = histogram::MSAA_SAMPLES;
    desc.multisample.mask = ~0u;
    desc.fragment = &fragment;

    // A failed creation can still return a non-null handle, with the error reported only through
    // the scopes. They are therefore emptied before the pipeline enters the cache, so a broken one
    // is not kept.
    ErrorScopes scopes(_device);
    RenderPipeline pipeline(wgpuDeviceCreateRenderPipeline(_device, &desc));
    scopes.pop_or_throw("the histogram render pipeline");
    if (!pipeline) throw RuntimeError("Could not create the histogram render pipeline");
    return _pipelines.emplace(target_format, std::move(pipeline)).first->second.get();
}

WGPUTexture HistogramRenderer::_ensure_msaa(std::uint32_t width, std::uint32_t height,
                                            WGPUTextureFormat format) {
    // A resolve needs both textures to agree in size and format, so all three form the key.
    const MsaaKey key{width, height, format};
    if (_msaa_tex && _msaa_key == key) return _msaa_tex.get();
    WGPUTextureDescriptor desc{};
    desc.usage = WGPUTextureUsage_RenderAttachment;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {width, height, 1};
    desc.format = format;
    desc.mipLevelCount = 1;
    desc.sampleCount = histogram::MSAA_SAMPLES;
    // The old texture is released first, so the renderer does not hold both at once. If creation
    // fails the handle stays null, and the next call tries again despite the old key.
    _msaa_tex.reset();
    _msaa_tex.reset(wgpuDeviceCreateTexture(_device, &desc));
    if (!_msaa_tex) throw RuntimeError("Could not create the histogram's multisampled texture");
    _msaa_key = key;
    return _msaa_tex.get();
}

// Each sample becomes two vertices, one on either side of the curve, in clip coordinates from -1
// to 1. Lowercase `x` and `y` hold those, uppercase `X` and `Y` the same points in pixels.
void HistogramRenderer::_build_vertices(std::uint32_t width, std::uint32_t height,
                                        double pixel_ratio) {
    const int samples = _curves.cols;
    if (_curves.rows < RIBBONS || static_cast<int>(_colors.size()) < RIBBONS)
        throw IndexError("The histogram needs three curves and three colours");
    if (samples < 2) throw IndexError("A histogram curve needs at least two samples");

    const double W = width, H = height;
    const double hw = 0.5 * histogram::LINE_WIDTH * pixel_ratio;
    std::vector<double> x(samples), X(samples);
    for (int i = 0; i < samples; ++i) {
        // The first sample lands on the left edge and the last on the right. With 5 samples and a
        // width of 800, sample 1 has u = 0.25, x = -0.5 and X = 200. The two-sample minimum above
        // keeps the divisor from being zero.
        const double u = static_cast<double>(i) / (samples - 1);
        x[i] = 2.0 * u - 1.0;
        X[i] = (x[i] + 1.0) * 0.5 * W;
    }

    std::vector<float> data(static_cast<std::size_t>(RIBBONS) * 2 * samples * FLOATS_PER_VERTEX);
    std::vector<double> y(samples), Y(samples);
    float* out = data.data();
    for (int c = 0; c < RIBBONS; ++c) {
        const float* heights = _curves.ptr<float>(c);
        for (int i = 0; i < samples; ++i) {
            // NaN counts as 0, like any value below the range.
            const double h = std::clamp(std::isnan(heights[i]) ? 0.0 : double(heights[i]), 0.0, 1.0) *
                             histogram::Y_FILL;
            // Height 0 sits on the bottom edge at -1, and a full height reaches -1 + 2 * Y_FILL.
            y[i] = -1.0 + 2.0 * h;
            Y[i] = (y[i] + 1.0) * 0.5 * H;
        }
        const Rgba& colour = _colors[c];
        for (int i = 0; i < samples; ++i) {
            // Inner samples take their direction from both neighbours; the first and last have one
            // neighbour and use themselves as the other end.
            const int before = i == 0 ? 0 : i - 1;
            const int after = i == samples - 1 ? samples - 1 : i + 1;
            const double dX = X[after] - X[before];
            const double dY = Y[after] - Y[before];
            double length = std::sqrt(dX * dX + dY * dY);
            if (length == 0.0) length = 1.0;
            // The tangent turned a quarter counter-clockwise, hw pixels long, found in
            // pixels so that the thickness does not depend on the target's aspect.
            const double ox = -dY / length * hw / W * 2.0;
            // Dividing by the target size and doubling turns pixels into clip units: 1.5 pixels at
            // a height of 800 are 1.5 / 800 * 2 = 0.00375.
            const double oy = dX / length * hw / H * 2.0;
            // The constant order of sides makes the vertices zigzag along the curve, as a triangle
            // strip needs to fill the ribbon.
            for (const double side : {-1.0, 1.0}) {
                *out++ = static_cast<float>(x[i] + side * ox);
                *out++ = static_cast<float>(y[i] + side * oy);
                for (float channel : colour) *out++ = channel;
            }
        }
    }
    _upload_vertices(data);
    _verts_per_ribbon = 2 * samples;
}

void HistogramRenderer::_upload_vertices(std::span<const float> data) {
    const std::uint64_t bytes = data.size_bytes();
    // The buffer only grows; shorter data reuses it and leaves old vertices behind the new ones,
    // which the draw counts never reach.
    if (!_vertex_buf || _vertex_buf_size < bytes) {
        WGPUBufferDescriptor desc{};
        desc.usage = WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst;
        desc.size = bytes;
        _vertex_buf.reset();
        _vertex_buf.reset(wgpuDeviceCreateBuffer(_device, &desc));
        // Set to 0 on failure, so the recorded size never describes a released buffer.
        _vertex_buf_size = _vertex_buf ? bytes : 0;
        if (!_vertex_buf) throw RuntimeError("Could not create the histogram vertex buffer");
    }
    // The queue takes its own copy during the call, so the caller's vector may be destroyed right
    // after.
    wgpuQueueWriteBuffer(get_device().queue, _vertex_buf.get(), 0, data.data(), bytes);
}

void HistogramRenderer::render(WGPUTexture target_texture, double pixel_ratio) {
    const std::uint32_t width = wgpuTextureGetWidth(target_texture);
    const std::uint32_t height = wgpuTextureGetHeight(target_texture);
    const WGPUTextureFormat format = wgpuTextureGetFormat(target_texture);
    WGPURenderPipeline pipeline = _get_pipeline(format);
    WGPUTexture msaa = _ensure_msaa(width, height, format);

    // Without curves or colours the pass still runs and leaves just the background. Having some,
    // but fewer than three of either, makes `_build_vertices` throw instead.
    const bool curves_present = !_curves.empty() && !_colors.empty();
    if (curves_present) {
        const GeometryKey key{width, height, pixel_ratio};
        // The key and the flag change only after a successful build, so a throw leaves the
        // geometry marked for rebuilding. It also happens before any encoder exists, leaving the
        // target untouched.
        if (_dirty || _geom_key != key) {
            _build_vertices(width, height, pixel_ratio);
            _geom_key = key;
            _dirty = false;
        }
    }

    CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(_device, nullptr));
    {
        TextureView msaa_view(wgpuTextureCreateView(msaa, nullptr));
        TextureView target_view(wgpuTextureCreateView(target_texture, nullptr));
        WGPURenderPassColorAttachment attachment{};
        attachment.view = msaa_view.get();
        attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        attachment.resolveTarget = target_view.get();
        attachment.loadOp = WGPULoadOp_Clear;
        attachment.storeOp = WGPUStoreOp_Store;
        attachment.clearValue = {histogram::BG_LEVEL, histogram::BG_LEVEL, histogram::BG_LEVEL, 1.0};
        WGPURenderPassDescriptor pass_desc{};
        pass_desc.colorAttachmentCount = 1;
        pass_desc.colorAttachments = &attachment;
        RenderPass pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_desc));
        if (curves_present && _vertex_buf) {
            wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
            // Binds the whole buffer, which may be larger than the current data; the vertex counts
            // below bound what is read.
            wgpuRenderPassEncoderSetVertexBuffer(pass.get(), 0, _vertex_buf.get(), 0,
                                                 _vertex_buf_size);
            // One draw per ribbon keeps the strips apart; a single draw would add triangles from
            // the end of one curve to the start of the next. With 256 samples a ribbon has 512
            // vertices, so ribbon 1 starts at vertex 512.
            for (int c = 0; c < RIBBONS; ++c)
                wgpuRenderPassEncoderDraw(pass.get(), static_cast<std::uint32_t>(_verts_per_ribbon),
                                          1, static_cast<std::uint32_t>(c * _verts_per_ribbon), 0);
        }
        // The pass has to be ended explicitly before `submit` finishes the encoder; releasing its
        // handle alone does not end it.
        wgpuRenderPassEncoderEnd(pass.get());
    }
    submit(encoder);
}

}  // namespace velmora::compute
