// The film-parameter estimate: percentile positions, the floor, the three methods and NaN.
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "compute/film_estimate.h"
#include "misc/errors.h"

namespace velmora::compute {
namespace {

// Serves twice in the expectations: the lowest value d_min may take, and the least distance d_max
// keeps above d_min. It is a float so that sums with it round as the estimate's own floats do and
// can be compared exactly.
const float FLOOR = 0.0001f;

// A rows x cols x 3 region whose channel c holds the given values, shuffled.
cv::Mat region(int rows, int cols, const std::array<std::vector<float>, 3>& channels,
               unsigned seed = 3) {
    // Each vector must hold at least rows * cols values, since the fill below indexes it without a
    // check.
    cv::Mat m(rows, cols, CV_32FC3);
    // One generator runs on through the three channels, so each gets its own order, and the fixed
    // seed makes that order repeat from run to run.
    std::mt19937 rng(seed);
    for (int c = 0; c < 3; ++c) {
        std::vector<float> v = channels[c];
        std::shuffle(v.begin(), v.end(), rng);
        for (int i = 0; i < rows * cols; ++i) m.at<cv::Vec3f>(i / cols, i % cols)[c] = v[i];
    }
    return m;
}

std::vector<float> one_to(std::size_t n, float scale = 1.0f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i + 1) * scale;
    // Each value comes from its index by one multiplication, not by a running sum, so no rounding
    // error builds up. With scale 1, whole numbers up to a million are exact in a float.
    return v;
}

TEST(FilmEstimate, PercentilePositionsForEachSize) {
    // Values 1..n: the value at position i is i + 1.
    struct Case {
        int rows, cols;
        float lo, hi;
    };
    // The figures fit position floor(n * p / 100). For 150 values, 1.5 gives position 1 (value 2)
    // and 148.5 gives position 148 (value 149); for 50 values, 0.5 gives position 0 (value 1).
    const Case cases[] = {{1, 1, 1, 1},     {1, 2, 1, 2},      {5, 10, 1, 50},
                          {10, 10, 2, 100}, {10, 15, 2, 149}, {1000, 1000, 10001, 990001}};
    for (const Case& c : cases) {
        const auto n = static_cast<std::size_t>(c.rows * c.cols);
        const auto values = one_to(n);
        const FilmParameters p = estimate_film_parameters(region(c.rows, c.cols, {values, values, values}),
                                                          std::nullopt, 1, 99);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(p.d_min[ch], c.lo) << n;
            // The maximum matters only for the single pixel: lo and hi are both 1 there, so d_max
            // is lifted to 1 + FLOOR.
            EXPECT_EQ(p.d_max[ch], std::max(c.hi, c.lo + FLOOR)) << n;
        }
    }
}

// A crop is read where it lies, its rows apart in the image: the estimate equals that
// of its contiguous copy, and that of the same values as doubles (converted first).
TEST(FilmEstimate, ACropIsMeasuredAsItsCopy) {
    const int rows = 120, cols = 90;
    std::array<std::vector<float>, 3> channels;
    for (int c = 0; c < 3; ++c) channels[c] = one_to(rows * cols, 0.001f * static_cast<float>(c + 1));
    // The NaN ranks last if the shuffle puts it in the crop. The crop has 7600 pixels and its
    // upper position is 7524, so the NaN never reaches a result.
    channels[1][17] = std::numeric_limits<float>::quiet_NaN();
    const cv::Mat whole = region(rows, cols, channels);
    // The ranges are half-open: 100 rows of 76 pixels that share the memory and row step of the
    // whole image.
    const cv::Mat crop = whole(cv::Range(10, 110), cv::Range(7, 83));
    // Without gaps between the rows, the comparison with the packed clone would prove nothing.
    ASSERT_FALSE(crop.isContinuous());
    for (const char* method : {"independent", "dynamic_range", "hybrid"}) {
        SCOPED_TRACE(method);
        const FilmParameters copied = estimate_film_parameters(crop.clone(), std::nullopt, 1, 99, method);
        EXPECT_EQ(estimate_film_parameters(crop, std::nullopt, 1, 99, method), copied);
        cv::Mat doubles;
        // Widening a float to a double is exact, so converting back restores the same values and
        // exact equality can be asked for.
        crop.convertTo(doubles, CV_64FC3);
        EXPECT_EQ(estimate_film_parameters(doubles, std::nullopt, 1, 99, method), copied);
    }
}

