// Images kept on the device: a road of kernels gives the values of the single-kernel
// functions bit for bit, in any bands, with one upload and one read-back; its buffers
// are its own while it lives, and serve later images after it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "compute/cancel.h"
#include "compute/device_image.h"
#include "compute/interface.h"
#include "misc/errors.h"
#include "tests/compute/compute_test_util.h"

namespace velmora::compute {
namespace {

using testing::bit_identical;
using testing::DispatchLog;
using testing::ScopedBindingLimit;

PrintParams paper_print() {
    PrintParams params;
    params.brightness = {1.2, 1.0, 0.85};
    params.overall_brightness = 1.1;
    params.model_type = PaperModel::Richards;
    params.alpha = 3.5;
    params.d_min = {0.05, 0.1, 0.2};
    params.d_max = {1.4, 1.6, 1.9};
    params.d_offset = 0.14;
    params.chroma = 1.2;
    return params;
}

// The road of the processing run and of an export, one kernel at a time.
cv::Mat one_kernel_at_a_time(const cv::Mat& negative, const PrintParams& params) {
    return apply_gamma_correction(apply_chroma_adjustment(simulate_print(negative, params), 0.7));
}

cv::Mat on_the_device(const cv::Mat& negative, const PrintParams& params) {
    DeviceImage image(negative);
    image.simulate_print(params);
    image.apply_chroma_adjustment(0.7);
    image.apply_gamma_correction();
    return image.read();
}

TEST(DeviceImage, ARoadGivesTheSingleKernelValuesInAnyBands) {
    const cv::Mat negative = testing::random_image(37, 29, 3, 0.01f, 1.0f);
    const cv::Mat expected = one_kernel_at_a_time(negative, paper_print());
    const std::uint64_t row_bytes = 29 * 3 * 4;
    for (const std::uint64_t limit : {std::uint64_t{0}, row_bytes, row_bytes * 5 + 3, row_bytes * 36}) {
        SCOPED_TRACE(limit / row_bytes);
        std::optional<ScopedBindingLimit> bands;
        if (limit) bands.emplace(limit);
        DispatchLog log;
        EXPECT_TRUE(bit_identical(on_the_device(negative, paper_print()), expected));
        // One dispatch per kernel and band; nothing else reaches the device.
        const std::size_t band_count = limit ? (37 + limit / row_bytes - 1) / (limit / row_bytes) : 1;
        EXPECT_EQ(log.count(), 3 * band_count);
    }
    // The point-wise kernels on their own, and the inverse curve.
    DeviceImage image(negative);
    image.calculate_density();
    EXPECT_TRUE(bit_identical(image.read(), calculate_density(negative)));
    DeviceImage linear(negative);
    linear.apply_gamma_correction_inverse();
    EXPECT_TRUE(bit_identical(linear.read(), apply_gamma_correction_inverse(negative)));
}

TEST(DeviceImage, UploadsFromStridedRowsAndFromAWriter) {
    const cv::Mat sheet = testing::random_image(20, 30, 3, 0.05f, 0.95f);
    const cv::Mat crop = sheet(cv::Range(3, 17), cv::Range(4, 25));
    ASSERT_FALSE(crop.isContinuous());
    ScopedBindingLimit bands(21 * 3 * 4 * 4);  // four rows a band
    DeviceImage from_crop(crop);
    EXPECT_TRUE(bit_identical(from_crop.read(), crop.clone()));

    // A writer fills each band where the upload wants it: here a ramp made on the spot.
    std::vector<std::int64_t> firsts;
    DeviceImage ramp(10, 5, 3, [&](std::int64_t first, std::int64_t rows, float* out) {
        firsts.push_back(first);
        for (std::int64_t i = 0; i < rows * 5 * 3; ++i) out[i] = static_cast<float>(first * 15 + i);
    });
    EXPECT_EQ(firsts, (std::vector<std::int64_t>{0}));  // 10 rows of 60 bytes: one band
    std::vector<std::int64_t> read_firsts;
    ramp.read([&](std::int64_t first, std::int64_t rows, const float* values) {
        read_firsts.push_back(first);
        for (std::int64_t i = 0; i < rows * 15; ++i) ASSERT_EQ(values[i], static_cast<float>(first * 15 + i));
    });
    EXPECT_EQ(read_firsts, (std::vector<std::int64_t>{0}));
}

// A rewritten image is a new image of that shape in the buffers it had: the road over
// it gives the single-kernel values again, whatever ran on it before, and no buffer is
// made or left behind.
TEST(DeviceImage, ARewriteRunsTheRoadAgainInTheSameBuffers) {
    ScopedBindingLimit bands(29 * 3 * 4 * 10);  // ten rows a band: four bands
    const std::int64_t before = kernels::live_storage_buffers_for_tests();
    const cv::Mat first = testing::random_image(37, 29, 3, 0.01f, 1.0f);
    DeviceImage image(first);
    image.simulate_print(paper_print());
    const std::int64_t made = kernels::live_storage_buffers_for_tests();
    EXPECT_EQ(made, before + 5);  // four bands and the spare
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const cv::Mat next = testing::random_image(37, 29, 3, 0.01f, 1.0f);
        image.rewrite([&](std::int64_t first_row, std::int64_t rows, float* out) {
            std::memcpy(out, next.ptr<float>(static_cast<int>(first_row)), static_cast<std::size_t>(rows) * next.step[0]);
        });
        image.simulate_print(paper_print());
        image.apply_chroma_adjustment(0.7);
        image.apply_gamma_correction();
        EXPECT_TRUE(bit_identical(image.read(), one_kernel_at_a_time(next, paper_print())));
        EXPECT_EQ(kernels::live_storage_buffers_for_tests(), made);
    }
}

// The buffers an image lets go of serve the images after it, though larger than they
// need: each of those gives its own values, never rows or columns of one before it.
TEST(DeviceImage, ImagesInTheBuffersOfEarlierOnesGiveTheirOwnValues) {
    struct Shape {
        int rows, cols;
    };
    std::vector<cv::Mat> images, prints, reductions;
    for (const Shape shape : {Shape{37, 29}, Shape{7, 29}, Shape{37, 11}, Shape{3, 5}, Shape{41, 29}}) {
        images.push_back(testing::random_image(shape.rows, shape.cols, 3, 0.01f, 1.0f));
        prints.push_back(one_kernel_at_a_time(images.back(), paper_print()));
        reductions.push_back(downsample_area(images.back(), (shape.rows + 2) / 3, (shape.cols + 2) / 3));
    }
    ScopedBindingLimit bands(29 * 3 * 4 * 10);  // ten rows of the first image a band
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(std::to_string(images[i].rows) + " x " + std::to_string(images[i].cols));
        EXPECT_TRUE(bit_identical(on_the_device(images[i], paper_print()), prints[i]));
        const DeviceImage image(images[i]);
        EXPECT_TRUE(bit_identical(image.downsample_area(reductions[i].rows, reductions[i].cols).read(), reductions[i]));
    }
}

