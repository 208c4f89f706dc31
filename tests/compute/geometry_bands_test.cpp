// The quarter turns, the mirror and the remap over images larger than one binding:
// bands whose dispatches each hold only what their band reads must give the bytes of one
// pass, on small images with the limit lowered and on a 24-megapixel image at the 128 MiB
// binding of a CPU Vulkan driver.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "compute/device.h"
#include "compute/interface.h"
#include "misc/errors.h"
#include "tests/compute/compute_test_util.h"

namespace velmora::compute {
namespace {

using testing::bit_identical;
using testing::DispatchLog;
using testing::image_of;
using testing::Maps;
using testing::maps;
using testing::message_for;
using testing::ScopedBindingLimit;

constexpr std::uint64_t LAVAPIPE_BINDING = 134217728;  // 128 MiB

// A lens-like map: each result pixel reads from its radius scaled by 1 + k r^2 about the
// centre of an src_h x src_w source, with the result dst_h x dst_w spread over it. With
// k > 0 the rows near the top and bottom bow across many source rows.
Maps barrel(int dst_h, int dst_w, int src_h, int src_w, double k) {
    const double cx = (src_w - 1) / 2.0, cy = (src_h - 1) / 2.0;
    const double half_diagonal = std::hypot(cx, cy);
    return maps(dst_h, dst_w, [&](int r, int c) {
        const double x = (c + 0.5) * src_w / dst_w - 0.5 - cx;
        const double y = (r + 0.5) * src_h / dst_h - 0.5 - cy;
        const double s = 1.0 + k * (x * x + y * y) / (half_diagonal * half_diagonal);
        return std::pair{static_cast<float>(cx + x * s), static_cast<float>(cy + y * s)};
    });
}

struct RemapCase {
    const char* name;
    cv::Mat image;
    Maps map;
    int interpolation;
};

std::vector<RemapCase> remap_cases() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<RemapCase> cases;
    cases.push_back({"barrel, bicubic", image_of(120, 160, 3, 1), barrel(120, 160, 120, 160, 0.12), 3});
    cases.push_back({"pincushion into a smaller result, bilinear", image_of(120, 160, 3, 2),
                     barrel(70, 90, 120, 160, -0.1), 1});
    // Upside down, with positions outside the source and NaN ones scattered about.
    cases.push_back({"upside down with holes, nearest", image_of(90, 70, 3, 3),
                     maps(90, 70,
                          [&](int r, int c) {
                              if ((r * 7 + c) % 23 == 0) return std::pair{float(c), nan};
                              if ((r + c * 3) % 19 == 0) return std::pair{float(c), -4.0f};
                              return std::pair{float(c) + 0.3f, 89.6f - r};
                          }),
                     0});
    // The first rows read nothing at all; the rest read the source's last rows.
    cases.push_back({"rows that read nothing", image_of(60, 40, 1, 4),
                     maps(60, 40,
                          [](int r, int c) {
                              return std::pair{c * 0.9f, r < 25 ? 80.0f : 40.0f + (r - 25) * 0.5f};
                          }),
                     3});
    // A single-channel two-dimensional image.
    cases.push_back({"grey, bicubic", testing::random_image(100, 50, 1, 0.0f, 1.0f, 5),
                     barrel(100, 50, 100, 50, 0.2), 3});
    return cases;
}

TEST(RemapBands, BandsGiveTheBytesOfOnePassAndBindOnlyTheRowsTheyRead) {
    for (const RemapCase& k : remap_cases()) {
        SCOPED_TRACE(k.name);
        const Shape shape = shape_of(k.image);
        const int src_h = static_cast<int>(shape[0]);
        const int channels = shape.size() == 3 ? static_cast<int>(shape[2]) : 1;
        const std::uint64_t src_row_bytes = std::uint64_t(shape[1]) * channels * 4;
        const int dst_h = k.map.x.rows;
        const std::uint64_t dst_row_bytes = std::uint64_t(k.map.x.cols) * channels * 4;

        DispatchLog whole_log;
        const cv::Mat whole = remap_kernel(k.image, k.map.x, k.map.y, k.interpolation);
        ASSERT_EQ(whole_log.count(), 1u);
        const kernels::UniformBlock pass = whole_log.records()[0].uniform;
        EXPECT_EQ(testing::word_i32(pass, 8), 0);  // a single pass binds the whole source
        EXPECT_EQ(testing::word_i32(pass, 9), 0);

        // A third of the source: several bands, and the bowed rows still fit.
        const std::uint64_t limit = src_row_bytes * src_h / 3;
        ScopedBindingLimit scoped(limit);
        DispatchLog log;
        const cv::Mat banded = remap_kernel(k.image, k.map.x, k.map.y, k.interpolation);
        EXPECT_TRUE(bit_identical(banded, whole));
        const auto records = log.records();
        EXPECT_GE(records.size(), 2u);
        std::uint32_t rows = 0;
        for (const auto& r : records) {
            ASSERT_EQ(r.input_bytes.size(), 3u);
            for (const std::uint64_t bytes : r.input_bytes) EXPECT_LE(bytes, limit);
            EXPECT_LE(r.output_bytes, limit);
            EXPECT_EQ(r.output_bytes, r.grid.height * dst_row_bytes);
            // The whole image's sizes but for the band's own rows; then its source rows.
            for (std::size_t word : {0u, 1u, 3u, 4u, 5u, 6u, 7u})
                EXPECT_EQ(testing::word(r.uniform, word), testing::word(pass, word)) << word;
            EXPECT_EQ(testing::word_i32(r.uniform, 2), static_cast<std::int32_t>(r.grid.height));
            const std::int32_t src_row0 = testing::word_i32(r.uniform, 8);
            const std::int32_t src_rows = testing::word_i32(r.uniform, 9);
            EXPECT_EQ(r.input_bytes[0], src_rows * src_row_bytes);
            EXPECT_GE(src_row0, 0);
            EXPECT_GE(src_rows, 1);
            EXPECT_LE(src_row0 + src_rows, src_h);
            rows += r.grid.height;
        }
        EXPECT_EQ(rows, static_cast<std::uint32_t>(dst_h));
    }
}

TEST(RemapBands, OnlyWhatNoBandHoldsIsRefusedBeforeAnyDispatch) {
    const cv::Mat image = image_of(50, 40, 3, 9);  // rows of 480 bytes, 24000 in all
    // Each result row reads every source row.
    const Maps sweep = maps(10, 40, [](int, int c) { return std::pair{float(c), c * 49.0f / 39.0f}; });
    const Maps plain = maps(10, 40, [](int r, int c) { return std::pair{float(c), float(r)}; });
    struct Case {
        const char* name;
        const Maps& map;
        std::uint64_t limit, named_bytes;
    };
    const Case cases[] = {
        {"one result row reads more rows than a binding holds", sweep, 12000, 24000},
        {"one result row is larger than a binding", plain, 400, 10 * 480},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScopedBindingLimit limit(k.limit);
        DispatchLog log;
        try {
            remap_kernel(image, k.map.x, k.map.y);
            ADD_FAILURE() << "no error";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), message_for(k.named_bytes, k.limit));
        }
        EXPECT_EQ(log.count(), 0u);
    }
}

