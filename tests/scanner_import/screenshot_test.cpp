// The import window as the user sees it: a straightened strip with numbered boxes. With
// VELMORA_SCREENSHOT_DIR set the picture is also written there as scanner_import.png; run
// under xvfb-run with QT_QPA_PLATFORM=xcb to take it from a real window system.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScrollArea>
#include <QScreen>
#include <QtTest/QTest>

#include <cstdlib>

#include "gui_components/box_overlay.h"
#include "tests/scanner_import/scanner_fixture.h"

namespace scanner_tests {
namespace {

using namespace strip;

bool near(const QColor& c, const cv::Scalar& rgb, int tolerance) {
    return std::abs(c.red() - rgb[0] * 255) <= tolerance &&
           std::abs(c.green() - rgb[1] * 255) <= tolerance &&
           std::abs(c.blue() - rgb[2] * 255) <= tolerance;
}

TEST(Screenshot, StraightenedStripWithNumberedBoxes) {
    velmora::testing::TempDir sheets;
    write_sheet(sheets / "roll_17.tif", skewed_sheet());
    auto window = open_window({sheets / "roll_17.tif"});
    window->resize(1600, 900);
    velmora::testing::show_and_wait(window.get());
    window->set_straighten_angle(-2.0);
    window->add_boxes({BOX});
    window->divide_box(0, 6);
    window->canvas->set_selected(2);
    QCoreApplication::processEvents();  // the layout's requests

    // Under every box's centre lies its frame's colour, straightened into place.
    const auto image = *window->canvas->_img_rect();
    const QPoint origin = window->canvas->scroll_area->viewport()->mapTo(window.get(), QPoint(0, 0));
    const auto colour_under_box = [&](const QImage& shot, int k) {
        const double ratio = double(shot.width()) / window->width();
        const Box& b = window->_sheets[0].boxes[static_cast<std::size_t>(k)];
        const double x = origin.x() + image.x + (b.x + b.width / 2) * image.width;
        const double y = origin.y() + image.y + (b.y + b.height * 0.7) * image.height;
        return shot.pixelColor(int(x * ratio), int(y * ratio));
    };
    const auto every_frame_shown = [&](const QImage& shot) {
        for (int k = 0; k < 6; ++k)
            if (!near(colour_under_box(shot, k), FRAME_COLOURS[k], 12)) return false;
        return true;
    };
    const bool on_screen = QGuiApplication::platformName() == QLatin1String("xcb");
    const auto take = [&] {
        QImage taken = (on_screen ? window->screen()->grabWindow(window->winId()) : window->grab())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
        taken.setDevicePixelRatio(1.0);
        return taken;
    };
    // A window system's picture follows the drawing a moment later.
    QImage shot = take();
    if (on_screen) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return every_frame_shown(shot = take()); }, velmora::testing::EVENT_WAIT_MS));
    }
    ASSERT_FALSE(shot.isNull());
    const double ratio = double(shot.width()) / window->width();
    if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR"))
        shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/scanner_import.png"));
    for (int k = 0; k < 6; ++k) {
        const QColor seen = colour_under_box(shot, k);
        EXPECT_TRUE(near(seen, FRAME_COLOURS[k], 12)) << "frame " << k + 1 << ": " << seen.name().toStdString();
    }
    // The badges are drawn: amber text inside the canvas.
    int amber = 0;
    const QRect canvas_area(window->canvas->mapTo(window.get(), QPoint(0, 0)) * ratio,
                            window->canvas->size() * ratio);
    for (int y = canvas_area.top(); y < canvas_area.bottom(); ++y)
        for (int x = canvas_area.left(); x < canvas_area.right(); ++x)
            amber += near(shot.pixelColor(x, y), cv::Scalar(0xD9 / 255.0, 0x8A / 255.0, 0x2B / 255.0), 20);
    EXPECT_GT(amber, 6 * 10);
}

}  // namespace
}  // namespace scanner_tests
