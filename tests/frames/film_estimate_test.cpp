// The film-base estimate of a frame: reduction of large images, the border cut, and
// the estimate itself on synthetic density images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "functionalities/film.h"
#include "misc/errors.h"
#include "tests/support/test_support.h"

namespace velmora::film {
namespace {

// Every pixel a different value, growing along the rows and then the columns, so the
// percentiles of a region move with each of its four edges.
cv::Mat position_coded(int rows, int cols) {
    cv::Mat image(rows, cols, CV_32FC3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // The factor 2048 must exceed the column count, or the end of one row would share
            // values with the next. The largest image used, 816 x 1224, reaches 815 * 2048 + 1223
            // = 1670343, below 2^24, so each value is exact in a float and the tests can compare
            // with EXPECT_EQ.
            const float v = static_cast<float>(r * 2048 + c) / 1024.0f;
            image.at<cv::Vec3f>(r, c) = cv::Vec3f(v, v + 1.0f, v + 2.0f);
        }
    return image;
}

// The plain percentile estimate of a region, worked out here as the reference.
FilmParameters plain_percentiles(const cv::Mat& region) {
    // Takes the sorted values at the truncated positions n / 100 and 99 * n / 100, without
    // interpolation: for 4 pixels these are 0 and 3. The region must not be empty, since position
    // 0 is read in any case.
    FilmParameters out;
    const std::size_t n = region.total();
    for (int ch = 0; ch < 3; ++ch) {
        std::vector<float> values;
        for (int r = 0; r < region.rows; ++r)
            for (int c = 0; c < region.cols; ++c) values.push_back(region.at<cv::Vec3f>(r, c)[ch]);
        std::sort(values.begin(), values.end());
        // The minimum is kept at 0.0001 or more and the maximum at least 0.0001 above it. A single
        // pixel of 0 therefore gives 0.0001 and 0.0002.
        const float lo = std::max(values[static_cast<std::size_t>(1.0 * n / 100)], 0.0001f);
        const float hi = values[static_cast<std::size_t>(99.0 * n / 100)];
        out.d_min[ch] = lo;
        out.d_max[ch] = std::max(hi, lo + 0.0001f);
    }
    return out;
}

// The percentage is limited to 0..25, and the cut on each side is truncated to whole pixels: 10 %
// of 816 rows is 81.6, so 81, and 10 % of 1224 columns is 122.4, so 122. In a 3 x 3 image even 25
// % is only 0.75 of a pixel and nothing is cut.
TEST(FilmEstimate, BorderCutKeepsExactlyTheInnerRegion) {
    struct Case {
        int rows, cols;
        double border;
        int top, left;  // rows and columns cut from each side
    };
    const Case cases[] = {
        {816, 1224, 10.0, 81, 122},  // rows 81..734, columns 122..1101
        {816, 1224, 40.0, 204, 306}, // limited to 25
        {816, 1224, -5.0, 0, 0},     // limited to 0
        {100, 100, 0.5, 0, 0},       // above 0, but nothing to cut
        {4, 4, 25.0, 1, 1},
        {3, 3, 25.0, 0, 0},
        {1, 1, 25.0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.cols << " border " << c.border);
        const cv::Mat image = position_coded(c.rows, c.cols);
        // With "plain" the estimate is the simple percentile one, which the reference reproduces
        // exactly.
        const FilmParameters got =
            estimate_film_parameters(image, {.border_percentage = c.border, .method = "plain"});
        // The end of a cv::Range is exclusive, so 816 - 81 = 735 keeps rows up to 734.
        const cv::Mat inner = image(cv::Range(c.top, c.rows - c.top), cv::Range(c.left, c.cols - c.left));
        const FilmParameters want = plain_percentiles(inner);
        EXPECT_EQ(got.d_min, want.d_min);
        EXPECT_EQ(got.d_max, want.d_max);
    }
}

TEST(FilmEstimate, InteriorIsMeasuredWhateverTheBorderRingHolds) {
    const DensityTriple interior{0.25f, 0.55f, 0.85f};
    for (float ring : {0.0f, -40.0f, 60.0f, 1e6f}) {
        SCOPED_TRACE(ring);
        cv::Mat image(100, 100, CV_32FC3, cv::Scalar::all(ring));
        // Rows and columns 10 to 89 are exactly what a 10 % border leaves of 100, so the ring ends
        // right at the cut.
        image(cv::Range(10, 90), cv::Range(10, 90)).setTo(cv::Scalar(interior[0], interior[1], interior[2]));
        const FilmParameters e = estimate_film_parameters(image);  // border 10, "hybrid"
        EXPECT_EQ(e.d_min, interior);
        // A flat interior has equal low and high percentiles, so the minimum gap of 0.0001 sets
        // the maximum.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(e.d_max[c], interior[c] + 0.0001f);
    }
}

// The image is scaled towards one million pixels: sqrt(1000000 / 2000000) = 0.7071 gives 1414 x
// 707. The ring shrinks to about 71 columns and 35 rows, well inside the cut of 141 and 70, so
// resampling at its edge cannot reach the measured region.
TEST(FilmEstimate, LargeImageIsReducedFirstAndStillMeasuresTheInterior) {
    const DensityTriple interior{0.3f, 0.6f, 0.9f};
    for (float ring : {-20.0f, 40.0f}) {
        SCOPED_TRACE(ring);
        // 2000 × 1000 with a ring of 5 % of each side; the reduction keeps it inside the
        // 10 % border of the reduced image.
        cv::Mat image(1000, 2000, CV_32FC3, cv::Scalar::all(ring));
        image(cv::Range(50, 950), cv::Range(100, 1900)).setTo(cv::Scalar(interior[0], interior[1], interior[2]));
        // The capture has to exist before the call, since the line is logged while the estimate
        // runs.
        testing::LogCapture capture;
        const FilmParameters e = estimate_film_parameters(image);
        const auto lines = capture.matching("functionalities.film",
                                            "Downsampling from 2000x1000 to 1414x707 for parameter estimation");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, applog::Level::DEBUG);
        for (int c = 0; c < 3; ++c) {
            // Resampling may change the last digits, so these comparisons allow a small tolerance.
            EXPECT_NEAR(e.d_min[c], interior[c], 1e-5);
            EXPECT_NEAR(e.d_max[c], interior[c] + 0.0001f, 1e-5);
        }
    }
}

TEST(FilmEstimate, ReductionSizesAndTheDebugLine) {
    struct Case {
        int rows, cols;
        const char* line;  // nullptr: measured unreduced, nothing logged
    };
    // Exactly one million pixels is still measured as it is. One more column gives a scale of
    // 0.9995, and 1000.4999 x 999.5 is truncated to 1000 x 999. For 30000 x 50 the scale is
    // 0.8165: the long side becomes 24494 and the short side, which would be 40, is raised to 100.
    const Case cases[] = {
        {1000, 1000, nullptr},
        {1000, 1001, "Downsampling from 1001x1000 to 1000x999 for parameter estimation"},
        // The short side rises to the floor of 100, above its own size.
        {50, 30000, "Downsampling from 30000x50 to 24494x100 for parameter estimation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.cols);
        cv::Mat image(c.rows, c.cols, CV_32FC3);
        cv::randu(image, 0.1f, 2.5f);
        testing::LogCapture capture;
        const FilmParameters e = estimate_film_parameters(image);
        const auto lines = capture.matching("functionalities.film", "Downsampling");
        if (c.line) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].message, c.line);
        } else {
            EXPECT_TRUE(lines.empty());
        }
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_TRUE(std::isfinite(e.d_min[ch]) && std::isfinite(e.d_max[ch]));
            // The samples lie between 0.1 and 2.5, so a percentile strictly inside these bounds
            // shows that neither the extremes nor a clamp was returned.
            EXPECT_GT(e.d_min[ch], 0.1f);
            EXPECT_LT(e.d_max[ch], 2.5f);
            EXPECT_GE(e.d_max[ch], e.d_min[ch] + 0.0001f);
        }
    }
}

