// The strip's pictures: thumbnails as pixmaps at each pixel ratio, row widths, the
// placeholder and error tiles, and the canister read once.
#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <limits>

#include "misc/errors.h"
#include "misc/paths.h"
#include "tests/film_strip/film_strip_fixture.h"
#include "tests/support/test_support.h"

namespace film_strip_tests {
namespace {

using namespace velmora::gui;

// Samples are clamped to 0..1, multiplied by 255 and truncated, not rounded: 0.5 gives 127.5 and
// so 127, 0.999 gives 254.7 and so 254. Clamping has to come before the conversion, since 1.7 or
// an infinity does not fit a byte; NaN has no order to clamp by and is expected as 0.
TEST(ThumbnailPixmap, SamplesBecomeBytesClampedFirstWithNaNAsZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<float, int>> cases = {
        {-0.5f, 0},  {0.0f, 0}, {0.5f, 127}, {0.999f, 254}, {1.0f, 255},
        {1.7f, 255}, {nan, 0},  {inf, 255},  {-inf, 0},     {0.2f, 51}};
    // One row, one pixel per case, the case in red and green and its complement in blue;
    // a box height of 1 at ratio 1 keeps the pixels unresampled.
    cv::Mat row(1, static_cast<int>(cases.size()), CV_32FC3);
    for (int i = 0; i < row.cols; ++i)
        row.at<cv::Vec3f>(0, i) = {cases[i].first, cases[i].first, 0.25f};
    // A fixed format with no alpha makes the byte comparison independent of the format the pixmap
    // uses internally.
    const QImage image = thumbnail_pixmap_from_array(row, {}, 1.0, 1)
                             .toImage()
                             .convertToFormat(QImage::Format_RGB888);
    // Checked with ASSERT because the loop below reads one pixel per case.
    ASSERT_EQ(image.size(), QSize(row.cols, 1));
    for (int i = 0; i < row.cols; ++i) {
        SCOPED_TRACE(cases[i].first);
        const QColor c = image.pixelColor(i, 0);
        EXPECT_EQ(c.red(), cases[i].second);
        EXPECT_EQ(c.green(), cases[i].second);
        // Blue holds 0.25 in each pixel: 63.75 truncates to 63.
        EXPECT_EQ(c.blue(), 63);
    }
}

TEST(ThumbnailPixmap, PacksAnyRowLayoutAndConvertsColoursAtSourceSize) {
    // A 3 x 2 window of a wider buffer: rows are not contiguous.
    cv::Mat wide(2, 7, CV_32FC3, cv::Scalar(0, 0, 0));
    // The window shares the memory of the wide buffer, so the step from row to row is 7 pixels
    // although only 3 belong to it. Code that copied the pixels as one block would pick up the
    // zeros outside the window.
    cv::Mat window = wide.colRange(2, 5);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) window.at<cv::Vec3f>(y, x) = {x / 4.0f, y / 2.0f, 1.0f};
    // Guards the premise of the test: with a contiguous buffer it would pass without exercising
    // the row step.
    ASSERT_FALSE(window.isContinuous());
    QSize converted_size;
    // Swapping red and blue makes the conversion visible in the result, and the captured size
    // shows what image the callback was handed.
    const IccConvert swap_red_blue = [&](const QImage& in) {
        converted_size = in.size();
        return in.rgbSwapped();
    };
    const QImage image = thumbnail_pixmap_from_array(window, swap_red_blue, 1.0, 2).toImage();
    EXPECT_EQ(converted_size, QSize(3, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const QColor c = image.pixelColor(x, y);
            // The source blue of 1.0 arrives in red, and the source red of x / 4 in blue: 0, 63
            // and 127 for x = 0, 1, 2. Green stays in place.
            EXPECT_EQ(c.red(), 255) << x << "," << y;
            EXPECT_EQ(c.green(), static_cast<int>(y / 2.0f * 255.0f)) << x << "," << y;
            EXPECT_EQ(c.blue(), static_cast<int>(x / 4.0f * 255.0f)) << x << "," << y;
        }
}

// The physical height is the box height times the pixel ratio, rounded, and the width follows from
// the aspect ratio. For 160x240 at ratio 2 the height is 80 * 2 = 160 and the width 160 * 160 /
// 240 = 106.67, so 107. Dividing by the ratio gives 53.5 logical pixels; the row adds 8 and rounds
// 61.5 to 62.
TEST(ThumbnailPixmap, SizesAtEachPixelRatio) {
    struct Case {
        int width, height;
        double ratio;
        int box_h;
        QSize physical;
        double logical_width;
        int row_width;
    };
    // The last two cases pin the rounding of halves: 83 * 1.5 = 124.5 goes down to 124 and 81 *
    // 1.5 = 121.5 goes up to 122, so both go to the even neighbour. The widths are then 124 * 1.5
    // = 186 and 122 * 1.5 = 183.
    const Case cases[] = {
        {240, 160, 2.0, THUMB_H, {240, 160}, 120.0, 128},
        {240, 160, 1.0, THUMB_H, {120, 80}, 120.0, 128},
        {240, 160, 1.25, THUMB_H, {150, 100}, 120.0, 128},
        {240, 160, 1.5, THUMB_H, {180, 120}, 120.0, 128},
        {160, 240, 2.0, THUMB_H, {107, 160}, 53.5, 62},  // 106.67 wide
        {160, 240, 1.0, THUMB_H, {53, 80}, 53.0, 61},
        {240, 160, 1.5, 83, {186, 124}, 124.0, 132},  // 124.5 rounds to the even 124
        {240, 160, 1.5, 81, {183, 122}, 122.0, 130},  // 121.5 rounds to 122
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " at " << c.ratio << " box " << c.box_h);
        const QPixmap pixmap = thumbnail_pixmap_from_array(
            flat_thumbnail(c.width, c.height, {0.3f, 0.5f, 0.7f}), {}, c.ratio, c.box_h);
        EXPECT_EQ(pixmap.size(), c.physical);
        EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), c.ratio);
        EXPECT_NEAR(pixmap.deviceIndependentSize().width(), c.logical_width, 1e-9);
        EXPECT_EQ(_item_width_for_pixmap(pixmap), c.row_width);
        // Smooth scaling of a flat picture keeps its colour.
        EXPECT_TRUE(colour_near(
            pixmap.toImage().pixelColor(c.physical.width() / 2, c.physical.height() / 2),
            QColor(76, 127, 178), 1));
    }
}

