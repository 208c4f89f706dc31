// Helpers shared by the GPU view tests: drawing a renderer offscreen, turning read-back
// pixels into arrays, the compute path's print of the same parameters, and running a
// test of this program again in a child process under another display.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <opencv2/core.hpp>

#include "compute/print_params.h"
#include "compute/renderer.h"

namespace gpu_views_tests {

using velmora::compute::PrintParams;

// A synthetic negative as the decoders hand it over (sRGB-encoded): in its upper half a
// left-to-right grey ramp photographed on a film with an orange base, in the third
// quarter the same ramp through colour filters, in the last quarter random values.
cv::Mat test_negative(int columns, int rows);

// Film densities of a negative, measured as the program measures them.
std::pair<velmora::Triple, velmora::Triple> film_densities(const cv::Mat& negative);

// The print parameters of the paper and control positions, for the film densities of
// the negative's grey ramp.
struct Controls {
    const char* paper = "neutral";
    double contrast = 0, cyan = 0, magenta = 0, yellow = 0, brightness = 0, chroma = 0;
};
PrintParams params_for(const Controls& controls, const cv::Mat& negative);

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

// Runs this test program again with only `test_filter` and the extra environment
// settings, optionally under xvfb-run; exit code and output.
struct ChildRun {
    int exit_code = -1;
    std::string output;
};
ChildRun run_self(const std::string& test_filter,
                  const std::vector<std::pair<std::string, std::string>>& environment,
                  bool under_xvfb);

}  // namespace gpu_views_tests
