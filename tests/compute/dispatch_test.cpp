// The dispatch layer: band planning, workgroup counts, the gather check, banded runs
// against single passes, failures, cancellation and empty images.
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "compute/cancel.h"
#include "compute/dispatch.h"
#include "compute/image_buffer.h"
#include "compute/interface.h"
#include "compute/uniforms.h"
#include "misc/errors.h"
#include "tests/compute/compute_test_util.h"

namespace velmora::compute {
namespace {

using kernels::Band;
using kernels::Grid;
using testing::bit_identical;
using testing::DispatchLog;
using testing::ScopedBindingLimit;

constexpr std::uint64_t MIB256 = 268435456;

std::vector<std::int64_t> band_rows(const std::vector<Band>& bands) {
    std::vector<std::int64_t> rows;
    for (const Band& b : bands) rows.push_back(b.rows);
    return rows;
}

TEST(BandPlan, WorkedSizesAtTheBandCap) {
    struct Case {
        std::int64_t width, height;
        std::vector<std::int64_t> rows;
    };
    const Case cases[] = {
        {8000, 6000, {2796, 2796, 408}},  // 576 MB: three bands
        {6000, 4000, {3728, 272}},        // just over 256 MiB: two
        {5000, 4000, {4000}},             // under: one pass
    };
    for (const Case& c : cases) {
        const std::uint64_t row = c.width * 3 * 4;
        const std::uint64_t bytes = row * c.height;
        EXPECT_EQ(band_rows(kernels::plan_bands(c.height, row, bytes, bytes, MIB256)), c.rows)
            << c.width << " x " << c.height;
    }
    // Starts run on from band to band.
    const auto bands = kernels::plan_bands(6000, 96000, 576000000, 576000000, MIB256);
    EXPECT_EQ(bands[1], (Band{2796, 2796}));
    EXPECT_EQ(bands[2], (Band{5592, 408}));
}

TEST(BandPlan, ExactlyTheLimitIsOnePassAndEitherBufferOverItBands) {
    EXPECT_EQ(kernels::plan_bands(10, 100, 1000, 1000, 1000).size(), 1u);
    EXPECT_EQ(band_rows(kernels::plan_bands(10, 100, 1000, 1001, 1000)),
              (std::vector<std::int64_t>{10}));  // 1000 / 100 rows fit in a band
    EXPECT_EQ(band_rows(kernels::plan_bands(11, 100, 1100, 1100, 1000)),
              (std::vector<std::int64_t>{10, 1}));
    // A row larger than the limit still forms a band of one row.
    EXPECT_EQ(band_rows(kernels::plan_bands(3, 5000, 15000, 15000, 1000)),
              (std::vector<std::int64_t>{1, 1, 1}));
}

// Copies are cut into parts of 4 MiB: sizes around and across the part boundaries
// arrive whole.
TEST(Copies, EveryByteArrivesWhateverTheSize) {
    constexpr std::size_t PART = std::size_t{4} << 20;
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{1}, PART - 1, PART, PART + 3, 2 * PART + 1, 9 * PART + 5}) {
        SCOPED_TRACE(bytes);
        std::vector<std::uint8_t> from(bytes), to(bytes + 1, 0xAB);
        for (std::size_t i = 0; i < bytes; ++i) from[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
        copy_on_all_cores(to.data(), from.data(), bytes);
        EXPECT_TRUE(std::equal(from.begin(), from.end(), to.begin()));
        EXPECT_EQ(to[bytes], 0xAB);  // nothing past the end
    }
}

TEST(Workgroups, CeilingOfEachSideOverSixteen) {
    EXPECT_EQ(kernels::workgroups_for(Grid{17, 1}), (Grid{2, 1}));
    EXPECT_EQ(kernels::workgroups_for(Grid{16, 16}), (Grid{1, 1}));
    EXPECT_EQ(kernels::workgroups_for(Grid{150, 100}), (Grid{10, 7}));
}

TEST(GatherLimit, ExactlyTheLimitPassesOneByteMoreFailsWithTheMessage) {
    ScopedBindingLimit limit(1000);
    EXPECT_NO_THROW(kernels::check_gather_limit({1000, 12, 0}));
    try {
        kernels::check_gather_limit({12, 1001});
        FAIL() << "an array over the limit passed";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(),
                     "Image buffer (1001 bytes) exceeds the GPU binding limit (1000 bytes) for "
                     "this operation \u2014 reduce export resolution.");
    }
}