TEST(FilmEstimate, PercentilesDoNotChangeTheResultButTheMethodDoes) {
    cv::Mat image(60, 80, CV_32FC3);
    cv::randu(image, 0.0f, 3.0f);
    const FilmParameters base = estimate_film_parameters(image);
    // On uniform samples from 0 to 3, moving from the 1st to the 5th percentile would shift the
    // minimum from about 0.03 to 0.15, so equality shows that these two settings are not used.
    const FilmParameters other = estimate_film_parameters(image, {.percentile_min = 5, .percentile_max = 95});
    EXPECT_EQ(base.d_min, other.d_min);
    EXPECT_EQ(base.d_max, other.d_max);

    // The method name is matched with its case: "Hybrid" is not "hybrid" and gets the plain
    // percentiles.
    const FilmParameters plain = estimate_film_parameters(image, {.method = "Hybrid"});
    // The default border of 10 % cuts 6 of 60 rows and 8 of 80 columns on each side.
    const FilmParameters wanted = plain_percentiles(image(cv::Range(6, 54), cv::Range(8, 72)));
    EXPECT_EQ(plain.d_min, wanted.d_min);
    EXPECT_EQ(plain.d_max, wanted.d_max);
    EXPECT_NE(base.d_min, plain.d_min);
}

TEST(FilmEstimate, OtherElementTypesAreMeasuredAsFloat32) {
    cv::Mat image(30, 40, CV_32FC3);
    cv::randu(image, 0.0f, 3.0f);
    cv::Mat wide;
    // Going from float to double and back loses nothing, so both estimates must agree to the last
    // bit.
    image.convertTo(wide, CV_64F);
    const FilmParameters a = estimate_film_parameters(image);
    const FilmParameters b = estimate_film_parameters(wide);
    EXPECT_EQ(a.d_min, b.d_min);
    EXPECT_EQ(a.d_max, b.d_max);
}

TEST(FilmEstimate, ImageWithoutPixelsFails) {
    EXPECT_ANY_THROW(estimate_film_parameters(cv::Mat(0, 0, CV_32FC3)));
    // A border of 0 rules out the cut as the cause: the missing rows alone make the call throw.
    // The kind of exception is left open.
    EXPECT_ANY_THROW(estimate_film_parameters(cv::Mat(0, 10, CV_32FC3), {.border_percentage = 0}));
}

}  // namespace
}  // namespace velmora::film