TEST(FilmEstimate, TenByTenUsesSecondSmallestAndLargest) {
    const FilmParameters p = estimate_film_parameters(
        region(10, 10, {one_to(100, 0.01f), one_to(100, 0.02f), one_to(100, 0.03f)}), std::nullopt,
        1, 99);
    EXPECT_EQ(p.d_min, (DensityTriple{0.02f, 0.04f, 0.06f}));
    EXPECT_EQ(p.d_max, (DensityTriple{1.0f, 2.0f, 3.0f}));
}

TEST(FilmEstimate, TheFloorAndTheLeastGap) {
    cv::Mat one(1, 1, CV_32FC3, cv::Scalar(0.5, 0.00005, -2.0));
    const FilmParameters single = estimate_film_parameters(one, std::nullopt, 1, 99);
    // Both 0.00005 and -2 lie below the floor and are raised to it; 0.5 stays as it is.
    EXPECT_EQ(single.d_min, (DensityTriple{0.5f, FLOOR, FLOOR}));
    EXPECT_EQ(single.d_max, (DensityTriple{0.5f + FLOOR, FLOOR + FLOOR, FLOOR + FLOOR}));

    const FilmParameters zeros =
        estimate_film_parameters(cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(0)), std::nullopt, 1, 99);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(zeros.d_min[c], 0.0001f);
        EXPECT_EQ(zeros.d_max[c], 0.0002f);
    }
}

// Channels with medians 0.6, 0.7, 0.8 and spreads hi - lo of 1.0, 1.2, 1.4 (r = 1.2).
cv::Mat median_region() {
    std::array<std::vector<float>, 3> channels;
    const float lo[] = {0.2f, 0.2f, 0.3f}, mid[] = {0.6f, 0.7f, 0.8f}, hi[] = {1.2f, 1.4f, 1.7f};
    for (int c = 0; c < 3; ++c) {
        // The values are pushed in ascending order, 2 + 48 + 1 + 48 + 1 = 100 of them, so an index
        // here is also the rank after sorting, whatever the shuffle in region() does.
        std::vector<float>& v = channels[c];
        v.push_back(lo[c] - 0.1f);  // position 0
        v.push_back(lo[c]);         // position 1
        for (int i = 2; i < 50; ++i) v.push_back(lo[c] + (mid[c] - lo[c]) * (i - 1) / 50.0f);
        v.push_back(mid[c]);  // position 50
        for (int i = 51; i < 99; ++i) v.push_back(mid[c] + (hi[c] - mid[c]) * (i - 50) / 50.0f);
        v.push_back(hi[c]);  // position 99
    }
    return region(10, 10, channels);
}

