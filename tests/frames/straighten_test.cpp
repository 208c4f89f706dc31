// Scanned-sheet geometry: orientation, straightened crops, reading order, strips.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "functionalities/straighten.h"
#include "misc/errors.h"

namespace velmora::straighten {
namespace {

// A 2 × 3 image whose pixel (r, c) holds (r, c, 10r + c).
cv::Mat labelled_2x3() {
    cv::Mat image(2, 3, CV_32FC3);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) image.at<cv::Vec3f>(r, c) = cv::Vec3f(float(r), float(c), float(10 * r + c));
    return image;
}

// The labels (third channel) row by row.
std::vector<std::vector<int>> labels(const cv::Mat& image) {
    std::vector<std::vector<int>> out(static_cast<std::size_t>(image.rows));
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
            out[static_cast<std::size_t>(r)].push_back(static_cast<int>(image.at<cv::Vec3f>(r, c)[2]));
    return out;
}

using Grid = std::vector<std::vector<int>>;

TEST(OrientedSource, TurnsFirstThenMirrors) {
    const cv::Mat image = labelled_2x3();
    struct Case {
        int rotation;
        bool flip;
        Grid expected;
    };
    const Case cases[] = {
        {1, false, {{10, 0}, {11, 1}, {12, 2}}},
        {5, false, {{10, 0}, {11, 1}, {12, 2}}},
        {2, false, {{12, 11, 10}, {2, 1, 0}}},
        {3, false, {{2, 12}, {1, 11}, {0, 10}}},
        {-1, false, {{2, 12}, {1, 11}, {0, 10}}},
        {0, true, {{2, 1, 0}, {12, 11, 10}}},
        // A quarter turn clockwise, then the mirror; the other order would give
        // {{12, 2}, {11, 1}, {10, 0}}.
        {1, true, {{0, 10}, {1, 11}, {2, 12}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rotation " << c.rotation << " flip " << c.flip);
        const cv::Mat out = oriented_source(image, c.rotation, c.flip);
        EXPECT_EQ(labels(out), c.expected);
        EXPECT_NE(out.data, image.data);
    }
    EXPECT_EQ(labels(image), (Grid{{0, 1, 2}, {10, 11, 12}}));  // the input is unchanged
    EXPECT_EQ(oriented_source(image, 0, false).data, image.data);
    EXPECT_EQ(oriented_source(image, 4, false).data, image.data);

    const cv::Mat wide(10, 20, CV_32FC3, cv::Scalar::all(0.5));
    const cv::Mat turned = oriented_source(wide, 1, false);
    EXPECT_EQ(turned.rows, 20);
    EXPECT_EQ(turned.cols, 10);
}

cv::Mat ramp(int rows, int cols) {
    cv::Mat image(rows, cols, CV_32FC3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            image.at<cv::Vec3f>(r, c) = cv::Vec3f(float(r), float(c), float(r * 100 + c) / 7.0f);
    return image;
}

TEST(CropBoxStraightened, AtAngleZeroIsTheExactWindow) {
    const cv::Mat sheet = ramp(40, 50);
    const cv::Mat whole = crop_box_straightened(sheet, 0.0, {0, 0, 1, 1});
    ASSERT_EQ(whole.size(), sheet.size());
    EXPECT_EQ(whole.type(), CV_32FC3);
    EXPECT_EQ(cv::norm(whole, sheet, cv::NORM_INF), 0.0);

    // x0 = 0.3·50 = 15, y0 = 0.25·40 = 10, 20 × 10 pixels.
    const cv::Mat part = crop_box_straightened(sheet, 0.0, {0.3, 0.25, 0.4, 0.25});
    ASSERT_EQ(part.cols, 20);
    ASSERT_EQ(part.rows, 10);
    EXPECT_EQ(cv::norm(part, sheet(cv::Range(10, 20), cv::Range(15, 35)), cv::NORM_INF), 0.0);
}

TEST(CropBoxStraightened, RoundsHalvesToEvenAndKeepsAtLeastOnePixel) {
    struct Case {
        int cols;
        FrameBox box;
        int x0, width;
    };
    const Case cases[] = {
        {5, {0.5, 0.0, 0.5, 1.0}, 2, 2},  // 2.5 → 2, 2.5 → 2
        {3, {0.5, 0.0, 0.5, 1.0}, 2, 2},  // 1.5 → 2 (the window then runs past the edge)
        {10, {0.2, 0.0, 0.0, 1.0}, 2, 1},
        {10, {0.2, 0.0, -0.3, 1.0}, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "W " << c.cols << " x " << c.box.x << " w " << c.box.width);
        const cv::Mat sheet = ramp(4, c.cols);
        const cv::Mat out = crop_box_straightened(sheet, 0.0, c.box);
        ASSERT_EQ(out.cols, c.width);
        EXPECT_EQ(out.rows, 4);
        EXPECT_EQ(out.at<cv::Vec3f>(0, 0)[1], float(c.x0));  // column label of the first pixel
    }
}

TEST(CropBoxStraightened, PastTheEdgeRepeatsTheEdgePixels) {
    const cv::Mat sheet = ramp(20, 30);
    // Starts 10 columns before the right edge and reaches 10 past it.
    const cv::Mat out = crop_box_straightened(sheet, 0.0, {20.0 / 30, 0.0, 20.0 / 30, 1.0});
    ASSERT_EQ(out.cols, 20);
    EXPECT_EQ(cv::norm(out.colRange(0, 10), sheet.colRange(20, 30), cv::NORM_INF), 0.0);
    for (int c = 10; c < 20; ++c)
        EXPECT_EQ(cv::norm(out.col(c), sheet.col(29), cv::NORM_INF), 0.0) << c;
}

TEST(CropBoxStraightened, PositiveAngleTurnsTheContentCounterClockwise) {
    // A horizontal bright line through the centre.
    cv::Mat sheet(101, 201, CV_32FC3, cv::Scalar::all(0.0));
    sheet.row(50).setTo(cv::Scalar::all(1.0));
    const cv::Mat out = crop_box_straightened(sheet, 10.0, {0, 0, 1, 1});
    const auto brightest_row = [&](int col) {
        int best = 0;
        for (int r = 1; r < out.rows; ++r)
            if (out.at<cv::Vec3f>(r, col)[0] > out.at<cv::Vec3f>(best, col)[0]) best = r;
        return best;
    };
    // tan(10°) · 70 ≈ 12 rows above (right) and below (left) the centre.
    EXPECT_NEAR(brightest_row(170), 50 - 12, 1);
    EXPECT_NEAR(brightest_row(30), 50 + 12, 1);
}

TEST(CropBoxStraightened, ResultIsNotClippedAndInputFormDoesNotMatter) {
    cv::Mat sheet(40, 40, CV_32FC3, cv::Scalar::all(0.0));
    sheet.colRange(20, 40).setTo(cv::Scalar::all(1.0));  // a hard black-to-white edge
    const cv::Mat out = crop_box_straightened(sheet, 7.5, {0.1, 0.1, 0.8, 0.8});
    double lo = 0, hi = 0;
    cv::minMaxLoc(out.reshape(1), &lo, &hi);
    EXPECT_LT(lo, 0.0);  // bicubic overshoot is returned as it is
    EXPECT_GT(hi, 1.0);

    // A 64-bit, non-contiguous view gives the result of its contiguous float copy.
    cv::Mat big(60, 70, CV_64FC3);
    cv::randu(big, 0.0, 1.0);
    const cv::Mat view = big(cv::Range(5, 45), cv::Range(10, 60));
    cv::Mat copy;
    view.convertTo(copy, CV_32F);
    const FrameBox box{0.2, 0.1, 0.5, 0.6};
    const cv::Mat a = crop_box_straightened(view, -3.3, box);
    const cv::Mat b = crop_box_straightened(copy, -3.3, box);
    EXPECT_EQ(a.type(), CV_32FC3);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

TEST(ReadingOrder, Table) {
    struct Case {
        const char* name;
        std::vector<FrameBox> boxes;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"single", {{0.1, 0.1, 0.2, 0.2}}, {0}},
        {"side by side", {{0.5, 0.1, 0.2, 0.3}, {0.1, 0.1, 0.2, 0.3}}, {1, 0}},
        // Centre heights 0.10, 0.18, 0.26, tolerance 0.1: the second joins (0.08) and moves
        // the mean to 0.14; the third is 0.12 away and opens a row.
        {"drifting row",
         {{0.6, 0.0, 0.1, 0.2}, {0.1, 0.08, 0.1, 0.2}, {0.0, 0.16, 0.1, 0.2}},
         {1, 0, 2}},
        // Tolerance 0.25 equals the difference: the boxes share a row.
        {"tie joins", {{0.5, 0.0, 0.1, 0.5}, {0.0, 0.25, 0.1, 0.5}}, {1, 0}},
        // A lower-row box further left still comes after the whole upper row.
        {"rows first",
         {{0.4, 0.0, 0.1, 0.1}, {0.0, 0.5, 0.1, 0.1}, {0.2, 0.0, 0.1, 0.1}},
         {2, 0, 1}},
        // Equal centres keep their list order.
        {"equal centres", {{0.2, 0.2, 0.2, 0.2}, {0.2, 0.2, 0.2, 0.2}, {0.0, 0.2, 0.2, 0.2}}, {2, 0, 1}},
        // Zero height: tolerance 0, only equal centre heights share a row.
        {"zero heights", {{0.3, 0.5, 0.1, 0.0}, {0.1, 0.5, 0.1, 0.0}, {0.0, 0.50001, 0.1, 0.0}}, {1, 0, 2}},
        // Negative median: every box is a row of its own, top to bottom.
        {"negative heights", {{0.3, 0.5, 0.1, -0.2}, {0.1, 0.4, 0.1, -0.2}}, {1, 0}},
        // Heights 0.1, 0.2, 0.3, 0.4: median 0.25, tolerance 0.125.
        {"even count median",
         {{0.0, 0.0, 0.1, 0.1}, {0.2, 0.0, 0.1, 0.2}, {0.4, 0.0, 0.1, 0.3}, {0.6, 0.5, 0.1, 0.4}},
         {0, 1, 2, 3}},
        {"two rows of three",
         {{0.7, 0.52, 0.2, 0.4}, {0.1, 0.05, 0.2, 0.4}, {0.4, 0.5, 0.2, 0.4},
          {0.7, 0.06, 0.2, 0.4}, {0.1, 0.55, 0.2, 0.4}, {0.4, 0.04, 0.2, 0.4}},
         {1, 5, 3, 4, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reading_order(c.boxes), c.expected);
    }
}

// 0.1, 0.2, 0.3, 0.4 as heights: with the tolerance 0.125 a box 0.12 below the first
// row's mean joins it and one 0.13 below does not.
TEST(ReadingOrder, ToleranceIsHalfTheMedianHeight) {
    const std::vector<FrameBox> base{{0.0, 0.0, 0.1, 0.1}, {0.2, 0.0, 0.1, 0.2}, {0.4, 0.0, 0.1, 0.3}};
    // Centre heights 0.05, 0.1, 0.15: the row's mean is 0.1 after all three joined.
    auto joined = base;
    joined.push_back({-1.0, 0.1 + 0.12 - 0.2, 0.1, 0.4});
    EXPECT_EQ(reading_order(joined), (std::vector<int>{3, 0, 1, 2}));
    auto apart = base;
    apart.push_back({-1.0, 0.1 + 0.13 - 0.2, 0.1, 0.4});
    EXPECT_EQ(reading_order(apart), (std::vector<int>{0, 1, 2, 3}));
}

TEST(SubdivideStrip, Table) {
    using Boxes = std::vector<FrameBox>;
    EXPECT_EQ(subdivide_strip({0.25, 0.5, 0.75, 0.25}, 3, true),
              (Boxes{{0.25, 0.5, 0.25, 0.25}, {0.5, 0.5, 0.25, 0.25}, {0.75, 0.5, 0.25, 0.25}}));
    EXPECT_EQ(subdivide_strip({0.0, 0.0, 0.5, 1.0}, 4, false),
              (Boxes{{0.0, 0.0, 0.5, 0.25}, {0.0, 0.25, 0.5, 0.25}, {0.0, 0.5, 0.5, 0.25},
                     {0.0, 0.75, 0.5, 0.25}}));
    const FrameBox box{0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(subdivide_strip(box, 0, true), Boxes{box});
    EXPECT_EQ(subdivide_strip(box, -4, false), Boxes{box});
    EXPECT_EQ(subdivide_strip(box, 2.9, true).size(), 2u);
    EXPECT_EQ(subdivide_strip(box, -0.5, true).size(), 1u);

    // Pieces are x + i·p, unrounded: they touch and cover the box.
    const Boxes six = subdivide_strip(box, 6, true);
    ASSERT_EQ(six.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(six[i].x, 0.1 + i * (0.3 / 6));
        EXPECT_EQ(six[i].y, 0.2);
        EXPECT_EQ(six[i].width, 0.3 / 6);
        EXPECT_EQ(six[i].height, 0.4);
    }
    EXPECT_THROW(subdivide_strip(box, std::nan(""), true), ValueError);
    EXPECT_THROW(subdivide_strip(box, INFINITY, true), ValueError);
}

}  // namespace
}  // namespace velmora::straighten
