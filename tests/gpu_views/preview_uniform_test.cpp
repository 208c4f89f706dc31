// The preview's uniform block: what each setter writes where, and that the "render"
// shader reads the very bytes the host writes.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "compute/device.h"
#include "compute/pipelines.h"
#include "compute/renderer.h"
#include "misc/papers.h"
#include "tests/gpu_views/gpu_views_fixture.h"

namespace gpu_views_tests {
namespace {

using namespace velmora;
using namespace velmora::compute;
using namespace velmora::compute::preview;

// Offsets are bytes into the block. The four bytes are copied with memcpy because reading a float
// through a cast byte pointer would break the aliasing and alignment rules. Nothing checks the
// range, so offset + 4 must stay within the block.
float f32_at(const PreviewUniform& block, std::size_t offset) {
    float v;
    std::memcpy(&v, block.data() + offset, 4);
    return v;
}

// Reads neighbouring floats, 4 bytes apart: a count of 3 at offset o takes o, o + 4 and o + 8. A
// count of 4 on a three-part field also takes the scalar stored in the fourth word, which
// expect_default_print relies on.
std::vector<float> floats_at(const PreviewUniform& block, std::size_t offset, int count) {
    std::vector<float> out;
    for (int i = 0; i < count; ++i) out.push_back(f32_at(block, offset + 4 * i));
    return out;
}

// Serves the selector and model fields and also the padding check. Comparing raw bits there is
// stricter than comparing floats, since a stray -0.0f would equal 0.0f but has a non-zero bit
// pattern.
std::uint32_t u32_at(const PreviewUniform& block, std::size_t offset) {
    std::uint32_t v;
    std::memcpy(&v, block.data() + offset, 4);
    return v;
}

// Narrows to float so that expected values get the same rounding as the stored ones; the tests
// compare exactly, with no tolerance.
std::vector<float> f(const Triple& t) {
    return {static_cast<float>(t[0]), static_cast<float>(t[1]), static_cast<float>(t[2])};
}

// Bytes no setter writes: the alignment gaps of the WGSL structure.
void expect_padding_zero(const PreviewUniform& block) {
    // 136 and 140 fill up the 16-byte row that starts at 128. From 156 on the gaps are 16 bytes
    // apart, each the last word of its row (156 = 9 * 16 + 12), because WGSL aligns a three-float
    // vector to 16 bytes while it holds only 12.
    for (std::size_t offset : {std::size_t{136}, std::size_t{140}, std::size_t{156},
                               std::size_t{172}, std::size_t{188}, std::size_t{204},
                               std::size_t{220}, std::size_t{236}})
        EXPECT_EQ(u32_at(block, offset), 0u) << "padding at " << offset;
}

// Reads three floats per field, not four, since no scalar of the print is expected behind these
// triples.
void expect_shape(const PreviewUniform& block, const RichardsShape& shape) {
    EXPECT_EQ(floats_at(block, OFF_R_HALF_OFFSET, 3), f(shape.half_offset));
    EXPECT_EQ(floats_at(block, OFF_R_D_MIN, 3), f(shape.d_min));
    EXPECT_EQ(floats_at(block, OFF_R_D_ASYM, 3), f(shape.d_asym));
    EXPECT_EQ(floats_at(block, OFF_R_D_MAX, 3), f(shape.d_max));
    EXPECT_EQ(floats_at(block, OFF_R_NU, 3), f(shape.nu));
    EXPECT_EQ(floats_at(block, OFF_R_BETA, 3), f(shape.beta));
}

// Alpha is a parameter so that a caller can set it alone and still require the default in every
// other print field. Each read of four floats also fixes the place of the scalar packed behind its
// triple.
void expect_default_print(const PreviewUniform& block, float alpha = 16.0f) {
    EXPECT_EQ(floats_at(block, OFF_D_MIN, 4), (std::vector<float>{0, 0, 0, 0}));  // + d_offset
    EXPECT_EQ(floats_at(block, OFF_D_MAX, 4), (std::vector<float>{1, 1, 1, alpha}));
    EXPECT_EQ(floats_at(block, OFF_BRIGHTNESS, 4), (std::vector<float>{1, 1, 1, 1}));  // + overall
    EXPECT_EQ(floats_at(block, OFF_GAMMA, 4), (std::vector<float>{1, 1, 1, 1}));  // + chroma
    EXPECT_EQ(u32_at(block, OFF_MODEL_TYPE), 0u);
    expect_shape(block, RICHARDS_SHAPE_NEUTRAL);
}

// The braces fill RichardsShape by position, so the order here must follow its members. Only the
// offset is converted, channel by channel through half_offset; the other five triples are taken as
// the paper table holds them.
RichardsShape paper_shape(const char* key) {
    const PaperParams& p = PAPERS.at(key).params;
    return {{half_offset(p.offset[0]), half_offset(p.offset[1]), half_offset(p.offset[2])},
            p.d_min, p.d_asym, p.d_max, p.nu, p.beta};
}

// Every print field distinct, so that a field read from a neighbour's place shows.
PrintParams distinct_params() {
    PrintParams p;
    // None of the numbers set here equals a default of 0, 1 or 16 either, so a field that
    // set_params failed to write would show as well.
    p.brightness = {1.25, 0.5, 2.0};
    p.overall_brightness = 1.5;
    p.model_type = PaperModel::Richards;
    p.alpha = 3.2;
    p.gamma = {0.9, 1.05, 1.1};
    p.d_min = {0.11, 0.22, 0.33};
    p.d_max = {1.4, 1.7, 2.1};
    p.d_offset = 0.1396887;
    p.chroma = 0.7;
    p.richards_shape = paper_shape("e7");
    return p;
}

TEST(PreviewUniform, AFreshRendererHoldsTheIdentityTheWholeImageAndTheDefaultPrint) {
    FilmRenderer renderer;
    const PreviewUniform& block = renderer.uniform();
    // The zeros at indices 3, 7 and 11 fill each column of three floats up to 16 bytes; the ones
    // at 0, 5 and 10 are the diagonal.
    EXPECT_EQ(floats_at(block, OFF_MATRIX, 12),
              (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
    // Two pairs, offset then scale: an offset of 0 and a scale of 1 show the whole image.
    EXPECT_EQ(floats_at(block, OFF_UV_OFFSET, 4), (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ(u32_at(block, OFF_USE_LUT), 0u);
    expect_default_print(block);
    expect_padding_zero(block);
}

TEST(PreviewUniform, SettersWriteTheirFieldsOnly) {
    FilmRenderer renderer;
    // Taken once and read after each setter below, so uniform() has to refer to the renderer's
    // live block and not to a snapshot.
    const PreviewUniform& block = renderer.uniform();

    // ((a, b, c), (d, e, f), (g, h, i)) is stored column by column: a, d, g, 0, b, ...
    renderer.set_display_matrix(cv::Matx33d(1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_EQ(floats_at(block, OFF_MATRIX, 12),
              (std::vector<float>{1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0}));

    renderer.set_uv_transform({0.25, -0.125}, {0.5, 2.0});
    EXPECT_EQ(floats_at(block, OFF_UV_OFFSET, 4), (std::vector<float>{0.25f, -0.125f, 0.5f, 2.0f}));

    const PrintParams p = distinct_params();
    renderer.set_params(p);
    EXPECT_EQ(floats_at(block, OFF_BRIGHTNESS, 3), f(p.brightness));
    EXPECT_EQ(f32_at(block, OFF_OVERALL), 1.5f);
    // Richards is stored as 2; the default model checked in expect_default_print is 0.
    EXPECT_EQ(u32_at(block, OFF_MODEL_TYPE), 2u);
    EXPECT_EQ(f32_at(block, OFF_ALPHA), 3.2f);
    EXPECT_EQ(floats_at(block, OFF_GAMMA, 3), f(p.gamma));
    EXPECT_EQ(floats_at(block, OFF_D_MIN, 3), f(p.d_min));
    EXPECT_EQ(floats_at(block, OFF_D_MAX, 3), f(p.d_max));
    EXPECT_EQ(f32_at(block, OFF_D_OFFSET), 0.1396887f);
    EXPECT_EQ(f32_at(block, OFF_CHROMA), 0.7f);
    expect_shape(block, p.richards_shape);

    // The view and the matrix are not print fields.
    EXPECT_EQ(floats_at(block, OFF_MATRIX, 4), (std::vector<float>{1, 4, 7, 0}));
    EXPECT_EQ(floats_at(block, OFF_UV_OFFSET, 4), (std::vector<float>{0.25f, -0.125f, 0.5f, 2.0f}));

    // A call that gives only alpha puts every other print field back to its default.
    PrintParams only_alpha;
    only_alpha.alpha = 10.0;
    renderer.set_params(only_alpha);
    expect_default_print(block, 10.0f);
    expect_padding_zero(block);
}

// The table and the matrix exclude each other: setting either one puts it in force and the other
// out. The test goes table, matrix, table to see both switches.
TEST(PreviewUniform, TheSelectorFollowsTheLastCorrectionSet) {
    FilmRenderer renderer;
    // Three dimensions with two entries each, the corners of the colour cube. The contents do not
    // matter, as only the selector is read.
    const int sizes[3] = {2, 2, 2};
    renderer.set_display_lut(cv::Mat(3, sizes, CV_32FC3, cv::Scalar::all(0.5)));
    EXPECT_EQ(u32_at(renderer.uniform(), OFF_USE_LUT), 1u);
    renderer.set_display_matrix(cv::Matx33d::eye());
    EXPECT_EQ(u32_at(renderer.uniform(), OFF_USE_LUT), 0u);
    // A table with four channels is accepted just like one with three.
    renderer.set_display_lut(cv::Mat(3, sizes, CV_32FC4, cv::Scalar::all(0.5)));
    EXPECT_EQ(u32_at(renderer.uniform(), OFF_USE_LUT), 1u);
    expect_padding_zero(renderer.uniform());
}

// The shader's test entry point copies each field of its uniform structure to the
// field's byte offset; the bytes that come back are the host's block exactly when the
// two layouts agree.
PreviewUniform echo(const FilmRenderer& renderer) {
    const GpuDevice& gpu = get_device();
    WGPUComputePipeline pipeline = get_pipeline("render", "echo_uniform");
    // Opened before the first buffer is made, so that validation errors in creating, recording or
    // submitting are collected until pop_or_throw below.
    ErrorScopes scopes(gpu.device);

    WGPUBufferDescriptor out_desc{};
    // WebGPU lets a mappable read buffer be a copy target only, so the shader writes to this
    // storage buffer and the result is copied to the staging buffer for reading.
    out_desc.usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc;
    out_desc.size = UNIFORM_SIZE;
    Buffer out(wgpuDeviceCreateBuffer(gpu.device, &out_desc));
    WGPUBufferDescriptor staging_desc{};
    staging_desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    staging_desc.size = UNIFORM_SIZE;
    Buffer staging(wgpuDeviceCreateBuffer(gpu.device, &staging_desc));

    WGPUBindGroupEntry entries[2]{};
    entries[0].binding = 0;
    // This is the renderer's own GPU buffer, so the round trip also covers the upload of the
    // block, not just its layout.
    entries[0].buffer = renderer.uniform_buffer();
    entries[0].size = UNIFORM_SIZE;
    entries[1].binding = 4;
    entries[1].buffer = out.get();
    entries[1].size = UNIFORM_SIZE;
    // Taking the layout from the pipeline keeps the bind group in step with the shader: bindings 0
    // and 4 must be the ones the entry point uses.
    BindGroupLayout layout(wgpuComputePipelineGetBindGroupLayout(pipeline, 0));
    WGPUBindGroupDescriptor bind_desc{};
    bind_desc.layout = layout.get();
    bind_desc.entryCount = 2;
    bind_desc.entries = entries;
    BindGroup bind_group(wgpuDeviceCreateBindGroup(gpu.device, &bind_desc));

    CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device, nullptr));
    {
        ComputePass pass(wgpuCommandEncoderBeginComputePass(encoder.get(), nullptr));
        wgpuComputePassEncoderSetPipeline(pass.get(), pipeline);
        wgpuComputePassEncoderSetBindGroup(pass.get(), 0, bind_group.get(), 0, nullptr);
        wgpuComputePassEncoderDispatchWorkgroups(pass.get(), 1, 1, 1);
        // The pass has to be ended before the encoder can record the copy that follows.
        wgpuComputePassEncoderEnd(pass.get());
    }
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), out.get(), 0, staging.get(), 0, UNIFORM_SIZE);
    submit(encoder);
    const MapOutcome mapped = map_for_reading(staging.get(), UNIFORM_SIZE);
    // Popped before the mapping status is checked, so a GPU error is reported by its own message
    // and not just as a failed mapping.
    scopes.pop_or_throw("the uniform echo");
    // ASSERT cannot be used here, because it returns from the function without a value and this
    // function returns one.
    EXPECT_EQ(mapped.status, WGPUMapAsyncStatus_Success) << mapped.message;
    PreviewUniform back{};
    wgpuBufferReadMappedRange(staging.get(), 0, back.data(), back.size());
    wgpuBufferUnmap(staging.get());
    return back;
}

TEST(PreviewUniform, TheShaderReadsEveryFieldWhereTheHostWritesIt) {
    FilmRenderer renderer;
    // Nine different values in an asymmetric matrix, so a transposed or shifted column cannot pass
    // unnoticed.
    renderer.set_display_matrix(cv::Matx33d(0.9, 0.1, -0.05, 0.02, 1.1, 0.03, -0.01, 0.04, 0.95));
    renderer.set_uv_transform({-0.25, 0.125}, {1.5, 0.75});
    renderer.set_params(distinct_params());
    // The whole block is compared, padding included. That works because WebGPU zeroes a new
    // buffer, so output bytes the shader leaves alone are 0 like the host's gaps.
    EXPECT_EQ(echo(renderer), renderer.uniform());

    const int sizes[3] = {2, 2, 2};
    // In the first echo the selector is 0, which a misplaced read of padding would also give. With
    // a table set it is 1, so its place is tested too.
    renderer.set_display_lut(cv::Mat(3, sizes, CV_32FC3, cv::Scalar::all(0.5)));
    EXPECT_EQ(echo(renderer), renderer.uniform());
}

}  // namespace
}  // namespace gpu_views_tests
