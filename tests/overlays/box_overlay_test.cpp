// The box overlay: its geometry (commit rule, aspect lock, hit test), the selection
// rules, the gestures driven through the window, deletion by key and what it paints.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "gui_components/box_overlay.h"
#include "tests/overlays/overlays_fixture.h"

namespace overlays_tests {
namespace {

using namespace velmora::overlays;
using Box = BoxOverlay::Box;
using BoxList = BoxOverlay::BoxList;

// Where the sheet lies in the hosted 400 × 300 overlay for the gesture tests.
const ImageRect SHEET{50, 40, 300, 200};

Box box_of_px(const PixelRect& px, const ImageRect& image = SHEET) {
    return {(px.l - image.x) / image.width, (px.t - image.y) / image.height,
            (px.r - px.l) / image.width, (px.b - px.t) / image.height};
}

void expect_box(const Box& actual, const Box& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-12);
    EXPECT_NEAR(actual.y, expected.y, 1e-12);
    EXPECT_NEAR(actual.width, expected.width, 1e-12);
    EXPECT_NEAR(actual.height, expected.height, 1e-12);
}

BoxList boxes_of(const QSignalSpy& spy, int index) { return spy.at(index).at(0).value<BoxList>(); }

// ---- Geometry -----------------------------------------------------------------------

struct CommitCase {
    ImageRect image;
    PixelRect corners;
    Box expected;
};

TEST(BoxGeometry, CommitOrdersClampsAndGrowsToFourPixelsWithinTheImage) {
    const ImageRect small{0, 0, 100, 50};
    const std::vector<CommitCase> cases = {
        {small, {10, 10, 10, 10}, {0.1, 0.2, 0.04, 0.08}},    // a click grows right and down
        {small, {10, 10, 14, 14}, {0.1, 0.2, 0.04, 0.08}},    // exactly 4 stays
        {small, {10, 10, 13, 30}, {0.1, 0.2, 0.04, 0.4}},     // only the narrow side grows
        {small, {99, 48, 99, 48}, {0.99, 0.96, 0.01, 0.04}},  // capped at the borders
        {small, {100, 50, 100, 50}, {1.0, 1.0, 0.0, 0.0}},    // on the corner: nothing left
        {small, {80, 40, 20, 10}, {0.2, 0.2, 0.6, 0.6}},      // corners in any order
        {small, {20, 10, 80, 40}, {0.2, 0.2, 0.6, 0.6}},
        {small, {-30, -5, 150, 70}, {0.0, 0.0, 1.0, 1.0}},
        {{20, 10, 200, 100}, {20, 10, 220, 110}, {0.0, 0.0, 1.0, 1.0}},
        {{0, 0, 0, 50}, {10, 10, 20, 20}, {0, 0, 0, 0}},  // no area: the zero box
        {{0, 0, 100, -1}, {10, 10, 20, 20}, {0, 0, 0, 0}},
    };
    BoxOverlay overlay;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.corners.l << "," << c.corners.t << ","
                                        << c.corners.r << "," << c.corners.b);
        overlay.update_state({}, c.image);
        expect_box(overlay._commit(c.corners.l, c.corners.t, c.corners.r, c.corners.b), c.expected);
    }
}

TEST(BoxGeometry, BoxToPixels) {
    BoxOverlay overlay;
    overlay.update_state({}, ImageRect{10, 20, 200, 100});
    expect_px(overlay._box_px({0.25, 0.5, 0.5, 0.25}), {60, 70, 160, 95});
}

struct AspectCase {
    double ratio;
    QPointF pointer;
    PixelRect expected;
};

TEST(BoxGeometry, AspectCornerReachesThePointerFromTheFixedCorner) {
    const std::vector<AspectCase> cases = {
        {1.5, {130, 90}, {100, 100, 130, 80}},     // the width drives
        {1.5, {110, 130}, {100, 100, 145, 130}},   // the height drives
        {1.5, {100, 100}, {100, 100, 100, 100}},   // no offset
        {2.0, {80, 110}, {100, 100, 80, 110}},     // a tie: the width drives
        {1.5, {300, 90}, {100, 100, 300, 100 - 200 / 1.5}},
    };
    BoxOverlay overlay;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ratio << " to " << c.pointer.x() << "," << c.pointer.y());
        overlay.set_aspect_lock(c.ratio);
        expect_px(overlay._aspect_corner(100, 100, c.pointer.x(), c.pointer.y()), c.expected);
    }
    // Clipping at the image gives up the ratio: a square in pixels, not 1.5.
    overlay.update_state({}, ImageRect{0, 0, 200, 100});
    const PixelRect far = overlay._aspect_corner(100, 100, 300, 90);
    expect_box(overlay._commit(far.l, far.t, far.r, far.b), {0.5, 0.0, 0.5, 1.0});
}

