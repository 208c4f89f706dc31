// The per-pixel kernels: density, display gamma and its inverse, chroma and the print
// simulation. Each takes a contiguous float32 image (height x width x channels) and a
// result buffer of the same shape that the caller allocated, runs its entry point in
// row bands and returns the result buffer. The compute interface is their only caller.
#pragma once

#include <opencv2/core.hpp>

#include "compute/print_params.h"

namespace velmora::compute::kernels {

cv::Mat& calculate_density_kernel(const cv::Mat& image, cv::Mat& output);
cv::Mat& gamma_correction_kernel(const cv::Mat& image, cv::Mat& output);
cv::Mat& gamma_correction_inverse_kernel(const cv::Mat& image, cv::Mat& output);
cv::Mat& chroma_adjustment_kernel(const cv::Mat& image, cv::Mat& output, double chroma_factor);

// The print of `input_image` into `output_image`. ValueError, before any GPU work, for
// an image that is not three-dimensional or has more than three channels.
cv::Mat& simulate_print_kernel(const cv::Mat& input_image, const PrintParams& params,
                               cv::Mat& output_image);

}  // namespace velmora::compute::kernels
