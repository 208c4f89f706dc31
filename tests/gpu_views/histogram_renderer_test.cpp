// The histogram renderer: where its ribbons lie, how thick they are at each pixel
// ratio, what stays background, and what it keeps between frames.
#include <cmath>

#include <gtest/gtest.h>

#include "compute/histogram_renderer.h"
#include "compute/offscreen_surface.h"
#include "tests/gpu_views/gpu_views_fixture.h"

namespace gpu_views_tests {
namespace {

using namespace velmora;
using namespace velmora::compute;

constexpr int BG = 48;
constexpr int SAMPLES = 256;
const std::vector<Rgba> RGB_COLOURS{{1, 0, 0, 0.7f}, {0, 1, 0, 0.7f}, {0, 0, 1, 0.7f}};

// What one ribbon alone over the background reaches in its own channel where it
// covers a whole pixel.
double full_cover(int channel) {
    return RGB_COLOURS[channel][channel] * 0.7 * 255.0 + 0.3 * BG;
}

cv::Mat curves_of(const std::vector<std::function<double(double)>>& shapes) {
    cv::Mat curves(static_cast<int>(shapes.size()), SAMPLES, CV_32F);
    for (int c = 0; c < curves.rows; ++c)
        for (int i = 0; i < SAMPLES; ++i)
            curves.at<float>(c, i) = static_cast<float>(shapes[c](static_cast<double>(i) / (SAMPLES - 1)));
    return curves;
}

cv::Mat draw_histogram(HistogramRenderer& renderer, OffscreenSurface& surface, int width,
                       int height, double ratio) {
    renderer.render(surface.current_texture(width, height), ratio);
    return rgb_codes(surface.read_back());
}

// Coverage of one ribbon in a column, over the rows within `reach` of where its centre
// is expected: the sum of how far its channel rose from the background towards full
// cover, and the coverage-weighted centre row.
struct Cover {
    double pixels = 0, centre = 0;
};
Cover column_cover(const cv::Mat& codes, int x, int channel, double expected, double reach = 8) {
    Cover cover;
    double weighted = 0;
    for (int y = 0; y < codes.rows; ++y) {
        if (std::abs(y + 0.5 - expected) > reach) continue;
        const double w = (codes.at<cv::Vec3b>(y, x)[channel] - BG) / (full_cover(channel) - BG);
        cover.pixels += w;
        weighted += w * (y + 0.5);
    }
    cover.centre = cover.pixels > 0 ? weighted / cover.pixels : -1;
    return cover;
}

struct RatioCase {
    int width, height;
    double ratio;
};

TEST(HistogramRenderer, RibbonsLieOnTheirCurvesAsThickAsTheLineAtEachPixelRatio) {
    // Red flat at 0.25, green flat at 1.0 (92 % of the height), blue a rising line.
    const cv::Mat curves = curves_of({[](double) { return 0.25; }, [](double) { return 1.0; },
                                      [](double u) { return u; }});
    for (const RatioCase& c : {RatioCase{256, 200, 1.0}, RatioCase{512, 400, 2.0}}) {
        SCOPED_TRACE(c.ratio);
        HistogramRenderer renderer;
        renderer.set_curves(curves, RGB_COLOURS);
        OffscreenSurface surface;
        surface.configure(WGPUTextureFormat_BGRA8Unorm);
        const cv::Mat codes = draw_histogram(renderer, surface, c.width, c.height, c.ratio);
        const double thickness = 2.5 * c.ratio;
        const double H = c.height;
        // Along a line rising by 0.92 H over the width, the ribbon is thickness / cos
        // high in each column.
        const double rise = 0.92 * H / c.width;
        const double slanted = thickness * std::sqrt(1 + rise * rise);

        for (int x = c.width / 8; x < c.width * 7 / 8; x += c.width / 16) {
            const double u = (x + 0.5) / c.width;
            if (std::abs(u - 0.25) < 0.05) continue;  // where the line crosses red
            SCOPED_TRACE(x);
            const Cover red = column_cover(codes, x, 0, H * (1 - 0.92 * 0.25));
            EXPECT_NEAR(red.pixels, thickness, 0.3);
            EXPECT_NEAR(red.centre, H * (1 - 0.92 * 0.25), 0.5);
            const Cover green = column_cover(codes, x, 1, 0.08 * H);
            EXPECT_NEAR(green.pixels, thickness, 0.3);
            EXPECT_NEAR(green.centre, 0.08 * H, 0.5);  // 8 % below the top
            const Cover blue = column_cover(codes, x, 2, H * (1 - 0.92 * u));
            EXPECT_NEAR(blue.pixels, slanted, 0.35);
            EXPECT_NEAR(blue.centre, H * (1 - 0.92 * u), 0.75);
        }

        // Away from every ribbon: exactly the background, and opaque everywhere.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const double u = (x + 0.5) / c.width;
                const double near = 2 * thickness + 1;
                const bool by_ribbon = std::abs(y + 0.5 - H * (1 - 0.92 * 0.25)) < near ||
                                       std::abs(y + 0.5 - 0.08 * H) < near ||
                                       std::abs(y + 0.5 - H * (1 - 0.92 * u)) < near + rise;
                if (by_ribbon) continue;
                ASSERT_EQ(codes.at<cv::Vec3b>(y, x), cv::Vec3b(BG, BG, BG)) << x << ", " << y;
            }
    }
}

TEST(HistogramRenderer, LaterRibbonsBlendOverEarlierOnes) {
    const cv::Mat curves = curves_of({[](double) { return 0.5; }, [](double) { return 0.5; },
                                      [](double) { return 0.5; }});
    HistogramRenderer renderer;
    renderer.set_curves(curves, RGB_COLOURS);
    OffscreenSurface surface;
    surface.configure(WGPUTextureFormat_RGBA8Unorm);
    const cv::Mat codes = draw_histogram(renderer, surface, 64, 100, 1.0);
    // Red over the background, green over that, blue over that.
    const double red = (0.7 * 255 + 0.3 * BG) * 0.3 * 0.3;
    const double green = (0.7 * 255 + 0.3 * 0.3 * BG) * 0.3;
    const double blue = 0.7 * 255 + 0.3 * 0.3 * 0.3 * BG;
    const cv::Vec3b centre = codes.at<cv::Vec3b>(100 - 46, 32);  // the row at 0.92 * 0.5
    EXPECT_NEAR(centre[0], red, 1.0);
    EXPECT_NEAR(centre[1], green, 1.0);
    EXPECT_NEAR(centre[2], blue, 1.0);
}

TEST(HistogramRenderer, WithoutCurvesOrColoursOnlyTheBackgroundShows) {
    const cv::Mat curves = curves_of({[](double) { return 0.5; }, [](double) { return 0.5; },
                                      [](double) { return 0.5; }});
    OffscreenSurface surface;
    surface.configure(WGPUTextureFormat_BGRA8Unorm);
    const auto only_background = [](const cv::Mat& codes) {
        return cv::countNonZero(codes.reshape(1) != BG) == 0;
    };

    HistogramRenderer renderer;
    EXPECT_TRUE(only_background(draw_histogram(renderer, surface, 40, 30, 1.0)));
    EXPECT_EQ(renderer.pipeline_count(), 1u);  // made even when nothing is drawn
    renderer.set_curves(curves, {});
    EXPECT_TRUE(only_background(draw_histogram(renderer, surface, 40, 30, 1.0)));
    renderer.set_curves(cv::Mat(), RGB_COLOURS);
    EXPECT_TRUE(only_background(draw_histogram(renderer, surface, 40, 30, 1.0)));
    renderer.set_curves(curves, RGB_COLOURS);
    EXPECT_FALSE(only_background(draw_histogram(renderer, surface, 40, 30, 1.0)));
    renderer.set_curves(cv::Mat(), {});
    EXPECT_TRUE(only_background(draw_histogram(renderer, surface, 40, 30, 1.0)));
}

TEST(HistogramRenderer, RefusesCurvesItCannotDrawAndDrawsAgainOnceMended) {
    OffscreenSurface surface;
    surface.configure(WGPUTextureFormat_BGRA8Unorm);
    HistogramRenderer renderer;
    EXPECT_THROW(renderer.set_curves(cv::Mat(3, 8, CV_32FC3), RGB_COLOURS), ValueError);

    const std::vector<std::pair<cv::Mat, std::vector<Rgba>>> unusable{
        {cv::Mat(2, 8, CV_32F, cv::Scalar(0.5)), RGB_COLOURS},            // two curves
        {cv::Mat(3, 8, CV_32F, cv::Scalar(0.5)), {RGB_COLOURS[0], RGB_COLOURS[1]}},  // two colours
        {cv::Mat(3, 1, CV_32F, cv::Scalar(0.5)), RGB_COLOURS},            // one sample
    };
    for (const auto& [curves, colours] : unusable) {
        renderer.set_curves(curves, colours);
        EXPECT_THROW(renderer.render(surface.current_texture(40, 30)), IndexError);
    }
    // Any numeric depth is taken; values outside 0..1 are held to it.
    cv::Mat wide(3, 8, CV_64F, cv::Scalar(0.5));
    wide.row(1).setTo(7.0);
    wide.row(2).setTo(-3.0);
    renderer.set_curves(wide, RGB_COLOURS);
    const cv::Mat codes = draw_histogram(renderer, surface, 40, 30, 1.0);
    EXPECT_NEAR(column_cover(codes, 20, 1, 0.08 * 30, 4).centre, 0.08 * 30, 0.5);
    // Below 0 counts as 0: the centre on the bottom edge, only the upper half shows.
    EXPECT_NEAR(column_cover(codes, 20, 2, 30, 4).pixels, 1.25, 0.3);
}

TEST(HistogramRenderer, KeepsItsGpuObjectsUntilSizeFormatOrCurvesChange) {
    const auto flat = [](int samples) { return cv::Mat(3, samples, CV_32F, cv::Scalar(0.5)); };
    OffscreenSurface bgra, rgba;
    bgra.configure(WGPUTextureFormat_BGRA8Unorm);
    rgba.configure(WGPUTextureFormat_RGBA8Unorm);
    HistogramRenderer renderer;
    renderer.set_curves(flat(256), RGB_COLOURS);
    renderer.render(bgra.current_texture(64, 48));
    EXPECT_EQ(renderer.vertex_buffer_size(), 144u * 256);
    EXPECT_EQ(renderer.verts_per_ribbon(), 512);
    const WGPUTexture msaa = renderer.msaa_texture();

    renderer.render(bgra.current_texture(64, 48), 2.0);  // only the ratio: texture kept
    EXPECT_EQ(renderer.msaa_texture(), msaa);
    renderer.render(bgra.current_texture(80, 48), 2.0);  // new size: new texture
    EXPECT_EQ(wgpuTextureGetWidth(renderer.msaa_texture()), 80u);
    renderer.render(rgba.current_texture(80, 48), 2.0);  // new format: another pipeline
    EXPECT_EQ(renderer.pipeline_count(), 2u);
    EXPECT_EQ(wgpuTextureGetFormat(renderer.msaa_texture()), WGPUTextureFormat_RGBA8Unorm);

    renderer.set_curves(flat(300), RGB_COLOURS);  // more samples: a buffer exactly as large
    renderer.render(rgba.current_texture(80, 48));
    EXPECT_EQ(renderer.vertex_buffer_size(), 144u * 300);
    renderer.set_curves(flat(100), RGB_COLOURS);  // fewer: the larger one stays
    const cv::Mat codes = draw_histogram(renderer, rgba, 80, 48, 1.0);
    EXPECT_EQ(renderer.vertex_buffer_size(), 144u * 300);
    EXPECT_EQ(renderer.verts_per_ribbon(), 200);
    // ... and only the new ribbons are drawn from it.
    EXPECT_NEAR(column_cover(codes, 40, 2, 48 * 0.54).pixels, 2.5, 0.3);
}

}  // namespace
}  // namespace gpu_views_tests