TEST(BoxGeometry, HitBoxPrefersTheLaterBoxAndCountsEdgesAsInside) {
    BoxOverlay overlay;
    overlay.update_state({}, ImageRect{0, 0, 100, 100});
    EXPECT_EQ(overlay._hit_box(50, 50), std::nullopt);
    overlay.set_boxes({{0.1, 0.1, 0.5, 0.5}, {0.4, 0.4, 0.5, 0.5}});
    EXPECT_EQ(overlay._hit_box(50, 50), 1);
    EXPECT_EQ(overlay._hit_box(10, 30), 0);  // on box 0's left edge
    EXPECT_EQ(overlay._hit_box(90, 90), 1);  // on box 1's bottom-right corner
    EXPECT_EQ(overlay._hit_box(5, 5), std::nullopt);
}

// ---- Selection ----------------------------------------------------------------------

TEST(BoxSelection, SetSelectedSignalsOnlyChangesAndMapsOutsideIndicesToNone) {
    BoxOverlay overlay;
    overlay.update_state({{0, 0, .1, .1}, {.2, 0, .1, .1}, {.4, 0, .1, .1}}, SHEET);
    QSignalSpy spy(&overlay, &BoxOverlay::selection_changed);
    overlay.set_selected(1);
    overlay.set_selected(1);
    overlay.set_selected(5);
    overlay.set_selected(-7);
    overlay.set_selected(2);
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
    EXPECT_EQ(spy.at(1).at(0).toInt(), -1);
    EXPECT_EQ(spy.at(2).at(0).toInt(), 2);
    EXPECT_EQ(overlay.selected_index(), 2);
}

TEST(BoxSelection, PushedBoxesDropASelectionPastTheEndSilently) {
    BoxOverlay overlay;
    const BoxList three = {{0, 0, .1, .1}, {.2, 0, .1, .1}, {.4, 0, .1, .1}};
    overlay.update_state(three, SHEET);
    overlay.set_selected(1);
    QSignalSpy spy(&overlay, &BoxOverlay::selection_changed);
    overlay.update_state({three[0], three[1]}, SHEET);
    EXPECT_EQ(overlay.selected_index(), 1);
    overlay.set_selected(1);
    overlay.set_boxes({three[0]});
    EXPECT_EQ(overlay.selected_index(), -1);
    overlay.update_state(three, SHEET);
    overlay.set_selected(2);
    spy.clear();
    overlay.update_state({three[0], three[1]}, std::nullopt);
    EXPECT_EQ(overlay.selected_index(), -1);
    EXPECT_EQ(spy.count(), 0);
}

// ---- Gestures -----------------------------------------------------------------------

struct GestureSpies {
    explicit GestureSpies(BoxOverlay* overlay)
        : selection(overlay, &BoxOverlay::selection_changed), boxes(overlay, &BoxOverlay::boxes_changed) {}
    QSignalSpy selection;
    QSignalSpy boxes;
};

struct ClickCase {
    QPoint at;
    PixelRect expected;
};

