// The strip as the main window drives it and as the user handles it: rows, the current
// frame, tooltips and errors, clicks, drags and the wheel.
#include <gtest/gtest.h>

#include <QLayout>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextDocument>
#include <QtTest/QTest>

#include "gui_components/i18n.h"
#include "tests/film_strip/film_strip_fixture.h"

namespace film_strip_tests {
namespace {

using namespace velmora::gui;
namespace vt = velmora::testing;

int current_row(const ShownStrip& shown) {
    return shown.strip->list_widget->currentRow();
}

QString tooltip(const ShownStrip& shown, int index) {
    return shown.strip->list_widget->item(index + 1)->toolTip();
}

TEST(FilmStrip, ARollIsALeaderTheFramesAndATailEdgeToEdgeAndBuildingItEmitsNothing) {
    ShownStrip shown = show_strip(900, 0);
    QSignalSpy selected(shown.strip, &FilmStripWidget::frame_selected);
    EXPECT_EQ(shown.strip->list_widget->count(), 0);

    shown.strip->set_frame_count(3);
    EXPECT_EQ(shown.row_widths(), (std::vector<int>{176, 128, 128, 128, 96}));
    int x = 0;
    for (int row = 0; row < 5; ++row) {
        const QRect r = shown.row_rect(row);
        EXPECT_EQ(r.x(), x) << row;
        EXPECT_EQ(r.y(), 0) << row;
        EXPECT_EQ(r.height(), STRIP_HEIGHT) << row;
        x += r.width();
        const Qt::ItemFlags flags = shown.strip->list_widget->item(row)->flags();
        const bool spacer = row == 0 || row == 4;
        EXPECT_EQ(flags == Qt::NoItemFlags, spacer) << row;
        EXPECT_EQ(bool(flags & Qt::ItemIsSelectable), !spacer) << row;
        EXPECT_FALSE(flags & Qt::ItemIsEditable) << row;
    }
    EXPECT_EQ(current_row(shown), -1);
    // Tiles are made for the strip's screen.
    const QPixmap tile = shown.strip->list_widget->item(1)->data(Qt::UserRole).value<QPixmap>();
    EXPECT_DOUBLE_EQ(tile.devicePixelRatio(), shown.strip->devicePixelRatioF());
    EXPECT_EQ(tile.deviceIndependentSize(), QSizeF(THUMB_W, THUMB_H));

    // A new roll replaces the old one whole, current row included.
    shown.strip->set_current(1);
    shown.strip->set_frame_count(2);
    EXPECT_EQ(shown.row_widths(), (std::vector<int>{176, 128, 128, 96}));
    EXPECT_EQ(current_row(shown), -1);
    shown.strip->set_frame_count(0);
    EXPECT_EQ(shown.strip->list_widget->count(), 0);
    EXPECT_EQ(selected.count(), 0);

    // The film is exactly STRIP_HEIGHT high, the layout's bottom margin a gap under it.
    EXPECT_EQ(shown.strip->height(),
              STRIP_HEIGHT + shown.strip->layout()->contentsMargins().bottom());
    EXPECT_EQ(shown.strip->list_widget->height(), STRIP_HEIGHT);
    EXPECT_EQ(shown.viewport()->height(), STRIP_HEIGHT);
    EXPECT_FALSE(shown.strip->list_widget->horizontalScrollBar()->isVisible());
}

TEST(FilmStrip, AClickSelectsAFrameOnceAndSpacersAndTheBareFilmOnlyTakeTheFocus) {
    ShownStrip shown = show_strip(1200, 3);
    QSignalSpy selected(shown.strip, &FilmStripWidget::frame_selected);
    // The main window answers a choice by making that frame current.
    QObject::connect(shown.strip, &FilmStripWidget::frame_selected, shown.strip,
                     [&](int index) { shown.strip->set_current(index); });

    vt::click(shown.viewport(), tile_centre(shown, 1));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toInt(), 1);
    EXPECT_EQ(current_row(shown), 2);
    EXPECT_TRUE(shown.strip->list_widget->item(2)->isSelected());

    // Again on the same frame, on the leader, on the tail, right of the tail.
    const int tail_middle = shown.row_rect(4).center().x();
    for (const QPoint at : {tile_centre(shown, 1), QPoint(60, 100), QPoint(150, 60),
                            QPoint(tail_middle, 60), QPoint(shown.row_rect(4).right() + 20, 60)}) {
        SCOPED_TRACE(at.x());
        vt::click(shown.viewport(), at);
        EXPECT_EQ(selected.count(), 1);
        EXPECT_EQ(current_row(shown), 2);
    }
    EXPECT_TRUE(shown.strip->list_widget->hasFocus());