// Every row-banded entry point gives the bytes of one pass when cut into bands, and each
// band's block carries its own row count.
TEST(RowBands, BandedRunsAreBitIdenticalToOnePass) {
    const cv::Mat image = testing::random_image(23, 37, 3, -0.2f, 1.3f);
    PrintParams params;
    params.brightness = {1.3, 0.8, 1.1};
    params.overall_brightness = 1.2;
    params.model_type = PaperModel::Richards;
    params.alpha = 3.2;
    params.d_min = {0.1, 0.3, 0.5};
    params.d_max = {1.2, 1.5, 1.9};
    params.d_offset = 0.14;
    params.chroma = 1.4;
    using Op = std::function<cv::Mat(const cv::Mat&)>;
    const std::vector<std::pair<std::string, Op>> ops = {
        {"calculate_density", [](const cv::Mat& m) { return calculate_density(m); }},
        {"gamma_correction", [](const cv::Mat& m) { return apply_gamma_correction(m); }},
        {"gamma_correction_inverse",
         [](const cv::Mat& m) { return apply_gamma_correction_inverse(m); }},
        {"chroma_adjustment", [](const cv::Mat& m) { return apply_chroma_adjustment(m, 1.6); }},
        {"flip_horizontal", [](const cv::Mat& m) { return flip_horizontal(m); }},
        {"simulate_print",
         [&](const cv::Mat& m) { return simulate_print(m, params); }},
    };
    const std::uint64_t row_bytes = 37 * 3 * 4;
    for (const auto& [entry, op] : ops) {
        SCOPED_TRACE(entry);
        DispatchLog whole_log;
        const cv::Mat whole = op(image);
        ASSERT_EQ(whole_log.count(), 1u);
        EXPECT_EQ(whole_log.records()[0].grid, (Grid{37, 23}));

        ScopedBindingLimit limit(row_bytes * 5 + 7);  // five rows per band, three left over
        DispatchLog log;
        const cv::Mat banded = op(image);
        EXPECT_TRUE(bit_identical(banded, whole));
        const auto records = log.records();
        ASSERT_EQ(records.size(), 5u);
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::uint32_t rows = i < 4 ? 5 : 3;
            EXPECT_EQ(records[i].entry, entry);
            EXPECT_EQ(records[i].grid, (Grid{37, rows}));
            EXPECT_EQ(records[i].input_bytes, std::vector<std::uint64_t>{rows * row_bytes});
            EXPECT_EQ(records[i].uniform.size(), kernels::UNIFORM_SIZE);
            // Height sits at byte 8 of the point-wise block and byte 72 of the tone block.
            const std::size_t height_word = entry == "simulate_print" ? 18 : 2;
            EXPECT_EQ(testing::word_i32(records[i].uniform, height_word), static_cast<int>(rows));
        }
    }
}

TEST(RowBands, ConcurrentCallersGetTheirOwnResults) {
    // Bands of different calls interleave on the device; each band carries its own
    // uniform block, so every caller still gets exactly its own print.
    ScopedBindingLimit limit(16 * 3 * 4 * 3);  // three rows a band
    std::vector<cv::Mat> inputs, expected(4), got(4);
    for (int t = 0; t < 4; ++t) inputs.push_back(testing::random_image(13, 16, 3, 0.02f, 1.0f, 11 + t));
    const auto print = [&](int t) {
        PrintParams params;
        params.brightness = {1.0 + 0.2 * t, 1.0, 1.0};
        params.alpha = 2.0 + t;
        params.model_type = t % 2 == 0 ? PaperModel::Richards : PaperModel::Sigmoid;
        params.d_min = {0.0, 0.1, 0.2};
        params.d_max = {1.0, 1.2, 1.4};
        params.d_offset = 0.1 * t;
        return simulate_print(inputs[t], params);
    };
    for (int t = 0; t < 4; ++t) expected[t] = print(t);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) got[t] = print(t);
        });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(bit_identical(got[t], expected[t])) << t;
}

TEST(RowBands, ShortBlocksAreWrittenZeroExtended) {
    DispatchLog log;
    calculate_density(testing::random_image(2, 3, 3, 0.1f, 1.0f));
    const auto block = log.records().at(0).uniform;
    ASSERT_EQ(block.size(), 176u);
    for (std::size_t i = 16; i < block.size(); ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
}

TEST(Dispatch, AFailingDispatchReleasesEverythingAndLeavesTheOutput) {
    // No input bound where the entry point reads one: the device refuses the bind group.
    std::vector<float> output(12, -7.0f);
    const auto block = kernels::pointwise_uniform(0.0, 2, 2, 3);
    try {
        kernels::run("pointwise", "calculate_density", block, {}, output, Grid{2, 2});
        FAIL() << "an invalid dispatch succeeded";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("GPU error in pointwise.calculate_density"),
                  std::string::npos)
            << e.what();
    }
    for (float v : output) EXPECT_EQ(v, -7.0f);
    EXPECT_EQ(kernels::live_storage_buffers_for_tests(), 0);
    // The lock is free again and the next dispatch works.
    const cv::Mat density = calculate_density(cv::Mat(1, 1, CV_32FC3, cv::Scalar(0.1, 0.01, 1.0)));
    EXPECT_NEAR(testing::at(density, 0, 0, 0), 1.0f, 1e-6);
    EXPECT_NEAR(testing::at(density, 0, 0, 1), 2.0f, 1e-6);
    EXPECT_NEAR(testing::at(density, 0, 0, 2), 0.0f, 1e-6);
    EXPECT_EQ(kernels::live_storage_buffers_for_tests(), 0);
}

