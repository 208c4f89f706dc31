// Helpers shared by the compute tests.
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "compute/device.h"
#include "compute/dispatch.h"
#include "compute/image_buffer.h"

namespace velmora::testing {

// Lowers the device's binding limit for the scope.
class ScopedBindingLimit {
public:
    explicit ScopedBindingLimit(std::uint64_t bytes) { compute::set_binding_limit_for_tests(bytes); }
    ~ScopedBindingLimit() { compute::set_binding_limit_for_tests(0); }
};

// Records every dispatch made during its life.
class DispatchLog {
public:
    DispatchLog() {
        compute::kernels::set_dispatch_observer_for_tests(
            [this](const compute::kernels::DispatchRecord& r) {
                std::lock_guard<std::mutex> guard(mutex_);
                records_.push_back(r);
            });
    }
    ~DispatchLog() { compute::kernels::set_dispatch_observer_for_tests({}); }
    std::vector<compute::kernels::DispatchRecord> records() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return records_;
    }
    std::size_t count() const { return records().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<compute::kernels::DispatchRecord> records_;
};

// A float32 image with each value given by f(row, column, channel).
inline cv::Mat make_image(int rows, int cols, int channels,
                          const std::function<float(int, int, int)>& f) {
    cv::Mat m(rows, cols, CV_MAKETYPE(CV_32F, channels));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            for (int c = 0; c < channels; ++c)
                m.ptr<float>(y)[x * channels + c] = f(y, x, c);
    return m;
}

inline cv::Mat random_image(int rows, int cols, int channels, float lo, float hi,
                            unsigned seed = 7) {
    cv::RNG rng(seed);
    cv::Mat m(rows, cols, CV_MAKETYPE(CV_32F, channels));
    rng.fill(m, cv::RNG::UNIFORM, lo, hi);
    return m;
}

// A random height x width x channels image (three dimensions also for one channel).
inline cv::Mat image_of(int rows, int cols, int channels, unsigned seed) {
    const cv::Mat flat = random_image(rows, cols * channels, 1, -0.5f, 1.5f, seed);
    cv::Mat image = compute::new_image(rows, cols, channels);
    std::memcpy(image.ptr(), flat.ptr(), flat.total() * flat.elemSize());
    return image;
}

// The two coordinate maps of a remap, each rows x cols, from f(row, column) = (x, y).
struct Maps {
    cv::Mat x, y;
};

inline Maps maps(int rows, int cols, const std::function<std::pair<float, float>(int, int)>& f) {
    Maps m{cv::Mat(rows, cols, CV_32FC1), cv::Mat(rows, cols, CV_32FC1)};
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const auto [x, y] = f(r, c);
            m.x.at<float>(r, c) = x;
            m.y.at<float>(r, c) = y;
        }
    return m;
}

// The binding-limit refusal naming a buffer of `bytes`.
inline std::string message_for(std::uint64_t bytes, std::uint64_t limit) {
    return "Image buffer (" + std::to_string(bytes) + " bytes) exceeds the GPU binding limit (" +
           std::to_string(limit) + " bytes) for this operation \u2014 reduce export resolution.";
}

// Same shape, type and bytes.
inline bool bit_identical(const cv::Mat& a, const cv::Mat& b) {
    if (a.dims != b.dims || a.type() != b.type() || a.total() != b.total()) return false;
    for (int i = 0; i < a.dims; ++i)
        if (a.size[i] != b.size[i]) return false;
    return std::memcmp(a.ptr(), b.ptr(), a.total() * a.elemSize()) == 0;
}

inline bool all_finite(const cv::Mat& m) {
    const float* p = m.ptr<float>();
    for (std::size_t i = 0; i < m.total() * m.channels(); ++i)
        if (!std::isfinite(p[i])) return false;
    return true;
}

inline float at(const cv::Mat& m, int y, int x, int c) {
    return m.ptr<float>(y)[x * m.channels() + c];
}

// The 32-bit words of a uniform block.
inline std::uint32_t word(const compute::kernels::UniformBlock& block, std::size_t index) {
    std::uint32_t w;
    std::memcpy(&w, block.data() + 4 * index, 4);
    return w;
}

inline float word_f32(const compute::kernels::UniformBlock& block, std::size_t index) {
    float f;
    std::memcpy(&f, block.data() + 4 * index, 4);
    return f;
}

inline std::int32_t word_i32(const compute::kernels::UniformBlock& block, std::size_t index) {
    std::int32_t i;
    std::memcpy(&i, block.data() + 4 * index, 4);
    return i;
}

}  // namespace velmora::testing