    // The keyboard moves between frames and never onto a spacer.
    QTest::keyClick(shown.strip->list_widget, Qt::Key_Right);
    EXPECT_EQ(current_row(shown), 3);
    QTest::keyClick(shown.strip->list_widget, Qt::Key_Right);
    EXPECT_EQ(current_row(shown), 3);
    for (int i = 0; i < 3; ++i) QTest::keyClick(shown.strip->list_widget, Qt::Key_Left);
    EXPECT_EQ(current_row(shown), 1);
    std::vector<int> chosen;
    for (const auto& arguments : selected) chosen.push_back(arguments.at(0).toInt());
    EXPECT_EQ(chosen, (std::vector<int>{1, 2, 1, 0}));

    // A right-button press goes to the standard handling, which selects too.
    vt::click(shown.viewport(), tile_centre(shown, 2), Qt::RightButton);
    EXPECT_EQ(current_row(shown), 3);
    EXPECT_EQ(selected.count(), 5);
}

TEST(FilmStrip, ADragBeyondSixPixelsPansWithThePointerAndNeverSelects) {
    ShownStrip shown = show_strip(600, 12);
    QSignalSpy selected(shown.strip, &FilmStripWidget::frame_selected);
    shown.set_scroll(300);
    ASSERT_EQ(shown.scroll(), 300);
    const QPoint start = tile_centre(shown, 3);
    ASSERT_TRUE(shown.viewport()->rect().contains(start));

    // Within the threshold (exactly 6 px) nothing moves, and the release is a click.
    vt::press(shown.viewport(), start);
    vt::move(shown.viewport(), start + QPoint(6, 3));
    EXPECT_EQ(shown.scroll(), 300);
    vt::release(shown.viewport(), start + QPoint(6, 3));
    EXPECT_EQ(selected.count(), 1);

    // Beyond it the content follows the whole travel since the press, back over the
    // start point too, and the release selects nothing.
    struct Step {
        int dx, scroll;
    };
    vt::press(shown.viewport(), start);
    for (const Step& step : {Step{7, 293}, Step{20, 280}, Step{-40, 340}, Step{0, 300}}) {
        vt::move(shown.viewport(), start + QPoint(step.dx, 0));
        EXPECT_EQ(shown.scroll(), step.scroll) << step.dx;
    }
    EXPECT_EQ(shown.strip->list_widget->cursor().shape(), Qt::ClosedHandCursor);
    vt::release(shown.viewport(), start);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(shown.strip->list_widget->cursor().shape(), Qt::ArrowCursor);

    // The scroll range clamps a drag past the leader.
    vt::drag(shown.viewport(), {QPoint(40, 60), QPoint(300, 60), QPoint(560, 60)});
    EXPECT_EQ(shown.scroll(), 0);
    EXPECT_EQ(selected.count(), 1);
}

TEST(FilmStrip, TheWheelScrollsByItsDeltaWhicheverAxisCarriesIt) {
    ShownStrip shown = show_strip(600, 12);
    shown.set_scroll(300);
    struct Case {
        QPoint delta;
        int scroll;
    };
    for (const Case& c : {Case{{0, -120}, 420}, Case{{-120, 0}, 540}, Case{{0, 120}, 420},
                          Case{{0, 0}, 420}, Case{{-60, 30}, 390}}) {
        vt::send_wheel(shown.viewport(), QPoint(300, 60), c.delta);
        EXPECT_EQ(shown.scroll(), c.scroll) << c.delta.x() << "," << c.delta.y();
    }
}

TEST(FilmStrip, SetCurrentSelectsSilentlyAndKeepsTheTileClearOfTheCanister) {
    ShownStrip shown = show_strip(600, 12);
    QSignalSpy selected(shown.strip, &FilmStripWidget::frame_selected);
    ASSERT_EQ(shown.viewport()->width(), 600);
    const int canister_edge = 600 - CANISTER_W;  // 516

    shown.strip->set_current(1);
    EXPECT_EQ(current_row(shown), 2);
    EXPECT_TRUE(shown.strip->list_widget->item(2)->isSelected());
    EXPECT_EQ(shown.scroll(), 0);  // ends at 431, clear already

    // Frame 2 ends at 559, inside the view: scrolled by 559 - 516 = 43 all the same.
    shown.strip->set_current(2);
    EXPECT_EQ(shown.row_rect(3).right(), canister_edge);
    EXPECT_EQ(shown.scroll(), 43);

    // Far to the right, then back to the left: the left edge comes into view.
    shown.strip->set_current(9);
    EXPECT_EQ(shown.row_rect(10).right(), canister_edge);
    shown.strip->set_current(0);
    EXPECT_EQ(shown.row_rect(1).left(), 0);
    EXPECT_LE(shown.row_rect(1).right(), canister_edge);

    // The tail is wider than the canister: the last frame clears it too.
    shown.strip->set_current(11);
    EXPECT_EQ(shown.row_rect(12).right(), canister_edge);
    EXPECT_EQ(selected.count(), 0);

    // Indices outside the roll change nothing.
    for (int bad : {-1, 12, 40}) {
        shown.strip->set_current(bad);
        EXPECT_EQ(current_row(shown), 12);
    }
}

TEST(FilmStrip, TooltipsErrorsAndLanguage) {
    ShownStrip shown = show_strip(900, 3);
    const QString failed_en = QString::fromStdString(velmora::i18n::tr("frame_failed", "en"));
    const QString failed_de = QString::fromStdString(velmora::i18n::tr("frame_failed", "de"));
    ASSERT_NE(failed_en, failed_de);

    shown.strip->set_filename(0, "roll_01.tif");
    shown.strip->set_filename(1, "roll_02.tif");
    shown.strip->set_error(0, "Could not decode roll_01.tif: truncated");
    shown.strip->set_filename(0, "roll_01.tif");  // the error stays
    EXPECT_EQ(tooltip(shown, 0), failed_en + "\nCould not decode roll_01.tif: truncated");
    EXPECT_EQ(tooltip(shown, 1), "roll_02.tif");
    EXPECT_EQ(tooltip(shown, 2), "");
    const QPixmap error_tile =
        shown.strip->list_widget->item(1)->data(Qt::UserRole).value<QPixmap>();
    EXPECT_TRUE(colour_near(error_tile.toImage().pixelColor(2, 2), QColor(TILE_COLOR), 0));

    // A later thumbnail replaces the error tile but keeps the error's tooltip.
    const QPixmap thumb = thumbnail_pixmap_from_array(flat_thumbnail(120, 80, {1, 0, 0}), {}, 1.0);
    shown.strip->set_thumbnail(0, thumb);
    EXPECT_EQ(shown.strip->list_widget->item(1)->data(Qt::UserRole).value<QPixmap>().cacheKey(),
              thumb.cacheKey());
    EXPECT_EQ(tooltip(shown, 0), failed_en + "\nCould not decode roll_01.tif: truncated");

    // Only the error tooltips follow the language; an unknown language reads English.
    shown.strip->update_language("de");
    EXPECT_EQ(tooltip(shown, 0), failed_de + "\nCould not decode roll_01.tif: truncated");
    EXPECT_EQ(tooltip(shown, 1), "roll_02.tif");
    shown.strip->update_language("xx");
    EXPECT_EQ(tooltip(shown, 0), failed_en + "\nCould not decode roll_01.tif: truncated");

    // Indices outside the roll are ignored and remembered nowhere.
    for (int bad : {-1, 3}) {
        shown.strip->set_error(bad, "nope");
        shown.strip->set_filename(bad, "nope.tif");
        shown.strip->set_thumbnail(bad, thumb);
    }
    EXPECT_EQ(shown.strip->list_widget->count(), 5);
    shown.strip->update_language("de");
    for (int i = 1; i < 3; ++i) EXPECT_FALSE(tooltip(shown, i).contains("nope")) << i;

    // A name that looks like markup is shown as the text it is.
    shown.strip->set_filename(2, "<b>bold</b>.tif");
    EXPECT_TRUE(Qt::mightBeRichText(tooltip(shown, 2)));
    EXPECT_TRUE(tooltip(shown, 2).contains("&lt;b&gt;bold&lt;/b&gt;.tif"));

    // A new roll forgets everything.
    shown.strip->set_frame_count(3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tooltip(shown, i), "") << i;
    shown.strip->update_language("en");
    EXPECT_EQ(tooltip(shown, 0), "");

    // An empty strip takes indexed calls without effect.
    shown.strip->clear();
    shown.strip->set_error(0, "x");
    shown.strip->set_current(0);
    EXPECT_EQ(shown.strip->list_widget->count(), 0);
}

TEST(FilmStrip, AThumbnailOfAnotherWidthMovesTheRowsToItsRight) {
    ShownStrip shown = show_strip(900, 3);
    // 107 physical pixels at ratio 2: 53.5 logical, a row of 62.
    const QPixmap portrait =
        thumbnail_pixmap_from_array(flat_thumbnail(160, 240, {0, 1, 0}), {}, 2.0);
    shown.strip->set_thumbnail(1, portrait);
    EXPECT_EQ(shown.row_widths(), (std::vector<int>{176, 128, 62, 128, 96}));
    EXPECT_EQ(shown.row_rect(3).x(), 176 + 128 + 62);
    EXPECT_EQ(shown.row_rect(4).x(), 176 + 128 + 62 + 128);
    shown.strip->set_error(1, "gone");
    EXPECT_EQ(shown.row_widths(), (std::vector<int>{176, 128, 128, 128, 96}));
}

}  // namespace
}  // namespace film_strip_tests
