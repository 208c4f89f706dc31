// The strip and the side panels together in one shown window, captured from the screen
// as the user sees it. With VELMORA_SCREENSHOT_DIR set the capture is also written there
// as "film_strip_panels.png" (run under Xvfb with QT_QPA_PLATFORM=xcb to see the real
// window system's picture).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "gui_components/film_strip.h"
#include "gui_components/histograms.h"
#include "gui_components/info_panel.h"
#include "gui_components/metadata_panel.h"
#include "tests/side_panels/side_panels_fixture.h"

namespace side_panels_tests {
namespace {

using namespace velmora::gui;
using velmora::testing::colour_near;

// A printed landscape: a sky that warms towards the horizon, a sun, dark hills; the
// hue turns with `variant` so that the tiles differ.
cv::Mat landscape(int width, int height, int variant) {
    cv::Mat image(height, width, CV_32FC3);
    const double turn = variant * 0.6;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            const double hill = 0.62 + 0.08 * std::sin(6.0 * u + turn);
            cv::Vec3f& p = image.at<cv::Vec3f>(y, x);
            if (v > hill) {
                p = {static_cast<float>(0.12 + 0.1 * u), static_cast<float>(0.22 + 0.1 * v), 0.1f};
            } else {
                p = {static_cast<float>(0.35 + 0.55 * v + 0.1 * std::sin(turn)),
                     static_cast<float>(0.5 + 0.3 * v), static_cast<float>(0.85 - 0.4 * v)};
            }
            const double sun = std::hypot(u - 0.3 - 0.1 * variant, v - 0.3);
            if (sun < 0.08) p = {1.0f, 0.95f, 0.8f};
        }
    return image;
}

TEST(Screenshot, StripWithFourTilesBesideTheSidePanels) {
    QWidget window;
    window.setWindowTitle("film strip and side panels");
    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    dark.setColor(QPalette::WindowText, QColor(0xE6, 0xE6, 0xE6));
    dark.setColor(QPalette::Base, QColor(0x23, 0x23, 0x23));
    dark.setColor(QPalette::Text, QColor(0xE6, 0xE6, 0xE6));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xE6, 0xE6, 0xE6));
    window.setPalette(dark);
    auto* columns = new QHBoxLayout(&window);

    // Left: the view's place (the viewer is not part of this window) and the strip.
    auto* left = new QVBoxLayout;
    auto* view = new QLabel;
    view->setStyleSheet("background-color: #2E2E2E;");
    view->setMinimumSize(900, 420);
    left->addWidget(view, 1);
    auto* strip = new FilmStripWidget(nullptr, "en");
    left->addWidget(strip);
    columns->addLayout(left, 1);

    // Right: the side panel column.
    auto* panel = new QVBoxLayout;
    auto* histogram = new OutputHistogramCanvas;
    histogram->setMinimumHeight(140);
    panel->addWidget(histogram);
    auto* metadata = new MetadataPanel(nullptr, "en");
    metadata->update_metadata({{"dimensions", "6000 x 4000"},
                               {"channels", "3"},
                               {"format", "TIFF, 16 bits per sample"},
                               {"camera", "Scanner"},
                               {"lens", std::nullopt}});
    panel->addWidget(metadata);
    panel->addWidget(new InfoPanel(nullptr, "en"));
    panel->addStretch(1);
    auto* side = new QWidget;
    side->setFixedWidth(340);
    side->setLayout(panel);
    columns->addWidget(side);

    const double ratio = window.devicePixelRatioF();
    strip->set_frame_count(4);
    const cv::Size sizes[] = {{240, 160}, {240, 160}, {160, 240}, {240, 160}};
    for (int i = 0; i < 4; ++i) {
        strip->set_filename(i, "roll_0" + std::to_string(i + 1) + ".tif");
        if (i == 3) {
            strip->set_error(i, "Could not decode roll_04.tif: truncated file");
            continue;
        }
        strip->set_thumbnail(i, thumbnail_pixmap_from_array(
                                    landscape(sizes[i].width, sizes[i].height, i), {}, ratio));
    }
    histogram->update_output_histogram(landscape(600, 400, 1));

    window.resize(1400, 740);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    if (QGuiApplication::platformName() == "offscreen" && window.devicePixelRatio() != 1.0)
        GTEST_SKIP() << "the offscreen platform's screen grab ignores the scale factor";
    strip->set_current(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return histogram->frame_count() > 0 && !histogram->draw_pending(); },
                                velmora::testing::EVENT_WAIT_MS));

    auto* list = strip->list_widget;
    const QPoint film_base = list->viewport()->mapTo(&window, QPoint(150, 40));
    // The error tile of the fourth frame, beside its mark.
    const QPoint tile =
        list->viewport()->mapTo(&window, list->visualItemRect(list->item(4)).topLeft() +
                                             QPoint(FRAME_GAP / 2 + 10, FRAME_TOP + 10));
    const QPoint canister =
        list->viewport()->mapTo(&window, QPoint(list->viewport()->width() - 40, 70));
    const QPoint histogram_top_left = histogram->mapTo(&window, QPoint(2, 2));
    // The left edge of the current frame's selection outline.
    const QPoint selection = list->viewport()->mapTo(
        &window, list->visualItemRect(list->item(2)).topLeft() + QPoint(2, 60));

    QImage capture;
    const auto at = [&](QPoint p) { return capture.pixelColor(p * capture.devicePixelRatio()); };
    const auto captured_as_drawn = [&] {
        capture = window.screen()->grabWindow(window.winId()).toImage();
        return colour_near(at(film_base), QColor(FILM_BASE_COLOR), 3) &&
               colour_near(at(tile), QColor(TILE_COLOR), 3) &&
               colour_near(at(histogram_top_left), QColor(48, 48, 48), 3) &&
               at(selection).red() > 150;
    };
    EXPECT_TRUE(QTest::qWaitFor(captured_as_drawn, velmora::testing::EVENT_WAIT_MS))
        << "the strip never reached the screen";
    // The curves are drawn, blue among them; the canister lies over the film at the right end.
    bool blue_curve = false;
    for (int y = 0; y < histogram->height() && !blue_curve; ++y)
        for (int x = 0; x < histogram->width() && !blue_curve; ++x)
            blue_curve = colour_near(at(histogram->mapTo(&window, QPoint(x, y))),
                                     QColor(0x42, 0xA5, 0xF5), 40);
    EXPECT_TRUE(blue_curve);
    EXPECT_FALSE(colour_near(at(canister), QColor(FILM_BASE_COLOR), 8));
    EXPECT_FALSE(colour_near(at(canister), QColor(PERF_COLOR), 8));

    if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR")) {
        const auto path = std::filesystem::path(dir) / "film_strip_panels.png";
        EXPECT_TRUE(capture.save(QString::fromStdString(path.string())));
    }
}

}  // namespace
}  // namespace side_panels_tests