TEST(RemapBands, RowsAreAskedForInOrderAndOnlyThoseABandReads) {
    const int src_h = 80, src_w = 30, dst_h = 64, dst_w = 30;
    const cv::Mat image = image_of(src_h, src_w, 3, 12);
    const Maps map = barrel(dst_h, dst_w, src_h, src_w, 0.15);
    const cv::Mat whole = remap_kernel(image, map.x, map.y);

    ScopedBindingLimit limit(std::uint64_t(src_w) * 3 * 4 * 20);  // 20 rows
    std::vector<std::pair<std::int64_t, std::int64_t>> source_asks, map_asks;
    const cv::Mat banded = remap_rows(
        src_h, src_w, 3,
        [&](std::int64_t first, std::int64_t rows, float* out) {
            source_asks.emplace_back(first, rows);
            std::memcpy(out, image.ptr<float>(static_cast<int>(first)), rows * src_w * 3 * sizeof(float));
        },
        dst_h, dst_w,
        [&](std::int64_t first, std::int64_t rows, float* x, float* y) {
            map_asks.emplace_back(first, rows);
            std::memcpy(x, map.x.ptr<float>(static_cast<int>(first)), rows * dst_w * sizeof(float));
            std::memcpy(y, map.y.ptr<float>(static_cast<int>(first)), rows * dst_w * sizeof(float));
        });
    EXPECT_TRUE(bit_identical(banded, whole));
    ASSERT_GE(source_asks.size(), 2u);
    for (const auto& [first, rows] : source_asks) EXPECT_LE(rows, 20);
    // Every map row once, in order.
    std::int64_t next = 0;
    for (const auto& [first, rows] : map_asks) {
        EXPECT_EQ(first, next);
        next += rows;
    }
    EXPECT_EQ(next, dst_h);
}

