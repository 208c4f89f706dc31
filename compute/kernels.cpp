#include "compute/kernels.h"

#include <string>
#include <vector>

#include "compute/dispatch.h"
#include "compute/image_buffer.h"
#include "compute/uniforms.h"

namespace velmora::compute::kernels {
namespace {

cv::Mat& run_pointwise(const char* entry, const cv::Mat& image, cv::Mat& output, double factor) {
    const ImageDims dims = image_dims(image);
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

cv::Mat& chroma_adjustment_kernel(const cv::Mat& image, cv::Mat& output, double chroma_factor) {
    return run_pointwise("chroma_adjustment", image, output,
                         static_cast<double>(static_cast<float>(chroma_factor)));
}

cv::Mat& simulate_print_kernel(const cv::Mat& input_image, std::span<const float> brightness_cmy,
                               double alpha, std::optional<std::span<const float>> gamma,
                               double overall_brightness, std::int64_t model_type,
                               std::span<const float> d_min, std::span<const float> d_max,
                               double d_offset, cv::Mat& output_image, double chroma_factor,
                               const std::optional<RichardsShape>& richards_shape) {
    const ImageDims dims = image_dims(input_image);
    const std::vector<float> ones(brightness_cmy.size(), 1.0f);
    const std::span<const float> gamma_values = gamma ? *gamma : std::span<const float>(ones);
    const auto make_uniform = [&](std::int64_t rows) {
        return tone_uniform(brightness_cmy, static_cast<float>(d_offset), d_min,
                            static_cast<float>(alpha), d_max,
                            static_cast<float>(overall_brightness), gamma_values,
                            static_cast<float>(chroma_factor), model_type, dims.width, rows,
                            dims.channels, richards_shape);
    };
    // Packing checks every argument; do it once before anything reaches the device.
    make_uniform(dims.height);
    run_row_chunked("tone", "simulate_print", make_uniform, input_image, output_image);
    return output_image;
}

}  // namespace velmora::compute::kernels
