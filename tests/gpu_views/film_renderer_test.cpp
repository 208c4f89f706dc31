// The preview renderer against the compute path, its display correction, its view
// transform and the uploads it takes or refuses.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "compute/device.h"
#include "compute/interface.h"
#include "compute/offscreen_surface.h"
#include "compute/renderer.h"
#include "tests/gpu_views/gpu_views_fixture.h"
#include "tests/support/test_support.h"

namespace gpu_views_tests {
namespace {

using namespace velmora;
using namespace velmora::compute;

constexpr int COLUMNS = 256, ROWS = 16;

// What the display shows of the compute path's print through the identity matrix:
// the print encoded by the compute gamma kernel, as 8-bit codes.
cv::Mat compute_path_codes(const cv::Mat& negative, const PrintParams& params) {
    return to_codes(apply_gamma_correction(print_on_compute_path(negative, params)));
}

cv::Mat preview_codes(FilmRenderer& renderer, int width = COLUMNS, int height = ROWS) {
    return rgb_codes(draw(renderer, width, height));
}

struct ParityCase {
    const char* name;
    Controls controls;
};

TEST(FilmRenderer, PrintsEveryPixelAsTheComputePathDoes) {
    const cv::Mat negative = test_negative(COLUMNS, ROWS);
    const ParityCase cases[] = {
        {"sigmoid, controls at rest", {"none"}},
        {"sigmoid, dials and chroma", {"none", 35, 20, -15, 10, 25, 40}},
        {"neutral paper", {"neutral"}},
        {"neutral paper, low contrast, darker, muted", {"neutral", -40, 0, 0, 0, -30, -50}},
        {"u3 paper", {"u3", 20, -10, 10, 35, 0, 0}},
        {"e7 paper, strong colour", {"e7", 10, 30, 0, -25, 15, 80}},
    };
    FilmRenderer renderer;
    renderer.upload_image(negative);
    for (const ParityCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PrintParams params = params_for(c.controls, negative);
        renderer.set_params(params);
        const cv::Mat expected = compute_path_codes(negative, params);
        EXPECT_LE(max_difference(preview_codes(renderer), expected), 1);
    }
}

// A table whose entries are their own grid levels through `encode`: red along the last
// axis, green along the middle one, blue along the first.
cv::Mat level_table(int depth, int height, int width, double (*encode)(double)) {
    const int sizes[3] = {depth, height, width};
    cv::Mat table(3, sizes, CV_32FC3);
    for (int i = 0; i < depth; ++i)
        for (int j = 0; j < height; ++j)
            for (int k = 0; k < width; ++k) {
                float* entry = table.ptr<float>(i, j, k);
                entry[0] = static_cast<float>(encode(static_cast<double>(k) / (width - 1)));
                entry[1] = static_cast<float>(encode(static_cast<double>(j) / (height - 1)));
                entry[2] = static_cast<float>(encode(static_cast<double>(i) / (depth - 1)));
            }
    return table;
}

double identity(double v) { return v; }

double srgb(double v) {
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

TEST(FilmRenderer, ALinearTableOfAnyShapeGivesThePrintItself) {
    // Trilinear interpolation reproduces a linear function exactly, so a table of its own
    // levels hands back the linear print unchanged, with nothing encoded after it, when
    // its axes and texel centres are addressed right; 5 x 6 x 7 tells the axes apart.
    const cv::Mat negative = test_negative(COLUMNS, ROWS);
    const PrintParams params = params_for({"e7", 10, 30, 0, -25, 15, 80}, negative);
    FilmRenderer renderer;
    renderer.upload_image(negative);
    renderer.set_params(params);
    renderer.set_display_lut(level_table(5, 6, 7, identity));
    EXPECT_LE(max_difference(preview_codes(renderer),
                             to_codes(print_on_compute_path(negative, params))),
              1);
}

TEST(FilmRenderer, AnIdentityTableShowsWhatTheIdentityMatrixShows) {
    const cv::Mat negative = test_negative(COLUMNS, ROWS);
    FilmRenderer renderer;
    renderer.upload_image(negative);
    renderer.set_params(params_for({"neutral", 0, 10, 0, -10, 0, 30}, negative));
    const cv::Mat by_matrix = preview_codes(renderer);

    // The display of an identity table: linear Display P3 in, the sRGB encoding out, as
    // the display correction builds its tables. Between its 33 levels the table follows
    // the curve by straight lines: within a code in the light half, and no further off
    // in the shadows than a straight line between two levels is from the curve.
    double interpolation_error = 0;
    for (int step = 0; step <= 32 * 64; ++step) {
        const double v = step / (32.0 * 64.0);
        const double below = std::floor(v * 32) / 32, above = std::min(1.0, below + 1.0 / 32);
        const double t = (v - below) * 32;
        interpolation_error =
            std::max(interpolation_error, std::abs(srgb(v) - ((1 - t) * srgb(below) + t * srgb(above))));
    }
    renderer.set_display_lut(level_table(33, 33, 33, srgb));
    const cv::Mat by_table = preview_codes(renderer);
    int worst_light = 0, worst = 0;
    for (int y = 0; y < ROWS; ++y)
        for (int x = 0; x < COLUMNS; ++x)
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(by_table.at<cv::Vec3b>(y, x)[c] - by_matrix.at<cv::Vec3b>(y, x)[c]);
                worst = std::max(worst, d);
                if (by_matrix.at<cv::Vec3b>(y, x)[c] >= 128) worst_light = std::max(worst_light, d);
            }
    EXPECT_LE(worst_light, 1);
    EXPECT_LE(worst, static_cast<int>(std::ceil(interpolation_error * 255)) + 1);
    EXPECT_GT(worst, 1);  // the shadows really were compared through the table

    // Back to the matrix: exactly what it showed before.
    renderer.set_display_matrix(cv::Matx33d::eye());
    EXPECT_EQ(max_difference(preview_codes(renderer), by_matrix), 0);
}

TEST(FilmRenderer, AChannelSwappingMatrixSwapsChannels) {
    const cv::Mat negative = test_negative(COLUMNS, ROWS);
    FilmRenderer renderer;
    renderer.upload_image(negative);
    renderer.set_params(params_for({"u3", 0, 20, 0, -20, 0, 50}, negative));
    const cv::Mat straight = preview_codes(renderer);
    // Rows of the matrix pick the input of each output: red shows green, green shows
    // blue, blue shows red (the colour multiplies the matrix as a column).
    renderer.set_display_matrix(cv::Matx33d(0, 1, 0, 0, 0, 1, 1, 0, 0));
    const cv::Mat turned = preview_codes(renderer);
    cv::Mat expected = straight.clone();
    const int from_to[] = {1, 0, 2, 1, 0, 2};  // input channel, output channel
    cv::mixChannels(&straight, 1, &expected, 1, from_to, 3);
    EXPECT_EQ(max_difference(turned, expected), 0);
}

struct ViewCase {
    const char* name;
    int width, height;
    ViewPair offset, scale;
    cv::Rect image_part;   // of the 1:1 render that the target shows ...
    cv::Rect target_part;  // ... here; the rest of the target is background
};

TEST(FilmRenderer, TheViewTransformPicksThePartShownAndTheRestIsBackground) {
    const cv::Mat negative = test_negative(COLUMNS, ROWS);
    FilmRenderer renderer;
    renderer.upload_image(negative);
    renderer.set_params(params_for({"neutral"}, negative));
    const cv::Mat whole = preview_codes(renderer);
    const ViewCase cases[] = {
        {"bars left and right", 2 * COLUMNS, ROWS, {-0.5, 0.0}, {2.0, 1.0},
         {0, 0, COLUMNS, ROWS}, {COLUMNS / 2, 0, COLUMNS, ROWS}},
        {"bars above and below", COLUMNS, 2 * ROWS, {0.0, -0.5}, {1.0, 2.0},
         {0, 0, COLUMNS, ROWS}, {0, ROWS / 2, COLUMNS, ROWS}},
        {"zoomed into the lower right quarter", COLUMNS / 2, ROWS / 2, {0.5, 0.5}, {0.5, 0.5},
         {COLUMNS / 2, ROWS / 2, COLUMNS / 2, ROWS / 2}, {0, 0, COLUMNS / 2, ROWS / 2}},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        renderer.set_uv_transform(c.offset, c.scale);
        const cv::Mat shown = preview_codes(renderer, c.width, c.height);
        EXPECT_EQ(max_difference(shown(c.target_part), whole(c.image_part)), 0);
        cv::Mat background = shown.clone();
        background(c.target_part).setTo(cv::Scalar::all(preview::BACKGROUND_LEVEL));
        EXPECT_EQ(cv::countNonZero(background.reshape(1) != preview::BACKGROUND_LEVEL), 0);
    }
}

TEST(FilmRenderer, DrawsNothingBeforeTheFirstUploadAndTheLatestUploadAfter) {
    FilmRenderer renderer;
    OffscreenSurface surface;
    surface.configure(WGPUTextureFormat_RGBA8Unorm);
    EXPECT_FALSE(renderer.render(surface.current_texture(8, 8)));
    EXPECT_EQ(renderer.pipeline_count(), 0u);  // nothing was even prepared

    const cv::Mat first = test_negative(COLUMNS, ROWS);
    cv::Mat second;
    first.convertTo(second, -1, -0.5, 1.0);  // as large, other values
    renderer.upload_image(first);
    renderer.set_params(params_for({"neutral"}, first));
    const cv::Mat shows_first = preview_codes(renderer);
    renderer.upload_image(second);
    const cv::Mat shows_second = preview_codes(renderer);
    EXPECT_GT(max_difference(shows_first, shows_second), 32);
    EXPECT_LE(max_difference(shows_second, compute_path_codes(second, params_for({"neutral"}, first))), 1);
}

TEST(FilmRenderer, OneTargetFormatOnePipeline) {
    const cv::Mat negative = test_negative(COLUMNS, ROWS);
    FilmRenderer renderer;
    renderer.upload_image(negative);
    const cv::Mat rgba = rgb_codes(draw(renderer, COLUMNS, ROWS, WGPUTextureFormat_RGBA8Unorm));
    const cv::Mat bgra = rgb_codes(draw(renderer, COLUMNS, ROWS, WGPUTextureFormat_BGRA8Unorm));
    rgb_codes(draw(renderer, COLUMNS, ROWS, WGPUTextureFormat_RGBA8Unorm));
    EXPECT_EQ(renderer.pipeline_count(), 2u);
    EXPECT_EQ(max_difference(rgba, bgra), 0);
}

TEST(FilmRenderer, RefusesImagesItCannotTakeAndKeepsThePreviousOne) {
    const cv::Mat negative = test_negative(COLUMNS, ROWS);
    FilmRenderer renderer;
    renderer.upload_image(negative);
    const cv::Mat before = preview_codes(renderer);

    const int limit = static_cast<int>(get_device().limits.maxTextureDimension2D);
    EXPECT_THROW(renderer.upload_image(cv::Mat(1, limit + 1, CV_32FC3, cv::Scalar::all(0.5))),
                 TextureTooLargeError);
    EXPECT_THROW(renderer.upload_image(cv::Mat(limit + 1, 1, CV_32FC3, cv::Scalar::all(0.5))),
                 TextureTooLargeError);
    EXPECT_THROW(renderer.upload_image(cv::Mat(4, 4, CV_32FC1, cv::Scalar::all(0.5))), ValueError);
    EXPECT_THROW(renderer.upload_image(cv::Mat(0, 4, CV_32FC3)), ValueError);
    const int flat[3] = {4, 4, 4};
    EXPECT_THROW(renderer.set_display_lut(cv::Mat(3, flat, CV_32FC2)), ValueError);
    EXPECT_THROW(renderer.set_display_lut(cv::Mat(4, 4, CV_32FC3)), ValueError);
    EXPECT_EQ(max_difference(preview_codes(renderer), before), 0);

    // The largest image the device takes is taken.
    EXPECT_NO_THROW(renderer.upload_image(cv::Mat(1, limit, CV_32FC3, cv::Scalar::all(0.5))));
}

TEST(FilmRenderer, TexelsArePaddedToRgbaAndHalvedToTheNearestHalfFloat) {
    const cv::Mat image(1, 3, CV_32FC3, cv::Scalar(1.0, 70000.0, 1.0 + 1.0 / 4096.0));
    const cv::Mat full = preview_texels(image, false);
    EXPECT_EQ(full.type(), CV_32FC4);
    EXPECT_EQ(full.at<cv::Vec4f>(0, 2), cv::Vec4f(1.0f, 70000.0f, 1.0f + 1.0f / 4096.0f, 1.0f));

    const cv::Mat half = preview_texels(image, true);
    ASSERT_EQ(half.type(), CV_16FC4);
    std::uint16_t bits[4];
    std::memcpy(bits, half.ptr(0, 0), sizeof bits);
    EXPECT_EQ(bits[0], 0x3C00);  // 1.0 exactly
    EXPECT_EQ(bits[1], 0x7C00);  // beyond the half range: infinity
    EXPECT_EQ(bits[2], 0x3C00);  // halfway between 1 and the next half: to the even one
    EXPECT_EQ(bits[3], 0x3C00);  // alpha 1.0

    // A table's shape is kept; four values keep their fourth.
    const int sizes[3] = {5, 6, 7};
    const cv::Mat table = preview_texels(cv::Mat(3, sizes, CV_32FC4, cv::Scalar(0.1, 0.2, 0.3, 0.4)), false);
    ASSERT_EQ(table.dims, 3);
    EXPECT_EQ(cv::Vec3i(table.size[0], table.size[1], table.size[2]), cv::Vec3i(5, 6, 7));
    EXPECT_EQ(table.at<cv::Vec4f>(4, 5, 6), cv::Vec4f(0.1f, 0.2f, 0.3f, 0.4f));
}

class HalfFloatRenderers : public ::testing::Test {
protected:
    HalfFloatRenderers() { FilmRenderer::force_half_float_for_tests(true); }
    ~HalfFloatRenderers() override { FilmRenderer::force_half_float_for_tests(false); }
};

TEST_F(HalfFloatRenderers, WarnOnceEachAndPrintAlmostAsTheComputePath) {
    velmora::testing::LogCapture log(applog::Level::WARNING);
    const cv::Mat negative = test_negative(COLUMNS, ROWS);
    const PrintParams params = params_for({"neutral", 10, 10, 0, -10, 0, 20}, negative);
    FilmRenderer renderer;
    EXPECT_EQ(renderer.texture_format(), WGPUTextureFormat_RGBA16Float);
    renderer.upload_image(negative);
    renderer.set_params(params);
    renderer.set_display_lut(level_table(5, 6, 7, identity));
    renderer.set_display_matrix(cv::Matx33d::eye());
    // Half floats keep 11 bits of the negative: a code at most apart.
    EXPECT_LE(max_difference(preview_codes(renderer), compute_path_codes(negative, params)), 1);

    const auto warnings = log.matching("compute.renderer", "GPU lacks float32-filterable");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message,
              "GPU lacks float32-filterable \u2014 preview textures fall back to fp16 (deep "
              "shadows may quantize; export is unaffected).");
    FilmRenderer second;
    EXPECT_EQ(log.matching("compute.renderer", "GPU lacks float32-filterable").size(), 2u);
}

}  // namespace
}  // namespace gpu_views_tests