TEST(FilmEstimate, TheThreeMethods) {
    const cv::Mat m = median_region();
    const FilmParameters independent = estimate_film_parameters(m, std::nullopt, 1, 99);
    const FilmParameters dynamic = estimate_film_parameters(m, m, 1, 99, "dynamic_range");
    const FilmParameters hybrid = estimate_film_parameters(m, std::nullopt, 1, 99, "hybrid");
    // Each range is the median plus and minus r / 2 = 0.6, so channel 0 runs from 0.0 to 1.2. The
    // tolerance of 1e-6 is finer than FLOOR, so this d_min of 0 must not be raised to the floor.
    const float want_min[] = {0.0f, 0.1f, 0.2f}, want_max[] = {1.2f, 1.3f, 1.4f};
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(dynamic.d_min[c], want_min[c], 1e-6);
        EXPECT_NEAR(dynamic.d_max[c], want_max[c], 1e-6);
        // Hybrid is the midpoint of the other two: for channel 2, d_min is (0.3 + 0.2) / 2 = 0.25
        // and d_max is (1.7 + 1.4) / 2 = 1.55.
        EXPECT_NEAR(hybrid.d_min[c], 0.5f * (independent.d_min[c] + dynamic.d_min[c]), 1e-6);
        EXPECT_NEAR(hybrid.d_max[c], 0.5f * (independent.d_max[c] + dynamic.d_max[c]), 1e-6);
    }
    EXPECT_EQ(independent.d_min, (DensityTriple{0.2f, 0.2f, 0.3f}));
    EXPECT_EQ(independent.d_max, (DensityTriple{1.2f, 1.4f, 1.7f}));
    // Any other method text, and other percentiles, leave the independent estimate.
    for (const char* method : {"Hybrid", "", "median", "independent"}) {
        // Position 5 of channel 0 holds 0.232, not 0.2, so equality shows that the 5 and 95 do not
        // move the positions. "Hybrid" shows that method names are case-sensitive.
        const FilmParameters p = estimate_film_parameters(m, std::nullopt, 5, 95, method);
        EXPECT_EQ(p.d_min, independent.d_min) << method;
        EXPECT_EQ(p.d_max, independent.d_max) << method;
    }
}

TEST(FilmEstimate, NanRanksHighest) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto values = one_to(100, 0.01f);
    values[17] = nan;  // one NaN of 100 reaches position 99
    const cv::Mat m = region(10, 10, {values, one_to(100, 0.01f), one_to(100, 0.01f)});
    const FilmParameters independent = estimate_film_parameters(m, std::nullopt, 1, 99);
    // The NaN replaces 0.18, above the second smallest value, so position 1 still holds 0.02.
    EXPECT_EQ(independent.d_min[0], 0.02f);
    EXPECT_TRUE(std::isnan(independent.d_max[0]));
    EXPECT_EQ(independent.d_max[1], 1.0f);
    for (const char* method : {"dynamic_range", "hybrid"}) {
        const FilmParameters p = estimate_film_parameters(m, std::nullopt, 1, 99, method);
        // The spread r is shared by the channels, so the NaN in channel 0's upper value reaches
        // the two channels that hold only numbers; hybrid then averages it in.
        for (int c = 0; c < 3; ++c) {
            EXPECT_TRUE(std::isnan(p.d_min[c])) << method << c;
            EXPECT_TRUE(std::isnan(p.d_max[c])) << method << c;
        }
    }
}

TEST(FilmEstimate, RegionsWithoutValuesOrChannelsFail) {
    // With no rows there is no value at any position. A missing channel gives the same error type,
    // while a fourth channel gives a ValueError.
    EXPECT_THROW(estimate_film_parameters(cv::Mat(0, 4, CV_32FC3), std::nullopt, 1, 99), IndexError);
    EXPECT_THROW(estimate_film_parameters(cv::Mat(4, 4, CV_32FC1, cv::Scalar(1)), std::nullopt, 1, 99),
                 IndexError);
    EXPECT_THROW(estimate_film_parameters(cv::Mat(4, 4, CV_32FC4, cv::Scalar(1)), std::nullopt, 1, 99),
                 ValueError);
    // Other element types are measured by value.
    const cv::Mat samples(2, 2, CV_16UC3, cv::Scalar(3, 4, 5));
    // The integers 3, 4 and 5 come back unchanged, not scaled to the 16-bit range.
    EXPECT_EQ(estimate_film_parameters(samples, std::nullopt, 1, 99).d_min,
              (DensityTriple{3, 4, 5}));
}

}  // namespace
}  // namespace velmora::compute
