// The host's versions of the compute front's functions give the kernels' values bit for
// bit: the area reduction for any shape and any values it sums, whether the source is
// held whole or written band by band; the turns and the mirror for every orientation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "compute/cancel.h"
#include "compute/host_images.h"
#include "compute/interface.h"
#include "misc/errors.h"
#include "tests/compute/compute_test_util.h"

namespace velmora::compute {
namespace {

using testing::image_of;

// Every value equal, NaN to NaN.
bool same_values(const cv::Mat& a, const cv::Mat& b) {
    if (a.total() != b.total() || a.type() != b.type() || a.dims != b.dims) return false;
    const float* p = a.ptr<float>();
    const float* q = b.ptr<float>();
    for (std::size_t i = 0; i < a.total() * a.channels(); ++i)
        if (std::memcmp(p + i, q + i, sizeof(float)) != 0 && !(std::isnan(p[i]) && std::isnan(q[i]))) return false;
    return true;
}

// Values a scan rarely holds but a float file can: the smallest subnormals, values whose
// weighted sums overflow, infinities and NaN, sprinkled over the image.
cv::Mat with_extremes(cv::Mat image) {
    float* p = image.ptr<float>();
    const std::size_t n = image.total() * image.channels();
    for (std::size_t i = 0; i < n; i += 37) p[i] = std::numeric_limits<float>::denorm_min() * static_cast<float>(i % 900);
    for (std::size_t i = 5; i < n; i += 401) p[i] = 3e38f;
    for (std::size_t i = 7; i < n; i += 1201) p[i] = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 11; i < n; i += 2003) p[i] = std::numeric_limits<float>::quiet_NaN();
    return image;
}

TEST(HostReduction, GivesTheKernelsValuesBitForBit) {
    struct Case {
        int h, w, c, oh, ow;
    };
    const Case cases[] = {
        {200, 300, 3, 50, 75},    // a reduction by four
        {601, 899, 3, 97, 131},   // footprints that share pixels
        {300, 20, 3, 100, 40},    // rows reduce, columns grow
        {13, 7, 1, 50, 29},       // an enlargement, one channel
        {37, 53, 4, 11, 17},      // four channels
        {1000, 3, 3, 7, 3},       // footprints of about 143 rows
        {1, 5, 3, 9, 4},          // a single source row
        {101, 99, 3, 100, 98},    // nearly the same size
        {5, 5, 3, 1, 1},          // everything into one pixel
        {9, 7, 3, 9, 7},          // the source's own size
    };
    unsigned seed = 3;
    for (const Case& k : cases) {
        const std::string label = std::to_string(k.h) + "x" + std::to_string(k.w) + "x" + std::to_string(k.c) +
                                  " -> " + std::to_string(k.oh) + "x" + std::to_string(k.ow);
        SCOPED_TRACE(label);
        for (const bool extremes : {false, true}) {
            SCOPED_TRACE(extremes ? "with extreme values" : "plain");
            cv::Mat image = image_of(k.h, k.w, k.c, ++seed);
            if (extremes) image = with_extremes(image);
            const cv::Mat kernel = downsample_area(image, k.oh, k.ow);
            EXPECT_TRUE(same_values(downsample_area_on_host(image, k.oh, k.ow), kernel));
            // Written on demand in bands of a few rows (as little as one result row reads).
            const float* values = image.ptr<float>();
            const std::int64_t row_values = static_cast<std::int64_t>(k.w) * k.c;
            for (const std::uint64_t band : {std::uint64_t{1}, std::uint64_t(row_values * 4 * 3), HOST_SOURCE_BAND_BYTES}) {
                const cv::Mat banded = downsample_area_on_host(
                    k.h, k.w, k.c,
                    [&](std::int64_t first, std::int64_t rows, float* out) {
                        std::memcpy(out, values + first * row_values,
                                    static_cast<std::size_t>(rows * row_values) * sizeof(float));
                    },
                    k.oh, k.ow, band);
                EXPECT_TRUE(same_values(banded, kernel)) << "bands of " << band << " bytes";
            }
        }
    }
}

// A source 24 megapixels large, reduced to a view's size, in one test of the real case.
TEST(HostReduction, AFullFrameGivesTheKernelsValues) {
    const cv::Mat image = testing::random_image(4000, 6000, 3, 0.0f, 1.0f, 17);
    EXPECT_TRUE(testing::bit_identical(downsample_area_on_host(image, 855, 1282), downsample_area(image, 855, 1282)));
}

TEST(HostReduction, FailsAsTheComputeFrontDoes) {
    EXPECT_THROW(downsample_area_on_host(cv::Mat(4, 4, CV_32F, cv::Scalar(1)), 2, 2), IndexError);
    const int empty_sizes[3] = {0, 5, 3};
    EXPECT_THROW(downsample_area_on_host(cv::Mat(3, empty_sizes, CV_32F), 2, 2), ZeroDivisionError);
    EXPECT_THROW(downsample_area_on_host(image_of(4, 4, 3, 1), -1, 2), ValueError);
    const RowWriter never = [](std::int64_t, std::int64_t, float*) { FAIL() << "no rows are read"; };
    EXPECT_THROW(downsample_area_on_host(4, 0, 3, never, 2, 2), ZeroDivisionError);
    EXPECT_EQ(downsample_area_on_host(4, 4, 3, never, 0, 2).total(), 0u);
}

// A reduction whose caller stops it (a load of a frame passed over) ends between bands:
// no further rows are converted.
TEST(HostReduction, AStopEndsItBetweenBands) {
    int bands = 0;
    const RowWriter rows = [&](std::int64_t, std::int64_t count, float* out) {
        std::fill(out, out + count * 64 * 3, 0.5f);
    };
    const RowWriter counted = [&](std::int64_t first, std::int64_t count, float* out) {
        if (first == 0) ++bands;  // the parts of the first band's rows come on several threads
        rows(first, count, out);
    };
    const ScopedCancelCheck stop([&] { return bands > 0; });
    // Bands of 8 rows of 64 pixels.
    EXPECT_THROW(downsample_area_on_host(256, 64, 3, counted, 32, 8, 8 * 64 * 3 * sizeof(float)), Cancelled);
    EXPECT_EQ(bands, 1);
}

TEST(HostOrientation, EveryOrientationIsTheKernelsTurnsThenMirror) {
    for (const auto& [h, w, c] : {std::tuple{7, 11, 3}, std::tuple{1, 5, 3}, std::tuple{6, 4, 1}}) {
        const cv::Mat image = image_of(h, w, c, 21);
        for (int turns = -1; turns < 4; ++turns)
            for (const bool flip : {false, true}) {
                SCOPED_TRACE(std::to_string(h) + "x" + std::to_string(w) + "x" + std::to_string(c) + " turns " +
                             std::to_string(turns) + (flip ? " mirrored" : ""));
                cv::Mat expected = image;
                for (int i = 0; i < (turns + 4) % 4; ++i) expected = rotate_90_clockwise(expected);
                if (flip) expected = flip_horizontal(expected);
                EXPECT_TRUE(testing::bit_identical(orient_on_host(image, turns, flip), expected));
            }
    }
}

}  // namespace
}  // namespace velmora::compute
