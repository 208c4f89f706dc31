// Uniform blocks: the packing rules, and proof that the shaders read every field where
// the host puts it.
#include <algorithm>
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "compute/dispatch.h"
#include "compute/uniforms.h"
#include "misc/errors.h"
#include "misc/papers.h"
#include "tests/compute/compute_test_util.h"

namespace velmora::compute::kernels {
namespace {

using testing::word;

// The paper table holds raw offsets, while the shape wants them passed through half_offset,
// channel by channel; the other five triples are copied as they are.
RichardsShape shape_of_paper(const char* key) {
    const PaperParams& p = PAPERS.at(key).params;
    return RichardsShape{{half_offset(p.offset[0]), half_offset(p.offset[1]), half_offset(p.offset[2])},
                         p.d_min, p.d_asym, p.d_max, p.nu, p.beta};
}

TEST(ToneUniform, TheDefaultShapeIsTheNeutralPaperAndPaddingStaysZero) {
    PrintParams neutral;
    neutral.richards_shape = shape_of_paper("neutral");
    // Whole blocks are compared, so a default that drifts from the "neutral" table entry in any
    // packed field fails here.
    EXPECT_EQ(tone_uniform(PrintParams{}, 6000, 100, 3), tone_uniform(neutral, 6000, 100, 3));

    // Each float field gets a nonzero value, so a word that is still zero below can only be
    // padding, not a field that happened to be 0.
    PrintParams odd;
    odd.brightness = odd.gamma = odd.d_min = odd.d_max = {-9, -9, -9};
    odd.alpha = odd.overall_brightness = odd.d_offset = odd.chroma = -9;
    odd.richards_shape = RichardsShape{{-9, -9, -9}, {-9, -9, -9}, {-9, -9, -9},
                                       {-9, -9, -9}, {-9, -9, -9}, {-9, -9, -9}};
    const UniformBlock full = tone_uniform(odd, 9, 9, 3);
    ASSERT_EQ(full.size(), 176u);
    // The shape's six triples take four words each, from word 20 on: words 20 to 22 hold values
    // and 23 is padding, and so on up to 43, the last of the 44 words in 176 bytes.
    for (std::size_t padding : {23u, 27u, 31u, 35u, 39u, 43u}) EXPECT_EQ(word(full, padding), 0u);
}

TEST(ToneUniform, RefusesMoreThanThreeChannels) {
    EXPECT_NO_THROW(tone_uniform(PrintParams{}, 6000, 100, 3));
    try {
        tone_uniform(PrintParams{}, 6000, 100, 4);
        FAIL() << "four channels were packed";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "tone kernels support at most 3 channels, got 4");
    }
}

TEST(UniformBlocks, SizesAndReservedWords) {
    EXPECT_EQ(pointwise_uniform(0.5, 6000, 100, 3).size(), 16u);
    const UniformBlock rs = resample_uniform(0.25, 0.5, 400, 600, 100, 150, 3);
    ASSERT_EQ(rs.size(), 32u);
    // Seven 4-byte values fill words 0 to 6; word 7 rounds the block up to 32 bytes and must be
    // zero.
    EXPECT_EQ(word(rs, 7), 0u);
    // A band's block: the same 32 bytes, then its first result and source rows.
    const UniformBlock band = resample_band_uniform(0.25, 0.5, 400, 600, 100, 150, 3, 37, 145);
    ASSERT_EQ(band.size(), 40u);
    EXPECT_TRUE(std::equal(rs.begin(), rs.end(), band.begin()));
    const UniformBlock rm = remap_uniform(480, 640, 240, 320, 3, 3);
    ASSERT_EQ(rm.size(), 32u);
    EXPECT_EQ(word(rm, 6), 0u);
    EXPECT_EQ(word(rm, 7), 0u);
}

TEST(UniformBlocks, IntegersOutsideInt32AreRefused) {
    // 2^31 is one above the largest 32-bit integer and -2^31 - 1 one below the smallest; -2^31
    // itself still fits. The shift is done in 64 bits because a 32-bit int could not hold the
    // result.
    EXPECT_THROW(pointwise_uniform(0.0, std::int64_t{1} << 31, 1, 3), ValueError);
    EXPECT_THROW(remap_uniform(1, 1, 1, 1, 3, -(std::int64_t{1} << 31) - 1), ValueError);
    EXPECT_NO_THROW(remap_uniform(1, 1, 1, 1, 3, -(std::int64_t{1} << 31)));
}

// The echo entry points write every field the shader sees back at its host offset: the
// bytes that come back are the packed block exactly when host and WGSL layouts agree.
UniformBlock echo(const std::string& file, const UniformBlock& block, std::size_t inputs) {
    std::vector<float> dummy{1.0f};
    std::vector<std::span<const float>> spans(inputs, std::span<const float>(dummy));
    // One float per 4-byte word of the block. The -1 fill makes a word the shader never writes
    // differ from zero padding, so it cannot pass unnoticed.
    std::vector<float> out(block.size() / 4, -1.0f);
    run(file, "echo_uniform", block, spans, out, Grid{1, 1});
    UniformBlock back(block.size());
    // The bytes are copied, not converted, because integer fields come back as bit patterns inside
    // floats.
    std::memcpy(back.data(), out.data(), back.size());
    return back;
}

TEST(UniformEcho, ShadersReadEveryFieldWhereTheHostPacksIt) {
    // The channels within each triple set here differ, so a swapped pair would change the bytes.
    // The shape comes from "e7" and not from the default paper.
    PrintParams params;
    params.brightness = {1.25, 0.5, 2.0};
    params.d_offset = 0.13968874078596005;
    params.d_min = {0.11, 0.22, 0.33};
    params.alpha = 3.2;
    params.d_max = {1.1, 1.2, 1.3};
    params.overall_brightness = 1.5;
    params.gamma = {0.9, 1.0, 1.1};
    params.chroma = 0.7;
    params.model_type = PaperModel::Richards;
    params.richards_shape = shape_of_paper("e7");
    const UniformBlock tone = tone_uniform(params, 6000, 100, 3);
    EXPECT_EQ(echo("tone", tone, 1), tone);

    const UniformBlock pw = pointwise_uniform(-0.375, 6000, 100, 3);
    EXPECT_EQ(echo("pointwise", pw, 1), pw);

    const UniformBlock rs = resample_uniform(0.25, 1.5, 400, 600, 100, 900, 3);
    EXPECT_EQ(echo("resample", rs, 1), rs);
    // The same entry point must also return the 40-byte band block; echo sizes its output from the
    // block, 10 words here against 8 above.
    const UniformBlock band = resample_band_uniform(0.25, 1.5, 400, 600, 100, 900, 3, 61, 239);
    EXPECT_EQ(echo("resample", band, 1), band);

    const UniformBlock rm = remap_uniform(480, 640, 240, 320, 3, 3);
    EXPECT_EQ(echo("remap", rm, 3), rm);
}

}  // namespace
}  // namespace velmora::compute::kernels
