// The resamplers over images larger than one binding: bands of result rows, each given
// only the source rows it reads, must give the bytes of one pass.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compute/device.h"
#include "compute/interface.h"
#include "misc/errors.h"
#include "tests/compute/compute_test_util.h"

namespace velmora::compute {
namespace {

using testing::bit_identical;
using testing::DispatchLog;
using testing::ScopedBindingLimit;
using testing::image_of;
using testing::message_for;

using Resampler = cv::Mat (*)(const cv::Mat&, int, int);

struct Entry {
    const char* name;
    Resampler op;
};

const Entry ENTRIES[] = {
    {"downsample_area", &downsample_area},
    {"bilinear_interpolation", &bilinear_interpolation},
};

TEST(ResampleBands, BandsGiveTheBytesOfOnePassWithinTheLimit) {
    struct Case {
        int h, w, c, oh, ow;
    };
    const Case cases[] = {
        {200, 300, 3, 50, 75},   // a reduction by four
        {300, 20, 3, 100, 40},   // rows reduce, columns grow
        {20, 300, 3, 40, 100},   // rows grow, columns reduce
        {37, 53, 1, 11, 17},     // odd sizes, one channel
        {13, 7, 1, 50, 29},      // an enlargement
        {101, 99, 3, 100, 98},   // nearly the same size: edges close to whole rows
        {1000, 3, 3, 7, 3},      // footprints of about 143 rows
        {1, 5, 3, 9, 4},         // a single source row
    };
    unsigned seed = 11;
    for (const Case& k : cases) {
        const cv::Mat image = image_of(k.h, k.w, k.c, ++seed);
        const std::uint64_t src_row_bytes = std::uint64_t(k.w) * k.c * 4;
        const std::uint64_t dst_row_bytes = std::uint64_t(k.ow) * k.c * 4;
        // A third of the larger buffer: several bands, each row's sources still fit.
        const std::uint64_t limit =
            std::max(src_row_bytes * k.h, dst_row_bytes * k.oh) / 3;
        for (const Entry& entry : ENTRIES) {
            SCOPED_TRACE(std::string(entry.name) + " " + std::to_string(k.h) + "x" +
                         std::to_string(k.w) + "x" + std::to_string(k.c) + " -> " +
                         std::to_string(k.oh) + "x" + std::to_string(k.ow));
            DispatchLog whole_log;
            const cv::Mat whole = entry.op(image, k.oh, k.ow);
            ASSERT_EQ(whole_log.count(), 1u);
            const kernels::UniformBlock pass_block = whole_log.records()[0].uniform;
            // A single pass carries zeros where the band offsets go.
            EXPECT_EQ(testing::word_i32(pass_block, 8), 0);
            EXPECT_EQ(testing::word_i32(pass_block, 9), 0);

            ScopedBindingLimit scoped(limit);
            DispatchLog log;
            const cv::Mat banded = entry.op(image, k.oh, k.ow);
            EXPECT_TRUE(bit_identical(banded, whole));
            const auto records = log.records();
            EXPECT_GE(records.size(), 2u);
            std::int32_t next_row = 0;
            for (const auto& r : records) {
                EXPECT_EQ(r.entry, entry.name);
                ASSERT_EQ(r.input_bytes.size(), 1u);
                EXPECT_LE(r.input_bytes[0], limit);
                EXPECT_LE(r.output_bytes, limit);
                // Scales and whole-image sizes as in one pass; the band's own rows after.
                EXPECT_TRUE(std::equal(r.uniform.begin(), r.uniform.begin() + 32,
                                       pass_block.begin()));
                EXPECT_EQ(testing::word_i32(r.uniform, 8), next_row);
                const std::int32_t src_row0 = testing::word_i32(r.uniform, 9);
                EXPECT_GE(src_row0, 0);
                EXPECT_EQ(r.input_bytes[0] % src_row_bytes, 0u);
                EXPECT_LE(src_row0 + r.input_bytes[0] / src_row_bytes, std::uint64_t(k.h));
                EXPECT_EQ(r.grid.width, static_cast<std::uint32_t>(k.ow));
                EXPECT_EQ(r.output_bytes, r.grid.height * dst_row_bytes);
                next_row += static_cast<std::int32_t>(r.grid.height);
            }
            EXPECT_EQ(next_row, k.oh);
        }
    }
}

TEST(ResampleBands, ARowThatCannotFitFailsWithTheMessageBeforeAnyDispatch) {
    struct Case {
        Entry entry;
        int h, w, oh, ow;
        std::uint64_t limit, named_bytes;
    };
    const Case cases[] = {
        // Each result row reads at least three 240-byte source rows plus the margin.
        {ENTRIES[0], 300, 20, 100, 40, 1000, 300 * 20 * 12},
        {ENTRIES[1], 300, 20, 100, 40, 1000, 300 * 20 * 12},
        // The source fits; one result row of 12000 bytes does not.
        {ENTRIES[0], 4, 100, 4, 1000, 10000, 4 * 1000 * 12},
        {ENTRIES[1], 4, 100, 4, 1000, 10000, 4 * 1000 * 12},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.entry.name) + " limit " + std::to_string(k.limit));
        const cv::Mat image = image_of(k.h, k.w, 3, 5);
        ScopedBindingLimit limit(k.limit);
        DispatchLog log;
        try {
            k.entry.op(image, k.oh, k.ow);
            ADD_FAILURE() << "no error";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), message_for(k.named_bytes, k.limit));
        }
        EXPECT_EQ(log.count(), 0u);
    }
}

