// The GPU canvas: draws on request only, one draw for all requests before it, no more
// than 120 a second; failed draws logged and retried; what grab() shows, offscreen,
// under Xvfb and at device pixel ratio 2.
#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "compute/device.h"
#include "compute/interface.h"
#include "compute/widget.h"
#include "tests/gpu_views/gpu_views_fixture.h"
#include "tests/support/shader_dir.h"
#include "tests/support/test_support.h"
#include "tests/support/widget_support.h"

namespace gpu_views_tests {
namespace {

using namespace velmora;
using namespace velmora::compute;

using velmora::testing::ChildRun;
using velmora::testing::run_self;

constexpr int COLUMNS = 256, ROWS = 128;
constexpr int WAIT_MS = velmora::testing::EVENT_WAIT_MS;

// A top-level window holding one canvas of the given logical size at its top-left.
struct Shown {
    QWidget window;
    ImageGradeWidget* canvas;

    explicit Shown(QSize logical) : canvas(new ImageGradeWidget(&window)) {
        canvas->setGeometry(QRect(QPoint(0, 0), logical));
        window.resize(logical + QSize(40, 40));
        window.show();
        settle();
    }
    // Waits until no draw is pending.
    void settle() const {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !canvas->draw_pending(); }, WAIT_MS));
    }
    bool next_frame() const {
        QSignalSpy drawn(canvas, &GpuCanvas::frame_drawn);
        return drawn.wait(WAIT_MS);
    }
};

cv::Mat expected_codes(const cv::Mat& negative, const PrintParams& params) {
    return to_codes(apply_gamma_correction(print_on_compute_path(negative, params)));
}

TEST(Canvas, ThreeSettersBetweenTwoFramesLeadToOneFrameShowingAllThree) {
    Shown shown(QSize(COLUMNS, ROWS));
    ImageGradeWidget& canvas = *shown.canvas;
    const int frames = canvas.frame_count();
    EXPECT_TRUE(canvas.frame().isNull());  // nothing uploaded: nothing drawn

    const cv::Mat negative = test_negative(COLUMNS, ROWS);
    const PrintParams params = params_for({"u3", 10, 20, 0, -10, 0, 30}, negative);
    canvas.set_image_and_uv(negative, {0.0, 0.0}, {1.0, 1.0});
    canvas.set_params(params);
    canvas.set_display_matrix(cv::Matx33d(0, 0, 1, 0, 1, 0, 1, 0, 0));
    EXPECT_TRUE(canvas.draw_pending());
    ASSERT_TRUE(shown.next_frame());
    EXPECT_FALSE(canvas.draw_pending());
    QCoreApplication::processEvents();
    EXPECT_EQ(canvas.frame_count(), frames + 1);

    cv::Mat swapped;
    cv::cvtColor(expected_codes(negative, params), swapped, cv::COLOR_RGB2BGR);
    EXPECT_LE(max_difference(rgb_codes(canvas.frame()), swapped), 1);
}

TEST(Canvas, DrawsAtMost120TimesASecondAndOnlyWhenAsked) {
    Shown shown(QSize(64, 32));
    ImageGradeWidget& canvas = *shown.canvas;
    canvas.set_image(test_negative(64, 32));
    ASSERT_TRUE(shown.next_frame());

    // Ask again the moment each frame is done: the next one still waits its turn.
    QElapsedTimer clock;
    std::vector<qint64> starts;
    QObject::connect(&canvas, &GpuCanvas::frame_drawn, &canvas, [&] {
        starts.push_back(clock.nsecsElapsed());
        if (starts.size() < 12) canvas.set_uv_transform({0.0, 0.0}, {1.0, 1.0});
    });
    clock.start();
    canvas.set_uv_transform({0.0, 0.0}, {1.0, 1.0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return starts.size() == 12; }, WAIT_MS));
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], 8'000'000) << i;  // 1/120 s, less the timer's whole ms

    // Unasked, nothing more is drawn.
    const int frames = canvas.frame_count();
    EXPECT_FALSE(canvas.draw_pending());
    QCoreApplication::processEvents();
    EXPECT_EQ(canvas.frame_count(), frames);
}

