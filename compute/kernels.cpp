/*
 * Ties each per-pixel operation to its shader entry point and parameters, and hands the image to
 * run_row_chunked() to be processed in bands of rows. The parameters are built by a callback, so
 * that they can be packed anew for a given number of rows.
 */
#include "compute/kernels.h"

#include <string>

#include "compute/dispatch.h"
#include "compute/image_buffer.h"
#include "compute/uniforms.h"

namespace velmora::compute::kernels {
namespace {

cv::Mat& run_pointwise(const char* entry, const cv::Mat& image, cv::Mat& output, double factor) {
    const ImageDims dims = image_dims(image);
    // Width and channels are those of the whole image, but the row count is an argument because a
    // band may hold fewer rows.
    const auto make_uniform = [&](std::int64_t rows) {
        return pointwise_uniform(factor, dims.width, rows, dims.channels);
    };
    run_row_chunked("pointwise", entry, make_uniform, image, output);
    return output;
}

}  // namespace

cv::Mat& calculate_density_kernel(const cv::Mat& image, cv::Mat& output) {
    return run_pointwise("calculate_density", image, output, 0.0);
}

cv::Mat& gamma_correction_kernel(const cv::Mat& image, cv::Mat& output) {
    return run_pointwise("gamma_correction", image, output, 0.0);
}

cv::Mat& gamma_correction_inverse_kernel(const cv::Mat& image, cv::Mat& output) {
    return run_pointwise("gamma_correction_inverse", image, output, 0.0);
}

// The factor passes through float and back, so a double 1.1 is packed as about 1.10000002,
// whichever precision the caller used.
cv::Mat& chroma_adjustment_kernel(const cv::Mat& image, cv::Mat& output, double chroma_factor) {
    return run_pointwise("chroma_adjustment", image, output,
                         static_cast<double>(static_cast<float>(chroma_factor)));
}

cv::Mat& simulate_print_kernel(const cv::Mat& input_image, const PrintParams& params,
                               cv::Mat& output_image) {
    const ImageDims dims = image_dims(input_image);
    const auto make_uniform = [&](std::int64_t rows) {
        return tone_uniform(params, dims.width, rows, dims.channels);
    };
    // Packing checks every argument; do it once before anything reaches the device.
    make_uniform(dims.height);
    run_row_chunked("tone", "simulate_print", make_uniform, input_image, output_image);
    return output_image;
}

}  // namespace velmora::compute::kernels