TEST(ThumbnailPixmap, EmptyBuffersGiveNullPixmapsAndWrongShapesAreRefused) {
    // No rows here and no columns below: either one alone makes the buffer empty, and that is an
    // accepted input, not an error. The row of a null pixmap shrinks to the bare gap.
    const QPixmap none = thumbnail_pixmap_from_array(cv::Mat(0, 5, CV_32FC3), {}, 2.0);
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(_item_width_for_pixmap(none), FRAME_GAP);
    EXPECT_TRUE(thumbnail_pixmap_from_array(cv::Mat(4, 0, CV_32FC3), {}, 1.0).isNull());
    // The first two have the wrong number of channels, the last two have three channels but
    // integer samples.
    for (const int type : {CV_32FC1, CV_32FC4, CV_8UC3, CV_16UC3}) {
        SCOPED_TRACE(type);
        EXPECT_THROW(thumbnail_pixmap_from_array(cv::Mat(4, 4, type, cv::Scalar::all(0)), {}, 1.0),
                     velmora::ValueError);
    }
    // Doubles convert in their own precision.
    const QPixmap from_doubles =
        thumbnail_pixmap_from_array(cv::Mat(80, 120, CV_64FC3, cv::Scalar(0.5, 1.0, 0.0)), {}, 1.0);
    // At 80 rows and ratio 1 the picture already has the target height, so the colour must match
    // exactly.
    EXPECT_TRUE(colour_near(from_doubles.toImage().pixelColor(10, 10), QColor(127, 255, 0), 0));
}