TEST(Canvas, AHiddenCanvasDrawsWhenShown) {
    QWidget window;
    auto* canvas = new ImageGradeWidget(&window);
    canvas->setGeometry(0, 0, 64, 32);
    canvas->set_image(test_negative(64, 32));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !canvas->draw_pending(); }, WAIT_MS));
    EXPECT_EQ(canvas->frame_count(), 0);
    window.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return canvas->frame_count() == 1; }, WAIT_MS));
    EXPECT_FALSE(canvas->frame().isNull());
}

TEST(Canvas, AFailedDrawIsLoggedAndTheNextRequestDrawsAgain) {
    velmora::testing::ScopedComputeDir dir;
    dir.copy_shipped_sources();
    const std::filesystem::path shader = dir.path() / "shaders" / "render.wgsl";
    const std::filesystem::path away = dir.path() / "shaders" / "render.wgsl.away";
    std::filesystem::rename(shader, away);
    velmora::testing::LogCapture log(applog::Level::ERROR);

    Shown shown(QSize(COLUMNS, ROWS));
    ImageGradeWidget& canvas = *shown.canvas;
    const int frames = canvas.frame_count();
    const cv::Mat negative = test_negative(COLUMNS, ROWS);
    canvas.set_image(negative);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !log.matching("compute.widget", "Canvas draw failed").empty(); }, WAIT_MS));
    const auto failures = log.matching("compute.widget", "Canvas draw failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].trace.find("Shader sources not found"), std::string::npos)
        << failures[0].trace;
    shown.settle();
    EXPECT_EQ(canvas.frame_count(), frames);
    EXPECT_TRUE(canvas.frame().isNull());

    std::filesystem::rename(away, shader);
    canvas.set_params();
    ASSERT_TRUE(shown.next_frame());
    EXPECT_LE(max_difference(rgb_codes(canvas.frame()), expected_codes(negative, PrintParams{})), 1);
    EXPECT_EQ(log.matching("compute.widget", "Canvas draw failed").size(), 1u);
}

// A refused image must not leave the previous picture under a view meant for the new one.
TEST(Canvas, TooLargeAnImageIsThrownAndLeavesNoPictureOtherErrorsReachTheCaller) {
    Shown shown(QSize(64, 32));
    ImageGradeWidget& canvas = *shown.canvas;
    canvas.set_image(test_negative(64, 32));
    ASSERT_TRUE(shown.next_frame());
    ASSERT_FALSE(canvas.frame().isNull());
    const int limit = static_cast<int>(get_device().limits.maxTextureDimension2D);

    const int frames = canvas.frame_count();
    EXPECT_THROW(canvas.set_image_and_uv(cv::Mat(1, limit + 1, CV_32FC3, cv::Scalar::all(0.5)),
                                         {0.0, 0.0}, {1.0, 1.0}),
                 TextureTooLargeError);
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas.frame_count() > frames; }, WAIT_MS));
    EXPECT_TRUE(canvas.frame().isNull());
    // Setters that carry no image draw nothing either, until an image fits again.
    canvas.set_params();
    ASSERT_TRUE(shown.next_frame());
    EXPECT_TRUE(canvas.frame().isNull());
    canvas.set_image(test_negative(64, 32));
    ASSERT_TRUE(shown.next_frame());
    EXPECT_FALSE(canvas.frame().isNull());

    EXPECT_THROW(canvas.set_image(cv::Mat(4, 4, CV_32FC1)), ValueError);
    EXPECT_FALSE(canvas.draw_pending());
    EXPECT_FALSE(canvas.frame().isNull());
}

struct FormatCase {
    const char* preferred;
    WGPUTextureFormat configured;
};

