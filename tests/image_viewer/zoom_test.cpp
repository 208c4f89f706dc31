// Fit, zoom and scrolling: the numbers of the view mapping, zoomed sizes, needed preview
// sizes and percentages; how often each trigger reports a zoom change; Ctrl+wheel,
// plain wheel and drag-pan as the window system delivers them; the CPU path's scaling
// and its failure without the image's size, caught where the event loop calls in.
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QtTest/QTest>

#include <cmath>
#include <functional>

#include "compute/widget.h"
#include "gui_components/gate_overlay.h"
#include "tests/image_viewer/viewer_fixture.h"
#include "tests/support/synthetic_negative.h"
#include "tests/support/test_support.h"

namespace viewer_tests {
namespace {

using velmora::overlays::PixelRect;
using velmora::testing::LogCapture;
using velmora::testing::send_wheel;
using velmora::viewer::zoomed_logical_size;

constexpr double TOLERANCE = 1e-5;  // the canvas stores its mapping as 32-bit floats

// The pixels are tiny on purpose. The geometry checked below follows from the width and height
// passed beside the image, not from its own 32 and 24: an upload without sizes is laid out as a
// square.
cv::Mat small_negative() { return velmora::testing::test_negative(32, 24); }

// The image rectangle the overlay was given, read through a full gate.
PixelRect overlay_rect(const ImageViewer& viewer) {
    // With a smaller gate the rectangle would describe the gate and not the whole image, so the
    // precondition is checked first. If the overlay has no rectangle, the default one makes the
    // comparison fail instead of reading an empty optional.
    EXPECT_EQ(viewer.gate, velmora::film::FULL_GATE);
    return viewer._gate_overlay->_rect_px().value_or(PixelRect{});
}

void expect_mapping(const ImageViewer& viewer, ViewPair offset, ViewPair scale) {
    const CanvasState state = canvas_state(viewer);
    EXPECT_NEAR(state.offset[0], offset[0], TOLERANCE);
    EXPECT_NEAR(state.offset[1], offset[1], TOLERANCE);
    EXPECT_NEAR(state.scale[0], scale[0], TOLERANCE);
    EXPECT_NEAR(state.scale[1], scale[1], TOLERANCE);
}

// PixelRect holds edges, so width and height are differences. The tolerance covers expected values
// written with three decimals, such as 166.667.
void expect_rect(const PixelRect& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.l, x, 0.01);
    EXPECT_NEAR(r.t, y, 0.01);
    EXPECT_NEAR(r.r - r.l, w, 0.01);
    EXPECT_NEAR(r.b - r.t, h, 0.01);
}

// Lets the deferred scroll restores run.
void settle() { QCoreApplication::processEvents(); }

TEST(ZoomNumbers, ZoomedLogicalSizeRoundsHalvesToEven) {
    struct Case {
        double w, h, zoom, dpr;
        std::pair<int, int> size;
    };
    // The size is width * zoom / ratio, so 3000 * 0.5 / 2 = 750. The ties tell the rounding apart:
    // 2.5 becomes 2 and 4.5 becomes 4, while 1.5 becomes 2 and 3.5 becomes 4. A single pixel at
    // one half gives 0.5 and so vanishes to 0, a result callers must expect.
    for (const Case c : {Case{3000, 2000, 0.5, 2.0, {750, 500}}, Case{5, 3, 0.5, 1.0, {2, 2}},
                         Case{7, 9, 0.5, 1.0, {4, 4}}, Case{1, 1, 0.5, 1.0, {0, 0}},
                         Case{6000, 4000, 1.0 / 3.0, 1.0, {2000, 1333}}})
        EXPECT_EQ(zoomed_logical_size(c.w, c.h, c.zoom, c.dpr), c.size)
            << c.w << " x " << c.h << " at " << c.zoom << ", ratio " << c.dpr;
}

TEST(ZoomNumbers, AnUploadFitsTheImageWithBarsOnTwoSides) {
    struct Case {
        QSize viewport;
        std::optional<int> width, height;
        double x, y, w, h;
        ViewPair offset, scale;
    };
    // The smaller of the two side ratios decides. For 1000 x 3000 in 800 x 600 it is min(0.8, 0.2)
    // = 0.2, giving 200 x 600 at x = (800 - 200) / 2 = 300, hence offset -300 / 200 = -1.5 and
    // scale 800 / 200 = 4.
    const Case cases[] = {
        // s = 1/6: the image 666.67 wide, centred.
        {{1000, 500}, 4000, 3000, 166.667, 0.0, 666.667, 500.0, {-0.25, 0.0}, {1.5, 1.0}},
        // No sizes: a square image.
        {{800, 600}, std::nullopt, std::nullopt, 100.0, 0.0, 600.0, 600.0, {-1.0 / 6, 0.0},
         {4.0 / 3, 1.0}},
        // A tall image: bars left and right.
        {{800, 600}, 1000, 3000, 300.0, 0.0, 200.0, 600.0, {-1.5, 0.0}, {4.0, 1.0}},
        // A wide one: bars above and below.
        {{800, 600}, 4000, 1000, 0.0, 200.0, 800.0, 200.0, {0.0, -1.0}, {1.0, 3.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.viewport.width() << " x " << c.viewport.height());
        auto viewer = shown_viewer(c.viewport);
        viewer->upload_gl_image(small_negative(), c.width, c.height);
        expect_rect(overlay_rect(*viewer), c.x, c.y, c.w, c.h);
        expect_mapping(*viewer, c.offset, c.scale);
        EXPECT_TRUE(viewer->fit_mode);
        EXPECT_EQ(viewer->view_stack->currentIndex(), 1);
        EXPECT_TRUE(viewer->grade_widget->isVisible());
        EXPECT_TRUE(viewer->_gate_overlay->isVisible());
    }
}

// A viewport of width 0 fits the image to width 0, and offset and scale would then be divisions by
// zero. The expected result is a finite mapping instead.
TEST(ZoomNumbers, AViewportWithoutWidthGivesTheIdentityMapping) {
    auto viewer = shown_viewer(QSize(800, 600));
    viewer->scroll_area->viewport()->setFixedWidth(0);
    viewer->upload_gl_image(small_negative(), 4000, 3000);
    expect_mapping(*viewer, {0.0, 0.0}, {1.0, 1.0});
}

// In zoom mode the need is size * zoom / source scale: 6000 * 0.1 / 0.25 = 2400. In fit mode
// truncation comes before the device ratio: 4000 / 6 = 666.67 becomes 666, and 666 * 2 = 1332,
// where multiplying first would give 1333.
TEST(ZoomNumbers, NeededDimensionsForFitAndZoom) {
    auto viewer = shown_viewer(QSize(1000, 800));
    struct Case {
        bool fit;
        double zoom, source_scale, dpr;
        std::pair<int, int> needed;
    };
    // A 6000 x 4000 image. Fit: w = 1000, h = 666 (truncated), times the ratio.
    for (const Case c : {Case{true, 1.0, 1.0, 2.0, {2000, 1332}}, Case{true, 1.0, 1.0, 1.0, {1000, 666}},
                         Case{false, 1.0, 1.0, 1.0, {6000, 4000}}, Case{false, 0.5, 1.0, 1.0, {3000, 2000}},
                         Case{false, 1.0, 2.0, 1.0, {3000, 2000}}, Case{false, 0.1, 0.25, 1.0, {2400, 1600}},
                         Case{false, 0.5, 0.5, 1.0, {6000, 4000}}}) {
        // The fields are written directly and no image is uploaded, so only the calculation is
        // exercised; it uses the real viewport and the size passed in.
        viewer->fit_mode = c.fit;
        viewer->zoom_factor = c.zoom;
        viewer->set_source_scale(c.source_scale);
        viewer->device_pixel_ratio = c.dpr;
        EXPECT_EQ(viewer->get_needed_dimensions(6000, 4000), c.needed)
            << (c.fit ? "fit" : "zoom") << " " << c.zoom << " / " << c.source_scale << " @" << c.dpr;
    }
    // A tall image is limited by the height.
    viewer->fit_mode = true;
    viewer->device_pixel_ratio = 1.0;
    // The height ratio 800 / 4000 = 0.2 is smaller than the width ratio 1, so the width becomes
    // 1000 * 0.2 = 200.
    EXPECT_EQ(viewer->get_needed_dimensions(1000, 4000), std::make_pair(200, 800));
    // A viewport without height needs nothing and fails nothing.
    viewer->scroll_area->viewport()->setFixedHeight(0);
    EXPECT_EQ(viewer->get_needed_dimensions(6000, 4000), std::make_pair(0, 0));
}

// The source scale is a divisor in get_needed_dimensions, so zero must not get in. Zero, negative
// and absent values fall back to 1.0, which leaves sizes unchanged.
TEST(ZoomNumbers, SourceScaleAcceptsOnlyPositiveValues) {
    ImageViewer viewer;
    for (const auto& [given, stored] : std::vector<std::pair<std::optional<double>, double>>{
             {0.25, 0.25}, {0.0, 1.0}, {-2.0, 1.0}, {std::nullopt, 1.0}, {2.0, 2.0}}) {
        viewer.set_source_scale(given);
        EXPECT_EQ(viewer.source_scale, stored);
    }
}

TEST(ZoomNumbers, FitPercentagesShowTheTruthWhileTheSliderStaysInRange) {
    struct Case {
        int width, height;
        double source_scale;
        QString label;
        int slider;
    };
    // The label gives the fit ratio times the source scale, while the slider is held between 10
    // and 100. 1000 / 400 gives 250%, with the slider at 100; 1000 / 16000 = 6.25% shows as 6%,
    // with the slider at 10. With source scale 2, 1000 / 4000 = 25% becomes 50%.
    for (const Case& c : {Case{400, 200, 1.0, "250%", 100}, Case{16000, 8000, 1.0, "6%", 10},
                          Case{4000, 2000, 1.0, "25%", 25}, Case{4000, 2000, 2.0, "50%", 50}}) {
        SCOPED_TRACE(c.label.toStdString());
        auto viewer = shown_viewer(QSize(1000, 500));
        viewer->set_source_scale(c.source_scale);
        viewer->upload_gl_image(small_negative(), c.width, c.height);
        EXPECT_EQ(viewer->zoom_value_label->text(), c.label);
        EXPECT_EQ(viewer->get_current_zoom_percentage(), c.label);
        EXPECT_EQ(viewer->zoom_slider->value(), c.slider);
    }
    // The example of a 6000 x 4000 image in 1000 x 800 at ratio 2: 33 %.
    auto viewer = shown_viewer(QSize(1000, 800));
    viewer->upload_gl_image(small_negative(), 6000, 4000);
    // The ratio changes after the upload, so this shows that the percentage is worked out at the
    // time of the call: 1000 / 6000 * 2 = 33.3%.
    viewer->device_pixel_ratio = 2.0;
    EXPECT_EQ(viewer->get_current_zoom_percentage(), "33%");
    // Without sizes the GPU path answers 100 %.
    auto unsized = shown_viewer(QSize(1000, 800));
    unsized->upload_gl_image(small_negative());
    EXPECT_EQ(unsized->get_current_zoom_percentage(), "100%");
}

// ---- Zoom changes reported per trigger -----------------------------------------------------

enum class Shown { Placeholder, Canvas, CpuImage };

// Both image cases claim 6000 x 4000, which a 600 x 400 viewport fits at 10%, the lower end of the
// slider. The placeholder case leaves the viewer as it was built.
void prepare(ImageViewer& viewer, Shown shown) {
    switch (shown) {
        case Shown::Placeholder:
            break;
        case Shown::Canvas:
            viewer.upload_gl_image(small_negative(), 6000, 4000);
            break;
        case Shown::CpuImage:
            viewer.set_image(cv::Mat(40, 60, CV_32FC3, cv::Scalar(0.5, 0.4, 0.3)), 6000, 4000);
            break;
    }
}

TEST(ZoomSignals, EachTriggerReportsAsOftenAsTheTableSays) {
    using Action = std::function<void(ImageViewer&)>;
    const auto ctrl_wheel = [](ImageViewer& v) {
        send_wheel(v.scroll_area->viewport(), QPoint(100, 100), QPoint(0, 120), Qt::ControlModifier);
    };
    struct Case {
        const char* trigger;
        Shown shown;
        Action action;
        int emissions;
    };
    // Applying the zoom to a sized image reports once, whereas a slider move or a Ctrl+wheel step
    // reports twice with an image and once without. A slot connected to the signal therefore runs
    // twice for one gesture. At an end of the slider's range a button step leaves the value
    // unchanged, and QSlider then sends no valueChanged, which is why those rows expect 0.
    const Case cases[] = {
        {"slider", Shown::Canvas, [](ImageViewer& v) { v.zoom_slider->setValue(40); }, 2},
        {"slider", Shown::CpuImage, [](ImageViewer& v) { v.zoom_slider->setValue(40); }, 2},
        {"slider", Shown::Placeholder, [](ImageViewer& v) { v.zoom_slider->setValue(40); }, 1},
        {"plus button", Shown::Canvas, [](ImageViewer& v) { v.zoom_increase(); }, 2},
        {"plus at 100", Shown::Placeholder, [](ImageViewer& v) { v.zoom_increase(); }, 0},
        {"minus at 10", Shown::Canvas,
         [](ImageViewer& v) {
             ASSERT_EQ(v.zoom_slider->value(), 10);  // the fitted 10 %
             v.zoom_decrease();
         },
         0},
        {"ctrl+wheel", Shown::Canvas, ctrl_wheel, 2},
        {"ctrl+wheel", Shown::CpuImage, ctrl_wheel, 2},
        {"ctrl+wheel", Shown::Placeholder, ctrl_wheel, 1},
        {"fit", Shown::Canvas, [](ImageViewer& v) { v.fit_to_window(); }, 1},
        {"fit", Shown::CpuImage, [](ImageViewer& v) { v.fit_to_window(); }, 1},
        {"fit", Shown::Placeholder, [](ImageViewer& v) { v.fit_to_window(); }, 0},
        {"full size", Shown::Canvas, [](ImageViewer& v) { v.set_full_size(); }, 1},
        {"full size", Shown::Placeholder, [](ImageViewer& v) { v.set_full_size(); }, 0},
        {"apply_zoom", Shown::Canvas, [](ImageViewer& v) { v.apply_zoom(); }, 1},
        {"apply_zoom without sizes", Shown::Canvas,
         [](ImageViewer& v) {
             // The sizes are removed inside the action, so the upload still had them and only
             // apply_zoom has to do without.
             v.set_original_dimensions(std::nullopt, std::nullopt);
             v.apply_zoom();
         },
         0},
        {"upload", Shown::Placeholder,
         [](ImageViewer& v) { v.upload_gl_image(small_negative(), 100, 100); }, 1},
        {"set_image", Shown::Canvas,
         [](ImageViewer& v) { v.set_image(cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(0.5)), 8, 8); }, 0},
        {"pan", Shown::Canvas,
         [](ImageViewer& v) {
             // A fitted image has no scroll range to pan in, so the action zooms first. That zoom
             // accounts for the single report, as in the "full size" row; the drag adds none.
             v.set_full_size();
             velmora::testing::drag(v.grade_widget, {QPoint(300, 200), QPoint(250, 150)});
         },
         1},
        {"plain wheel", Shown::Canvas,
         [](ImageViewer& v) { send_wheel(v.scroll_area->viewport(), QPoint(100, 100)); }, 0},
        {"resize", Shown::Canvas, [](ImageViewer& v) { set_viewport_size(v, QSize(700, 500)); }, 0},
        {"update_zoom_combo", Shown::Canvas, [](ImageViewer& v) { v.update_zoom_combo(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        // Each row gets its own viewer, because zoom factor, fit mode and slider position carry
        // over from one action to the next.
        auto viewer = shown_viewer(QSize(600, 400));
        prepare(*viewer, c.shown);
        // The work that prepare() deferred must be finished before the spy exists, or its reports
        // would be counted for the trigger. The second settle() after the action catches reports
        // that come late.
        settle();
        QSignalSpy zoomed(viewer.get(), &ImageViewer::zoom_level_changed);
        c.action(*viewer);
        settle();
        EXPECT_EQ(zoomed.count(), c.emissions) << "shown " << static_cast<int>(c.shown);
    }
}

// ---- Ctrl+wheel, plain wheel and panning over the canvas -------------------------------------

TEST(ZoomGestures, CtrlWheelOverTheCanvasStepsByTenPercentWithinItsRange) {
    auto viewer = shown_viewer(QSize(600, 400));
    viewer->upload_gl_image(small_negative(), 6000, 4000);
    QWidget* canvas = viewer->grade_widget;
    const QPoint middle(300, 200);

    // Fit mode keeps the last factor (1.0): upwards stays clamped at 1.0 yet zooms.
    QSignalSpy zoomed(viewer.get(), &ImageViewer::zoom_level_changed);
    // The factor would be 1.0 * 1.1 and is held at 1.0. The view still changes, from the fitted
    // 10% to full size, so both reports are expected although the number stays the same.
    send_wheel(canvas, middle, QPoint(0, 120), Qt::ControlModifier);
    EXPECT_EQ(viewer->zoom_factor, 1.0);
    EXPECT_FALSE(viewer->fit_mode);
    EXPECT_EQ(viewer->view_stack->size(), QSize(6000, 4000));
    EXPECT_EQ(zoomed.count(), 2);

    send_wheel(canvas, middle, QPoint(0, -120), Qt::ControlModifier);
    // A step down divides by 1.1: 1 / 1.1 = 0.909, shown as 91%. The page becomes 6000 / 1.1 =
    // 5454.5, rounded to 5455, by 4000 / 1.1 = 3636.4, rounded to 3636.
    EXPECT_DOUBLE_EQ(viewer->zoom_factor, 1.0 / 1.1);
    EXPECT_EQ(viewer->zoom_slider->value(), 91);
    EXPECT_EQ(viewer->zoom_value_label->text(), "91%");
    EXPECT_EQ(viewer->view_stack->size(), QSize(5455, 3636));

    // A purely sideways turn zooms out too.
    send_wheel(canvas, middle, QPoint(120, 0), Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(viewer->zoom_factor, 1.0 / 1.1 / 1.1);
    // From 0.826 it takes 23 divisions by 1.1 to fall below 0.1, so 40 turns run well into the
    // lower limit.
    for (int i = 0; i < 40; ++i) send_wheel(canvas, middle, QPoint(0, -120), Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(viewer->zoom_factor, 0.1);
    EXPECT_EQ(viewer->zoom_slider->value(), 10);
}

TEST(ZoomGestures, ZoomingInFromFitLandsOnTheCentreAndTheCanvasFollowsTheBars) {
    auto viewer = shown_viewer(QSize(600, 400));
    viewer->upload_gl_image(small_negative(), 6000, 4000);
    settle();  // fitted: no scroll range
    ASSERT_EQ(viewer->scroll_area->horizontalScrollBar()->maximum(), 0);
    viewer->zoom_slider->setValue(50);  // 3000 x 2000
    settle();
    QScrollBar* h = viewer->scroll_area->horizontalScrollBar();
    QScrollBar* v = viewer->scroll_area->verticalScrollBar();
    // The range of a bar is the page minus the viewport: 3000 - 600 = 2400 and 2000 - 400 = 1600.
    // With no earlier scroll position to keep, the view lands on half of each.
    EXPECT_EQ(h->maximum(), 2400);
    EXPECT_EQ(v->maximum(), 1600);
    EXPECT_EQ(h->value(), 1200);
    EXPECT_EQ(v->value(), 800);
    // The canvas covers just the viewport and shows a cut-out: offset 1200 / 3000 = 0.4, scale 600
    // / 3000 = 0.2. The overlay expresses the same position in viewport pixels, so its origin is
    // negative.
    expect_mapping(*viewer, {0.4, 0.4}, {0.2, 0.2});
    expect_rect(overlay_rect(*viewer), -1200, -800, 3000, 2000);

    // A plain wheel over the canvas scrolls the page, and the canvas with it.
    send_wheel(viewer->grade_widget, QPoint(300, 200), QPoint(0, -120));
    // How far one wheel notch scrolls depends on the platform's settings, so only the direction is
    // fixed and the mapping is checked against the value actually reached.
    EXPECT_GT(v->value(), 800);
    expect_mapping(*viewer, {0.4, v->value() / 2000.0}, {0.2, 0.2});

    // Zooming out again keeps the relative position.
    const double ratio = static_cast<double>(v->value()) / v->maximum();
    viewer->zoom_slider->setValue(25);  // 1500 x 1000
    settle();
    EXPECT_EQ(v->value(), static_cast<int>(ratio * v->maximum()));
    EXPECT_EQ(h->value(), 450);
}

TEST(ZoomGestures, AZoomedImageSmallerThanTheViewportIsCentredOnThatAxis) {
    auto viewer = shown_viewer(QSize(600, 400));
    viewer->upload_gl_image(small_negative(), 400, 1000);
    settle();
    viewer->set_full_size();
    settle();
    // 400 x 1000 in 600 x 400: centred across (ox = 100), scrolled down the middle.
    const int sy = viewer->scroll_area->verticalScrollBar()->value();
    // The vertical range is 1000 - 400 = 600 and its middle 300. Across, the 400 pixels leave 200
    // free, 100 on either side, which gives the negative offset -100 / 400.
    EXPECT_EQ(sy, 300);
    expect_mapping(*viewer, {-100.0 / 400, 300.0 / 1000}, {1.5, 0.4});
    expect_rect(overlay_rect(*viewer), 100, -300, 400, 1000);
}

TEST(ZoomGestures, DraggingPansTheZoomedCanvasWithTheClosedHand) {
    auto viewer = shown_viewer(QSize(600, 400));
    viewer->upload_gl_image(small_negative(), 6000, 4000);
    viewer->set_full_size();
    settle();
    QScrollBar* h = viewer->scroll_area->horizontalScrollBar();
    QScrollBar* v = viewer->scroll_area->verticalScrollBar();
    // The starting point is read and not assumed, so the test checks only the distance panned. The
    // two moves add up to (-50, -50), and the bars go the opposite way by +50 each, because the
    // image follows the hand.
    const QPoint start(h->value(), v->value());
    QWidget* viewport = viewer->scroll_area->viewport();

    velmora::testing::press(viewer->grade_widget, QPoint(300, 200));
    EXPECT_EQ(viewport->cursor().shape(), Qt::ClosedHandCursor);
    velmora::testing::move(viewer->grade_widget, QPoint(280, 190));
    velmora::testing::move(viewer->grade_widget, QPoint(250, 150));
    velmora::testing::release(viewer->grade_widget, QPoint(250, 150));
    EXPECT_EQ(QPoint(h->value(), v->value()), start + QPoint(50, 50));
    // With the last position cleared, later moves no longer pan. The attribute shows that the
    // viewport's cursor was unset, not replaced by another shape.
    EXPECT_FALSE(viewer->_drag_last_pos);
    EXPECT_FALSE(viewport->testAttribute(Qt::WA_SetCursor));
    expect_mapping(*viewer, {(start.x() + 50) / 6000.0, (start.y() + 50) / 4000.0},
                   {0.1, 0.1});

    // Dragging on past the edge stops there.
    for (int i = 0; i < 20; ++i)
        velmora::testing::drag(viewer->grade_widget, {QPoint(10, 10), QPoint(599, 399)});
    // One drag covers 589 x 389 pixels, so twenty go much further than the 2750 x 1850 or so left
    // to the top left corner; the bars hold at their minimum.
    EXPECT_EQ(QPoint(h->value(), v->value()), QPoint(0, 0));
}

TEST(ZoomGestures, InFitModeTheCanvasIgnoresAScrollRangeLeftFromAZoom) {
    auto viewer = shown_viewer(QSize(600, 400));
    viewer->upload_gl_image(small_negative(), 6000, 4000);
    viewer->set_full_size();
    settle();
    // A new upload fits, but the page keeps the zoomed size.
    viewer->upload_gl_image(small_negative(), 6000, 4000);
    // Without a leftover range the drag could not move the bars, and the comparison below would
    // pass without testing anything.
    ASSERT_GT(viewer->scroll_area->horizontalScrollBar()->maximum(), 0);
    const CanvasState before = canvas_state(*viewer);
    velmora::testing::drag(viewer->grade_widget, {QPoint(300, 200), QPoint(200, 100)});
    const CanvasState after = canvas_state(*viewer);
    EXPECT_EQ(after.offset, before.offset);
    EXPECT_EQ(after.scale, before.scale);
}

TEST(ZoomGestures, OnlyTheLeftButtonPansAndItsReleaseIsAlwaysTaken) {
    auto viewer = shown_viewer(QSize(600, 400));
    QWidget* viewport = viewer->scroll_area->viewport();
    struct Case {
        QEvent::Type type;
        Qt::MouseButton button;
        bool consumed;
    };
    // The rows run in order on one viewer. The release comes first, when no drag is under way, and
    // is taken all the same. A move is passed on until the left press starts a drag, so the last
    // two rows only work as a pair.
    for (const Case c : {Case{QEvent::MouseButtonRelease, Qt::LeftButton, true},
                         Case{QEvent::MouseButtonPress, Qt::RightButton, false},
                         Case{QEvent::MouseButtonPress, Qt::MiddleButton, false},
                         Case{QEvent::MouseButtonRelease, Qt::RightButton, false},
                         Case{QEvent::MouseMove, Qt::NoButton, false},
                         Case{QEvent::MouseButtonPress, Qt::LeftButton, true},
                         Case{QEvent::MouseMove, Qt::NoButton, true}}) {
        QMouseEvent event(c.type, QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), c.button,
                          c.button, Qt::NoModifier);
        // Calling the filter directly makes its return value visible; true keeps the event from
        // going any further.
        EXPECT_EQ(viewer->eventFilter(viewport, &event), c.consumed)
            << "event " << c.type << " button " << c.button;
    }
}

TEST(ZoomGestures, AViewportResizeKeepsTheLayersAtItsSizeAndTheCanvasInStep) {
    auto viewer = shown_viewer(QSize(600, 400));
    viewer->upload_gl_image(small_negative(), 6000, 4000);
    viewer->show_loading();
    set_viewport_size(*viewer, QSize(800, 300));
    // These layers lie over the viewport, not in the scrolled page, so each has to be given the
    // new size when the viewport changes.
    for (QWidget* layer : {static_cast<QWidget*>(viewer->grade_widget),
                           static_cast<QWidget*>(viewer->loading_label),
                           static_cast<QWidget*>(viewer->_gate_overlay)})
        EXPECT_EQ(layer->geometry(), QRect(0, 0, 800, 300)) << layer->metaObject()->className();
    // Refit: 450 x 300 centred in 800 x 300.
    expect_rect(overlay_rect(*viewer), 175, 0, 450, 300);
    // The fit ratio is now min(800 / 6000, 300 / 4000) = 0.075, giving 450 x 300 with (800 - 450)
    // / 2 = 175 free on each side.
    expect_mapping(*viewer, {-175.0 / 450, 0.0}, {800.0 / 450, 1.0});
    // The read-out is not refreshed by a resize.
    EXPECT_EQ(viewer->zoom_value_label->text(), "10%");
}

// ---- The CPU path ---------------------------------------------------------------------------

TEST(CpuZoom, TheFullSizePixmapIsScaledForFitAndZoom) {
    auto viewer = shown_viewer(QSize(600, 400));
    // A 300 x 200 processed preview of a 3000 x 2000 image.
    viewer->set_image(cv::Mat(200, 300, CV_32FC3, cv::Scalar(0.2, 0.5, 0.8)), 3000, 2000);
    settle();
    ASSERT_TRUE(viewer->pixmap);
    // The viewer keeps the unscaled pixmap and puts a scaled copy into the label. Percentages
    // refer to the claimed size, not to the pixmap: 600 / 3000 = 20%.
    EXPECT_EQ(viewer->pixmap->size(), QSize(300, 200));
    EXPECT_EQ(viewer->image_label->pixmap().size(), QSize(600, 400));
    EXPECT_EQ(viewer->get_current_zoom_percentage(), "20%");
    EXPECT_EQ(viewer->zoom_slider->value(), 20);

    viewer->zoom_slider->setValue(50);  // 1500 x 1000 device pixels, from the 300 x 200 pixmap
    EXPECT_EQ(viewer->image_label->pixmap().size(), QSize(1500, 1000));
    EXPECT_FALSE(viewer->fit_mode);
    settle();
    EXPECT_EQ(viewer->scroll_area->horizontalScrollBar()->value(),
              viewer->scroll_area->horizontalScrollBar()->maximum() / 2);

    // The size follows zoom / source scale: 0.1 / 0.1 = 1, so 10% on the slider now shows the full
    // 3000 x 2000. Fitting afterwards depends on the viewport alone and returns to 600 x 400.
    viewer->set_source_scale(0.1);  // the preview is a tenth of the full width
    viewer->zoom_slider->setValue(10);
    EXPECT_EQ(viewer->image_label->pixmap().size(), QSize(3000, 2000));

    viewer->fit_to_window();
    EXPECT_EQ(viewer->image_label->pixmap().size(), QSize(600, 400));
    // A resize on the CPU path leaves the shown pixmap as it is, also in fit mode.
    set_viewport_size(*viewer, QSize(500, 300));
    EXPECT_EQ(viewer->image_label->pixmap().size(), QSize(600, 400));
}

TEST(CpuZoom, WithoutTheImageSizeTheCallerGetsTheErrorAndTheEventLoopTheCrashCapture) {
    auto viewer = shown_viewer(QSize(600, 400));
    const cv::Mat image(20, 30, CV_32FC3, cv::Scalar::all(0.5));
    // Fitting shows the image; the percentage it reports needs the size.
    try {
        viewer->set_image(image);
        ADD_FAILURE() << "no error";
    } catch (const velmora::ValueError& e) {
        EXPECT_STREQ(e.what(), "original dimensions not set");
    }
    EXPECT_FALSE(viewer->suppress_signals);
    EXPECT_TRUE(viewer->pixmap);

    // The same failure inside the slider's slot and inside the wheel's event filter.
    const auto slider = [](ImageViewer& v) { v.zoom_slider->setValue(30); };
    const auto wheel = [](ImageViewer& v) {
        send_wheel(v.scroll_area->viewport(), QPoint(50, 50), QPoint(0, 120), Qt::ControlModifier);
    };
    for (const auto& trigger : {std::function<void(ImageViewer&)>(slider), std::function<void(ImageViewer&)>(wheel)}) {
        // The answer to the dialog and the log capture must both be in place before the trigger,
        // because a modal dialog would otherwise hold up the test in its own event loop. The
        // trigger itself returns normally; the failure shows only in the log.
        velmora::testing::ModalAnswer close_crash_dialog([](QDialog& d) { d.reject(); });
        LogCapture capture;
        trigger(*viewer);
        const auto crashes = capture.matching("misc.crash_handler", "original dimensions not set");
        // front() needs at least one record, so an empty result has to end the test here.
        ASSERT_FALSE(crashes.empty());
        EXPECT_NE(crashes.front().message.find("Uncaught exception"), std::string::npos);
    }
}

}  // namespace
}  // namespace viewer_tests