TEST(BoxGestures, AClickOnEmptySpaceLeavesAMinimumBoxSelected) {
    const std::vector<ClickCase> cases = {
        {{100, 100}, {100, 100, 104, 104}},
        {{10, 10}, {50, 40, 54, 44}},            // beside the image: placed on its edge
        {{348, 100}, {348, 100, 350, 104}},      // the minimum stops at the right border
        {{390, 290}, {350, 240, 350, 240}},      // beyond the corner: nothing left
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.at.x() << "," << c.at.y());
        auto h = hosted<BoxOverlay>();
        h.overlay->update_state({}, SHEET);
        GestureSpies spies(h.overlay);
        press(h.overlay, c.at);
        EXPECT_TRUE(h.overlay->hasFocus());
        ASSERT_EQ(spies.selection.count(), 1);
        EXPECT_EQ(spies.selection.at(0).at(0).toInt(), 0);
        EXPECT_EQ(spies.boxes.count(), 0);
        release(h.overlay, c.at);
        ASSERT_EQ(spies.boxes.count(), 1);
        const BoxList reported = boxes_of(spies.boxes, 0);
        ASSERT_EQ(reported.size(), 1u);
        expect_px(h.overlay->_box_px(reported[0]), c.expected);
        EXPECT_EQ(h.overlay->selected_index(), 0);
        EXPECT_EQ(h.surface->presses, 0);
    }
}

struct DragCase {
    const char* name;
    std::vector<QPoint> path;
    PixelRect expected;
};