TEST(DeviceImage, AreaReductionMatchesTheResamplerAcrossBands) {
    const cv::Mat density = testing::random_image(61, 43, 3, 0.0f, 2.0f);
    const cv::Mat expected = downsample_area(density, 17, 12);
    // Bands of 10 rows: a result row reads about 8 source rows, often from two bands.
    ScopedBindingLimit bands(43 * 3 * 4 * 10);
    DeviceImage image(density);
    const DeviceImage reduced = image.downsample_area(17, 12);
    EXPECT_EQ(reduced.height(), 17);
    EXPECT_EQ(reduced.width(), 12);
    EXPECT_TRUE(bit_identical(reduced.read(), expected));
    EXPECT_TRUE(bit_identical(image.read(), density));  // the source stays as it was

    const DeviceImage grown = image.downsample_area(70, 50);  // an axis that grows
    EXPECT_TRUE(bit_identical(grown.read(), downsample_area(density, 70, 50)));

    // The density's reduction without a full-size density image: the rows each band
    // reads are turned into densities on their way; the negative stays as it was.
    const cv::Mat negative = testing::random_image(61, 43, 3, 0.01f, 1.0f, 5);
    DeviceImage film(negative);
    EXPECT_TRUE(bit_identical(film.density_downsampled(17, 12).read(),
                              downsample_area(calculate_density(negative), 17, 12)));
    EXPECT_TRUE(bit_identical(film.read(), negative));
}

TEST(DeviceImage, RefusalsComeBeforeAnyGpuWork) {
    DispatchLog log;
    DeviceImage four(testing::random_image(4, 4, 4, 0.1f, 0.9f));
    try {
        four.simulate_print(PrintParams{});
        FAIL() << "four channels were printed";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "tone kernels support at most 3 channels, got 4");
    }
    EXPECT_EQ(log.count(), 0u);
    EXPECT_THROW(DeviceImage(cv::Mat(4, 4, CV_64FC3, cv::Scalar::all(0.5))), ValueError);
    EXPECT_THROW(DeviceImage(cv::Mat(4, 4, CV_32FC1, cv::Scalar(0.5))), ValueError);

    // Empty images make no buffers and no dispatches, and read back empty.
    DeviceImage empty(cv::Mat(0, 5, CV_32FC3));
    empty.simulate_print(PrintParams{});
    EXPECT_EQ(shape_of(empty.read()), (Shape{0, 5, 3}));
    EXPECT_THROW(empty.downsample_area(2, 2), ZeroDivisionError);
    EXPECT_EQ(log.count(), 0u);
}

TEST(DeviceImage, ACancelledRoadStopsBetweenBandsAndLeavesNoBuffers) {
    const std::int64_t before = kernels::live_storage_buffers_for_tests();
    const cv::Mat negative = testing::random_image(40, 10, 3, 0.1f, 0.9f);
    ScopedBindingLimit bands(10 * 3 * 4 * 8);  // five bands
    {
        DeviceImage image(negative);
        image.simulate_print(paper_print());
        EXPECT_EQ(kernels::live_storage_buffers_for_tests(), before + 6);  // five bands and the spare
        std::atomic<int> dispatches{0};
        kernels::set_dispatch_observer_for_tests(
            [&](const kernels::DispatchRecord&) { ++dispatches; });
        {
            const ScopedCancelCheck cancel([&] { return dispatches >= 2; });
            EXPECT_THROW(image.apply_gamma_correction(), Cancelled);
        }
        kernels::set_dispatch_observer_for_tests({});
        EXPECT_EQ(dispatches, 2);
        // A failing writer leaves nothing behind either.
        EXPECT_THROW(DeviceImage(40, 10, 3,
                                 [](std::int64_t first, std::int64_t, float*) {
                                     if (first > 0) throw IOError("file ended early");
                                 }),
                     IOError);
    }
    EXPECT_EQ(kernels::live_storage_buffers_for_tests(), before);
}

}  // namespace
}  // namespace velmora::compute
