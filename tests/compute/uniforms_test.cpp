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
using testing::word_f32;
using testing::word_i32;

const std::vector<float> ONES{1.0f, 1.0f, 1.0f};
const std::vector<float> ZEROS{0.0f, 0.0f, 0.0f};

UniformBlock tone_with(std::span<const float> brightness, std::span<const float> d_min,
                       std::span<const float> d_max, std::span<const float> gamma,
                       std::int64_t channels = 3,
                       const std::optional<RichardsShape>& shape = std::nullopt) {
    return tone_uniform(brightness, 0.25, d_min, 3.2, d_max, 1.5, gamma, 0.75, 2, 6000, 100,
                        channels, shape);
}

TEST(ToneUniform, ShortVectorsArePaddedPerField) {
    const std::vector<float> one_brightness{1.2f}, one_d_min{0.1f}, two_d_max{2.0f, 2.5f},
        four_gamma{0.8f, 0.9f, 1.1f, 7.0f};
    const UniformBlock b = tone_with(one_brightness, one_d_min, two_d_max, four_gamma);
    ASSERT_EQ(b.size(), 176u);
    // brightness: (1.2, 1.0, 1.0); d_min: (0.1, 0.0, 0.0)
    EXPECT_EQ(word_f32(b, 0), 1.2f);
    EXPECT_EQ(word_f32(b, 1), 1.0f);
    EXPECT_EQ(word_f32(b, 2), 1.0f);
    EXPECT_EQ(word_f32(b, 4), 0.1f);
    EXPECT_EQ(word_f32(b, 5), 0.0f);
    EXPECT_EQ(word_f32(b, 6), 0.0f);
    // d_max (a, b, 1.0); gamma keeps its first three
    EXPECT_EQ(word_f32(b, 8), 2.0f);
    EXPECT_EQ(word_f32(b, 9), 2.5f);
    EXPECT_EQ(word_f32(b, 10), 1.0f);
    EXPECT_EQ(word_f32(b, 12), 0.8f);
    EXPECT_EQ(word_f32(b, 13), 0.9f);
    EXPECT_EQ(word_f32(b, 14), 1.1f);
    // scalars in the fourth words, integers after them
    EXPECT_EQ(word_f32(b, 3), 0.25f);
    EXPECT_EQ(word_f32(b, 7), 3.2f);
    EXPECT_EQ(word_f32(b, 11), 1.5f);
    EXPECT_EQ(word_f32(b, 15), 0.75f);
    EXPECT_EQ(word_i32(b, 16), 2);
    EXPECT_EQ(word_i32(b, 17), 6000);
    EXPECT_EQ(word_i32(b, 18), 100);
    EXPECT_EQ(word_i32(b, 19), 3);
}

TEST(ToneUniform, AbsentShapeIsTheNeutralCurveAndPaddingStaysZero) {
    const UniformBlock absent = tone_with(ONES, ZEROS, ONES, ONES);
    const UniformBlock neutral = tone_with(ONES, ZEROS, ONES, ONES, 3, RICHARDS_SHAPE_NEUTRAL);
    EXPECT_EQ(absent, neutral);
    // The neutral curve as the paper table gives it (offset -4.25 -> half offset).
    const PaperParams& paper = PAPERS.at("neutral").params;
    for (int c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(word_f32(absent, 20 + c), -0.63968874078596f);
        EXPECT_EQ(word_f32(absent, 24 + c), static_cast<float>(paper.d_min[c]));
        EXPECT_EQ(word_f32(absent, 28 + c), static_cast<float>(paper.d_asym[c]));
        EXPECT_EQ(word_f32(absent, 32 + c), static_cast<float>(paper.d_max[c]));
        EXPECT_EQ(word_f32(absent, 36 + c), static_cast<float>(paper.nu[c]));
        EXPECT_EQ(word_f32(absent, 40 + c), static_cast<float>(paper.beta[c]));
    }
    const RichardsShape odd{{-9, -9, -9}, {-9, -9, -9}, {-9, -9, -9},
                            {-9, -9, -9}, {-9, -9, -9}, {-9, -9, -9}};
    const UniformBlock full = tone_uniform(std::vector<float>{-9, -9, -9, -9}, -9,
                                           std::vector<float>{-9, -9, -9}, -9,
                                           std::vector<float>{-9, -9, -9}, -9,
                                           std::vector<float>{-9, -9, -9}, -9, -9, 9, 9, 3, odd);
    for (std::size_t padding : {23u, 27u, 31u, 35u, 39u, 43u}) EXPECT_EQ(word(full, padding), 0u);
}