TEST(BoxGestures, DrawingSpansThePressAndThePointerWithinTheImage) {
    const std::vector<DragCase> cases = {
        {"down-right", {{100, 80}, {150, 120}, {220, 180}}, {100, 80, 220, 180}},
        {"up-left", {{200, 150}, {160, 100}, {120, 90}}, {120, 90, 200, 150}},
        {"beyond the image", {{200, 150}, {380, 280}}, {200, 150, 350, 240}},
        {"back to the press", {{200, 150}, {260, 200}, {200, 150}}, {200, 150, 204, 154}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = hosted<BoxOverlay>();
        h.overlay->update_state({}, SHEET);
        GestureSpies spies(h.overlay);
        press(h.overlay, c.path.front());
        for (std::size_t i = 1; i < c.path.size(); ++i) move(h.overlay, c.path[i]);
        EXPECT_EQ(spies.boxes.count(), 0) << "nothing is reported during a drag";
        release(h.overlay, c.path.back());
        ASSERT_EQ(spies.boxes.count(), 1);
        ASSERT_EQ(h.overlay->boxes().size(), 1u);
        expect_px(h.overlay->_box_px(h.overlay->boxes()[0]), c.expected);
    }
}

TEST(BoxGestures, AMoveKeepsTheSizeAndNeverLeavesTheImage) {
    const std::vector<DragCase> cases = {
        {"by an offset", {{130, 100}, {150, 115}, {170, 130}}, {140, 110, 200, 150}},
        {"far beyond", {{130, 100}, {530, 500}}, {290, 200, 350, 240}},
        {"far before", {{130, 100}, {-200, -200}}, {50, 40, 110, 80}},
        {"back to the press", {{130, 100}, {200, 200}, {130, 100}}, {100, 80, 160, 120}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = hosted<BoxOverlay>();
        h.overlay->update_state({box_of_px({100, 80, 160, 120})}, SHEET);
        drag(h.overlay, c.path);
        expect_px(h.overlay->_box_px(h.overlay->boxes()[0]), c.expected);
    }
    // A box wider than the image is pinned to the image's left edge, then clipped by the
    // commit.
    auto h = hosted<BoxOverlay>();
    h.overlay->update_state({box_of_px({20, 100, 380, 140})}, SHEET);
    drag(h.overlay, {{200, 120}, {240, 130}});
    expect_px(h.overlay->_box_px(h.overlay->boxes()[0]), {50, 110, 350, 150});
}

struct HandleCase {
    const char* handle;
    QPoint point;  // the handle's point on the box (100, 80, 200, 160)
    PixelRect expected;
};

// Each handle is pressed 3 px right of and 2 px above its point, then dragged to 12 px
// right of and 10 px below it: the grabbed edges jump to the pointer.
TEST(BoxGestures, EachOfTheEightHandlesMovesTheEdgesItNames) {
    const std::vector<HandleCase> cases = {
        {"tl", {100, 80}, {112, 90, 200, 160}},  {"tr", {200, 80}, {100, 90, 212, 160}},
        {"bl", {100, 160}, {112, 80, 200, 170}}, {"br", {200, 160}, {100, 80, 212, 170}},
        {"t", {150, 80}, {100, 90, 200, 160}},   {"b", {150, 160}, {100, 80, 200, 170}},
        {"l", {100, 120}, {112, 80, 200, 160}},  {"r", {200, 120}, {100, 80, 212, 160}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle);
        auto h = hosted<BoxOverlay>();
        h.overlay->update_state({box_of_px({100, 80, 200, 160})}, SHEET);
        h.overlay->set_selected(0);
        GestureSpies spies(h.overlay);
        drag(h.overlay, {c.point + QPoint(3, -2), c.point + QPoint(6, 4), c.point + QPoint(12, 10)});
        expect_px(h.overlay->_box_px(h.overlay->boxes()[0]), c.expected);
        EXPECT_EQ(spies.selection.count(), 0);
        EXPECT_EQ(spies.boxes.count(), 1);
    }
}

TEST(BoxGestures, DraggingPastTheOppositeEdgeTurnsTheBoxOver) {
    const std::vector<DragCase> cases = {
        {"right edge past the left", {{200, 120}, {70, 120}}, {70, 80, 100, 160}},
        {"top-left corner past the bottom-right", {{100, 80}, {230, 200}}, {200, 160, 230, 200}},
        {"bottom edge past the top", {{150, 160}, {150, 50}}, {100, 50, 200, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = hosted<BoxOverlay>();
        h.overlay->update_state({box_of_px({100, 80, 200, 160})}, SHEET);
        h.overlay->set_selected(0);
        drag(h.overlay, c.path);
        expect_px(h.overlay->_box_px(h.overlay->boxes()[0]), c.expected);
    }
}

struct LockedDragCase {
    const char* name;
    bool on_box;  // the drag starts on the selected box (100, 80, 160, 120)
    std::vector<QPoint> path;
    PixelRect expected;
};

TEST(BoxGestures, AnAspectLockKeepsTheRatioOfNewBoxesAndCornerDrags) {
    const std::vector<LockedDragCase> cases = {
        // Width drives: 90 wide gives 60 high.
        {"new box", false, {{100, 80}, {190, 100}}, {100, 80, 190, 140}},
        // The bottom-right corner: the top-left corner stays.
        {"corner", true, {{160, 120}, {220, 130}}, {100, 80, 220, 160}},
        // The top-left corner dragged up and left: the bottom-right corner stays.
        {"opposite corner", true, {{100, 80}, {70, 75}}, {70, 60, 160, 120}},
        // Held inside the image, the box keeps its ratio: 50 wide at the right border
        // gives 33 high, not the 40 up to the bottom border.
        {"new box at the border", false, {{300, 200}, {400, 300}}, {300, 200, 350, 200 + 50 / 1.5}},
        // Its top-left corner dragged past the image's top-left corner, the box stops at
        // the left border, which it reaches first, at its ratio.
        {"corner at the border", true, {{100, 80}, {-50, -50}}, {50, 120 - 110 / 1.5, 160, 120}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = hosted<BoxOverlay>();
        h.overlay->set_aspect_lock(1.5);
        h.overlay->update_state(c.on_box ? BoxList{box_of_px({100, 80, 160, 120})} : BoxList{}, SHEET);
        h.overlay->set_selected(0);
        drag(h.overlay, c.path);
        ASSERT_EQ(h.overlay->boxes().size(), 1u);
        expect_px(h.overlay->_box_px(h.overlay->boxes()[0]), c.expected);
    }
}

struct LockedEdgeCase {
    const char* name;
    std::optional<double> lock;
    QPoint at;  // near the "t" handle (130, 80) of the box (100, 80, 160, 120)
    std::size_t boxes;
    PixelRect first;
};

TEST(BoxGestures, UnderAnAspectLockTheEdgeHandlesCountAsNoHandle) {
    const std::vector<LockedEdgeCase> cases = {
        {"free: the top edge follows", std::nullopt, {130, 84}, 1, {100, 94, 160, 120}},
        {"locked, inside: a move", 1.5, {130, 84}, 1, {100, 90, 160, 130}},
        {"locked, above: a new box", 1.5, {130, 76}, 2, {100, 80, 160, 120}},
        {"lock cleared with zero", 0.0, {130, 84}, 1, {100, 94, 160, 120}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = hosted<BoxOverlay>();
        h.overlay->update_state({box_of_px({100, 80, 160, 120})}, SHEET);
        h.overlay->set_selected(0);
        h.overlay->set_aspect_lock(c.lock);
        drag(h.overlay, {c.at, c.at + QPoint(0, 10)});
        ASSERT_EQ(h.overlay->boxes().size(), c.boxes);
        expect_px(h.overlay->_box_px(h.overlay->boxes()[0]), c.first);
        EXPECT_EQ(h.overlay->selected_index(), static_cast<int>(c.boxes) - 1);
    }
}

TEST(BoxGestures, PressesPickTheSelectedBoxsHandlesThenTheTopmostBox) {
    auto h = hosted<BoxOverlay>();
    const BoxList boxes = {box_of_px({100, 80, 200, 160}), box_of_px({180, 140, 260, 220})};
    h.overlay->update_state(boxes, SHEET);
    GestureSpies spies(h.overlay);

    // Inside both boxes: the later one is picked and reported unchanged at the release.
    click(h.overlay, {190, 150});
    ASSERT_EQ(spies.selection.count(), 1);
    EXPECT_EQ(spies.selection.at(0).at(0).toInt(), 1);
    ASSERT_EQ(spies.boxes.count(), 1);
    EXPECT_EQ(boxes_of(spies.boxes, 0), boxes);

    // A click on the selected box: no selection signal, the boxes reported again.
    click(h.overlay, {220, 200});
    EXPECT_EQ(spies.selection.count(), 1);
    EXPECT_EQ(spies.boxes.count(), 2);

    // Box 0 selected: its bottom-right handle lies under box 1 and still wins.
    click(h.overlay, {120, 100});
    ASSERT_EQ(h.overlay->selected_index(), 0);
    spies.selection.clear();
    drag(h.overlay, {{200, 160}, {210, 170}});
    EXPECT_EQ(spies.selection.count(), 0);
    expect_px(h.overlay->_box_px(h.overlay->boxes()[0]), {100, 80, 210, 170});
    expect_px(h.overlay->_box_px(h.overlay->boxes()[1]), {180, 140, 260, 220});
}

TEST(BoxGestures, OtherButtonsStartNothingButAnyReleaseEndsAGesture) {
    auto h = hosted<BoxOverlay>();
    h.overlay->update_state({}, SHEET);
    GestureSpies spies(h.overlay);
    click(h.overlay, {100, 100}, Qt::RightButton);
    EXPECT_TRUE(h.overlay->boxes().empty());
    EXPECT_EQ(h.surface->presses, 1) << "an unused press goes on to the parent";
    EXPECT_EQ(spies.boxes.count(), 0);

    // A left-button draw ended by the release of the right button.
    QTest::mousePress(h.overlay, Qt::LeftButton, {}, {100, 100});
    QTest::mouseRelease(h.overlay, Qt::RightButton, {}, {100, 100});
    EXPECT_EQ(spies.boxes.count(), 1);
    QTest::mouseRelease(h.overlay, Qt::LeftButton, {}, {100, 100});
    EXPECT_EQ(spies.boxes.count(), 1) << "a release outside a gesture is ignored";
}

TEST(BoxGestures, WithoutAnImageRectanglePressesGoOnAndNothingIsDrawn) {
    auto h = hosted<BoxOverlay>();
    h.overlay->update_state({{0.1, 0.1, 0.5, 0.5}}, std::nullopt);
    h.overlay->set_selected(0);
    GestureSpies spies(h.overlay);
    drag(h.overlay, {{100, 100}, {150, 150}});
    EXPECT_EQ(h.surface->presses, 1);
    EXPECT_EQ(spies.boxes.count(), 0);
    EXPECT_EQ(h.overlay->boxes().size(), 1u);
    const QImage picture = grab_image(*h.overlay);
    for (int y = 0; y < picture.height(); y += 5)
        for (int x = 0; x < picture.width(); x += 5)
            ASSERT_EQ(picture.pixelColor(x, y).alpha(), 0) << x << "," << y;
}

// ---- Keys ---------------------------------------------------------------------------

struct DeleteCase {
    const char* name;
    int boxes;
    int selected;
    std::optional<std::vector<int>> numbers;
    int key;
    int expected_selected;
    std::vector<QString> expected_labels;
};

TEST(BoxKeys, DeleteOrBackspaceRemovesTheSelectedBoxAndKeepsTheOthersNumbers) {
    const std::vector<DeleteCase> cases = {
        {"middle", 3, 1, std::vector<int>{4, 7, 9}, Qt::Key_Delete, 1, {"4", "9"}},
        {"last", 3, 2, std::vector<int>{4, 7, 9}, Qt::Key_Backspace, 1, {"4", "7"}},
        {"only", 1, 0, std::nullopt, Qt::Key_Delete, -1, {}},
        {"fewer numbers than boxes", 3, 0, std::vector<int>{5}, Qt::Key_Delete, 0, {"1", "2"}},
        {"beyond the numbers", 3, 2, std::vector<int>{5}, Qt::Key_Delete, 1, {"5", "2"}},
        {"no numbers", 3, 0, std::nullopt, Qt::Key_Backspace, 0, {"1", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = hosted<BoxOverlay>();
        BoxList boxes;
        for (int i = 0; i < c.boxes; ++i) boxes.push_back({0.1 + 0.25 * i, 0.1, 0.2, 0.2});
        h.overlay->update_state(boxes, SHEET, c.numbers);
        h.overlay->set_selected(c.selected);
        std::vector<std::string> order;
        QObject::connect(h.overlay, &BoxOverlay::selection_changed,
                         [&](int i) { order.push_back("selection " + std::to_string(i)); });
        QObject::connect(h.overlay, &BoxOverlay::boxes_changed,
                         [&](const BoxList& b) { order.push_back("boxes " + std::to_string(b.size())); });

        QTest::keyClick(h.overlay, static_cast<Qt::Key>(c.key), Qt::ShiftModifier);

        EXPECT_EQ(order, (std::vector<std::string>{"selection " + std::to_string(c.expected_selected),
                                                   "boxes " + std::to_string(c.boxes - 1)}));
        EXPECT_EQ(h.overlay->selected_index(), c.expected_selected);
        BoxList left = boxes;
        left.erase(left.begin() + c.selected);
        EXPECT_EQ(h.overlay->boxes(), left);
        std::vector<QString> labels;
        for (int i = 0; i < c.boxes - 1; ++i) labels.push_back(h.overlay->_badge_label(i));
        EXPECT_EQ(labels, c.expected_labels);
        EXPECT_EQ(std::count(h.surface->keys.begin(), h.surface->keys.end(), c.key), 0)
            << "the key is accepted";
    }
}

TEST(BoxKeys, WithNothingSelectedTheKeysGoToTheParent) {
    auto h = hosted<BoxOverlay>();
    h.overlay->update_state({{0.1, 0.1, 0.2, 0.2}}, SHEET);
    GestureSpies spies(h.overlay);
    QTest::keyClick(h.overlay, Qt::Key_Delete);
    QTest::keyClick(h.overlay, Qt::Key_A);
    EXPECT_EQ(h.surface->keys, (std::vector<int>{Qt::Key_Delete, Qt::Key_A}));
    EXPECT_EQ(h.overlay->boxes().size(), 1u);
    EXPECT_EQ(spies.boxes.count(), 0);
    EXPECT_EQ(spies.selection.count(), 0);
}

struct DeleteDuringDragCase {
    const char* gesture;
    QPoint press;
};

// The key ends the gesture: a later move or release must not apply the deleted box's
// press rectangle to the box that took its place in the selection.
TEST(BoxKeys, DeletingDuringADragEndsTheGesture) {
    const PixelRect a{60, 60, 120, 100}, b{150, 60, 210, 100}, c{240, 60, 300, 100};
    const std::vector<DeleteDuringDragCase> cases = {
        {"move", {180, 80}},
        {"resize", {210, 100}},  // b's bottom-right handle, b selected first
        {"draw", {200, 180}},    // a new box after c
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.gesture);
        auto h = hosted<BoxOverlay>();
        h.overlay->update_state({box_of_px(a), box_of_px(b), box_of_px(c)}, SHEET);
        h.overlay->set_selected(1);
        GestureSpies spies(h.overlay);
        press(h.overlay, k.press);
        move(h.overlay, k.press + QPoint(5, 10));
        QTest::keyClick(h.surface->windowHandle(), Qt::Key_Delete);
        ASSERT_EQ(spies.boxes.count(), 1);
        const BoxList after_delete = h.overlay->boxes();
        ASSERT_EQ(after_delete.size(), 2u + (std::string(k.gesture) == "draw" ? 1u : 0u));

        move(h.overlay, k.press + QPoint(40, 60));
        release(h.overlay, k.press + QPoint(40, 60));
        EXPECT_EQ(h.overlay->boxes(), after_delete);
        EXPECT_EQ(spies.boxes.count(), 1) << "the release belongs to no gesture";
        expect_px(h.overlay->_box_px(h.overlay->boxes()[0]), a);
    }
}

// ---- Painting -----------------------------------------------------------------------

// Length of the run of near-white pixels across a vertical bracket arm at row y.
int white_run(const QImage& picture, int x_from, int x_to, int y) {
    int run = 0;
    for (int x = x_from; x <= x_to; ++x) run += near_white(pixel(picture, x, y)) ? 1 : 0;
    return run;
}

TEST(BoxPaint, SelectedBoxHasOutlineTicksAndWideBracketsOthersThinBrackets) {
    auto h = hosted<BoxOverlay>();
    // Box 0 (60, 60, 180, 140) unselected, box 1 (220, 60, 340, 180) selected.
    h.overlay->update_state({box_of_px({60, 60, 180, 140}), box_of_px({220, 60, 340, 180})}, SHEET);
    h.overlay->set_selected(1);
    QImage picture = grab_image(*h.overlay);

    // Bottom-left brackets (no badge there): 3 px against 8 px.
    EXPECT_LE(white_run(picture, 50, 70, 130), 3);
    EXPECT_GE(white_run(picture, 210, 230, 170), 7);
    // Beside the thin bracket's stroke: its halo, dark and translucent.
    const QColor halo = pixel(picture, 63, 130);
    EXPECT_LT(halo.red(), 40);
    EXPECT_GT(halo.alpha(), 0);
    EXPECT_LT(halo.alpha(), 120);
    // Outline on the selected box's right edge between bracket and tick, translucent
    // white over its halos; none on box 0.
    const QColor outline = pixel(picture, 340, 95);
    EXPECT_GT(outline.red(), 100);
    EXPECT_GT(outline.alpha(), GATE_EDGE.alpha());
    EXPECT_LT(outline.alpha(), 200);
    EXPECT_EQ(pixel(picture, 180, 100).alpha(), 0);
    // The top tick of the selected box, 2 px inside the edge.
    EXPECT_TRUE(near_white(pixel(picture, 280, 62)));
    EXPECT_EQ(pixel(picture, 120, 62).alpha(), 0);

    // Under an aspect lock the ticks go with the edge handles.
    h.overlay->set_aspect_lock(1.5);
    picture = grab_image(*h.overlay);
    EXPECT_LT(pixel(picture, 280, 62).alpha(), 60);
    EXPECT_GE(white_run(picture, 210, 230, 170), 7);
}

TEST(BoxPaint, BadgesSitInsideTheTopLeftCornerWithAmberNumbers) {
    auto h = hosted<BoxOverlay>();
    h.overlay->update_state({box_of_px({60, 60, 180, 140})}, SHEET, std::vector<int>{12});
    const QImage picture = grab_image(*h.overlay);
    QFont bold = h.overlay->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const QRectF badge(62, 62, metrics.horizontalAdvance("12") + 8, metrics.height() + 8);

    // The padding below the number: the badge background alone.
    EXPECT_EQ(pixel(picture, badge.center().x(), badge.bottom() - 2), BADGE_BG);
    EXPECT_EQ(pixel(picture, badge.right() + 2, badge.bottom() + 2).alpha(), 0);
    int amber = 0;
    for (int y = static_cast<int>(badge.top()); y < badge.bottom(); ++y)
        for (int x = static_cast<int>(badge.left()) + 4; x < badge.right(); ++x) {
            const QColor c = pixel(picture, x, y);
            amber += (c.red() > 150 && c.red() > c.green() + 40 && c.green() > c.blue() + 40) ? 1 : 0;
        }
    EXPECT_GT(amber, 5);
}

}  // namespace
}  // namespace overlays_tests