TEST(Cancellation, ACancelledThreadStopsBetweenBandsAndFreesTheLock) {
    const cv::Mat image = testing::random_image(20, 10, 3, 0.1f, 1.0f);
    ScopedBindingLimit limit(10 * 3 * 4 * 4);  // four rows a band: five bands
    int dispatched = 0;
    {
        DispatchLog log;
        ScopedCancelCheck check([&] { return dispatched++ >= 2; });
        try {
            calculate_density(image);
            FAIL() << "the run was not cancelled";
        } catch (const Cancelled& e) {
            EXPECT_STREQ(e.kind(), "Cancelled");
            EXPECT_NE(dynamic_cast<const Error*>(&e), nullptr);
        }
        EXPECT_EQ(log.count(), 2u);  // two bands ran, the third was never started
    }
    // The check belongs to its thread and its scope: other work goes on.
    std::atomic<bool> other_done{false};
    std::thread other([&] {
        calculate_density(image);
        other_done = true;
    });
    other.join();
    EXPECT_TRUE(other_done);
    EXPECT_NO_THROW(calculate_density(image));
    EXPECT_EQ(kernels::live_storage_buffers_for_tests(), 0);
}

TEST(Cancellation, AlreadyCancelledStartsNoGpuWork) {
    DispatchLog log;
    set_cancel_check([] { return true; });
    EXPECT_THROW(rotate_90_clockwise(testing::random_image(4, 4, 3, 0.0f, 1.0f)), Cancelled);
    set_cancel_check({});
    EXPECT_EQ(log.count(), 0u);
}

TEST(EmptyImages, StartNoGpuWork) {
    DispatchLog log;
    const cv::Mat no_rows(0, 5, CV_32FC3);
    const cv::Mat no_columns(4, 0, CV_32FC3);
    const cv::Mat density = calculate_density(no_rows);
    EXPECT_EQ(shape_of(density), (Shape{0, 5, 3}));
    const cv::Mat turned = rotate_90_clockwise(no_columns);
    EXPECT_EQ(shape_of(turned), (Shape{0, 4, 3}));
    const cv::Mat print = simulate_print(no_rows, PrintParams{});
    EXPECT_EQ(shape_of(print), (Shape{0, 5, 3}));
    for (const cv::Mat& source : {no_rows, no_columns}) {
        EXPECT_THROW(downsample_area(source, 2, 2), ZeroDivisionError);
        EXPECT_THROW(bilinear_interpolation(source, 2, 2), ZeroDivisionError);
    }
    // A tone block is still checked for an empty image.
    const int sizes[] = {0, 5, 4};
    EXPECT_THROW(simulate_print(cv::Mat(3, sizes, CV_32F), PrintParams{}), ValueError);
    EXPECT_EQ(log.count(), 0u);
}

// Labelled: at the device's own limit. A 12-megapixel image is larger than one binding
// here, so the kernels cut it into bands: the point-wise ones into rows, a quarter turn
// into source columns.
TEST(RealBindingLimit, TwelveMegapixelsRunInBands) {
    const std::uint64_t limit = binding_limit();
    const int rows = 3000, cols = 4000;
    const std::uint64_t bytes = std::uint64_t{rows} * cols * 3 * 4;
    if (bytes <= limit) GTEST_SKIP() << "the device binds " << limit << " bytes at once";

    cv::Mat image(rows, cols, CV_32FC3, cv::Scalar(0.1, 0.01, 0.001));
    image.at<cv::Vec3f>(rows - 1, cols - 1) = cv::Vec3f(1.0f, 0.5f, 0.25f);
    DispatchLog log;
    const cv::Mat density = calculate_density(image);
    EXPECT_GT(log.count(), 1u);
    for (const auto& record : log.records()) EXPECT_LE(record.input_bytes.at(0), limit);
    EXPECT_NEAR(testing::at(density, 0, 0, 0), 1.0f, 1e-6);
    EXPECT_NEAR(testing::at(density, rows / 2, cols / 2, 1), 2.0f, 1e-6);
    EXPECT_NEAR(testing::at(density, rows - 2, cols - 1, 2), 3.0f, 1e-5);
    EXPECT_NEAR(testing::at(density, rows - 1, cols - 1, 2), 0.60206f, 1e-5);

    DispatchLog turn_log;
    const cv::Mat turned = rotate_90_clockwise(image);
    EXPECT_GT(turn_log.count(), 1u);
    for (const auto& record : turn_log.records()) EXPECT_LE(record.input_bytes.at(0), limit);
    ASSERT_EQ(turned.size(), cv::Size(rows, cols));
    EXPECT_EQ(turned.at<cv::Vec3f>(cols - 1, 0), cv::Vec3f(1.0f, 0.5f, 0.25f));
    EXPECT_EQ(turned.at<cv::Vec3f>(0, 0), cv::Vec3f(0.1f, 0.01f, 0.001f));
}

}  // namespace
}  // namespace velmora::compute