// A tile covers 120 x 80 logical pixels at each ratio, so its row is always 128 wide while the
// physical size grows, for example to 150 x 100 at 1.25.
TEST(FrameTiles, PlaceholderAndErrorTilesAtEachPixelRatio) {
    struct Case {
        double ratio;
        QSize physical;
    };
    for (const Case& c : {Case{1.0, {120, 80}}, Case{1.25, {150, 100}}, Case{1.5, {180, 120}},
                          Case{2.0, {240, 160}}, Case{3.0, {360, 240}}}) {
        SCOPED_TRACE(c.ratio);
        const QPixmap placeholder = make_frame_tile(false, c.ratio);
        EXPECT_EQ(placeholder.size(), c.physical);
        EXPECT_DOUBLE_EQ(placeholder.devicePixelRatio(), c.ratio);
        EXPECT_EQ(_item_width_for_pixmap(placeholder), 128);
        const QImage plain = placeholder.toImage();
        EXPECT_TRUE(colour_near(plain.pixelColor(c.physical.width() / 2, c.physical.height() / 2),
                                QColor(TILE_COLOR), 0));

        // The error mark: light pixels around the centre, about 32 logical pixels tall.
        const QImage marked = make_frame_tile(true, c.ratio).toImage();
        // The start values lie outside the image on opposite sides, so the first light pixel sets
        // both top and bottom.
        int top = marked.height(), bottom = -1, light = 0;
        for (int y = 0; y < marked.height(); ++y)
            for (int x = 0; x < marked.width(); ++x)
                if (marked.pixelColor(x, y).red() > 150) {
                    ++light;
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        ASSERT_GT(light, 0);
        // Both end rows belong to the mark, hence the + 1; dividing by the ratio turns physical
        // rows into logical pixels, so one pair of bounds serves all ratios.
        const double mark_height = (bottom - top + 1) / c.ratio;
        EXPECT_GT(mark_height, 16.0);
        EXPECT_LT(mark_height, 32.0);
        // The tolerance is 6 logical pixels, scaled to the physical rows measured here.
        EXPECT_NEAR((top + bottom) / 2.0, marked.height() / 2.0, 6 * c.ratio);
        // Near the corner the error tile still has the plain tile colour.
        EXPECT_TRUE(colour_near(marked.pixelColor(2, 2), QColor(TILE_COLOR), 0));
    }
}

// The assets directory and the canister cache are shared by the whole process. TearDown resets
// both, and googletest runs it even after a failed ASSERT, so a pixmap or a miss from one test
// does not reach the next.
class CanisterTest : public ::testing::Test {
protected:
    void TearDown() override {
        velmora::paths::set_assets_dir_for_tests(std::nullopt);
        reset_canister_cache_for_tests();
    }
};

TEST_F(CanisterTest, TheFileIsReadOnceAndAMissingFileStaysMissing) {
    velmora::testing::TempDir assets;
    velmora::paths::set_assets_dir_for_tests(assets.path());
    // The cache may already hold a result from an earlier test, which would hide the empty
    // directory.
    reset_canister_cache_for_tests();
    EXPECT_TRUE(_canister_pixmap().isNull());
    // Written after the first look: the run goes on without it.
    QImage picture(30, 50, QImage::Format_ARGB32);
    picture.fill(QColor(200, 120, 40));
    ASSERT_TRUE(picture.save(QString::fromStdString((assets / CANISTER_PICTURE).string())));
    // The failed lookup was cached as well, so the file that now exists is not looked for.
    EXPECT_TRUE(_canister_pixmap().isNull());

    // Only dropping the cache leads to a new read.
    reset_canister_cache_for_tests();
    const QPixmap read = _canister_pixmap();
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.size(), QSize(30, 50));
    EXPECT_DOUBLE_EQ(read.devicePixelRatio(), 1.0);
    // Removing the file changes nothing any more.
    std::filesystem::remove(assets / CANISTER_PICTURE);
    // Equal cache keys mean the same pixmap data, which a second load from disk would not give.
    EXPECT_EQ(_canister_pixmap().cacheKey(), read.cacheKey());
}

// No assets directory is set here, so the picture comes from the program's regular one.
TEST_F(CanisterTest, TheProgramsCanisterIsBuiltAndLoads) {
    reset_canister_cache_for_tests();
    const QPixmap canister = _canister_pixmap();
    ASSERT_FALSE(canister.isNull());
    // Drawn for a 84 x 130 place at twice the density.
    EXPECT_EQ(canister.size(), QSize(168, 260));
}

}  // namespace
}  // namespace film_strip_tests
