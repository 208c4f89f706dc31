// Both editors over pictures in one shown window, captured from the screen as the user
// sees it. With VELMORA_SCREENSHOT_DIR set the capture is also written there as
// "overlays.png" (run under Xvfb to look at the real window system's picture).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QtTest/QTest>

#include <cstdlib>
#include <filesystem>

#include "gui_components/box_overlay.h"
#include "gui_components/gate_overlay.h"
#include "misc/constants.h"
#include "tests/overlays/overlays_fixture.h"

namespace overlays_tests {
namespace {

using namespace velmora::overlays;

// Three panes fit a 1920-pixel screen at a device pixel ratio of 2.
constexpr int PANE_W = 300;
constexpr int PANE_H = 260;

// A pane that paints a fixed picture under its overlay.
class Backdrop : public QWidget {
public:
    explicit Backdrop(QImage picture) : picture_(std::move(picture)) { setFixedSize(picture_.size()); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, picture_); }

private:
    QImage picture_;
};

// A scanned sheet: orange film base with three light frames in a row.
QImage sheet_picture() {
    QImage picture(PANE_W, PANE_H, QImage::Format_RGB32);
    picture.fill(QColor(150, 90, 50));
    QPainter painter(&picture);
    for (int i = 0; i < 3; ++i) painter.fillRect(20 + i * 90, 70, 80, 120, QColor(200, 170, 140));
    return picture;
}

// A photograph stand-in: a sky-to-ground gradient with a dark hill.
QImage photo_picture() {
    QImage picture(PANE_W, PANE_H, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, PANE_H);
    sky.setColorAt(0, QColor(90, 140, 200));
    sky.setColorAt(1, QColor(200, 190, 150));
    painter.fillRect(picture.rect(), sky);
    painter.setBrush(QColor(60, 90, 60));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(200, 280), 170, 100);
    return picture;
}

bool darker(const QColor& a, const QColor& b) {
    return a.red() < b.red() && a.green() < b.green() && a.blue() < b.blue();
}

TEST(OverlayScreenshot, BothEditorsOverTheirPicturesAsShownOnScreen) {
    QWidget window;
    window.setWindowTitle("overlays");
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    const QImage sheet = sheet_picture();
    const QImage photo = photo_picture();
    auto* sheet_pane = new Backdrop(sheet);
    auto* editing_pane = new Backdrop(photo);
    auto* shown_pane = new Backdrop(photo);
    layout->addWidget(sheet_pane);
    layout->addWidget(editing_pane);
    layout->addWidget(shown_pane);

    const ImageRect whole{0, 0, PANE_W, PANE_H};
    auto* boxes = new BoxOverlay(sheet_pane);
    boxes->setGeometry(0, 0, PANE_W, PANE_H);
    BoxOverlay::BoxList frames;
    for (int i = 0; i < 3; ++i)
        frames.push_back({(20.0 + i * 90) / PANE_W, 70.0 / PANE_H, 80.0 / PANE_W, 120.0 / PANE_H});
    boxes->update_state(frames, whole, std::vector<int>{1, 2, 3});
    boxes->set_selected(1);

    auto* editing = new GateOverlay(editing_pane);
    editing->setGeometry(0, 0, PANE_W, PANE_H);
    const ImageRect fitted{15, 25, 270, 210};  // the image inside the viewport: gate (42, 46, 258, 214)
    editing->update_state(velmora::DEFAULT_GATE, fitted);
    auto* shown = new GateOverlay(shown_pane);
    shown->setGeometry(0, 0, PANE_W, PANE_H);
    shown->update_state(velmora::DEFAULT_GATE, fitted);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    if (QGuiApplication::platformName() == "offscreen" && window.devicePixelRatio() != 1.0)
        GTEST_SKIP() << "the offscreen platform's screen grab ignores the scale factor";
    editing->set_edit_mode(true);

    // Points in window coordinates.
    const QPoint editing_origin = editing_pane->mapTo(&window, QPoint(0, 0));
    const QPoint outside_gate = editing_origin + QPoint(20, 12);   // scrim
    const QPoint inside_gate = editing_origin + QPoint(150, 130);  // untouched
    const QPoint gate_bracket = editing_origin + QPoint(42, 52);   // the top-left bracket
    const QPoint box_bracket = sheet_pane->mapTo(&window, QPoint(20, 182));
    const QPoint shown_bracket = shown_pane->mapTo(&window, QPoint(42, 52));

    const QPoint shown_outside = shown_pane->mapTo(&window, QPoint(20, 12));
    const auto under = [&](QPoint p) { return photo.pixelColor(p - editing_origin); };

    QImage capture;
    const auto at = [&](QPoint p) { return capture.pixelColor(p * capture.devicePixelRatio()); };
    const auto captured_as_drawn = [&] {
        capture = window.screen()->grabWindow(window.winId()).toImage();
        return near_white(at(gate_bracket)) && near_white(at(box_bracket)) &&
               near_white(at(shown_bracket)) && darker(at(outside_gate), under(outside_gate));
    };
    EXPECT_TRUE(QTest::qWaitFor(captured_as_drawn, velmora::testing::EVENT_WAIT_MS))
        << "the overlays never reached the screen";
    EXPECT_TRUE(near_white(at(gate_bracket)));
    EXPECT_TRUE(near_white(at(box_bracket)));
    EXPECT_TRUE(near_white(at(shown_bracket)));
    EXPECT_TRUE(darker(at(outside_gate), under(outside_gate)));
    EXPECT_EQ(at(inside_gate).rgb(), under(inside_gate).rgb());
    // Outside edit mode the same gate darkens nothing.
    EXPECT_EQ(at(shown_outside).rgb(), photo.pixelColor(20, 12).rgb());

    if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR")) {
        const auto path = std::filesystem::path(dir) / "overlays.png";
        EXPECT_TRUE(capture.save(QString::fromStdString(path.string())));
    }
}

}  // namespace
}  // namespace overlays_tests