TEST(TurnBands, BandsOfSourceColumnsGiveTheBytesOfOnePass) {
    struct Case {
        int h, w, c;
    };
    for (const Case& k : {Case{37, 53, 3}, Case{40, 31, 1}, Case{3, 100, 3}, Case{100, 2, 3}}) {
        SCOPED_TRACE(std::to_string(k.h) + "x" + std::to_string(k.w) + "x" + std::to_string(k.c));
        const cv::Mat image = image_of(k.h, k.w, k.c, 21);
        const cv::Mat clockwise = rotate_90_clockwise(image);
        const cv::Mat counter = rotate_90_counterclockwise(image);
        const cv::Mat mirrored = flip_horizontal(image);

        const std::uint64_t column_bytes = std::uint64_t(k.h) * k.c * 4;
        const std::uint64_t limit = std::max<std::uint64_t>(column_bytes, column_bytes * k.w / 3);
        ScopedBindingLimit scoped(limit);
        DispatchLog log;
        EXPECT_TRUE(bit_identical(rotate_90_clockwise(image), clockwise));
        EXPECT_TRUE(bit_identical(rotate_90_counterclockwise(image), counter));
        EXPECT_TRUE(bit_identical(flip_horizontal(image), mirrored));
        std::uint32_t columns = 0;
        for (const auto& r : log.records()) {
            ASSERT_EQ(r.input_bytes.size(), 1u);
            EXPECT_LE(r.input_bytes[0], limit);
            EXPECT_LE(r.output_bytes, limit);
            if (r.entry == "rotate_90_clockwise") {
                EXPECT_EQ(r.grid.height, static_cast<std::uint32_t>(k.h));
                EXPECT_EQ(r.input_bytes[0], r.grid.width * column_bytes);
                columns += r.grid.width;
            }
        }
        EXPECT_EQ(columns, static_cast<std::uint32_t>(k.w));
        EXPECT_GE(log.count(), 6u);
    }
}

TEST(TurnBands, ASourceColumnLargerThanABindingIsRefusedBeforeAnyDispatch) {
    const cv::Mat image = image_of(10, 10, 3, 5);  // columns of 120 bytes, 1200 in all
    ScopedBindingLimit limit(119);
    DispatchLog log;
    for (auto turn : {&rotate_90_clockwise, &rotate_90_counterclockwise}) {
        try {
            turn(image);
            ADD_FAILURE() << "no error";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), message_for(1200, 119));
        }
    }
    EXPECT_EQ(log.count(), 0u);
}

// At the binding of lavapipe a 24-megapixel float RGB image (288 MB) cannot be bound
// whole. One channel of it can: the remap computes each channel on its own, so a plane's
// single-pass remap is what one pass over the whole image would give in that channel.
// (Both turns and the remap's other channels go the same way on the small images above.)
TEST(GeometryAt24Megapixels, TurnMirrorAndRemapMatchWholeImageResults) {
    ScopedBindingLimit limit(LAVAPIPE_BINDING);
    const int rows = 4000, cols = 6000;
    cv::Mat image(rows, cols, CV_32FC3);
    cv::randu(image, cv::Scalar::all(-0.25), cv::Scalar::all(1.25));
    ASSERT_GT(byte_size(image), LAVAPIPE_BINDING);

    cv::Mat expected;
    cv::rotate(image, expected, cv::ROTATE_90_CLOCKWISE);
    EXPECT_TRUE(bit_identical(rotate_90_clockwise(image), expected));
    cv::flip(image, expected, 1);
    EXPECT_TRUE(bit_identical(flip_horizontal(image), expected));
    expected.release();

    const Maps map = barrel(rows, cols, rows, cols, 0.08);
    DispatchLog log;
    const cv::Mat banded = remap_kernel(image, map.x, map.y);
    EXPECT_GT(log.count(), 1u);
    cv::Mat plane, got;
    cv::extractChannel(image, plane, 1);
    cv::extractChannel(banded, got, 1);
    DispatchLog plane_log;
    const cv::Mat whole = remap_kernel(plane, map.x, map.y);  // rows x cols x 1
    EXPECT_EQ(plane_log.count(), 1u);
    EXPECT_TRUE(bit_identical(cv::Mat(rows, cols, CV_32F, const_cast<uchar*>(whole.data)), got));
}

}  // namespace
}  // namespace velmora::compute
