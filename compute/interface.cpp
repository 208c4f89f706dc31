/*
 * Puts each image operation into the same frame: bring the input into normal form, make a result
 * buffer of the right size, run one kernel and return the result. Pointwise operations, resamplers
 * and quarter turns each go through a helper of their own that sizes the result. The remap passes
 * its arguments on without making a buffer here, and the print can write into a buffer the caller
 * supplies. Errors from the checks and the kernels reach the caller as exceptions.
 */
#include "compute/interface.h"

#include "compute/geometry.h"
#include "compute/kernels.h"
#include "misc/errors.h"

namespace velmora::compute {
namespace {

// Inherits image_dims()'s demand for three dimensions, so a plain height x width Mat ends in a
// ValueError before any kernel runs.
cv::Mat new_like(const cv::Mat& image) {
    const ImageDims d = image_dims(image);
    return new_image(d.height, d.width, d.channels);
}

// Height and width of an image that must have a channel axis (IndexError without).
ImageDims resample_source(const cv::Mat& image) {
    const Shape shape = shape_of(image);
    if (shape.size() < 3)
        throw IndexError("image has " + std::to_string(shape.size()) +
                         " dimensions; resampling needs height, width and channels");
    return ImageDims{shape[0], shape[1], shape[2]};
}

template <typename Kernel>
cv::Mat pointwise(const cv::Mat& image_in, Kernel kernel) {
    // This local holds a converted copy, if one was made, until the kernel has finished reading
    // it.
    const cv::Mat image = ensure_contiguous(image_in);
    cv::Mat output = new_like(image);
    kernel(image, output);
    return output;
}

template <typename Kernel>
cv::Mat resample(const cv::Mat& image_in, int output_height, int output_width, Kernel kernel) {
    const cv::Mat image = ensure_contiguous(image_in);
    const ImageDims d = resample_source(image);
    // Channels carry over from the source; new_image() refuses a negative output size with a
    // ValueError.
    cv::Mat output = new_image(output_height, output_width, d.channels);
    // Tested explicitly because the floating-point divisions below would yield infinity or NaN
    // instead of failing.
    if (d.width == 0 || d.height == 0)
        throw ZeroDivisionError("cannot resample an image without rows or columns");
    // Scales are output over input: 6000 columns reduced to 1500 give 0.25. The division is done
    // in double and rounded to float once.
    const auto scale_x = static_cast<float>(static_cast<double>(output_width) / d.width);
    const auto scale_y = static_cast<float>(static_cast<double>(output_height) / d.height);
    kernel(image, output, scale_x, scale_y);
    return output;
}

}  // namespace

cv::Mat calculate_density(const cv::Mat& image) {
    return pointwise(image, [](const cv::Mat& in, cv::Mat& out) {
        kernels::calculate_density_kernel(in, out);
    });
}

cv::Mat apply_gamma_correction(const cv::Mat& image) {
    return pointwise(image, [](const cv::Mat& in, cv::Mat& out) {
        kernels::gamma_correction_kernel(in, out);
    });
}

cv::Mat apply_gamma_correction_inverse(const cv::Mat& image) {
    return pointwise(image, [](const cv::Mat& in, cv::Mat& out) {
        kernels::gamma_correction_inverse_kernel(in, out);
    });
}

cv::Mat apply_chroma_adjustment(const cv::Mat& image, double chroma_factor) {
    const auto factor = static_cast<float>(chroma_factor);
    return pointwise(image, [factor](const cv::Mat& in, cv::Mat& out) {
        kernels::chroma_adjustment_kernel(in, out, factor);
    });
}

cv::Mat flip_horizontal(const cv::Mat& image) {
    return pointwise(image, [](const cv::Mat& in, cv::Mat& out) {
        kernels::flip_horizontal_kernel(in, out);
    });
}

namespace {

// A quarter turn swaps the image's height and width.
cv::Mat quarter_turn(const cv::Mat& image_in,
                     cv::Mat& (*kernel)(const cv::Mat&, cv::Mat&)) {
    const cv::Mat image = ensure_contiguous(image_in);
    const ImageDims d = image_dims(image);
    // Width and height trade places: 4000 x 6000 x 3 becomes 6000 x 4000 x 3.
    cv::Mat output = new_image(d.width, d.height, d.channels);
    kernel(image, output);
    return output;
}

}  // namespace

cv::Mat rotate_90_clockwise(const cv::Mat& image) {
    return quarter_turn(image, kernels::rotate_90_clockwise_kernel);
}

cv::Mat rotate_90_counterclockwise(const cv::Mat& image) {
    return quarter_turn(image, kernels::rotate_90_counterclockwise_kernel);
}

cv::Mat downsample_area(const cv::Mat& image, int output_height, int output_width) {
    return resample(image, output_height, output_width,
                    [](const cv::Mat& in, cv::Mat& out, float sx, float sy) {
                        kernels::downsample_area_kernel(in, out, sx, sy);
                    });
}

cv::Mat bilinear_interpolation(const cv::Mat& image, int output_height, int output_width) {
    return resample(image, output_height, output_width,
                    [](const cv::Mat& in, cv::Mat& out, float sx, float sy) {
                        kernels::bilinear_interpolation_kernel(in, out, sx, sy);
                    });
}

// Each argument is normalised on its own, so a double-precision map is converted while a float32
// image beside it is used as it is. The converted temporaries live until the full call has
// returned.
cv::Mat remap_kernel(const cv::Mat& image, const cv::Mat& map_x, const cv::Mat& map_y,
                     int interpolation) {
    return kernels::remap_kernel(ensure_contiguous(image), ensure_contiguous(map_x),
                                 ensure_contiguous(map_y), interpolation);
}

// Nothing is normalised here, so the callbacks themselves must write gapless float32 rows.
cv::Mat remap_rows(std::int64_t src_h, std::int64_t src_w, std::int64_t channels,
                   const RowWriter& source_rows, std::int64_t dst_h, std::int64_t dst_w,
                   const MapRowWriter& map_rows, int interpolation) {
    return kernels::remap_rows(src_h, src_w, channels, source_rows, dst_h, dst_w, map_rows,
                               interpolation);
}

cv::Mat simulate_print(const cv::Mat& input_image, const PrintParams& params,
                       const std::optional<cv::Mat>& output_image) {
    const cv::Mat input = ensure_contiguous(input_image);
    cv::Mat output;
    // Both the number of values and the number of rows are compared. For a 100 x 200 x 3 input, a
    // 200 x 100 x 3 output has the same 60,000 values but is refused for its rows.
    if (output_image) {
        // A buffer already in normal form is shared, so the print lands in the caller's pixels
        // despite the const reference. Otherwise a converted copy is written and returned, and the
        // caller's buffer keeps its old values.
        output = ensure_contiguous(*output_image);
        // Written in place: it must hold exactly the print, or the bands would overrun it.
        if (output.total() * output.channels() != input.total() * input.channels() ||
            (output.dims > 0 && input.dims > 0 && output.size[0] != input.size[0]))
            throw ValueError("output_image must have the shape of input_image");
    } else {
        output = new_like(input);
    }
    kernels::simulate_print_kernel(input, params, output);
    return output;
}

}  // namespace velmora::compute
