// Helpers shared by the GPU view tests: drawing a renderer offscreen, turning read-back
// pixels into arrays and the compute path's print of the same parameters.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <opencv2/core.hpp>

#include "compute/print_params.h"
#include "compute/renderer.h"
#include "tests/support/synthetic_negative.h"

namespace gpu_views_tests {

using velmora::compute::PrintParams;

using velmora::testing::Controls;
using velmora::testing::film_densities;
using velmora::testing::params_for;
using velmora::testing::test_negative;

// The compute path's print of the negative: linear Display P3, float32 x 3.
cv::Mat print_on_compute_path(const cv::Mat& negative, const PrintParams& params);

// Float values as 8-bit codes: NaN 0, clamped to 0..1, scaled, rounded half to even.
cv::Mat to_codes(const cv::Mat& values);

// Renders into a width x height texture of the format and reads it back.
QImage draw(velmora::compute::FilmRenderer& renderer, int width, int height,
            WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm);

// Any read-back or grabbed image as 8-bit RGB codes (CV_8UC3, red first).
cv::Mat rgb_codes(const QImage& image);

// Largest difference of two code arrays of the same size.
int max_difference(const cv::Mat& a, const cv::Mat& b);


}  // namespace gpu_views_tests
