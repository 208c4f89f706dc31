// The output histogram: kernel and smoothing, the curves of an image within its gate,
// and the canvas drawing them on demand.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QtTest/QTest>

#include <cmath>
#include <limits>
#include <numeric>

#include "gui_components/histograms.h"
#include "misc/errors.h"
#include "tests/side_panels/side_panels_fixture.h"

namespace side_panels_tests {
namespace {

using namespace velmora::gui;
namespace vt = velmora::testing;

// An image of one row whose pixels carry the given channel values.
cv::Mat pixels(const std::vector<cv::Vec3f>& values) {
    cv::Mat image(1, static_cast<int>(values.size()), CV_32FC3);
    for (int i = 0; i < image.cols; ++i) image.at<cv::Vec3f>(0, i) = values[i];
    return image;
}

cv::Mat flat(int width, int height, float value) {
    return cv::Mat(height, width, CV_32FC3, cv::Scalar::all(value));
}

float height_at(const cv::Mat& curves, int channel, int bin) {
    return curves.at<float>(channel, bin);
}

TEST(GaussianKernel, WeightsOfNineAtSigmaOneAndAHalf) {
    const std::vector<double> expected = {0.007614, 0.036075, 0.109586, 0.213445, 0.266560,
                                          0.213445, 0.109586, 0.036075, 0.007614};
    const std::vector<double> kernel = gaussian_kernel(9, 1.5);
    ASSERT_EQ(kernel.size(), expected.size());
    for (std::size_t i = 0; i < kernel.size(); ++i) EXPECT_NEAR(kernel[i], expected[i], 5e-7) << i;
    EXPECT_NEAR(std::accumulate(kernel.begin(), kernel.end(), 0.0), 1.0, 1e-12);
    EXPECT_EQ(gaussian_kernel(1, 0.7), std::vector<double>{1.0});
    EXPECT_THROW(gaussian_kernel(0, 1.0), velmora::ValueError);
    EXPECT_THROW(gaussian_kernel(5, 0.0), velmora::ValueError);
}

TEST(GaussianSmooth, KernelSizeFollowsSigmaAndEdgesAreReplicated) {
    // An impulse spreads over exactly as many bins as the kernel has weights.
    struct Case {
        double sigma;
        std::optional<int> size;
        int spread;
    };
    for (const Case& c : {Case{1.5, {}, 9}, Case{2.0, {}, 13}, Case{1.0, {}, 7}, Case{0.5, {}, 5},
                          Case{1.5, 4, 4}, Case{3.0, 6, 6}}) {
        std::vector<double> impulse(41, 0.0);
        impulse[20] = 1.0;
        const std::vector<double> out = gaussian_smooth(impulse, c.sigma, c.size);
        ASSERT_EQ(out.size(), impulse.size());
        EXPECT_EQ(std::count_if(out.begin(), out.end(), [](double v) { return v > 0.0; }), c.spread)
            << c.sigma;
        EXPECT_NEAR(std::accumulate(out.begin(), out.end(), 0.0), 1.0, 1e-12) << c.sigma;
    }
    // A constant stays constant, the first and last bins included.
    const std::vector<double> constant = gaussian_smooth(std::vector<double>(256, 3.25), 1.5);
    for (std::size_t i = 0; i < constant.size(); ++i) EXPECT_NEAR(constant[i], 3.25, 1e-12) << i;
    // A step at the edge: the replicated edge value holds the end of the curve up.
    std::vector<double> step(20, 0.0);
    step[0] = 10.0;
    const std::vector<double> smoothed = gaussian_smooth(step, 1.5);
    EXPECT_GT(smoothed[0], 10.0 * 0.5);
}

TEST(HexRgba, ParsesSixDigitsWithOrWithoutNumberSigns) {
    const velmora::compute::Rgba blue{66 / 255.0f, 165 / 255.0f, 245 / 255.0f, 0.7f};
    EXPECT_EQ(_hex_rgba("#42A5F5", 0.7f), blue);
    EXPECT_EQ(_hex_rgba("42a5f5", 0.7f), blue);
    EXPECT_EQ(_hex_rgba("##42A5F5FF", 0.7f), blue);
    EXPECT_EQ(_hex_rgba(RED_COLOR, 1.0f),
              (velmora::compute::Rgba{239 / 255.0f, 83 / 255.0f, 80 / 255.0f, 1.0f}));
    EXPECT_THROW(_hex_rgba("#42A5", 1.0f), velmora::ValueError);
    EXPECT_THROW(_hex_rgba("#42G5F5", 1.0f), velmora::ValueError);
}

TEST(OutputHistogramCurves, AllHalfGreyGivesOneSmoothedPeakInEveryChannel) {
    const std::optional<cv::Mat> curves = output_histogram_curves(flat(64, 48, 0.5f));
    ASSERT_TRUE(curves);
    ASSERT_EQ(curves->rows, 3);
    ASSERT_EQ(curves->cols, 256);
    ASSERT_EQ(curves->type(), CV_32F);
    ASSERT_TRUE(curves->isContinuous());
    const double expected[] = {0.1690, 0.3679, 0.6412, 0.8948, 1.0, 0.8948, 0.6412, 0.3679, 0.1690};
    for (int c = 0; c < 3; ++c)
        for (int bin = 0; bin < 256; ++bin) {
            const double want = bin >= 124 && bin <= 132 ? expected[bin - 124] : 0.0;
            EXPECT_NEAR(height_at(*curves, c, bin), want, 5e-5) << c << "/" << bin;
        }
}

TEST(OutputHistogramCurves, ValuesOutsideZeroToOneAreDroppedNotClipped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The ends count, in the first and the last bin.
    const std::optional<cv::Mat> ends = output_histogram_curves(pixels({{0, 0, 0}, {1, 1, 1}}));
    ASSERT_TRUE(ends);
    EXPECT_FLOAT_EQ(height_at(*ends, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(height_at(*ends, 0, 255), 1.0f);
    EXPECT_EQ(cv::countNonZero(ends->row(0).colRange(10, 246)), 0);

    // Extra values just outside the range, and NaN, change nothing; clipped, they would
    // weigh on the end bins.
    const std::optional<cv::Mat> with_outliers =
        output_histogram_curves(pixels({{0, 0, 0},
                                        {1, 1, 1},
                                        {1.0001f, 1.0001f, -0.0001f},
                                        {1.0001f, nan, -0.0001f},
                                        {1.0001f, 2, -5}}));
    ASSERT_TRUE(with_outliers);
    EXPECT_EQ(cv::norm(*ends, *with_outliers, cv::NORM_INF), 0.0);

    // Red above 1 everywhere: a flat zero curve; green and blue scaled by their own peak.
    const std::optional<cv::Mat> no_red =
        output_histogram_curves(pixels({{1.5f, 0.25f, 0.75f}, {3.0f, 0.25f, 0.75f}}));
    ASSERT_TRUE(no_red);
    EXPECT_EQ(cv::countNonZero(no_red->row(0)), 0);
    EXPECT_FLOAT_EQ(height_at(*no_red, 1, 64), 1.0f);
    EXPECT_FLOAT_EQ(height_at(*no_red, 2, 192), 1.0f);

    // Nothing in range anywhere, or no image at all: no curves.
    EXPECT_FALSE(output_histogram_curves(pixels({{-1, 2, nan}, {1.5f, -0.5f, 7}})));
    EXPECT_FALSE(output_histogram_curves(cv::Mat()));
}

TEST(OutputHistogramCurves, OnlyTheGatedAreaCounts) {
    // Left half 0.25, right half 0.75.
    cv::Mat image = flat(200, 100, 0.25f);
    image.colRange(100, 200).setTo(cv::Scalar::all(0.75));
    const std::optional<cv::Mat> whole = output_histogram_curves(image, velmora::film::FULL_GATE);
    const std::optional<cv::Mat> right = output_histogram_curves(image, {0.5, 0.1, 0.5, 0.8});
    ASSERT_TRUE(whole && right);
    EXPECT_FLOAT_EQ(height_at(*whole, 0, 64), 1.0f);
    EXPECT_FLOAT_EQ(height_at(*whole, 0, 192), 1.0f);
    EXPECT_FLOAT_EQ(height_at(*right, 0, 64), 0.0f);
    EXPECT_FLOAT_EQ(height_at(*right, 0, 192), 1.0f);
}

TEST(OutputHistogramCurves, LargeImagesAreSampledWithTheSamePixelsInEveryChannel) {
    cv::RNG rng(7);
    for (const cv::Size size : {cv::Size(400, 250), cv::Size(400, 300)}) {  // 100000, 120000
        SCOPED_TRACE(size.area());
        cv::Mat grey(size, CV_32F);
        rng.fill(grey, cv::RNG::UNIFORM, 0.0, 1.0);
        cv::Mat image;
        cv::merge(std::vector<cv::Mat>{grey, grey, grey}, image);
        const std::optional<cv::Mat> curves = output_histogram_curves(image);
        ASSERT_TRUE(curves);
        EXPECT_EQ(cv::norm(curves->row(0), curves->row(1), cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(curves->row(0), curves->row(2), cv::NORM_INF), 0.0);
    }
    // Up to 100000 pixels every pixel counts, so the curves never vary.
    cv::Mat small(250, 400, CV_32FC3);
    rng.fill(small, cv::RNG::UNIFORM, 0.0, 1.0);
    EXPECT_EQ(
        cv::norm(*output_histogram_curves(small), *output_histogram_curves(small), cv::NORM_INF),
        0.0);
    // More than that are sampled: a lone dark pixel among bright ones may be missed, but
    // the shape stays that of the image.
    cv::Mat large = flat(500, 400, 0.8f);
    const std::optional<cv::Mat> sampled = output_histogram_curves(large);
    EXPECT_FLOAT_EQ(height_at(*sampled, 0, 204), 1.0f);
}

TEST(OutputHistogramCurves, ImagesWithoutThreeChannelsAreRefused) {
    EXPECT_THROW(output_histogram_curves(cv::Mat(4, 4, CV_32FC1, cv::Scalar(0.5))),
                 velmora::ValueError);
    const std::optional<cv::Mat> four =
        output_histogram_curves(cv::Mat(4, 4, CV_32FC4, cv::Scalar(0.5, 0.5, 0.5, 9)));
    ASSERT_TRUE(four);
    EXPECT_FLOAT_EQ(height_at(*four, 2, 128), 1.0f);
    const std::optional<cv::Mat> doubles =
        output_histogram_curves(cv::Mat(4, 4, CV_64FC3, cv::Scalar::all(0.5)));
    ASSERT_TRUE(doubles);
    EXPECT_FLOAT_EQ(height_at(*doubles, 0, 128), 1.0f);
}

// ---- The canvas ---------------------------------------------------------------------------

constexpr int BACKGROUND = 48;
using vt::colour_near;

struct ShownCanvas {
    std::unique_ptr<vt::Host> host = std::make_unique<vt::Host>();
    OutputHistogramCanvas* canvas = new OutputHistogramCanvas(host.get());
    int frames = 0;

    ShownCanvas() {
        canvas->setGeometry(0, 0, 256, 120);
        vt::show_and_wait(host.get());
        EXPECT_TRUE(QTest::qWaitFor([&] { return canvas->frame_count() > 0 && !canvas->draw_pending(); },
                                    velmora::testing::EVENT_WAIT_MS));
        frames = canvas->frame_count();
    }
    // Waits for the draw that the last update asked for, and checks it was the only one.
    void wait_for_next_frame() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return canvas->frame_count() > frames && !canvas->draw_pending(); },
                                    velmora::testing::EVENT_WAIT_MS));
        EXPECT_EQ(canvas->frame_count(), frames + 1);
        frames = canvas->frame_count();
    }
    QImage frame() const {
        QImage image = canvas->frame().convertToFormat(QImage::Format_RGB32);
        image.setDevicePixelRatio(1.0);
        return image.scaled(canvas->size());
    }
};

bool only_background(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!colour_near(image.pixelColor(x, y), QColor(BACKGROUND, BACKGROUND, BACKGROUND), 1))
                return false;
    return true;
}

