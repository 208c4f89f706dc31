// Mirror, quarter turns, resampling and the remap.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "compute/interface.h"
#include "misc/errors.h"
#include "tests/compute/compute_test_util.h"

namespace velmora::compute {
namespace {

using testing::at;
using testing::bit_identical;
using testing::DispatchLog;
using testing::Maps;
using testing::maps;

// Pixels named by letters: pixel value (v, 10 v, 100 v) for v = 1, 2, ...
cv::Mat lettered(int rows, int cols, const std::vector<int>& letters) {
    // Letters are laid row by row, so the list must hold at least rows * cols values. In a 2 x 3
    // image letters[3] lands at row 1, column 0.
    cv::Mat m(rows, cols, CV_32FC3);
    for (int i = 0; i < rows * cols; ++i) {
        // The three channels differ in scale, so a kernel that swapped or mixed channels would not
        // match the expected picture.
        const float v = static_cast<float>(letters[i]);
        m.at<cv::Vec3f>(i / cols, i % cols) = cv::Vec3f(v, 10 * v, 100 * v);
    }
    return m;
}

// Numbering starts at 1 so that no letter equals a pixel of zeros.
enum { A = 1, B, C, D, E, F };

TEST(Orientation, WorkedExamplesOfTheTurnsAndTheMirror) {
    // The rows are A B C over D E F. A clockwise turn reads the left column from the bottom up to
    // make the first row, D A; a counterclockwise one reads the right column from the top down, C
    // F.
    const cv::Mat image = lettered(2, 3, {A, B, C, D, E, F});
    EXPECT_TRUE(bit_identical(flip_horizontal(image), lettered(2, 3, {C, B, A, F, E, D})));
    EXPECT_TRUE(bit_identical(rotate_90_clockwise(image), lettered(3, 2, {D, A, E, B, F, C})));
    EXPECT_TRUE(
        bit_identical(rotate_90_counterclockwise(image), lettered(3, 2, {C, F, B, E, A, D})));
    const cv::Mat one = lettered(1, 1, {E});
    EXPECT_TRUE(bit_identical(rotate_90_clockwise(one), one));
}

TEST(Orientation, FullCyclesGiveTheInputBack) {
    // Unequal sides make each quarter turn swap height and width, so a turn that kept the input's
    // shape would fail here.
    const cv::Mat image = testing::random_image(7, 19, 3, -1.0f, 2.0f);
    cv::Mat turned = image;
    for (int i = 0; i < 4; ++i) turned = rotate_90_clockwise(turned);
    EXPECT_TRUE(bit_identical(turned, image));
    EXPECT_TRUE(bit_identical(rotate_90_counterclockwise(rotate_90_clockwise(image)), image));
    EXPECT_TRUE(bit_identical(flip_horizontal(flip_horizontal(image)), image));
}


TEST(DownsampleArea, AveragesFootprintsAndPassesDestinationOverSource) {
    const cv::Mat image = testing::make_image(4, 4, 3, [](int y, int x, int c) {
        return static_cast<float>(y * 4 + x + 100 * c);
    });
    const cv::Mat half = downsample_area(image, 2, 2);
    // Means of the 2 x 2 blocks.
    EXPECT_FLOAT_EQ(at(half, 0, 0, 0), 2.5f);
    EXPECT_FLOAT_EQ(at(half, 0, 1, 0), 4.5f);
    // The bottom left block holds 8, 9, 12 and 13, whose mean is 10.5; channel 1 adds 100.
    EXPECT_FLOAT_EQ(at(half, 1, 0, 1), 110.5f);
    EXPECT_FLOAT_EQ(at(half, 1, 1, 2), 212.5f);

    // The log opens after the first reduction, so the two records expected below belong to the
    // next two calls.
    DispatchLog log;
    downsample_area(testing::random_image(400, 600, 3, 0.0f, 1.0f), 100, 150);
    downsample_area(testing::random_image(300, 20, 3, 0.0f, 1.0f), 100, 20);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    // The scales are destination over source, 150 / 600 and 100 / 400. Both are 0.25 here, so only
    // the second record shows which axis comes first.
    EXPECT_EQ(testing::word_f32(records[0].uniform, 0), 0.25f);
    EXPECT_EQ(testing::word_f32(records[0].uniform, 1), 0.25f);
    EXPECT_EQ(records[0].grid, (kernels::Grid{150, 100}));
    // Partial workgroups round up: with groups of 16 x 16, 150 / 16 gives 10 and 100 / 16 gives 7.
    EXPECT_EQ(records[0].workgroups, (kernels::Grid{10, 7}));
    // The width stays at 20 while the height falls from 300 to 100, which places the horizontal
    // scale in word 0 and the vertical one in word 1.
    EXPECT_EQ(testing::word_f32(records[1].uniform, 0), 1.0f);
    EXPECT_EQ(testing::word_f32(records[1].uniform, 1), static_cast<float>(100.0 / 300.0));
}

TEST(DownsampleArea, AnAxisThatGrowsIsFilledWithoutNan) {
    // A long narrow analysis image: 30000 x 50 becomes 24494 x 100.
    const cv::Mat image = testing::make_image(50, 30000, 3, [](int y, int x, int c) {
        // Channel 2 adds 1.0, and the ripple along x adds at most 6 * 0.001, which is the
        // tolerance used below. Output row 57 comes from source row 57 / 2 = 28, so about 29 is
        // expected there.
        return static_cast<float>(y) + 0.5f * c + (x % 7) * 1e-3f;
    });
    const cv::Mat out = downsample_area(image, 100, 24494);
    // The sizes are asserted first because the loop below indexes up to row 99 and column 24493.
    ASSERT_EQ(out.rows, 100);
    ASSERT_EQ(out.cols, 24494);
    // On the growing axis a footprint is narrower than a source pixel. If one gathered no weight,
    // its mean would be zero over zero.
    EXPECT_TRUE(testing::all_finite(out));
    // Each source row covers two output rows; columns mix at most two source columns.
    for (int y : {0, 1, 2, 57, 98, 99})
        for (int x : {0, 1, 12345, 24493})
            EXPECT_NEAR(at(out, y, x, 2), y / 2 + 1.0f, 6e-3f) << y << "," << x;
    // A constant image stays constant however the footprints fall.
    const cv::Mat flat(5, 7, CV_32FC3, cv::Scalar::all(0.3));
    // The sizes cover rows growing while columns shrink, the source's own size, a single pixel,
    // and both axes growing.
    for (auto [h, w] : {std::pair{13, 3}, std::pair{5, 7}, std::pair{1, 1}, std::pair{11, 17}}) {
        const cv::Mat r = downsample_area(flat, h, w);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_NEAR(at(r, y, x, 1), 0.3f, 1e-6f) << h << "x" << w;
    }
}

TEST(BilinearInterpolation, SameSizeIsTheImageAndEnlargingInterpolatesBetweenCentres) {
    const cv::Mat image = testing::random_image(5, 6, 3, -1.0f, 1.0f);
    // At equal size each output centre falls exactly on a source centre, so no blending may
    // disturb even the last bit.
    EXPECT_TRUE(bit_identical(bilinear_interpolation(image, 5, 6), image));
    cv::Mat two(1, 2, CV_32FC3, cv::Scalar::all(0));
    two.at<cv::Vec3f>(0, 1) = cv::Vec3f::all(4.0f);
    // Output column x samples at (x + 0.5) * 2 / 4 - 0.5, that is -0.25, 0.25, 0.75 and 1.25. The
    // outer two are held to the edge pixels, so values 0 and 4 give 0, 1, 3, 4.
    const cv::Mat four = bilinear_interpolation(two, 1, 4);
    EXPECT_FLOAT_EQ(at(four, 0, 0, 0), 0.0f);
    EXPECT_FLOAT_EQ(at(four, 0, 1, 0), 1.0f);
    EXPECT_FLOAT_EQ(at(four, 0, 2, 0), 3.0f);
    EXPECT_FLOAT_EQ(at(four, 0, 3, 0), 4.0f);
}

TEST(Remap, SamplesAtTheMapsWithEachFilter) {
    const cv::Mat image = testing::random_image(6, 8, 3, 0.0f, 1.0f);
    // The lambda receives row then column but returns x then y. Whole numbers are pixel centres,
    // so this map must return the image unchanged under each filter code.
    const Maps identity = maps(6, 8, [](int r, int c) { return std::pair{float(c), float(r)}; });
    for (int code : {0, 1, 3}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(bit_identical(remap_kernel(image, identity.x, identity.y, code), image));
    }
    // A horizontal ramp: linear and bicubic filters both reproduce it between pixels,
    // nearest takes the nearer pixel.
    const cv::Mat ramp = testing::make_image(4, 8, 3, [](int, int x, int c) {
        return static_cast<float>(x + c);
    });
    // Column 1 samples x = 3.25, where even four taps, columns 2 to 5, stay inside the ramp. The
    // ramp is constant down the rows, so y = 1.5 does not affect the result, whichever row nearest
    // picks.
    const Maps between = maps(1, 3, [](int, int c) { return std::pair{2.25f + c, 1.5f}; });
    const cv::Mat cubic = remap_kernel(ramp, between.x, between.y);
    const cv::Mat linear = remap_kernel(ramp, between.x, between.y, 1);
    const cv::Mat nearest = remap_kernel(ramp, between.x, between.y, 0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(at(cubic, 0, 1, c), 3.25f + c, 1e-5);
        EXPECT_NEAR(at(linear, 0, 1, c), 3.25f + c, 1e-5);
        EXPECT_EQ(at(nearest, 0, 1, c), 3.0f + c);
    }
}

TEST(Remap, OutsideAndNanPositionsGiveZero) {
    const cv::Mat image(4, 4, CV_32FC3, cv::Scalar::all(0.7));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The image covers -0.5 to 3.5 on both axes. Columns 0 to 3 are out by x, by x, by y and by
    // NaN; columns 4 and 5 lie beyond the outer centres but within the half pixel.
    const float xs[] = {-0.6f, 3.6f, 1.0f, nan, -0.4f, 3.4f};
    const float ys[] = {1.0f, 1.0f, -2.0f, 1.0f, 1.0f, 3.4f};
    const Maps m = maps(1, 6, [&](int, int c) { return std::pair{xs[c], ys[c]}; });
    const cv::Mat out = remap_kernel(image, m.x, m.y);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(at(out, 0, c, 0), 0.0f) << c;
    // Within half a pixel of the edge the edge pixels are repeated.
    EXPECT_NEAR(at(out, 0, 4, 0), 0.7f, 1e-6);
    EXPECT_NEAR(at(out, 0, 5, 0), 0.7f, 1e-6);
}

TEST(Remap, ShapesDefaultsAndRefusals) {
    // The maps set the result's height and width, 3 x 5, and the image sets its channel count. The
    // largest position, x = 2 and y = 1, lies inside the 4 x 6 image.
    const Maps m = maps(3, 5, [](int r, int c) { return std::pair{c * 0.5f, r * 0.5f}; });
    DispatchLog log;
    const cv::Mat grey(4, 6, CV_32FC1, cv::Scalar(0.25));
    const cv::Mat out = remap_kernel(grey, m.x, m.y);
    EXPECT_EQ(shape_of(out), (Shape{3, 5, 1}));
    EXPECT_EQ(testing::word_i32(log.records().at(0).uniform, 5), 3);  // default filter code
    EXPECT_NEAR(at(out, 2, 4, 0), 0.25f, 1e-6);

    // The first two sizes agree with map_y, so the number of dimensions is what must cause the
    // refusal.
    const int sizes[] = {3, 5, 2};
    const cv::Mat three_d(3, sizes, CV_32F, cv::Scalar(0));
    try {
        remap_kernel(testing::random_image(4, 6, 3, 0, 1), three_d, m.y);
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("2 dimensions"), std::string::npos) << e.what();
    }
    // A map_y shorter than map_x would be read past its end.
    EXPECT_THROW(remap_kernel(grey, m.x, m.y.rowRange(0, 2)), ValueError);
    // No band holds the four source rows (96 bytes) that each result row reads.
    testing::ScopedBindingLimit limit(59);
    // Each source row is 6 floats, or 24 bytes. The limit of 59 is also one byte short of a whole
    // map or result, 15 floats or 60 bytes. It is set last so that the calls above run without it.
    EXPECT_THROW(remap_kernel(grey, m.x, m.y), RuntimeError);
}

}  // namespace
}  // namespace velmora::compute
