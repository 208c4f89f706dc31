// Frame boxes: Add Frame in the presets' proportions, numbering in reading order on the
// badges and in the list, the selection between the two, the aspect lock of a format,
// the tools following the shown sheet, Divide Strip and Copy Layout.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QtTest/QTest>

#include "tests/scanner_import/scanner_fixture.h"

namespace scanner_tests {
namespace {

using velmora::testing::ModalAnswer;

QStringList rows(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

QStringList badges(const ScannerImportWindow& w) {
    // The labels come in the order the boxes are stored, not in reading order: "2", "1" means that
    // the box stored first is read second.
    QStringList out;
    for (std::size_t i = 0; i < w.canvas->_boxes.size(); ++i)
        out << w.canvas->box_overlay->_badge_label(static_cast<int>(i));
    return out;
}

void choose_format(ScannerImportWindow& w, const char* key) {
    // Looks the format up by its key, not its shown text, and changes the index as a user's choice
    // would, so the window's handler runs. An unknown key gives -1, which clears the selector.
    w.format_combo->setCurrentIndex(w.format_combo->findData(QString::fromLatin1(key)));
}

TEST(FrameBoxes, AddFrameTakesThePresetsProportionsOnTheShownSheet) {
    struct Case {
        const char* preset;
        double landscape_w;  // on a 600 x 400 preview
        double portrait_w;   // on a 400 x 600 preview
    };
    // Every frame is 0.3 of the preview high, and the width follows from the format's shape in
    // pixels. For 35mm on 600 x 400 the height is 120 pixels and the width 180, or 0.3; on 400 x
    // 600 they are 180 and 270, or 0.675. XPan would need about 1.22 of the portrait width and
    // stops at 0.9.
    const Case cases[] = {
        {"free", 0.3, 0.3},        {"custom", 0.3, 0.3},      {"35mm", 0.3, 0.675},
        {"half", 0.15, 0.3375},    {"xpan", 0.5416, 0.9},  // portrait XPan is capped
    };
    velmora::testing::TempDir sheets;
    // The writer takes the rows first, then the columns: 400, 600 makes a sheet 600 wide.
    write_plain_sheet(sheets / "wide.tif", 400, 600);
    write_plain_sheet(sheets / "tall.tif", 600, 400);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        auto window = open_window({sheets / "wide.tif", sheets / "tall.tif"});
        choose_format(*window, c.preset);
        window->add_frame_btn->click();
        window->_copy_layout();  // carries the format to the portrait sheet
        window->next_sheet_btn->click();
        // The copied layout brought the first sheet's box along with the format; it is cleared so
        // that the next frame is the single one on this sheet.
        window->_sheets[1].boxes.clear();
        window->add_frame_btn->click();
        // Frames are centred: the top is (1 - 0.3) / 2 = 0.35, and a width of 0.675 starts at (1 -
        // 0.675) / 2 = 0.1625.
        expect_boxes(window->_sheets[0].boxes, {{(1 - c.landscape_w) / 2, 0.35, c.landscape_w, 0.3}});
        expect_boxes(window->_sheets[1].boxes, {{(1 - c.portrait_w) / 2, 0.35, c.portrait_w, 0.3}});
        EXPECT_EQ(window->canvas->box_overlay->selected_index(), 0);
        EXPECT_EQ(window->frame_list->currentRow(), 0);
    }
}

TEST(FrameBoxes, NumbersFollowTheReadingOrderAndTheSelectionGoesBothWays) {
    velmora::testing::TempDir sheets;
    write_plain_sheet(sheets / "a.tif", 40, 60);
    auto window = open_window({sheets / "a.tif"});
    EXPECT_TRUE(window->_order.empty());
    EXPECT_EQ(window->frame_list->currentRow(), -1);

    window->add_boxes({{0.6, 0.1, 0.3, 0.3}, {0.1, 0.1, 0.3, 0.3}});  // right first
    // _order maps a row of the list to a box: row 0 is box 1, the left one, although it was added
    // second. The badges hold the opposite direction, from box to number.
    EXPECT_EQ(window->_order, (std::vector<int>{1, 0}));
    EXPECT_EQ(badges(*window), (QStringList{"2", "1"}));
    EXPECT_EQ(rows(window->frame_list), (QStringList{"Frame 1", "Frame 2"}));
    // The two sides count differently, so each direction needs a translation: row 0 selects box 1,
    // and box 0 selected on the canvas marks row 1.
    window->frame_list->setCurrentRow(0);
    EXPECT_EQ(window->canvas->box_overlay->selected_index(), 1);
    window->canvas->set_selected(0);
    EXPECT_EQ(window->frame_list->currentRow(), 1);

    // A new box above the others comes first in reading order and is selected there.
    window->_sheets[0].boxes = {{0.1, 0.7, 0.3, 0.2}};
    // The line above writes into the sheet directly, past the window's own methods; without this
    // call the canvas, the list and the order would still show the two old boxes.
    window->_refresh_boxes();
    // The new frame starts at 0.35, above the one at 0.7. It is stored second but read first, so
    // the overlay selects index 1 and the list row 0.
    window->add_frame_btn->click();
    EXPECT_EQ(badges(*window), (QStringList{"2", "1"}));
    EXPECT_EQ(window->canvas->box_overlay->selected_index(), 1);
    EXPECT_EQ(window->frame_list->currentRow(), 0);
    EXPECT_EQ(window->total_label->text(), QStringLiteral("2 frames total"));
}

TEST(FrameBoxes, EditsOnTheCanvasReachTheSheetAndFormatsLockTheirShape) {
    velmora::testing::TempDir sheets;
    write_plain_sheet(sheets / "a.tif", 400, 600);
    auto window = open_window({sheets / "a.tif"});
    velmora::testing::show_and_wait(window.get());
    QWidget* overlay = window->canvas->box_overlay;
    // Read after the window is shown, when the layout has settled; the drags then start 40 pixels
    // inside the image.
    const auto image = *window->canvas->_img_rect();
    const QPoint from(static_cast<int>(image.x + 40), static_cast<int>(image.y + 40));

    struct Case {
        const char* preset;
        double pixel_ratio;  // width / height of the drawn box on screen
    };
    // The drag covers 200 x 100 pixels, a ratio of 2. The formats "custom" and "free" leave it as
    // drawn, 6x6 forces a square, and 6x12 has the ratio 2 itself.
    for (const Case& c : {Case{"6x6", 1.0}, Case{"custom", 2.0}, Case{"6x12", 2.0}, Case{"free", 2.0}}) {
        SCOPED_TRACE(c.preset);
        // Each round starts on an empty sheet, so the drag draws a new box instead of moving or
        // resizing the last one.
        window->_sheets[0].boxes.clear();
        window->_refresh_boxes();
        choose_format(*window, c.preset);
        EXPECT_EQ(window->_sheets[0].preset, c.preset);
        velmora::testing::drag(overlay, {from, from + QPoint(100, 20), from + QPoint(200, 100)});
        ASSERT_EQ(window->_sheets[0].boxes.size(), 1u);
        const Box& b = window->_sheets[0].boxes[0];
        // Box sides are fractions of the image, so they are turned into pixels before they are
        // compared. On a 600 x 400 image a square of 120 pixels is 0.2 wide but 0.3 high.
        EXPECT_NEAR(b.width * image.width / (b.height * image.height), c.pixel_ratio, 0.02);
        EXPECT_EQ(rows(window->frame_list), QStringList{"Frame 1"});
        EXPECT_EQ(window->total_label->text(), QStringLiteral("1 frames total"));
    }
    // A format change reshapes no box.
    const Box before = window->_sheets[0].boxes[0];
    choose_format(*window, "xpan");
    expect_boxes(window->_sheets[0].boxes, {before});
    // Nor does the wheel over the selector change the format.
    velmora::testing::send_wheel(window->format_combo, {5, 5});
    EXPECT_EQ(window->_sheets[0].preset, "xpan");

    // The Delete key acts on the overlay's selected box, which takes both the keyboard focus and a
    // selection.
    overlay->setFocus();
    window->canvas->set_selected(0);
    QTest::keyClick(overlay, Qt::Key_Delete);
    EXPECT_TRUE(window->_sheets[0].boxes.empty());
    EXPECT_EQ(window->frame_list->count(), 0);
    // Deleting the last frame leaves nothing to import, and the button follows.
    EXPECT_FALSE(window->import_btn->isEnabled());
}

TEST(FrameBoxes, ToolsFollowTheShownSheetWithoutRunningTheirHandlers) {
    velmora::testing::TempDir sheets;
    write_plain_sheet(sheets / "a.tif", 20, 30);
    write_plain_sheet(sheets / "b.tif", 20, 30);
    auto window = open_window({sheets / "a.tif", sheets / "b.tif"});
    // Set on the sheet that is not shown, so the tools can learn these values only from the change
    // of sheet.
    window->_sheets[1].angle = -1.5;
    window->_sheets[1].preset = "6x9";
    QSignalSpy slider(window->straighten_slider, &QSlider::valueChanged);
    QSignalSpy format(window->format_combo, &QComboBox::currentIndexChanged);
    window->next_sheet_btn->click();
    // The slider counts tenths of a degree: -1.5 degrees is -15.
    EXPECT_EQ(window->straighten_slider->value(), -15);
    EXPECT_EQ(window->straighten_value->text(), QStringLiteral("-1.5\u00B0"));
    EXPECT_EQ(window->format_combo->currentText(), QStringLiteral("6\u00d79"));
    // The tools took new values without sending their change signals, so showing a sheet cannot
    // come back as an edit of that sheet.
    EXPECT_EQ(slider.count(), 0);
    EXPECT_EQ(format.count(), 0);

    // Without a sheet a format choice stays in the selector only.
    auto empty = open_window({});
    choose_format(*empty, "6x6");
    // The position of 6x6 in the selector; an entry added before it would shift this number.
    EXPECT_EQ(empty->format_combo->currentIndex(), 4);
}

TEST(StripDivision, NothingSelectedAsksNothing) {
    velmora::testing::TempDir sheets;
    write_plain_sheet(sheets / "a.tif", 20, 30);
    // A headless window divides without asking, so the tests of the question need one that is not.
    auto window = open_window({sheets / "a.tif"}, /*headless=*/false);
    window->add_boxes({{0.1, 0.1, 0.5, 0.2}});
    // Would reject any dialog that opens, so that a wrongly asked question fails the check below
    // instead of blocking the test.
    ModalAnswer answer([](QDialog& d) { d.reject(); }, window.get());
    window->auto_array_btn->click();
    QCoreApplication::processEvents();  // nor one queued on the way
    EXPECT_FALSE(answer.answered());
    EXPECT_EQ(window->_sheets[0].boxes.size(), 1u);
}

TEST(StripDivision, TheQuestionProposesTheLongerSideAndCancelChangesNothing) {
    velmora::testing::TempDir sheets;
    write_plain_sheet(sheets / "a.tif", 800, 1000);
    struct Case {
        Box box;
        bool horizontal;
    };
    // The sides are compared in pixels, not as fractions. On this sheet of 1000 x 800, 0.4 by 0.5
    // is 400 x 400, a tie that goes to horizontal; 0.1 by 0.5 is 100 x 400 and goes to vertical.
    for (const Case& c : {Case{{0.1, 0.1, 0.6, 0.2}, true}, Case{{0.1, 0.1, 0.1, 0.5}, false},
                          Case{{0.1, 0.1, 0.4, 0.5}, true}}) {  // square on screen: horizontal
        auto window = open_window({sheets / "a.tif"}, /*headless=*/false);
        window->add_boxes({c.box});
        window->canvas->set_selected(0);
        QString title;
        int count = 0;
        bool horizontal = false;
        // Has to exist before the click, which does not return until the dialog is closed. The
        // values are copied out while the dialog is open and compared afterwards.
        ModalAnswer answer(
            [&](QDialog& d) {
                title = d.windowTitle();
                count = d.findChild<QSpinBox*>()->value();
                // The first radio button stands for horizontal and the second for vertical; both
                // dialog tests rely on that order.
                horizontal = d.findChildren<QRadioButton*>().at(0)->isChecked();
                d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
            },
            window.get());
        window->auto_array_btn->click();
        ASSERT_TRUE(answer.answered());
        EXPECT_EQ(title, QStringLiteral("Divide Strip"));
        EXPECT_EQ(count, 6);
        EXPECT_EQ(horizontal, c.horizontal);
        expect_boxes(window->_sheets[0].boxes, {c.box});
    }
}

TEST(StripDivision, TheDividedBoxMakesWayForItsPartsAtTheEnd) {
    velmora::testing::TempDir sheets;
    write_plain_sheet(sheets / "a.tif", 800, 1000);
    const Box a{0.05, 0.05, 0.1, 0.1}, b{0.3, 0.05, 0.1, 0.6}, c{0.6, 0.05, 0.1, 0.1};
    auto window = open_window({sheets / "a.tif"}, /*headless=*/false);
    window->add_boxes({a, b, c});
    window->canvas->set_selected(1);
    ModalAnswer answer(
        [](QDialog& d) {
            d.findChild<QSpinBox*>()->setValue(3);
            d.findChildren<QRadioButton*>().at(1)->setChecked(true);  // vertical
            d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        },
        window.get());
    window->auto_array_btn->click();
    ASSERT_TRUE(answer.answered());
    // The boxes on both sides of the divided one keep their order, and the parts go behind them. A
    // height of 0.6 in three gives parts of 0.2, starting at 0.05, 0.25 and 0.45.
    expect_boxes(window->_sheets[0].boxes, {a, c, {0.3, 0.05, 0.1, 0.2}, {0.3, 0.25, 0.1, 0.2},
                                            {0.3, 0.45, 0.1, 0.2}});
    // The first part is selected: it comes after the two boxes that stayed, at index 2.
    EXPECT_EQ(window->canvas->box_overlay->selected_index(), 2);
    EXPECT_EQ(window->frame_list->count(), 5);
}

TEST(StripDivision, HeadlessDividesIntoSixWithoutAsking) {
    velmora::testing::TempDir sheets;
    write_plain_sheet(sheets / "a.tif", 800, 1000);
    auto window = open_window({sheets / "a.tif"});
    window->add_boxes({{0.1, 0.2, 0.6, 0.1}});
    window->canvas->set_selected(0);
    window->auto_array_btn->click();
    BoxList expected;
    // Six parts of 0.6 / 6 = 0.1 each, starting at 0.1, 0.2 and so on up to 0.6; top and height
    // stay those of the divided box.
    for (int i = 0; i < 6; ++i) expected.push_back({0.1 + i * (0.6 / 6), 0.2, 0.6 / 6, 0.1});
    expect_boxes(window->_sheets[0].boxes, expected);
    EXPECT_EQ(window->canvas->box_overlay->selected_index(), 0);
    EXPECT_EQ(badges(*window), (QStringList{"1", "2", "3", "4", "5", "6"}));
}

TEST(LayoutCopy, OtherSheetsGetCopiesOfTheLayoutAndTheirOwnLater) {
    velmora::testing::TempDir sheets;
    for (const char* name : {"a.tif", "b.tif", "c.tif"}) write_plain_sheet(sheets / name, 20, 30);
    auto window = open_window({sheets / "a.tif", sheets / "b.tif", sheets / "c.tif"});
    // The last sheet has a layout and a rotation of its own, to show that a copy replaces them and
    // does not add to them.
    window->_sheets[2].boxes = {{0.0, 0.0, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}};
    window->_sheets[2].rotation = 2;
    window->next_sheet_btn->click();
    window->add_boxes({{0.1, 0.2, 0.3, 0.4}});
    window->set_straighten_angle(1.2);
    window->flip_btn->click();
    // Turning right after mirroring is stored as 3 quarter turns, not 1. The copies checked below
    // must carry that value together with the flip.
    window->rot_right_btn->click();
    choose_format(*window, "645");
    window->copy_layout_btn->click();
    // One frame on each of the three sheets: the two that the last sheet had are gone.
    EXPECT_EQ(window->total_label->text(), QStringLiteral("3 frames total"));
    // The copy is made from the middle sheet, so it has to reach the sheets before it as well as
    // those after it.
    for (const int i : {0, 2}) {
        const Sheet& other = window->_sheets[static_cast<std::size_t>(i)];
        expect_boxes(other.boxes, window->_sheets[1].boxes);
        EXPECT_EQ(other.angle, 1.2);
        EXPECT_EQ(other.rotation, 3);
        EXPECT_TRUE(other.flip);
        EXPECT_EQ(other.preset, "645");
    }
    // Moving a box on one sheet leaves the copies where they were.
    window->_on_boxes_changed({{0.5, 0.5, 0.1, 0.1}});
    EXPECT_NE(window->_sheets[0].boxes[0], window->_sheets[1].boxes[0]);
    // Going back to the first sheet shows the copied values in the tools as well: 1.2 degrees is
    // 12 on the slider.
    window->_prev_sheet();
    EXPECT_EQ(window->format_combo->currentData().toString(), QStringLiteral("645"));
    EXPECT_EQ(window->straighten_slider->value(), 12);
}

}  // namespace
}  // namespace scanner_tests