TEST(OutputHistogramCanvas, DrawsTheCurvesOnceForEachUpdateAndClearsThemForNoImage) {
    ShownCanvas shown;
    EXPECT_GE(shown.canvas->minimumHeight(), HISTOGRAM_MIN_HEIGHT);
    EXPECT_TRUE(only_background(shown.frame()));

    shown.canvas->update_output_histogram(flat(32, 32, 0.5f));
    shown.wait_for_next_frame();
    // The peak of bin 128 lies at 92 % of the height, in the middle; blue, drawn last,
    // lies on top of red and green.
    const QImage drawn = shown.frame();
    const int peak_x = 128;
    const int peak_y = static_cast<int>(std::lrint(0.08 * 120));
    QColor strongest(BACKGROUND, BACKGROUND, BACKGROUND);
    for (int y = peak_y - 3; y <= peak_y + 3; ++y)
        if (drawn.pixelColor(peak_x, y).blue() > strongest.blue())
            strongest = drawn.pixelColor(peak_x, y);
    EXPECT_GT(strongest.blue(), 150);
    EXPECT_GT(strongest.blue(), strongest.red() + 40);
    // Away from the peak the curves lie on the bottom edge, not in the middle.
    EXPECT_TRUE(
        colour_near(drawn.pixelColor(40, 60), QColor(BACKGROUND, BACKGROUND, BACKGROUND), 1));

    // An error keeps the curves shown and asks for no draw.
    EXPECT_THROW(shown.canvas->update_output_histogram(cv::Mat(4, 4, CV_32FC1, cv::Scalar(0.5))),
                 velmora::ValueError);
    EXPECT_FALSE(shown.canvas->draw_pending());

    shown.canvas->update_output_histogram(cv::Mat());
    shown.wait_for_next_frame();
    EXPECT_TRUE(only_background(shown.frame()));

    // Nothing in range clears them too.
    shown.canvas->update_output_histogram(flat(8, 8, 0.5f));
    shown.wait_for_next_frame();
    EXPECT_FALSE(only_background(shown.frame()));
    shown.canvas->update_output_histogram(flat(8, 8, 1.5f));
    shown.wait_for_next_frame();
    EXPECT_TRUE(only_background(shown.frame()));
}

TEST(OutputHistogramCanvas, TheWheelGoesOnToTheEnclosingWidget) {
    ShownCanvas shown;
    vt::send_wheel(shown.canvas, QPoint(100, 50));
    EXPECT_EQ(shown.host->wheel_events, 1);
}

}  // namespace
}  // namespace side_panels_tests
