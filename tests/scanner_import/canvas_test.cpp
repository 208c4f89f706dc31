// The sheet canvas: where the image lies in the viewport, the sizes it is drawn at, the
// overlay kept in step with boxes, scrolling and resizes, and the zoom bar's buttons.
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>

#include <cstdlib>

#include "misc/paths.h"
#include "tests/scanner_import/scanner_fixture.h"

namespace scanner_tests {
namespace {

using velmora::overlays::ImageRect;
using velmora::overlays::PixelRect;

// The overlay's idea of where the image is: the whole-image box in overlay pixels.
PixelRect overlay_image(const SheetCanvas& canvas) {
    return canvas.box_overlay->_box_px({0.0, 0.0, 1.0, 1.0});
}

// Checks the canvas's own rectangle and the overlay's against one expectation, so a drift between
// the two fails here. ImageRect holds a corner and a size, PixelRect two corners, hence the
// additions.
void expect_rect(const SheetCanvas& canvas, const ImageRect& expected) {
    const auto rect = canvas._img_rect();
    // Guards the dereference below; a failure returns from this helper but not from the test that
    // called it.
    ASSERT_TRUE(rect);
    EXPECT_EQ(*rect, expected);
    EXPECT_EQ(overlay_image(canvas), (PixelRect{expected.x, expected.y, expected.x + expected.width,
                                                expected.y + expected.height}));
}

TEST(SheetCanvas, ImageRectCentresASmallImageAndFollowsTheScrollPosition) {
    struct Case {
        QSize viewport;
        QSize pixmap;
        int h_scroll;
        int v_scroll;
        ImageRect expected;
    };
    // A small image gets half of the free space on each side: (800 - 400) / 2 = 200 and (600 -
    // 300) / 2 = 150. An odd width keeps its half pixel, (801 - 400) / 2 = 200.5. An image larger
    // than the viewport starts at minus the scroll position.
    const Case cases[] = {
        {{800, 600}, {400, 300}, 0, 0, {200.0, 150.0, 400.0, 300.0}},
        {{801, 600}, {400, 300}, 0, 0, {200.5, 150.0, 400.0, 300.0}},
        {{800, 600}, {2000, 1000}, 300, 100, {-300.0, -100.0, 2000.0, 1000.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.viewport.width());
        auto canvas = shown_canvas(c.viewport);
        canvas->set_boxes({{0.0, 0.0, 1.0, 1.0}});
        canvas->set_pixmap(blank_pixmap(c.pixmap.width(), c.pixmap.height()));
        // The zoom comes after the pixmap because a new canvas fits its image: 400 x 300 would be
        // drawn at 2.0 in this viewport.
        canvas->set_zoom(1.0);
        // Scrolling moves the boxes with the image although no bar is visible.
        canvas->scroll_area->horizontalScrollBar()->setValue(c.h_scroll);
        canvas->scroll_area->verticalScrollBar()->setValue(c.v_scroll);
        EXPECT_FALSE(canvas->scroll_area->horizontalScrollBar()->isVisible());
        expect_rect(*canvas, c.expected);
    }
}

TEST(SheetCanvas, LabelTakesTheRoundedScaledSizeAndTheScreensPixelDensity) {
    struct Case {
        QSize pixmap;
        double scale;
        QSize label;
    };
    const Case cases[] = {
        {{3000, 2000}, 0.25, {750, 500}},
        {{5, 4}, 0.5, {2, 2}},  // 2.5 and 2.0: halves go to the even neighbour
        {{7, 4}, 0.5, {4, 2}},  // 3.5 gives 4
        {{5, 5}, 0.1, {1, 1}},  // a side that rounds to 0 keeps 1 pixel
    };
    auto canvas = shown_canvas({800, 600});
    const double ratio = canvas->devicePixelRatioF();
    // Offscreen the ratio is 1 unless the run asks for more: the run at 2 checks the
    // pixmap's own pixels against its logical size.
    EXPECT_EQ(ratio, std::getenv("QT_SCALE_FACTOR") ? std::atof(std::getenv("QT_SCALE_FACTOR")) : 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixmap.width());
        canvas->set_pixmap(blank_pixmap(c.pixmap.width(), c.pixmap.height()));
        canvas->set_zoom(c.scale);
        EXPECT_EQ(canvas->image_label->size(), c.label);
        const QPixmap shown = canvas->image_label->pixmap();
        EXPECT_EQ(shown.devicePixelRatio(), ratio);
        // The label is measured in logical pixels, the pixmap in its own: at ratio 2 a label 750
        // wide needs a pixmap about 1500 wide. One pixel is allowed for rounding.
        EXPECT_LE(std::abs(shown.width() - std::lrint(c.label.width() * ratio)), 1);
        EXPECT_LE(std::abs(shown.height() - std::lrint(c.label.height() * ratio)), 1);
    }
}

TEST(SheetCanvas, AlsoAtPixelRatioTwo) {
    // The pattern names the test above, so renaming that test means changing this string too.
    EXPECT_TRUE(velmora::testing::passes_at_ratio_two("SheetCanvas.LabelTakesTheRoundedScaledSize*", 1));
}

TEST(SheetCanvas, NoPixmapShowsNothingAndKeepsTheZoom) {
    auto canvas = shown_canvas({800, 600});
    canvas->set_boxes({{0.1, 0.1, 0.2, 0.2}}, std::vector<int>{4});
    canvas->set_pixmap(blank_pixmap(400, 300));
    canvas->set_zoom(0.5);
    // Taking the pixmap away empties the label and the overlay, while the zoom, the slider, its
    // text and the box numbers stay as they were.
    canvas->set_pixmap(std::nullopt);
    EXPECT_TRUE(canvas->image_label->pixmap().isNull());
    EXPECT_TRUE(canvas->box_overlay->boxes().empty());
    EXPECT_FALSE(canvas->_img_rect());
    EXPECT_EQ(canvas->_scale, 0.5);
    EXPECT_FALSE(canvas->_fit);
    EXPECT_EQ(canvas->_numbers, std::vector<int>{4});
    EXPECT_EQ(canvas->zoom_slider->value(), 50);
    EXPECT_EQ(canvas->zoom_value->text(), QStringLiteral("50%"));
}

TEST(SheetCanvas, BoxesHandedOverBeforeThePixmapAppearInPlace) {
    auto canvas = shown_canvas({800, 600});
    canvas->set_boxes({{0.5, 0.5, 0.25, 0.25}}, std::vector<int>{7});
    EXPECT_EQ(canvas->box_overlay->boxes().size(), 1u);
    canvas->set_pixmap(blank_pixmap(400, 300));  // fits at 2.0: the image fills 800 x 600
    // On the 800 x 600 image the box starts at 0.5 * 800 = 400 and 0.5 * 600 = 300 and is 200 x
    // 150 large, which puts its far corner at 600, 450.
    EXPECT_EQ(canvas->box_overlay->_box_px(canvas->_boxes[0]), (PixelRect{400, 300, 600, 450}));
    // The badge shows the number handed over with the box, not its position in the list.
    EXPECT_EQ(canvas->box_overlay->_badge_label(0), QStringLiteral("7"));
}

TEST(SheetCanvas, ResizeRefitsInFitModeAndOnlyRecentresAtAFixedZoom) {
    auto canvas = shown_canvas({800, 600});
    canvas->set_pixmap(blank_pixmap(400, 300));
    EXPECT_EQ(canvas->_scale, 2.0);
    // The fit takes the smaller of the two ratios: 400 / 400 = 1 beats 600 / 300 = 2. The image
    // then fills the width and has (600 - 300) / 2 = 150 pixels above it.
    set_viewport_size(*canvas, {400, 600});
    EXPECT_EQ(canvas->_scale, 1.0);
    expect_rect(*canvas, {0.0, 150.0, 400.0, 300.0});

    canvas->zoom_out();  // leaves fit mode at 95 %
    set_viewport_size(*canvas, {1000, 600});
    EXPECT_DOUBLE_EQ(canvas->_scale, 0.95);
    // At 95 % the image is 380 x 285, so centring gives (1000 - 380) / 2 = 310 and (600 - 285) / 2
    // = 157.5. Fit mode would have enlarged it to 2.0 here.
    expect_rect(*canvas, {310.0, 157.5, 380.0, 285.0});

    // The button returns to fit mode for good, not just once: the resize after it changes the
    // scale again.
    canvas->fit_button->click();
    EXPECT_EQ(canvas->_scale, 2.0);
    set_viewport_size(*canvas, {800, 300});
    EXPECT_EQ(canvas->_scale, 1.0);
}

TEST(SheetCanvas, SelectionGoesThroughTheOverlayAndIsSignalledOnlyOnAChange) {
    auto canvas = shown_canvas({800, 600});
    canvas->set_pixmap(blank_pixmap(400, 300));
    canvas->set_boxes({{0.1, 0.1, 0.2, 0.2}, {0.5, 0.5, 0.2, 0.2}});
    QSignalSpy spy(canvas.get(), &SheetCanvas::selection_changed);
    canvas->set_selected(1);
    canvas->set_selected(1);
    // There is no box 5, so the selection becomes -1. That is a change and gives the second
    // signal; repeating 1 above gave none.
    canvas->set_selected(5);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toInt(), 1);
    EXPECT_EQ(spy[1][0].toInt(), -1);