// The area mean of the source under result pixel (y, x) in double precision, over the
// footprint whose edges the 32-bit scales give in 32-bit arithmetic.
double area_mean(const cv::Mat& image, int y, int x, int c, float scale_y, float scale_x) {
    const auto axis = [](int o, float scale, int size) {
        const auto edge = [&](int i) {
            return std::min(double(static_cast<float>(i) / scale), double(size));
        };
        return std::pair{edge(o), edge(o + 1)};
    };
    const auto [y0, y1] = axis(y, scale_y, image.rows);
    const auto [x0, x1] = axis(x, scale_x, image.cols);
    double sum = 0, weight = 0;
    for (int sy = int(std::floor(y0)); sy < int(std::ceil(y1)); ++sy) {
        const double wy = std::min(y1, sy + 1.0) - std::max(y0, double(sy));
        for (int sx = int(std::floor(x0)); sx < int(std::ceil(x1)); ++sx) {
            const double w = wy * (std::min(x1, sx + 1.0) - std::max(x0, double(sx)));
            sum += w * testing::at(image, sy, sx, c);
            weight += w;
        }
    }
    return sum / weight;
}

// Labelled: at the device's own limit. A 20-megapixel scan or a 45-megapixel raw is
// reduced for its preview and analysis; 12 megapixels of float RGB already exceed one
// binding here.
TEST(RealBindingLimit, TwelveMegapixelsReduceInBandsToTheAreaMeans) {
    const std::uint64_t limit = binding_limit();
    const int rows = 3000, cols = 4000, out_rows = 1000, out_cols = 750;
    const std::uint64_t bytes = std::uint64_t{rows} * cols * 3 * 4;
    if (bytes <= limit) GTEST_SKIP() << "the device binds " << limit << " bytes at once";

    cv::Mat image(rows, cols, CV_32FC3);
    for (int y = 0; y < rows; ++y) {
        float* p = image.ptr<float>(y);
        for (int x = 0; x < cols; ++x)
            for (int c = 0; c < 3; ++c)
                *p++ = static_cast<float>((y * 7 + x * 13 + c * 29) % 101) / 100.0f +
                       0.25f * static_cast<float>(c);
    }
    DispatchLog log;
    const cv::Mat out = downsample_area(image, out_rows, out_cols);
    ASSERT_EQ(out.rows, out_rows);
    ASSERT_EQ(out.cols, out_cols);
    const auto records = log.records();
    ASSERT_GE(records.size(), 2u);
    std::vector<int> probe_rows{0, 1, 499, out_rows - 1};
    for (const auto& r : records) {
        EXPECT_LE(r.input_bytes.at(0), limit);
        EXPECT_LE(r.output_bytes, limit);
        const int first = testing::word_i32(r.uniform, 8);
        if (first > 0) {  // the rows on either side of each seam
            probe_rows.push_back(first - 1);
            probe_rows.push_back(first);
        }
    }
    const float scale_y = static_cast<float>(double(out_rows) / rows);
    const float scale_x = static_cast<float>(double(out_cols) / cols);
    for (int y : probe_rows)
        for (int x : {0, 1, 374, out_cols - 1})
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(testing::at(out, y, x, c), area_mean(image, y, x, c, scale_y, scale_x),
                            1e-5)
                    << y << "," << x << "," << c;
}

}  // namespace
}  // namespace velmora::compute
