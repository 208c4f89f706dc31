/*
 * Exercises the gate, a rectangle in fractions of an image, from pixel selection to display
 * orientation. crop_to_gate rounds and clamps it to a view on the caller's storage, and
 * gated_density returns such pixels as contiguous float32, copying when the view is not that
 * already. gate_to_display and gate_to_source carry the gate through quarter turns and a mirror,
 * and back. Images that hold their own coordinates or labels show which pixels were kept, while
 * data pointers show whether storage is shared. The last test joins both halves by cropping a
 * turned image with the turned gate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <limits>

#include "functionalities/film.h"
#include "misc/errors.h"

namespace velmora::film {
namespace {

// Rows and columns that a crop keeps, as [first, last] of each.
struct CropCase {
    int rows, cols;
    Gate gate;
    int row0, row1, col0, col1;
};

TEST(CropToGate, KeepsTheRoundedSpanAndSharesStorage) {
    // Start and end are each a fraction times the size, rounded, and the end is one past the last
    // index. The end is taken from the unclamped start: with 10 rows, y -0.3 and height 0.5 end at
    // 0.2 · 10 = 2 and keep rows 0..1, not five rows. In the same case x 1.2 gives 12, which is
    // clamped to column 9. Negative sizes still keep one pixel.
    const CropCase cases[] = {
        {1000, 1500, DEFAULT_GATE, 100, 899, 150, 1349},
        // 0.5 → 0, 4.5 → 4 (rows); 1.5 → 2, 3.5 → 4 (columns): halves go to the even side.
        {5, 5, {0.3, 0.1, 0.4, 0.8}, 0, 3, 2, 3},
        {5, 5, {0.5, 0.5, 0.0, 0.0}, 2, 2, 2, 2},
        // Outside the image: clamped, at least one column.
        {10, 10, {1.2, -0.3, 0.5, 0.5}, 0, 1, 9, 9},
        {1, 1, {0.3, 0.6, 0.2, 0.1}, 0, 0, 0, 0},
        {1, 1, {-5.0, 7.0, -1.0, 0.0}, 0, 0, 0, 0},
        {4, 6, {0.5, 0.5, -0.4, -0.9}, 2, 2, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.cols << " gate " << c.gate.x << ","
                                        << c.gate.y << "," << c.gate.width << "," << c.gate.height);
        cv::Mat image(c.rows, c.cols, CV_32FC3);
        // Each pixel holds its own row and column, so the two corner reads below show where the
        // crop begins and ends in the image.
        for (int r = 0; r < c.rows; ++r)
            for (int col = 0; col < c.cols; ++col)
                image.at<cv::Vec3f>(r, col) = cv::Vec3f(float(r), float(col), 7.0f);
        const cv::Mat crop = crop_to_gate(image, c.gate);
        // The expected bounds are inclusive, hence the + 1. A wrong size ends the test here,
        // before the corner reads that depend on it.
        ASSERT_EQ(crop.rows, c.row1 - c.row0 + 1);
        ASSERT_EQ(crop.cols, c.col1 - c.col0 + 1);
        EXPECT_EQ(crop.channels(), 3);
        EXPECT_EQ(crop.at<cv::Vec3f>(0, 0), cv::Vec3f(float(c.row0), float(c.col0), 7.0f));
        EXPECT_EQ(crop.at<cv::Vec3f>(crop.rows - 1, crop.cols - 1),
                  cv::Vec3f(float(c.row1), float(c.col1), 7.0f));
        EXPECT_EQ(crop.data, image.ptr(c.row0, c.col0));  // a view, nothing copied
    }
}

TEST(CropToGate, FullGateIsTheImageItselfForAnyElementType) {
    cv::Mat u16(3, 4, CV_16UC3, cv::Scalar(1, 2, 3));
    const cv::Mat same = crop_to_gate(u16, Gate{0, 0, 1, 1});
    EXPECT_EQ(same.data, u16.data);
    EXPECT_EQ(same.size(), u16.size());
    EXPECT_EQ(same.type(), CV_16UC3);
    // Another gate on the same 16-bit image keeps the element type too.
    const cv::Mat part = crop_to_gate(u16, {0.5, 0.0, 0.5, 1.0});
    EXPECT_EQ(part.type(), CV_16UC3);
    // 0.5 · 4 = 2 up to 1.0 · 4 = 4 leaves columns 2 and 3.
    EXPECT_EQ(part.cols, 2);
}

TEST(CropToGate, EmptyImageGivesAnEmptyView) {
    // The minimum of one pixel cannot hold when there is none to keep, whether the size, the rows
    // or the columns are missing.
    for (const cv::Mat& empty : {cv::Mat(), cv::Mat(0, 5, CV_32FC3), cv::Mat(4, 0, CV_32FC3)}) {
        const cv::Mat crop = crop_to_gate(empty, DEFAULT_GATE);
        EXPECT_TRUE(crop.empty());
    }
}

// Finite gates outside the image are clamped, but NaN and infinity must raise ValueError, in the
// origin as well as in the size.
TEST(CropToGate, NonFiniteGateIsAnErrorButFullGateIsRecognisedFirst) {
    cv::Mat image(4, 4, CV_32FC3, cv::Scalar::all(0));
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(crop_to_gate(image, {nan, 0.1, 0.5, 0.5}), ValueError);
    EXPECT_THROW(crop_to_gate(image, {0.1, 0.1, inf, 0.5}), ValueError);
    EXPECT_THROW(crop_to_gate(image, {0.1, -inf, 0.5, 0.5}), ValueError);
    EXPECT_EQ(crop_to_gate(image, FULL_GATE).data, image.data);
}

TEST(GatedDensity, SharesOnlyWhatAlreadyIsContiguousFloat32) {
    cv::Mat density(6, 8, CV_32FC3);
    cv::randu(density, 0.0f, 3.0f);

    const cv::Mat full = gated_density(density, FULL_GATE);
    EXPECT_EQ(full.data, density.data);

    // A band of whole rows of a contiguous image is itself contiguous.
    const cv::Mat band = gated_density(density, {0.0, 0.5, 1.0, 0.5});
    // The band starts at row 0.5 · 6 = 3.
    EXPECT_EQ(band.data, density.ptr(3));
    EXPECT_TRUE(band.isContinuous());

    // A crop of columns is copied into a contiguous buffer with the same values.
    const cv::Mat cols = gated_density(density, {0.25, 0.0, 0.5, 1.0});
    // The crop runs from column 0.25 · 8 = 2 up to 0.75 · 8 = 6. A view of it would have gaps
    // between its rows, so it needs a buffer of its own.
    EXPECT_TRUE(cols.isContinuous());
    EXPECT_EQ(cols.type(), CV_32FC3);
    EXPECT_EQ(cv::norm(cols, density(cv::Range::all(), cv::Range(2, 6)), cv::NORM_INF), 0.0);
    EXPECT_FALSE(cols.data >= density.datastart && cols.data < density.dataend);

    // Even under the full gate a 64-bit image has to be converted and cannot be shared. A double
    // holds a float exactly, so the way there and back leaves no difference.
    cv::Mat wide;
    density.convertTo(wide, CV_64F);
    const cv::Mat converted = gated_density(wide, FULL_GATE);
    EXPECT_EQ(converted.type(), CV_32FC3);
    EXPECT_TRUE(converted.isContinuous());
    EXPECT_EQ(cv::norm(converted, density, cv::NORM_INF), 0.0);
}

// Compares exactly, without a tolerance, so that a change in the last bit of a gate fails.
void expect_gate(const Gate& actual, const Gate& expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
}

TEST(GateOrientation, WorkedExamples) {
    // A clockwise quarter turn gives x = 1 - y - height = 1 - 0.25 - 0.25 = 0.5 and y = the old x,
    // and swaps width and height. The mirror then gives x = 1 - 0.5 - 0.25 = 0.25 and leaves the
    // rest.
    const Gate g{0.125, 0.25, 0.5, 0.25};
    expect_gate(gate_to_display(g, 1, false), {0.5, 0.125, 0.25, 0.5});
    expect_gate(gate_to_display(g, 1, true), {0.25, 0.125, 0.25, 0.5});
    expect_gate(gate_to_source({0.25, 0.125, 0.25, 0.5}, 1, true), g);
    // The last bit of 64-bit arithmetic shows through a turn and back.
    expect_gate(gate_to_display(DEFAULT_GATE, 1, false), {0.09999999999999998, 0.1, 0.8, 0.8});
    expect_gate(gate_to_source(gate_to_display(DEFAULT_GATE, 1, false), 1, false),
                {0.1, 0.09999999999999998, 0.8, 0.8});
    // The unturned gate comes back exactly.
    expect_gate(gate_to_display(g, 0, false), g);
    expect_gate(gate_to_source(g, 4, false), g);
}

TEST(GateOrientation, RotationIsTakenModuloFourAndRoundTrips) {
    const Gate g{0.125, 0.25, 0.5, 0.25};  // dyadic values: every step is exact
    for (bool flip : {false, true}) {
        for (int r = -8; r <= 8; ++r) {
            SCOPED_TRACE(::testing::Message() << "rotation " << r << " flip " << flip);
            // The C++ remainder keeps the sign of r, so 4 is added before the second one: -5 gives
            // -1, then 3.
            const int m = ((r % 4) + 4) % 4;
            expect_gate(gate_to_display(g, r, flip), gate_to_display(g, m, flip));
            expect_gate(gate_to_source(g, r, flip), gate_to_source(g, m, flip));
            // The way back has to undo the mirror before the turn, the reverse of the order in
            // gate_to_display.
            expect_gate(gate_to_source(gate_to_display(g, r, flip), r, flip), g);
            expect_gate(gate_to_display(FULL_GATE, r, flip), FULL_GATE);
            expect_gate(gate_to_source(FULL_GATE, r, flip), FULL_GATE);
        }
    }
}

// Against a labelled image turned and mirrored on the CPU: the displayed gate keeps
// exactly the pixels that the stored gate keeps.
TEST(GateOrientation, DisplayedGateCoversTheSamePixels) {
    cv::Mat source(4, 8, CV_32SC1);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) source.at<int>(r, c) = r * 100 + c;
    const Gate stored{0.25, 0.25, 0.5, 0.5};  // rows 1..2, columns 2..5
    for (int rotation = 0; rotation < 4; ++rotation)
        for (bool flip : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "rotation " << rotation << " flip " << flip);
            cv::Mat shown = source.clone();
            for (int i = 0; i < rotation; ++i) cv::rotate(shown, shown, cv::ROTATE_90_CLOCKWISE);
            if (flip) cv::flip(shown, shown, 1);
            const cv::Mat a = crop_to_gate(source, stored);
            const cv::Mat b = crop_to_gate(shown, gate_to_display(stored, rotation, flip));
            ASSERT_EQ(a.total(), b.total());
            // A turn changes the order of the pixels but not which ones are kept. As the labels
            // are unique, equal sorted lists mean the same pixels.
            std::vector<int> va(a.begin<int>(), a.end<int>()), vb(b.begin<int>(), b.end<int>());
            std::sort(va.begin(), va.end());
            std::sort(vb.begin(), vb.end());
            EXPECT_EQ(va, vb);
        }
}

}  // namespace
}  // namespace velmora::film