    canvas->set_selected(1);
    spy.clear();
    // Replacing the list can drop the selection without a signal, so an owner that calls set_boxes
    // must look at the selection itself afterwards.
    canvas->set_boxes({{0.1, 0.1, 0.2, 0.2}});  // the selection falls off silently
    EXPECT_EQ(canvas->box_overlay->selected_index(), -1);
    EXPECT_EQ(spy.count(), 0);
}

TEST(SheetCanvas, EditsOnTheOverlayComeOutAsTheCanvasSignal) {
    auto canvas = shown_canvas({800, 600});
    canvas->set_pixmap(blank_pixmap(400, 300));
    QSignalSpy boxes(canvas.get(), &SheetCanvas::boxes_changed);
    // The drag passes through a middle point, yet one signal comes out for the whole gesture. From
    // (100, 100) to (300, 200) on 800 x 600 the box is 100 / 800 = 0.125 from the left, 100 / 600
    // = 1/6 from the top, 0.25 wide and 1/6 high.
    velmora::testing::drag(canvas->box_overlay, {{100, 100}, {200, 150}, {300, 200}});
    ASSERT_EQ(boxes.count(), 1);
    const auto drawn = boxes[0][0].value<BoxList>();
    expect_boxes(drawn, {{0.125, 1.0 / 6.0, 0.25, 1.0 / 6.0}});
    // The canvas keeps its own list until the owner hands the edit back.
    EXPECT_TRUE(canvas->_boxes.empty());
}

TEST(SheetCanvas, ZoomButtonsWithoutIconsAreBlankCirclesThatStillZoom) {
    velmora::testing::TempDir empty_assets;
    velmora::paths::set_assets_dir_for_tests(empty_assets.path());
    auto canvas = shown_canvas({800, 600});
    // The real assets return before the checks: the buttons of the canvas built meanwhile stay
    // blank, because they took their icons when it was made.
    velmora::paths::set_assets_dir_for_tests(std::nullopt);
    for (QPushButton* button : {canvas->zoom_minus, canvas->zoom_plus}) {
        EXPECT_TRUE(button->icon().isNull());
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_EQ(button->size(), QSize(28, 28));
    }
    auto with_icons = shown_canvas({800, 600});
    EXPECT_FALSE(with_icons->zoom_minus->icon().isNull());
    EXPECT_EQ(with_icons->zoom_minus->iconSize(), QSize(18, 18));

    canvas->set_pixmap(blank_pixmap(400, 300));
    canvas->zoom_minus->click();
    // The image is fitted at 2.0 here, yet one step out gives 95 %, just as it does from a fit at
    // 1.0: the step does not count down from a fitted scale above 100 %.
    EXPECT_EQ(canvas->zoom_slider->value(), 95);
    EXPECT_DOUBLE_EQ(canvas->_scale, 0.95);
}

TEST(SheetCanvas, TheWheelNeverMovesTheZoomSlider) {
    auto canvas = shown_canvas({800, 600});
    canvas->set_pixmap(blank_pixmap(400, 300));
    canvas->zoom_slider->setValue(50);
    // A plain Qt slider moves with the wheel, so the canvas has to stop it, with Ctrl held as well
    // as without. A delta of 120 is one notch of an ordinary wheel.
    for (const auto modifiers : {Qt::NoModifier, Qt::ControlModifier})
        velmora::testing::send_wheel(canvas->zoom_slider, {10, 5}, {0, 120}, modifiers);
    EXPECT_EQ(canvas->zoom_slider->value(), 50);
    EXPECT_EQ(canvas->_scale, 0.5);
}

}  // namespace
}  // namespace scanner_tests
