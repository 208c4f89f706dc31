// What the strip looks like: the film base, holes, leader print, tiles, numbers and the
// canister where they belong, and each tile's marks as the delegate paints them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

#include "misc/paths.h"
#include "tests/film_strip/film_strip_fixture.h"
#include "tests/support/test_support.h"

namespace film_strip_tests {
namespace {

using namespace velmora::gui;

const QColor BASE(FILM_BASE_COLOR);
const QColor PERF(PERF_COLOR);
const QColor TILE(TILE_COLOR);
const QColor PRINT(EDGE_PRINT_COLOR);

// Label box of an edge-print text centred on the point, as the strip sizes it.
QRect label_box(const QString& text, QPoint centre) {
    QFont font = QApplication::font();
    font.setPixelSize(10);
    const QFontMetrics metrics(font);
    const int tw = metrics.horizontalAdvance(text);
    const int fh = metrics.height();
    return QRect(centre.x() - tw / 2 - 4, centre.y() - fh / 2 - 1, tw + 8, fh + 2);
}

// Whether a bottom-row hole covers the content column x (holes at 16 i + 3 .. 16 i + 12).
bool in_hole_column(int x) {
    return x % PERF_PITCH >= 3 && x % PERF_PITCH <= 12;
}

// Whether any pixel of the area is close to the edge-print colour (glyphs are smoothed).
bool shows_print(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (colour_near(image.pixelColor(x, y), PRINT, 40)) return true;
    return false;
}

class StripDrawing : public ::testing::Test {
protected:
    void TearDown() override {
        velmora::paths::set_assets_dir_for_tests(std::nullopt);
        reset_canister_cache_for_tests();
    }
};

TEST_F(StripDrawing, FilmBaseHolesLeaderPrintTilesNumbersAndCanister) {
    reset_canister_cache_for_tests();
    ShownStrip shown = show_strip(900, 3);
    shown.strip->set_current(0);
    const QImage image = grab_image(shown.viewport());
    ASSERT_EQ(image.height(), STRIP_HEIGHT);

    struct Probe {
        const char* what;
        QPoint at;
        QColor colour;
    };
    const Probe probes[] = {
        {"around the film, above the tongue", {60, 30}, PERF},
        {"tongue", {60, 80}, BASE},
        {"leader at full height", {150, 40}, BASE},
        {"left of the first top hole", {128, 11}, BASE},
        {"first top hole", {136, 11}, PERF},
        {"between top holes", {144, 11}, BASE},
        {"no top hole over the tongue", {104, 70}, BASE},
        {"bottom hole under frame 1", {184, 119}, PERF},
        {"between bottom holes", {192, 119}, BASE},
        {"first arrowhead", {142, 119}, PRINT},
        {"second arrowhead", {154, 119}, PRINT},
        {"arrow patch over a hole", {156, 116}, BASE},
        {"hole beside the arrow patch", {166, 116}, PERF},
        {"placeholder tile of frame 2", {368, 65}, TILE},
        {"gap between tiles", {432 - 2, 65}, BASE},
        {"tail spacer", {600, 60}, BASE},
        {"top hole over the tail", {616, 11}, PERF},
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(colour_near(image.pixelColor(p.at), p.colour, 3)) << p.what;

    // The version on the tongue and the numbers on their own patches of base.
    EXPECT_TRUE(shows_print(image, label_box(QStringLiteral("v1.7.1"), {48, 119})));
    for (int row = 1; row <= 3; ++row) {
        const QRect r = shown.row_rect(row);
        const QRect box = label_box(QString::number(row), {r.center().x(), 119});
        SCOPED_TRACE(row);
        EXPECT_TRUE(shows_print(image, box));
        // A hole column crossing the box's edge is covered inside the box only.
        for (int x = box.left() - 3; x <= box.right() + 3; ++x) {
            if (!in_hole_column(x) || (x >= box.left() + 2 && x <= box.right() - 2)) continue;
            const bool inside = x >= box.left() && x <= box.right();
            EXPECT_TRUE(colour_near(image.pixelColor(x, 117), inside ? BASE : PERF, 3)) << x;
        }
    }

    // The current frame carries the selection outline; the others do not.
    EXPECT_GT(image.pixelColor(shown.row_rect(1).x() + 2, 60).red(), 150);
    EXPECT_TRUE(colour_near(image.pixelColor(shown.row_rect(2).x() + 2, 60), BASE, 3));

    // The canister covers the last 84 px of the view, drawn over the film.
    const QImage canister = _canister_pixmap().toImage();
    ASSERT_FALSE(canister.isNull());
    for (const QPoint at : {QPoint(900 - 42, 65), QPoint(900 - 42, 40)}) {
        const QPoint source(at.x() - (900 - CANISTER_W), at.y());
        EXPECT_TRUE(colour_near(image.pixelColor(at), canister.pixelColor(source * 2), 24))
            << at.x() << "," << at.y();
    }
}

TEST_F(StripDrawing, ScrolledFilmKeepsItsHolesAndCanisterAndAnEmptyStripIsBare) {
    reset_canister_cache_for_tests();
    ShownStrip shown = show_strip(600, 12);
    shown.set_scroll(37);
    const QImage scrolled = grab_image(shown.viewport());
    // The holes move with the film: content x 136 (a top hole) shows at 99.
    EXPECT_TRUE(colour_near(scrolled.pixelColor(136 - 37, 11), PERF, 3));
    EXPECT_TRUE(colour_near(scrolled.pixelColor(144 - 37, 11), BASE, 3));
    // Tiles pass under the canister, which stays put.
    const QColor under_canister = scrolled.pixelColor(600 - 42, 65);
    EXPECT_FALSE(colour_near(under_canister, TILE, 8));
    EXPECT_FALSE(colour_near(under_canister, BASE, 8));

    shown.strip->set_frame_count(0);
    const QImage bare = grab_image(shown.viewport());
    for (const QPoint at : {QPoint(5, 5), QPoint(150, 40), QPoint(300, 119), QPoint(600 - 42, 65)})
        EXPECT_TRUE(colour_near(bare.pixelColor(at), PERF, 3)) << at.x() << "," << at.y();
}

TEST_F(StripDrawing, WithoutTheCanisterPictureTheFilmRunsToTheRightEdge) {
    velmora::testing::TempDir empty_assets;
    velmora::paths::set_assets_dir_for_tests(empty_assets.path());
    reset_canister_cache_for_tests();
    ShownStrip shown = show_strip(900, 3);  // content 656 wide, narrower than the view
    const QImage image = grab_image(shown.viewport());
    EXPECT_TRUE(colour_near(image.pixelColor(900 - 42, 40), BASE, 3));
    EXPECT_TRUE(colour_near(image.pixelColor(900 - 4, 119), BASE, 3) ||
                colour_near(image.pixelColor(900 - 4, 119), PERF, 3));
    // The last visible hole column still has its holes.
    const int hole_x = 900 - 900 % PERF_PITCH - PERF_PITCH + 8;
    EXPECT_TRUE(colour_near(image.pixelColor(hole_x, 11), PERF, 3));
}

// ---- The tile painter alone -------------------------------------------------------------

class TilePainting : public ::testing::Test {
protected:
    void SetUp() override {
        strip = std::make_unique<FilmStripWidget>();
        strip->set_frame_count(3);
    }

    // Row `row` painted into a 128 x 130 item over a PERF_COLOR ground.
    QImage paint_row(int row, QStyle::State state) const {
        QImage image(128, STRIP_HEIGHT, QImage::Format_ARGB32);
        image.fill(PERF);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 128, STRIP_HEIGHT);
        option.state = QStyle::State_Enabled | state;
        QPainter painter(&image);
        strip->list_widget->itemDelegate()->paint(&painter, option,
                                                  strip->list_widget->model()->index(row, 0));
        return image;
    }

    std::unique_ptr<FilmStripWidget> strip;
};

TEST_F(TilePainting, PictureOutlinesAndNumberOfOneTile) {
    const QImage plain = paint_row(1, {});
    // The 120 x 80 placeholder at (4, 25).
    for (const QPoint at : {QPoint(4, 25), QPoint(123, 104), QPoint(64, 65)})
        EXPECT_TRUE(colour_near(plain.pixelColor(at), TILE, 0)) << at.x() << "," << at.y();
    for (const QPoint at :
         {QPoint(3, 25), QPoint(124, 104), QPoint(4, 24), QPoint(4, 105), QPoint(2, 60)})
        EXPECT_TRUE(colour_near(plain.pixelColor(at), PERF, 0)) << at.x() << "," << at.y();

    // Selection: 2 px at alpha 178 around (2, 23, 123, 83); hover: 1 px at alpha 64 around
    // (3, 24, 121, 81); selected and hovered shows the selection only.
    const auto over_perf = [](int alpha) {
        const int v = (255 * alpha + PERF.red() * (255 - alpha) + 127) / 255;
        return QColor(v, v, v);
    };
    const QImage selected = paint_row(1, QStyle::State_Selected);
    const QImage hovered = paint_row(1, QStyle::State_MouseOver);
    const QImage both = paint_row(1, QStyle::State_Selected | QStyle::State_MouseOver);
    struct Probe {
        const QImage* image;
        QPoint at;
        QColor colour;
        const char* what;
    };
    const Probe probes[] = {
        {&selected, {2, 60}, over_perf(178), "selection, left"},
        {&selected, {1, 60}, over_perf(178), "selection, left, outer pixel"},
        {&selected, {0, 60}, PERF, "outside the selection"},
        {&selected, {125, 60}, over_perf(178), "selection, right"},
        {&selected, {64, 23}, over_perf(178), "selection, top"},
        {&selected, {64, 106}, over_perf(178), "selection, bottom"},
        {&selected, {3, 60}, PERF, "inside the selection"},
        {&hovered, {3, 60}, over_perf(64), "hover, left"},
        {&hovered, {2, 60}, PERF, "outside the hover"},
        {&hovered, {124, 60}, over_perf(64), "hover, right"},
        {&both, {2, 60}, over_perf(178), "selected and hovered: selection"},
        {&both, {3, 60}, PERF, "selected and hovered: no hover"},
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(colour_near(p.image->pixelColor(p.at), p.colour, 2)) << p.what;

    // The number sits on its patch of film base, centred on (63, 119).
    const QRect box = label_box(QStringLiteral("1"), {63, 119});
    EXPECT_TRUE(colour_near(plain.pixelColor(box.topLeft()), BASE, 0));
    EXPECT_TRUE(colour_near(plain.pixelColor(box.bottomRight()), BASE, 0));
    EXPECT_TRUE(colour_near(plain.pixelColor(box.left() - 1, box.center().y()), PERF, 0));
    EXPECT_TRUE(shows_print(plain, box));
    // The number is the row's: the third frame prints "3".
    EXPECT_NE(paint_row(3, {}).copy(box), plain.copy(box));
}

TEST_F(TilePainting, SpacersAreNeverPaintedAndAFrameWithoutPictureKeepsItsMarks) {
    QImage ground(128, STRIP_HEIGHT, QImage::Format_ARGB32);
    ground.fill(PERF);
    EXPECT_EQ(paint_row(0, QStyle::State_Selected | QStyle::State_MouseOver), ground);
    EXPECT_EQ(paint_row(4, QStyle::State_Selected), ground);

    strip->list_widget->item(2)->setData(Qt::UserRole, QVariant());
    const QImage bare = paint_row(2, QStyle::State_Selected);
    EXPECT_TRUE(colour_near(bare.pixelColor(64, 65), PERF, 0));
    EXPECT_GT(bare.pixelColor(2, 60).red(), 150);
    EXPECT_TRUE(shows_print(bare, label_box(QStringLiteral("2"), {63, 119})));
}

}  // namespace
}  // namespace film_strip_tests
