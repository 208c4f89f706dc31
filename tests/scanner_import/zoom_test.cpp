// Zoom and pan of the sheet canvas: the fit scale and its display, the slider and its
// buttons, wheel zoom around the pointer, wheel scrolling and the middle-button pan.
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>

#include "tests/scanner_import/scanner_fixture.h"

namespace scanner_tests {
namespace {

using velmora::testing::send_wheel;

QScrollBar* h_bar(SheetCanvas& c) { return c.scroll_area->horizontalScrollBar(); }
QScrollBar* v_bar(SheetCanvas& c) { return c.scroll_area->verticalScrollBar(); }

TEST(Zoom, FitAboveHundredPercentShowsTheTruePercentageAndStepsFromTheSlider) {
    auto canvas = shown_canvas({1500, 1000});
    canvas->set_pixmap(blank_pixmap(1000, 800));
    EXPECT_EQ(canvas->_scale, 1.25);
    EXPECT_EQ(canvas->zoom_value->text(), QStringLiteral("125%"));
    EXPECT_EQ(canvas->zoom_slider->value(), 100);

    canvas->zoom_plus->click();  // already at the slider's end: nothing changes
    EXPECT_EQ(canvas->_scale, 1.25);
    EXPECT_TRUE(canvas->_fit);
    canvas->zoom_minus->click();
    EXPECT_DOUBLE_EQ(canvas->_scale, 0.95);
    EXPECT_FALSE(canvas->_fit);

    // A wheel zoom either way from the fit lands on the highest scale.
    for (const int delta : {120, -120}) {
        canvas->fit_to_window();
        send_wheel(canvas->box_overlay, {700, 500}, {0, delta}, Qt::ControlModifier);
        EXPECT_EQ(canvas->_scale, 1.0) << delta;
        EXPECT_FALSE(canvas->_fit);
    }
}

TEST(Zoom, FitBelowTenPercentAndAZeroViewport) {
    auto canvas = shown_canvas({400, 70});
    canvas->set_pixmap(blank_pixmap(1000, 1000));
    EXPECT_DOUBLE_EQ(canvas->_scale, 0.07);
    EXPECT_EQ(canvas->zoom_value->text(), QStringLiteral("7%"));
    EXPECT_EQ(canvas->zoom_slider->value(), 10);
    send_wheel(canvas->box_overlay, {200, 35}, {0, 120}, Qt::MetaModifier);
    EXPECT_DOUBLE_EQ(canvas->_scale, 0.1);

    // The layout keeps the viewport from collapsing; the window system may not.
    canvas->fit_to_window();
    QWidget* viewport = canvas->scroll_area->viewport();
    viewport->resize(400, 0);
    EXPECT_EQ(canvas->_scale, 0.0);
    EXPECT_EQ(canvas->zoom_value->text(), QStringLiteral("0%"));
    EXPECT_EQ(canvas->zoom_slider->value(), 10);
    EXPECT_EQ(canvas->image_label->size(), QSize(1, 1));
    viewport->resize(400, 80);  // fit mode follows the next resize
    EXPECT_DOUBLE_EQ(canvas->_scale, 0.08);
}

TEST(Zoom, PercentagesRoundHalvesToEven) {
    auto canvas = shown_canvas({800, 600});
    canvas->set_pixmap(blank_pixmap(1000, 800));
    canvas->fit_to_window();
    canvas->zoom_slider->setValue(37);
    canvas->zoom_plus->click();
    EXPECT_EQ(canvas->zoom_value->text(), QStringLiteral("42%"));
    for (const auto& [scale, text] : {std::pair{0.125, "12%"}, std::pair{0.375, "38%"}}) {
        canvas->_scale = scale;
        canvas->_update_zoom_ui();
        EXPECT_EQ(canvas->zoom_value->text(), QString::fromLatin1(text));
    }
}

TEST(Zoom, WheelZoomKeepsTheImagePointUnderThePointer) {
    struct Case {
        const char* name;
        QSize pixmap;
        int slider;
        QPoint scroll;
        QPoint pointer;
        double scale;
        QPoint bars;
    };
    const Case cases[] = {
        // 1000 x 800 shown, scrolled to (100, 100): fx 0.3, fy 0.3125.
        {"scrolled", {2000, 1600}, 50, {100, 100}, {200, 150}, 0.55, {130, 125}},
        // Narrower than the view, pointer in the left margin: the left edge anchors and
        // the image stays centred.
        {"margin", {400, 300}, 50, {0, 0}, {10, 300}, 0.55, {0, 0}},
        // At the highest scale inwards: same scale, same place.
        {"at 100 %", {2000, 1600}, 100, {300, 200}, {400, 300}, 1.0, {300, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = shown_canvas({800, 600});
        canvas->set_pixmap(blank_pixmap(c.pixmap.width(), c.pixmap.height()));
        canvas->zoom_slider->setValue(c.slider);
        canvas->set_zoom(c.slider / 100.0);
        h_bar(*canvas)->setValue(c.scroll.x());
        v_bar(*canvas)->setValue(c.scroll.y());
        const auto before = *canvas->_img_rect();
        const double fx = (c.pointer.x() - before.x) / before.width;
        send_wheel(canvas->box_overlay, c.pointer, {0, 120}, Qt::ControlModifier);
        EXPECT_DOUBLE_EQ(canvas->_scale, c.scale);
        EXPECT_EQ(h_bar(*canvas)->value(), c.bars.x());
        EXPECT_EQ(v_bar(*canvas)->value(), c.bars.y());
        const auto after = *canvas->_img_rect();
        if (fx >= 0.0) {
            EXPECT_NEAR(after.x + fx * after.width, c.pointer.x(), 0.5);
        }
    }
}

TEST(Zoom, WheelScrollsVerticallyOrWithShiftSideways) {
    auto canvas = shown_canvas({800, 600});
    canvas->set_pixmap(blank_pixmap(2000, 1600));
    canvas->set_zoom(1.0);
    h_bar(*canvas)->setValue(500);
    v_bar(*canvas)->setValue(500);
    struct Case {
        QPoint delta;
        Qt::KeyboardModifiers modifiers;
        QPoint bars;
    };
    const Case cases[] = {
        {{0, 120}, Qt::NoModifier, {500, 380}},
        {{120, 0}, Qt::NoModifier, {500, 260}},  // a sideways wheel scrolls vertically
        {{0, -120}, Qt::ShiftModifier, {620, 260}},
        {{120, 0}, Qt::ShiftModifier, {620, 260}},  // Shift reads the vertical delta only
    };
    for (const Case& c : cases) {
        send_wheel(canvas->scroll_area->viewport(), {400, 300}, c.delta, c.modifiers);
        EXPECT_EQ(QPoint(h_bar(*canvas)->value(), v_bar(*canvas)->value()), c.bars);
    }
    EXPECT_EQ(canvas->_scale, 1.0);
}

TEST(Zoom, MiddleButtonPansWithoutReachingTheBoxEditor) {
    auto canvas = shown_canvas({800, 600});
    canvas->set_pixmap(blank_pixmap(2000, 1600));
    canvas->set_zoom(1.0);
    h_bar(*canvas)->setValue(100);
    v_bar(*canvas)->setValue(40);
    QSignalSpy boxes(canvas.get(), &SheetCanvas::boxes_changed);
    QSignalSpy selection(canvas.get(), &SheetCanvas::selection_changed);

    velmora::testing::press(canvas->box_overlay, {300, 300}, Qt::MiddleButton);
    EXPECT_EQ(canvas->scroll_area->viewport()->cursor().shape(), Qt::ClosedHandCursor);
    velmora::testing::move(canvas->box_overlay, {330, 300});
    EXPECT_EQ(h_bar(*canvas)->value(), 70);  // the image follows the pointer
    velmora::testing::move(canvas->box_overlay, {530, 350});
    EXPECT_EQ(h_bar(*canvas)->value(), 0);
    EXPECT_EQ(v_bar(*canvas)->value(), 0);
    velmora::testing::release(canvas->box_overlay, {530, 350}, Qt::MiddleButton);
    EXPECT_FALSE(canvas->_pan_last);
    EXPECT_EQ(boxes.count(), 0);
    EXPECT_EQ(selection.count(), 0);

    // Later moves are no pan; a left drag draws a box again.
    velmora::testing::move(canvas->box_overlay, {600, 400});
    EXPECT_EQ(h_bar(*canvas)->value(), 0);
    velmora::testing::drag(canvas->box_overlay, {{100, 100}, {200, 200}});
    EXPECT_EQ(boxes.count(), 1);
}

}  // namespace
}  // namespace scanner_tests