TEST(ToneUniform, RefusesMoreThanThreeChannels) {
    EXPECT_NO_THROW(tone_with(ONES, ZEROS, ONES, ONES, 3));
    try {
        tone_with(ONES, ZEROS, ONES, ONES, 4);
        FAIL() << "four channels were packed";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "tone kernels support at most 3 channels, got 4");
    }
}

TEST(UniformBlocks, SizesOrderAndReservedWords) {
    const UniformBlock pw = pointwise_uniform(0.5, 6000, 100, 3);
    ASSERT_EQ(pw.size(), 16u);
    EXPECT_EQ(word_f32(pw, 0), 0.5f);
    EXPECT_EQ(word_i32(pw, 1), 6000);
    EXPECT_EQ(word_i32(pw, 2), 100);
    EXPECT_EQ(word_i32(pw, 3), 3);

    const UniformBlock rs = resample_uniform(0.25, 0.5, 400, 600, 100, 150, 3);
    ASSERT_EQ(rs.size(), 32u);
    EXPECT_EQ(word_f32(rs, 0), 0.25f);
    EXPECT_EQ(word_f32(rs, 1), 0.5f);
    const std::int32_t rs_ints[] = {400, 600, 100, 150, 3, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(word_i32(rs, 2 + i), rs_ints[i]);
    // A band's block: the same 32 bytes, then its first result and source rows.
    const UniformBlock band = resample_band_uniform(0.25, 0.5, 400, 600, 100, 150, 3, 37, 145);
    ASSERT_EQ(band.size(), 40u);
    EXPECT_TRUE(std::equal(rs.begin(), rs.end(), band.begin()));
    EXPECT_EQ(word_i32(band, 8), 37);
    EXPECT_EQ(word_i32(band, 9), 145);

    const UniformBlock rm = remap_uniform(480, 640, 240, 320, 3, 3);
    ASSERT_EQ(rm.size(), 32u);
    const std::int32_t rm_ints[] = {480, 640, 240, 320, 3, 3, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(word_i32(rm, i), rm_ints[i]);
}

TEST(UniformBlocks, IntegersOutsideInt32AreRefused) {
    EXPECT_THROW(pointwise_uniform(0.0, std::int64_t{1} << 31, 1, 3), ValueError);
    EXPECT_THROW(remap_uniform(1, 1, 1, 1, 3, -(std::int64_t{1} << 31) - 1), ValueError);
    EXPECT_NO_THROW(remap_uniform(1, 1, 1, 1, 3, -(std::int64_t{1} << 31)));
}

// The echo entry points write every field the shader sees back at its host offset: the
// bytes that come back are the packed block exactly when host and WGSL layouts agree.
UniformBlock echo(const std::string& file, const UniformBlock& block, std::size_t inputs) {
    std::vector<float> dummy{1.0f};
    std::vector<std::span<const float>> spans(inputs, std::span<const float>(dummy));
    std::vector<float> out(block.size() / 4, -1.0f);
    run(file, "echo_uniform", block, spans, out, Grid{1, 1});
    UniformBlock back(block.size());
    std::memcpy(back.data(), out.data(), back.size());
    return back;
}

TEST(UniformEcho, ShadersReadEveryFieldWhereTheHostPacksIt) {
    const PaperParams& e7 = PAPERS.at("e7").params;
    const RichardsShape shape{{half_offset(e7.offset[0]), half_offset(e7.offset[1]),
                               half_offset(e7.offset[2])},
                              e7.d_min, e7.d_asym, e7.d_max, e7.nu, e7.beta};
    const UniformBlock tone = tone_uniform(
        std::vector<float>{1.25f, 0.5f, 2.0f}, 0.13968874078596005, std::vector<float>{0.11f, 0.22f, 0.33f},
        3.2, std::vector<float>{1.1f, 1.2f, 1.3f}, 1.5, std::vector<float>{0.9f, 1.0f, 1.1f}, 0.7,
        2, 6000, 100, 3, shape);
    EXPECT_EQ(echo("tone", tone, 1), tone);

    const UniformBlock pw = pointwise_uniform(-0.375, 6000, 100, 3);
    EXPECT_EQ(echo("pointwise", pw, 1), pw);

    const UniformBlock rs = resample_uniform(0.25, 1.5, 400, 600, 100, 900, 3);
    EXPECT_EQ(echo("resample", rs, 1), rs);
    const UniformBlock band = resample_band_uniform(0.25, 1.5, 400, 600, 100, 900, 3, 61, 239);
    EXPECT_EQ(echo("resample", band, 1), band);

    const UniformBlock rm = remap_uniform(480, 640, 240, 320, 3, 3);
    EXPECT_EQ(echo("remap", rm, 3), rm);
}

}  // namespace
}  // namespace velmora::compute::kernels