TEST(Canvas, ThePreferredFormatLosesItsSrgbEnding) {
    const cv::Mat negative = test_negative(COLUMNS, ROWS);
    const cv::Mat expected = expected_codes(negative, PrintParams{});
    for (const FormatCase& c : {FormatCase{"bgra8unorm-srgb", WGPUTextureFormat_BGRA8Unorm},
                                FormatCase{"rgba8unorm-srgb", WGPUTextureFormat_RGBA8Unorm},
                                FormatCase{"rgba16float", WGPUTextureFormat_RGBA16Float}}) {
        SCOPED_TRACE(c.preferred);
        OffscreenSurface::set_preferred_format_for_tests(c.preferred);
        Shown shown(QSize(COLUMNS, ROWS));
        shown.canvas->set_image(negative);
        ASSERT_TRUE(shown.next_frame());
        EXPECT_EQ(shown.canvas->target_format(), c.configured);
        // No encoding by the target: the shader's values arrive as they are.
        EXPECT_LE(max_difference(rgb_codes(shown.canvas->frame()), expected), 1);
    }
    OffscreenSurface::set_preferred_format_for_tests(std::nullopt);
}

TEST(Canvas, WheelEventsAreLeftForTheParent) {
    // Qt hands an ignored wheel event of the user on to the parent (the image viewer's
    // viewport, which zooms and scrolls); the canvas itself does nothing with it.
    Shown shown(QSize(100, 100));
    ImageGradeWidget& canvas = *shown.canvas;
    const int frames = canvas.frame_count();
    QWheelEvent wheel(QPointF(50, 50), canvas.mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&canvas, &wheel);
    EXPECT_FALSE(wheel.isAccepted());
    EXPECT_FALSE(canvas.draw_pending());
    EXPECT_EQ(canvas.frame_count(), frames);
}

// What the user sees: the canvas grabbed as a widget shows the printed negative. Run
// here offscreen, and again below under Xvfb and at device pixel ratio 2.
TEST(CanvasGrab, GrabShowsThePrintedImage) {
    if (const char* platform = std::getenv("QT_QPA_PLATFORM")) {
        EXPECT_EQ(QGuiApplication::platformName().toStdString(), platform);
    }
    const cv::Mat negative = test_negative(COLUMNS, ROWS);
    const PrintParams params = params_for({"neutral", 0, 0, 0, 0, 10, 20}, negative);

    QWidget window;
    window.resize(COLUMNS + 40, ROWS + 40);
    auto* canvas = new ImageGradeWidget(&window);
    window.show();
    const double ratio = canvas->devicePixelRatioF();
    // One image pixel on each target pixel.
    canvas->setGeometry(0, 0, static_cast<int>(COLUMNS / ratio), static_cast<int>(ROWS / ratio));
    canvas->set_image_and_uv(negative, {0.0, 0.0}, {1.0, 1.0});
    canvas->set_params(params);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !canvas->draw_pending() && canvas->frame().width() == COLUMNS; }, WAIT_MS));

    const QImage grabbed = canvas->grab().toImage();
    if (const char* folder = std::getenv("VELMORA_TEST_GRAB_DIR"))
        grabbed.save(QString::fromUtf8(folder) + "/canvas-" + QGuiApplication::platformName() +
                     "-" + QString::number(ratio) + ".png");
    ASSERT_EQ(grabbed.size(), QSize(COLUMNS, ROWS));
    EXPECT_LE(max_difference(rgb_codes(grabbed), expected_codes(negative, params)), 1);
}

TEST(CanvasOnOtherDisplays, GrabShowsThePrintedImageUnderXvfbAndAtRatioTwo) {
    if (!std::filesystem::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is missing";
    const ChildRun xvfb = run_self("CanvasGrab.*", {{"QT_QPA_PLATFORM", "xcb"}}, true);
    EXPECT_EQ(xvfb.exit_code, 0) << xvfb.output;
    EXPECT_NE(xvfb.output.find("[  PASSED  ] 1 test"), std::string::npos) << xvfb.output;
    EXPECT_TRUE(velmora::testing::passes_at_ratio_two("CanvasGrab.*", 1));
}

}  // namespace
}  // namespace gpu_views_tests
