// The viewer as built: placeholder, bar, texts in each language, missing pictures, the
// slider's wheel, the loading animation, and the gate buttons with their signals and
// placement.
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QToolTip>
#include <QtTest/QTest>

#include "compute/widget.h"
#include "gui_components/elided_label.h"
#include "gui_components/gate_overlay.h"
#include "gui_components/i18n.h"
#include "misc/constants.h"
#include "misc/paths.h"
#include "tests/image_viewer/viewer_fixture.h"
#include "tests/support/synthetic_negative.h"
#include "tests/support/test_support.h"

namespace viewer_tests {
namespace {

using velmora::Gate;
using velmora::testing::click;
using velmora::testing::drag;

// Expected texts come from the same table the viewer uses, so these tests check that the right key
// and language are chosen and do not depend on the wording.
QString text(const char* key, const char* language) {
    return QString::fromStdString(velmora::i18n::tr(key, language));
}

// A GPU view of a small negative standing for a 4000 x 3000 image.
void upload(ImageViewer& viewer, int width = 4000, int height = 3000) {
    // Only 64 x 48 pixels are uploaded; the size passed with them is the one that zoom and fit
    // work with. Both defaults keep the negative's 4:3 shape.
    viewer.upload_gl_image(velmora::testing::test_negative(64, 48), width, height);
}

TEST(Construction, ShowsThePlaceholderFittedAndTheBarAtOneHundredPercent) {
    ImageViewer built;
    // Fitted to the viewport the viewer had when it was built.
    const QSize first_viewport = built.scroll_area->viewport()->size();
    // The size is computed from the viewport as found, because a viewer that was never shown has
    // no size this test could fix in advance.
    const QSize fitted = QSize(800, 600).scaled(first_viewport, Qt::KeepAspectRatio);
    EXPECT_EQ(built.image_label->pixmap().deviceIndependentSize().toSize(), fitted);

    auto viewer = shown_viewer(QSize(600, 400));
    viewer->display_placeholder();
    EXPECT_EQ(viewer->view_stack->currentIndex(), 0);
    // 800 x 600 fitted into 600 x 400 keeps its aspect: 533 x 400.
    const QPixmap shown = viewer->image_label->pixmap();
    // The height decides: 400 / 600 is less than 600 / 800, so the width becomes 800 * 2 / 3,
    // rounded to 533. The size is compared in logical pixels, which keeps the check valid at other
    // pixel ratios.
    EXPECT_EQ(shown.deviceIndependentSize().toSize(), QSize(533, 400));
    EXPECT_EQ(shown.devicePixelRatio(), viewer->device_pixel_ratio);
    EXPECT_FALSE(viewer->_gl_active);
    EXPECT_FALSE(viewer->_gl_frozen);
    // isHidden() asks about the widget itself. isVisible() would also be false for a widget that
    // merely sits on a page not shown, and would let a missing hide() pass.
    for (QWidget* hidden : {static_cast<QWidget*>(viewer->grade_widget),
                            static_cast<QWidget*>(viewer->loading_label),
                            static_cast<QWidget*>(viewer->_gate_overlay),
                            static_cast<QWidget*>(viewer->_gate_apply_button),
                            static_cast<QWidget*>(viewer->_gate_apply_all_button)})
        EXPECT_TRUE(hidden->isHidden()) << hidden->metaObject()->className();
    // No zoom slot ran while the slider was set up.
    EXPECT_TRUE(viewer->fit_mode);
    EXPECT_EQ(viewer->zoom_factor, 1.0);
    EXPECT_EQ(viewer->zoom_slider->value(), 100);
    EXPECT_EQ(viewer->zoom_value_label->text(), "100%");
    EXPECT_EQ(viewer->status_bar->text(), "Ready");
    EXPECT_FALSE(viewer->screen_change_timer->isActive());
    EXPECT_EQ(viewer->gate, velmora::film::FULL_GATE);
    // The build's animation, shown at a tenth of its 480-pixel frames.
    ASSERT_NE(viewer->_loading_movie, nullptr);
    EXPECT_EQ(viewer->_loading_movie->scaledSize(), QSize(48, 48));
    // The label must play the very movie that the viewer starts and stops, not a second one.
    EXPECT_EQ(viewer->loading_label->movie(), viewer->_loading_movie);
}

TEST(Construction, TextsFollowTheLanguageAndASwitchKeepsOtherStatusMessages) {
    struct Case {
        const char* built_with;
        const char* texts_of;  // the language whose texts are expected
    };
    // The code "xx" stands for an unknown language: the viewer is still built, with English texts.
    for (const Case c : {Case{"de", "de"}, Case{"ja", "ja"}, Case{"xx", "en"}}) {
        SCOPED_TRACE(c.built_with);
        ImageViewer viewer(nullptr, c.built_with);
        EXPECT_EQ(viewer.zoom_label->text(), text("zoom", c.texts_of));
        EXPECT_EQ(viewer.fit_button->text(), text("fit_to_window", c.texts_of));
        EXPECT_EQ(viewer.status_bar->text(), text("ready", c.texts_of));
        EXPECT_EQ(viewer._gate_apply_button->text(), text("apply", c.texts_of));
        EXPECT_EQ(viewer._gate_apply_all_button->text(), text("apply_to_all", c.texts_of));
    }
    // The loop compares the table with itself, so this literal pins down that the fallback really
    // is English.
    EXPECT_EQ(text("apply_to_all", "xx"), "Apply to All");

    ImageViewer viewer(nullptr, "en");
    viewer.update_language("de");
    // The status line still held the English ready text, so it is translated along with the
    // labels.
    EXPECT_EQ(viewer.status_bar->text(), text("ready", "de"));
    EXPECT_EQ(viewer.zoom_label->text(), text("zoom", "de"));
    EXPECT_EQ(viewer.fit_button->text(), text("fit_to_window", "de"));
    EXPECT_EQ(viewer._gate_apply_button->text(), text("apply", "de"));
    EXPECT_EQ(viewer._gate_apply_all_button->text(), text("apply_to_all", "de"));
    // Only the English ready text and the new language's own are recognised.
    viewer.update_language("de");
    EXPECT_EQ(viewer.status_bar->text(), text("ready", "de"));
    viewer.update_language("ja");
    // After the switch to German the line holds the German ready text. For a switch to Japanese
    // that is neither of the two recognised texts, so it counts as an ordinary message and stays.
    EXPECT_EQ(viewer.status_bar->text(), text("ready", "de"));
    viewer.set_status("Loaded 3 frames");
    viewer.update_language("fr");
    EXPECT_EQ(viewer.status_bar->text(), "Loaded 3 frames");
}

TEST(Construction, StatusTextIsNeverRichText) {
    ImageViewer viewer;
    viewer.set_status("<b>roll_01.tif</b>");
    // File names can contain anything. With Qt's automatic format the tags would be taken as
    // markup and vanish from the line; plain text shows them as they are.
    EXPECT_EQ(viewer.status_bar->textFormat(), Qt::PlainText);
}

// A status line wide enough for its text shows it all, with no tooltip; one too narrow
// shows it shortened in the middle, never cut off unseen: the tooltip holds the whole.
TEST(Construction, ALongStatusIsShortenedWithTheWholeTextInItsTooltip) {
    const QString text = QStringLiteral("Error loading file: /scans/roll_07/frame_0001.tif: Could not read image file");
    velmora::gui::ElidedLabel line(text);
    // A long message must not force the window to grow, so the label asks for less than a quarter
    // of the text's width.
    EXPECT_LT(line.minimumSizeHint().width(), line.fontMetrics().horizontalAdvance(text) / 4);
    const auto hover = [&line] {
        // The tooltip event is sent directly, which needs neither a real mouse pointer nor the
        // usual hover delay. It carries the same point in local and in global coordinates.
        QHelpEvent event(QEvent::ToolTip, QPoint(2, 2), line.mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(&line, &event);
    };

    // Ten pixels more than the text needs, so the label has no reason to shorten it.
    line.resize(line.fontMetrics().horizontalAdvance(text) + 10, 24);
    EXPECT_FALSE(line.is_elided());
    EXPECT_EQ(line.shown_text(), text);
    hover();
    // This has to be checked before the narrow case, which puts up a tooltip of its own.
    EXPECT_FALSE(QToolTip::isVisible());

    // Half the text's width forces a cut, yet leaves room for a recognisable start and end.
    line.resize(line.fontMetrics().horizontalAdvance(text) / 2, 24);
    EXPECT_TRUE(line.is_elided());
    const QString shown = line.shown_text();
    EXPECT_TRUE(shown.startsWith("Error loading")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("image file")) << shown.toStdString();
    // U+2026 is the single ellipsis character that marks the cut.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // The shortened text has to fit as well, ellipsis included; otherwise its end would be clipped
    // unseen.
    EXPECT_LE(line.fontMetrics().horizontalAdvance(shown), line.contentsRect().width());
    // Shortening affects only what is painted: text() keeps the whole message, which a later,
    // wider layout needs.
    EXPECT_EQ(line.text(), text);
    hover();
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), text);
    // Qt shows one tooltip for the whole application, so it is taken down here and not left for a
    // later test to find.
    QToolTip::hideText();
}

TEST(Construction, WithoutItsPicturesTheViewerStillWorks) {
    velmora::testing::TempDir empty;
    // The directory is a program-wide setting. It points to an empty folder only while the viewer
    // is built, and is reset before the first assertion, so that an early return cannot pass it on
    // to other tests.
    velmora::paths::set_assets_dir_for_tests(empty.path());
    auto viewer = shown_viewer(QSize(480, 360));
    velmora::paths::set_assets_dir_for_tests(std::nullopt);

    EXPECT_EQ(viewer->_loading_movie, nullptr);
    // With no movie to start, showing and hiding must still work on the label alone.
    viewer->show_loading();
    EXPECT_TRUE(viewer->loading_label->isVisible());
    viewer->hide_loading();
    EXPECT_FALSE(viewer->loading_label->isVisible());

    ASSERT_TRUE(viewer->placeholder_pixmap);
    EXPECT_EQ(viewer->placeholder_pixmap->size(), QSize(800, 600));
    // Without a picture file the viewer fills an 800 x 600 pixmap itself; the grey of 80 near the
    // corner identifies it.
    EXPECT_EQ(viewer->image_label->pixmap().toImage().pixelColor(10, 10), QColor(80, 80, 80));

    EXPECT_TRUE(viewer->zoom_minus_button->icon().isNull());
    QSignalSpy zoomed(viewer.get(), &ImageViewer::zoom_level_changed);
    // A button without an icon still works: one click takes the slider from 100 to 95, and the
    // zoom is reported once.
    click(viewer->zoom_minus_button, QPoint(14, 14));
    EXPECT_EQ(viewer->zoom_slider->value(), 95);
    EXPECT_EQ(zoomed.count(), 1);
}

TEST(Construction, TheSliderIgnoresTheWheel) {
    auto viewer = shown_viewer(QSize(480, 360));
    upload(*viewer);
    const int before = viewer->zoom_slider->value();
    QSignalSpy zoomed(viewer.get(), &ImageViewer::zoom_level_changed);
    // Both directions are tried, each by 120, which is one notch of an ordinary wheel in Qt's
    // units. A slider already at one end would hide a reaction to a single direction.
    for (const QPoint turn : {QPoint(0, 120), QPoint(0, -120)})
        velmora::testing::send_wheel(viewer->zoom_slider, QPoint(60, 10), turn);
    EXPECT_EQ(viewer->zoom_slider->value(), before);
    // A zoom set through the slider would end fit mode, so this catches a change that the value
    // alone might not show.
    EXPECT_TRUE(viewer->fit_mode);
    EXPECT_EQ(zoomed.count(), 0);
}

TEST(Loading, TheAnimationLiesAboveTheCanvasAndTheOverlay) {
    auto viewer = shown_viewer(QSize(480, 360));
    upload(*viewer);
    viewer->show_loading();
    EXPECT_TRUE(viewer->loading_label->isVisible());
    EXPECT_EQ(viewer->_loading_movie->state(), QMovie::Running);
    // Qt keeps the children in stacking order, and raising a widget moves it to the end of the
    // list. A higher index therefore means nearer to the viewer's eye.
    const QObjectList& stack = viewer->scroll_area->viewport()->children();
    const auto depth = [&](QObject* child) { return stack.indexOf(child); };
    EXPECT_GT(depth(viewer->loading_label), depth(viewer->grade_widget));
    EXPECT_GT(depth(viewer->loading_label), depth(viewer->_gate_overlay));
    viewer->hide_loading();
    // Hiding the label is not enough: the movie has to stop too, or it would go on producing
    // frames that nobody sees.
    EXPECT_EQ(viewer->_loading_movie->state(), QMovie::NotRunning);
    EXPECT_FALSE(viewer->loading_label->isVisible());
}

// ---- Gate signals --------------------------------------------------------------------------

struct GateSpies {
    // The spies count from their construction on, so they are created after the set-up whose
    // signals should not be included.
    QSignalSpy changed, finished, to_all;
    explicit GateSpies(ImageViewer& v)
        : changed(&v, &ImageViewer::gate_changed),
          finished(&v, &ImageViewer::gate_edit_finished),
          to_all(&v, &ImageViewer::gate_apply_to_all) {}
};

// The viewer only reports what the user asks for. Ending edit mode and storing a result are left
// to its owner, so after every button and key the gate and the mode must be as before.
TEST(GateSignals, ButtonsAndKeysReportOnceEachAndChangeNothing) {
    auto viewer = shown_viewer(QSize(800, 600));
    upload(*viewer);
    viewer->set_gate(velmora::DEFAULT_GATE);
    viewer->set_gate_apply_all_enabled(true);
    viewer->set_gate_edit_mode(true);
    GateSpies spies(*viewer);

    click(viewer->_gate_apply_button, QPoint(10, 10));
    EXPECT_EQ(spies.finished.count(), 1);
    click(viewer->_gate_apply_all_button, QPoint(10, 10));
    EXPECT_EQ(spies.to_all.count(), 1);
    // Applying to all has its own signal and does not also count as finishing the edit.
    EXPECT_EQ(spies.finished.count(), 1);
    for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
        QTest::keyClick(viewer->_gate_overlay, static_cast<Qt::Key>(key));
    // One click on the apply button and three keys make four.
    EXPECT_EQ(spies.finished.count(), 4);
    // Only the owner ends edit mode; Escape restores nothing.
    EXPECT_FALSE(viewer->_gate_apply_button->isHidden());
    EXPECT_TRUE(viewer->_gate_overlay->edit_mode());
    EXPECT_EQ(viewer->gate, velmora::DEFAULT_GATE);
    EXPECT_EQ(spies.changed.count(), 0);

    viewer->set_gate(velmora::SCANNER_GATE);
    EXPECT_EQ(viewer->_gate_overlay->gate(), velmora::SCANNER_GATE);
    // A gate set by the owner reaches the overlay but is not reported back, so an owner that
    // answers gate_changed with set_gate() starts no loop.
    EXPECT_EQ(spies.changed.count(), 0);

    viewer->set_gate_edit_mode(false);
    // Switching off twice must be harmless, and leaving the mode from code must not look like a
    // finish by the user: the count stays at four.
    viewer->set_gate_edit_mode(false);
    EXPECT_TRUE(viewer->_gate_apply_button->isHidden());
    EXPECT_TRUE(viewer->_gate_apply_all_button->isHidden());
    EXPECT_FALSE(viewer->_gate_overlay->edit_mode());
    EXPECT_EQ(spies.finished.count(), 4);
}

TEST(GateSignals, AMouseEditIsStoredBeforeTheViewerReportsIt) {
    auto viewer = shown_viewer(QSize(800, 600));
    upload(*viewer, 800, 600);  // fills the viewport: image pixels are viewport pixels
    // A small gate near the top left corner, from (40, 30) to (120, 90) in pixels, so that the
    // drag begins outside it and draws a new one.
    viewer->set_gate({0.05, 0.05, 0.1, 0.1});
    viewer->set_gate_edit_mode(true);
    // The handler notes what the viewer holds at the moment of the signal. The value stays empty
    // if the handler never runs, which the assertion below tells apart from a wrong gate.
    std::optional<Gate> seen_in_handler;
    QObject::connect(viewer.get(), &ImageViewer::gate_changed, viewer.get(),
                     [&](const Gate&) { seen_in_handler = viewer->gate; });
    QSignalSpy changed(viewer.get(), &ImageViewer::gate_changed);
    drag(viewer->_gate_overlay, {QPoint(200, 150), QPoint(400, 300), QPoint(600, 450)});
    // The drag passes through a point on the way, but the whole gesture gives a single report.
    ASSERT_EQ(changed.count(), 1);
    const Gate reported = changed.at(0).at(0).value<Gate>();
    // The drag runs from (200, 150) to (600, 450) in an 800 x 600 image: it starts at 200 / 800
    // and 150 / 600, both 0.25, and spans 400 / 800 and 300 / 600, both 0.5.
    EXPECT_NEAR(reported.x, 0.25, 1e-9);
    EXPECT_NEAR(reported.y, 0.25, 1e-9);
    EXPECT_NEAR(reported.width, 0.5, 1e-9);
    EXPECT_NEAR(reported.height, 0.5, 1e-9);
    ASSERT_TRUE(seen_in_handler);
    EXPECT_EQ(*seen_in_handler, reported);
    EXPECT_EQ(viewer->gate, reported);
}

TEST(GateSignals, WithoutTheCanvasEditModeShowsWorkingButtonsButNoOverlay) {
    auto viewer = shown_viewer(QSize(800, 600));
    viewer->set_gate_apply_all_enabled(true);
    viewer->set_gate_edit_mode(true);
    // Nothing was uploaded, so there is no picture to lay a gate over. The buttons still appear,
    // because without them the mode could not be finished by mouse.
    EXPECT_TRUE(viewer->_gate_overlay->isHidden());
    EXPECT_TRUE(viewer->_gate_apply_button->isVisible());
    EXPECT_TRUE(viewer->_gate_apply_all_button->isVisible());
    GateSpies spies(*viewer);
    click(viewer->_gate_apply_button, QPoint(10, 10));
    click(viewer->_gate_apply_all_button, QPoint(10, 10));
    EXPECT_EQ(spies.finished.count(), 1);
    EXPECT_EQ(spies.to_all.count(), 1);
}

TEST(GateSignals, EditModeFitsAZoomedCanvasFirst) {
    auto viewer = shown_viewer(QSize(800, 600));
    upload(*viewer);
    // Setting the slider ends fit mode and makes the page larger than the viewport: half of 4000 x
    // 3000 is 2000 x 1500 at a pixel ratio of 1.
    viewer->zoom_slider->setValue(50);
    ASSERT_FALSE(viewer->fit_mode);
    viewer->set_gate_edit_mode(true);
    EXPECT_TRUE(viewer->fit_mode);
    // A 4:3 image fills an 800 x 600 viewport exactly, so the fitted page has the viewport's own
    // size.
    EXPECT_EQ(viewer->view_stack->size(), QSize(800, 600));
}

// ---- Gate buttons' placement ---------------------------------------------------------------

// Where the pair must stand in a viewport of that size.
void expect_placed(const ImageViewer& viewer, QSize viewport, bool both) {
    // Repeats the placement rule independently. With buttons 100 and 150 wide in a viewport 800
    // wide, the pair takes 262 pixels with its gap, starts at 269, and the second button stands at
    // 381.
    const QPushButton* apply = viewer._gate_apply_button;
    const QPushButton* all = viewer._gate_apply_all_button;
    EXPECT_EQ(apply->size(), apply->sizeHint());
    const int gap = both ? 12 : 0;
    const int total = apply->width() + (both ? all->width() + gap : 0);
    // A pair wider than the viewport would get a negative start and lose its left edge; zero keeps
    // the beginning in view.
    const int x = std::max(0, (viewport.width() - total) / 2);
    const int y = std::max(0, viewport.height() - apply->height() - 20);
    EXPECT_EQ(apply->pos(), QPoint(x, y));
    // The second button's position is checked even when it is hidden; it then touches the first
    // without a gap.
    EXPECT_EQ(all->pos(), QPoint(x + apply->width() + gap, y));
}

// Each step changes one thing that the placement depends on, namely edit mode, the second button
// or the viewport's size, and the pair has to be placed afresh after each.
TEST(GateButtons, CentredAsAPairTwentyPixelsAboveTheBottomAndFollowingTheViewport) {
    auto viewer = shown_viewer(QSize(800, 600));
    upload(*viewer);

    viewer->set_gate_apply_all_enabled(true);  // edit mode off: nothing appears
    EXPECT_TRUE(viewer->_gate_apply_button->isHidden());
    EXPECT_TRUE(viewer->_gate_apply_all_button->isHidden());

    viewer->set_gate_edit_mode(true);
    ASSERT_TRUE(viewer->_gate_apply_all_button->isVisible());
    expect_placed(*viewer, QSize(800, 600), true);
    // Side by side: the second 12 pixels right of the first, the same top.
    EXPECT_EQ(viewer->_gate_apply_all_button->x() - viewer->_gate_apply_button->geometry().right(), 13);

    viewer->set_gate_apply_all_enabled(false);
    EXPECT_TRUE(viewer->_gate_apply_all_button->isHidden());
    // With the second button gone the first is centred alone and must not keep its place in the
    // pair.
    expect_placed(*viewer, QSize(800, 600), false);

    viewer->set_gate_apply_all_enabled(true);
    // No setter is called after the resize: the buttons have to follow the viewport by themselves.
    set_viewport_size(*viewer, QSize(640, 500));
    expect_placed(*viewer, QSize(640, 500), true);
    // The buttons stay above the overlay that edit mode raised, also after an upload.
    upload(*viewer);
    const QObjectList& stack = viewer->scroll_area->viewport()->children();
    EXPECT_GT(stack.indexOf(viewer->_gate_apply_button), stack.indexOf(viewer->_gate_overlay));
    EXPECT_GT(stack.indexOf(viewer->_gate_apply_all_button), stack.indexOf(viewer->_gate_overlay));
    GateSpies spies(*viewer);
    click(viewer->_gate_apply_button, QPoint(10, 10));
    EXPECT_EQ(spies.finished.count(), 1);
}

TEST(GateButtons, ButtonsLargerThanTheViewportStartAtItsLeftAndTopEdges) {
    auto viewer = shown_viewer(QSize(480, 360));
    // Larger than the 480 x 360 viewport allows: centring would give a negative x, and 360 - 350 -
    // 20 a y of -10. Both are raised to 0.
    viewer->_gate_apply_button->setMinimumSize(500, 350);
    viewer->set_gate_apply_all_enabled(true);
    viewer->set_gate_edit_mode(true);
    EXPECT_EQ(viewer->_gate_apply_button->pos(), QPoint(0, 0));
    // Only the start is clamped. The second button keeps its distance, 500 + 12, even though that
    // puts it beyond the right edge.
    EXPECT_EQ(viewer->_gate_apply_all_button->pos(), QPoint(512, 0));
}

}  // namespace
}  // namespace viewer_tests
