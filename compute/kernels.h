// The per-pixel kernels: density, display gamma and its inverse, chroma and the print
// simulation. Each takes a contiguous float32 image (height x width x channels) and a
// result buffer of the same shape that the caller allocated, runs its entry point in
// row bands and returns the result buffer. The compute interface is their only caller.
#pragma once

#include <optional>
#include <span>

#include <opencv2/core.hpp>

#include "compute/richards_shape.h"

namespace velmora::compute::kernels {

cv::Mat& calculate_density_kernel(const cv::Mat& image, cv::Mat& output);
cv::Mat& gamma_correction_kernel(const cv::Mat& image, cv::Mat& output);
cv::Mat& gamma_correction_inverse_kernel(const cv::Mat& image, cv::Mat& output);
cv::Mat& chroma_adjustment_kernel(const cv::Mat& image, cv::Mat& output, double chroma_factor);

// The print of `input_image` into `output_image`. An absent gamma is ones; an absent
// shape is the neutral one. ValueError, before any GPU work, for an image that is not
// three-dimensional or has more than three channels.
cv::Mat& simulate_print_kernel(const cv::Mat& input_image, std::span<const float> brightness_cmy,
                               double alpha, std::optional<std::span<const float>> gamma,
                               double overall_brightness, std::int64_t model_type,
                               std::span<const float> d_min, std::span<const float> d_max,
                               double d_offset, cv::Mat& output_image, double chroma_factor = 1.0,
                               const std::optional<RichardsShape>& richards_shape = std::nullopt);

}  // namespace velmora::compute::kernels
