// The gate overlay: transparent to the mouse outside edit mode, the gestures and keys of
// edit mode, the commit rule, and what it paints (brackets, scrim, rounding).
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QtTest/QTest>

#include <cmath>
#include <optional>
#include <vector>

#include "functionalities/film.h"
#include "gui_components/gate_overlay.h"
#include "tests/overlays/overlays_fixture.h"

namespace overlays_tests {
namespace {

using namespace velmora::overlays;
using velmora::Gate;
using velmora::film::FULL_GATE;

// It spans x 50 to 350 and y 40 to 240 of the 400 × 300 overlay, which leaves a margin on every
// side for the cases beside the image.
const ImageRect SHEET{50, 40, 300, 200};
// The gate used by most cases, in overlay pixels.
const PixelRect GATE_PX{110, 80, 290, 200};

// Turns overlay pixels into the image fractions a Gate holds, so GATE_PX over SHEET becomes
// (60/300, 40/200, 180/300, 120/200) = (0.2, 0.2, 0.6, 0.6). The image must have a non-zero width
// and height.
Gate gate_of_px(const PixelRect& px, const ImageRect& image = SHEET) {
    return {(px.l - image.x) / image.width, (px.t - image.y) / image.height,
            (px.r - px.l) / image.width, (px.b - px.t) / image.height};
}

// Compares with a tolerance, because a gate that went from pixels to fractions may differ in its
// last bits.
void expect_gate(const Gate& actual, const Gate& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-12);
    EXPECT_NEAR(actual.y, expected.y, 1e-12);
    EXPECT_NEAR(actual.width, expected.width, 1e-12);
    EXPECT_NEAR(actual.height, expected.height, 1e-12);
}

// The returned struct owns the surface, and the overlay is its child: keep the result alive for as
// long as the overlay pointer is used.
Hosted<GateOverlay> editing(const Gate& gate, const ImageRect& image = SHEET) {
    auto h = hosted<GateOverlay>();
    h.overlay->update_state(gate, image);
    h.overlay->set_edit_mode(true);
    return h;
}

// ---- Mouse routing and keys -----------------------------------------------------------

TEST(GateOverlay, TransparentToTheMouseOutsideEditModeAndTakesEverythingInIt) {
    auto h = hosted<GateOverlay>();
    h.overlay->update_state(gate_of_px(GATE_PX), SHEET);
    QSignalSpy changed(h.overlay, &GateOverlay::gate_changed);

    // The point lies on the image but outside the gate, where edit mode would draw a new gate. The
    // same click is repeated below to show the difference.
    click(h.overlay, {70, 60});
    EXPECT_EQ(h.surface->presses, 1) << "the click reaches the widget beneath";
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(h.overlay->focusPolicy(), Qt::NoFocus);

    h.overlay->set_edit_mode(true);
    EXPECT_EQ(h.overlay->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(h.overlay->hasFocus());
    click(h.overlay, {70, 60});
    EXPECT_EQ(changed.count(), 1);
    // The right button has no use in edit mode, yet its press must stop at the overlay, so both
    // counters keep their values.
    click(h.overlay, {200, 140}, Qt::RightButton);
    EXPECT_EQ(h.surface->presses, 1) << "edit mode passes no press on, not even an unused one";
    EXPECT_EQ(changed.count(), 1);

    h.overlay->set_edit_mode(false);
    EXPECT_EQ(h.overlay->focusPolicy(), Qt::NoFocus);
    click(h.overlay, {200, 140});
    EXPECT_EQ(h.surface->presses, 2);
    EXPECT_EQ(changed.count(), 1);
}

struct KeyCase {
    bool edit;
    Qt::Key key;
    int finished;
};

TEST(GateOverlay, ReturnEnterAndEscapeFinishEditingOnceOtherKeysGoOn) {
    const std::vector<KeyCase> cases = {
        {true, Qt::Key_Return, 1}, {true, Qt::Key_Enter, 1}, {true, Qt::Key_Escape, 1},
        {true, Qt::Key_A, 0},      {false, Qt::Key_Return, 0}, {false, Qt::Key_Escape, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "edit " << c.edit << ", key " << c.key);
        auto h = hosted<GateOverlay>();
        h.overlay->update_state(gate_of_px(GATE_PX), SHEET);
        h.overlay->set_edit_mode(c.edit);
        QSignalSpy finished(h.overlay, &GateOverlay::edit_finished);
        QTest::keyClick(h.overlay, c.key);
        EXPECT_EQ(finished.count(), c.finished);
        // A key that finishes editing is consumed. Any other key is passed on to the parent
        // surface, which records it.
        EXPECT_EQ(h.surface->keys, c.finished ? std::vector<int>{} : std::vector<int>{c.key});
        expect_gate(h.overlay->gate(), gate_of_px(GATE_PX));  // Escape restores nothing
    }
    // Edit mode takes the keyboard focus, so the key typed in the window reaches it.
    auto h = editing(gate_of_px(GATE_PX));
    QSignalSpy finished(h.overlay, &GateOverlay::edit_finished);
    // Sent to the window instead of the overlay, so Qt delivers it to the focus widget. This fails
    // if set_edit_mode stops taking the focus.
    QTest::keyClick(h.surface->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(finished.count(), 1);
}

// ---- Commit rule ----------------------------------------------------------------------

TEST(GateOverlay, CommitClampsIntoTheImageAndKeepsTheGateWithoutAnImageArea) {
    struct Case {
        PixelRect corners;
        PixelRect expected;
    };
    // A gate is at least 4 px wide and high, so a commit at (80, 60) ends at (84, 64). Reversed
    // corners are sorted before clamping: x from 300 to 20 becomes 50 to 300. The image edge wins
    // over the minimum: from 348 only 2 px are left before 350, and at the corner (350, 240) the
    // size is zero.
    const std::vector<Case> cases = {
        {{80, 60, 80, 60}, {80, 60, 84, 64}},
        {{300, 100, 20, 10}, {50, 40, 300, 100}},
        {{348, 238, 348, 238}, {348, 238, 350, 240}},
        {{350, 240, 400, 300}, {350, 240, 350, 240}},
    };
    auto h = hosted<GateOverlay>();
    EXPECT_EQ(h.overlay->_rect_px(), std::nullopt);
    h.overlay->update_state(FULL_GATE, SHEET);
    for (const auto& c : cases) {
        h.overlay->_commit_gate_from_px(c.corners.l, c.corners.t, c.corners.r, c.corners.b);
        expect_px(h.overlay->_rect_px().value(), c.expected);
    }
    const Gate kept = h.overlay->gate();
    // A zero width or a negative height gives no usable scale from pixels to fractions, so the
    // commit must leave the stored gate exactly as it was, hence the comparison without tolerance.
    for (const ImageRect flat : {ImageRect{50, 40, 0, 200}, ImageRect{50, 40, 300, -5}}) {
        h.overlay->update_state(kept, flat);
        h.overlay->_commit_gate_from_px(60, 60, 90, 90);
        EXPECT_EQ(h.overlay->gate(), kept);
    }
}

// ---- Gestures -------------------------------------------------------------------------

struct GestureCase {
    const char* name;
    // The gate stored before the press. It decides whether the press takes a handle, moves the
    // gate or draws a new one.
    PixelRect start;
    std::vector<QPoint> path;  // press, moves, release at the last point
    PixelRect expected;
};

TEST(GateOverlay, GesturesDrawMoveAndResizeTheGateAndReportItAtTheRelease) {
    const PixelRect small{100, 100, 118, 118};
    const PixelRect full_width{50, 100, 350, 180};
    const PixelRect whole{50, 40, 350, 240};
    // A dragged handle goes to the pointer itself: pressed at (285, 205), 5 px off the corner, it
    // still ends at (320, 230). An edge dragged past its opposite swaps with it, so right edge 290
    // taken to 80 gives 80 to 110. A move keeps the size and stops at the image: the 180 × 120
    // gate moved far ends at (170, 120, 350, 240). In the small gate the top-left corner follows
    // to (120, 120), leaving 118 to 120, which the minimum widens to 122.
    const std::vector<GestureCase> cases = {
        {"click on a handle", GATE_PX, {{110, 80}}, GATE_PX},
        {"click inside", GATE_PX, {{200, 140}}, GATE_PX},
        {"click outside, beyond reach", GATE_PX, {{70, 60}}, {70, 60, 74, 64}},
        {"press beside the image", GATE_PX, {{10, 10}, {100, 100}}, {50, 40, 100, 100}},
        {"drag beyond the image", GATE_PX, {{300, 215}, {390, 290}}, {300, 215, 350, 240}},
        {"less than 4 px from the right", GATE_PX, {{348, 100}}, {348, 100, 350, 104}},
        {"beyond the right edge", GATE_PX, {{370, 100}}, {350, 100, 350, 104}},
        {"right handle past the left edge", GATE_PX, {{290, 140}, {80, 140}}, {80, 80, 110, 200}},
        {"corner handle", GATE_PX, {{285, 205}, {320, 230}}, {110, 80, 320, 230}},
        {"move", GATE_PX, {{200, 140}, {215, 150}, {230, 160}}, {140, 100, 320, 220}},
        {"move far", GATE_PX, {{200, 140}, {600, 500}}, {170, 120, 350, 240}},
        {"move back to the press", GATE_PX, {{200, 140}, {260, 180}, {200, 140}}, GATE_PX},
        // Every press inside an 18-px gate reaches a corner: it resizes, never moves.
        {"small gate", small, {{109, 109}, {120, 120}}, {118, 118, 122, 122}},
        {"full-width gate moves only vertically", full_width, {{200, 140}, {240, 150}}, {50, 110, 350, 190}},
        {"whole image: a press on it is a move", whole, {{200, 140}, {230, 150}}, whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = editing(gate_of_px(c.start));
        QSignalSpy changed(h.overlay, &GateOverlay::gate_changed);
        press(h.overlay, c.path.front());
        // Starts at 1 because the press used the first point. A path of one point is therefore a
        // click without any move.
        for (std::size_t i = 1; i < c.path.size(); ++i) move(h.overlay, c.path[i]);
        EXPECT_EQ(changed.count(), 0) << "nothing is reported during a drag";
        release(h.overlay, c.path.back());
        // Must be an ASSERT, since the signal's argument is read from the first entry below.
        ASSERT_EQ(changed.count(), 1);
        expect_px(h.overlay->_rect_px().value(), c.expected);
        expect_gate(changed.at(0).at(0).value<Gate>(), h.overlay->gate());
    }
}

// Only the left button starts a gesture, but the release of any button ends it.
TEST(GateOverlay, OtherButtonsStartNothingAndLeavingEditModeDropsTheGesture) {
    auto h = editing(gate_of_px(GATE_PX));
    QSignalSpy changed(h.overlay, &GateOverlay::gate_changed);

    QTest::mousePress(h.overlay, Qt::RightButton, {}, {70, 60});
    QTest::mouseMove(h.overlay, {100, 100});
    QTest::mouseRelease(h.overlay, Qt::RightButton, {}, {100, 100});
    EXPECT_EQ(changed.count(), 0);
    expect_px(h.overlay->_rect_px().value(), GATE_PX);

    // A left-button draw ended by the release of another button.
    QTest::mousePress(h.overlay, Qt::LeftButton, {}, {70, 60});
    QTest::mouseRelease(h.overlay, Qt::RightButton, {}, {70, 60});
    EXPECT_EQ(changed.count(), 1);
    // The gesture ended with the right button's release, so this one finds nothing to finish and
    // must not report a second time.
    QTest::mouseRelease(h.overlay, Qt::LeftButton, {}, {70, 60});
    EXPECT_EQ(changed.count(), 1);

    // Edit mode left in mid-drag: the gate stays as last committed, nothing is reported.
    press(h.overlay, {200, 180});
    move(h.overlay, {240, 220});
    h.overlay->set_edit_mode(false);
    move(h.overlay, {300, 230});
    release(h.overlay, {300, 230});
    EXPECT_EQ(changed.count(), 1);
    // Each move commits the gate at once and only the signal waits for the release. The move to
    // (240, 220) therefore stays, while the one made after edit mode ended has no effect.
    expect_px(h.overlay->_rect_px().value(), {200, 180, 240, 220});
}

TEST(GateOverlay, WithoutAnImageAreaPressesChangeNothing) {
    auto h = hosted<GateOverlay>();
    h.overlay->set_edit_mode(true);
    QSignalSpy changed(h.overlay, &GateOverlay::gate_changed);
    drag(h.overlay, {{70, 60}, {120, 120}});
    EXPECT_EQ(changed.count(), 0) << "no image rectangle: no gesture";
    EXPECT_EQ(h.overlay->gate(), FULL_GATE);

    const Gate gate = gate_of_px(GATE_PX);
    // Here an image rectangle exists, though without width: the gesture starts, its commits are
    // dropped, and the release still emits the signal.
    h.overlay->update_state(gate, ImageRect{50, 40, 0, 200});
    drag(h.overlay, {{70, 60}, {120, 120}});
    ASSERT_EQ(changed.count(), 1) << "the release still reports the unchanged gate";
    EXPECT_EQ(changed.at(0).at(0).value<Gate>(), gate);
}

// ---- Painting -------------------------------------------------------------------------

void expect_clear(const QImage& picture) {
    // Counts first and checks once, so a failure gives the number of drawn pixels instead of one
    // message per pixel.
    int drawn = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) drawn += picture.pixelColor(x, y).alpha() ? 1 : 0;
    EXPECT_EQ(drawn, 0);
}

TEST(GatePaint, EditModeDarkensOutsideTheGateAndDrawsOutlineTicksAndWideBrackets) {
    auto h = editing(gate_of_px(GATE_PX));
    // The grab holds only what the overlay paints, without the surface beneath, so alpha 0 means
    // nothing was drawn there.
    QImage picture = grab_image(*h.overlay);
    // Scrim in each band, beside the image too; nothing inside the gate.
    EXPECT_EQ(pixel(picture, 20, 20), GATE_SCRIM);    // top, beside the image
    EXPECT_EQ(pixel(picture, 200, 260), GATE_SCRIM);  // bottom
    EXPECT_EQ(pixel(picture, 80, 150), GATE_SCRIM);   // left, on the image
    EXPECT_EQ(pixel(picture, 380, 150), GATE_SCRIM);  // right, beside the image
    EXPECT_EQ(pixel(picture, 200, 140).alpha(), 0);
    // On the left edge, 8 px below the corner, which is on the bracket's vertical arm. The tick
    // probed next is at the middle of the top edge, (110 + 290) / 2 = 200.
    EXPECT_TRUE(near_white(pixel(picture, 110, 88)));  // bracket
    EXPECT_TRUE(near_white(pixel(picture, 200, 80)));  // top tick
    EXPECT_GT(pixel(picture, 290, 104).alpha(), 0);    // outline between bracket and tick

    // Outside edit mode: thin brackets over their halo, nothing else.
    h.overlay->set_edit_mode(false);
    picture = grab_image(*h.overlay);
    EXPECT_TRUE(near_white(pixel(picture, 110, 88)));
    // Three pixels beside the edge the thin white stroke has ended and its halo shows.
    EXPECT_EQ(pixel(picture, 113, 88), GATE_HALO_SOFT);
    EXPECT_EQ(pixel(picture, 20, 20).alpha(), 0);
    EXPECT_EQ(pixel(picture, 200, 80).alpha(), 0);
    EXPECT_EQ(pixel(picture, 290, 104).alpha(), 0);
}

TEST(GatePaint, TheFullGateDrawsNothingOutsideEditModeAndOnlyTheScrimBesideTheImageInIt) {
    auto h = hosted<GateOverlay>();
    h.overlay->update_state(FULL_GATE, SHEET);
    expect_clear(grab_image(*h.overlay));
    h.overlay->set_edit_mode(true);
    const QImage picture = grab_image(*h.overlay);
    EXPECT_EQ(pixel(picture, 20, 20), GATE_SCRIM);
    EXPECT_EQ(pixel(picture, 380, 280), GATE_SCRIM);
    EXPECT_EQ(pixel(picture, 200, 140).alpha(), 0);
    // The full gate's edges are the image's edges, so its top-left bracket starts at (50, 40).
    EXPECT_TRUE(near_white(pixel(picture, 50, 48)));
}

TEST(GatePaint, AZoomedGateReachingBeyondTheOverlayLeavesNoScrimOverIt) {
    const ImageRect zoomed{-200, -150, 1000, 800};
    // Gate pixels (-100, -70, 700, 490): the whole overlay lies inside.
    auto h = editing({0.1, 0.1, 0.8, 0.8}, zoomed);
    // All four edges fall outside the overlay, so brackets and outline must be out of sight as
    // well as the scrim.
    expect_clear(grab_image(*h.overlay));
    // Gate pixels (-100, 100, 200, 490): only the top and right bands show.
    h.overlay->update_state(gate_of_px({-100, 100, 200, 490}, zoomed), zoomed);
    const QImage picture = grab_image(*h.overlay);
    EXPECT_EQ(pixel(picture, 50, 50), GATE_SCRIM);
    EXPECT_EQ(pixel(picture, 300, 200), GATE_SCRIM);
    // A left band would run from 0 to -100 and a bottom band from 490 to 300. Painting either with
    // its ends swapped could darken the gate itself.
    EXPECT_EQ(pixel(picture, 50, 200).alpha(), 0);
}

// Centre of the white stroke across a bracket arm, from the white it lays (red × alpha),
// along a row (vertical arm) or a column (horizontal arm) through the logical point
// `fixed`, over the device pixels of logical `from` to `to`; in logical pixels.
double stroke_centre(const QImage& picture, int fixed, int from, int to, bool along_row) {
    const double ratio = picture.devicePixelRatio();
    // The middle of the logical pixel in device pixels: at a ratio of 2, `fixed` 58 gives 117.
    const int across = static_cast<int>((fixed + 0.5) * ratio);
    double sum = 0.0, weight = 0.0;
    for (int i = static_cast<int>(from * ratio); i < static_cast<int>(to * ratio); ++i) {
        const QColor c = along_row ? picture.pixelColor(i, across) : picture.pixelColor(across, i);
        const double w = c.red() * c.alpha();
        // Weighs pixel centres, so equal white on pixels 99 and 100 gives (99.5 + 100.5) / 2 =
        // 100, the line between them.
        sum += w * (i + 0.5);
        weight += w;
    }
    // Without any white this is 0 / 0, and the resulting NaN fails the caller's EXPECT_NEAR.
    return sum / weight / ratio;
}

// Ties go to the even number: 100.5 is drawn at 100 and 101.5 at 102. Always rounding halves up
// would give 101 for the first, always down 101 for the second.
TEST(GatePaint, HalfPixelEdgesAreDrawnAtTheEvenNeighbour) {
    struct Case {
        double offset;  // added to the image's x and y
        double l, t;    // where the brackets must be drawn
    };
    // The gate's edges land on 100.5 and 50.5, then on 101.5 and 51.5.
    for (const Case c : {Case{0.5, 100, 50}, Case{1.5, 102, 52}}) {
        SCOPED_TRACE(c.offset);
        auto h = hosted<GateOverlay>();
        // Sizes that are powers of two keep the fractions exact, so the edges land precisely on
        // the half pixel. Edit mode stays off, as its scrim, outline and ticks could shift the
        // measured centre.
        h.overlay->update_state({100.0 / 256, 50.0 / 128, 64.0 / 256, 32.0 / 128},
                                ImageRect{c.offset, c.offset, 256, 128});
        const QImage picture = grab_image(*h.overlay);
        const int l = static_cast<int>(c.l);
        const int t = static_cast<int>(c.t);
        // Measured 8 px along the arm, away from the corner where the other arm's white would pull
        // the centre aside.
        EXPECT_NEAR(stroke_centre(picture, t + 8, l - 8, l + 8, true), c.l, 0.05);
        EXPECT_NEAR(stroke_centre(picture, l + 8, t - 8, t + 8, false), c.t, 0.05);
    }
}

}  // namespace
}  // namespace overlays_tests
