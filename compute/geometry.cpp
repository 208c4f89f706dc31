#include "compute/geometry.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "compute/device.h"
#include "compute/dispatch.h"
#include "compute/image_buffer.h"
#include "compute/resample_plan.h"
#include "compute/uniforms.h"
#include "misc/applog.h"
#include "misc/errors.h"

namespace velmora::compute::kernels {
namespace {

const applog::Logger logger("compute.kernels");

std::span<const float> values_of(const cv::Mat& m) {
    return {m.ptr<float>(), m.total() * m.channels()};
}

std::span<float> values_of(cv::Mat& m) { return {m.ptr<float>(), m.total() * m.channels()}; }

void require_normal(const cv::Mat& m, const char* what) {
    if (!is_normal_form(m))
        throw ValueError(std::string(what) + " must be a contiguous float32 buffer");
}

Grid grid_of(std::int64_t width, std::int64_t height) {
    return Grid{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

cv::Mat& rotate(const char* entry, const cv::Mat& image, cv::Mat& output) {
    const ImageDims d = image_dims(image);
    require_normal(image, "image");
    require_normal(output, "output");
    if (output.total() * output.channels() != image.total() * image.channels())
        throw ValueError("output of a quarter turn must hold as many values as the image");
    check_gather_limit({byte_size(image), byte_size(output)});
    const std::span<const float> inputs[] = {values_of(image)};
    run("pointwise", entry, pointwise_uniform(0.0, d.width, d.height, d.channels), inputs,
        values_of(output), grid_of(d.width, d.height));
    return output;
}

cv::Mat& resample(const char* entry, SourceRows source_rows, const cv::Mat& image,
                  cv::Mat& output, double scale_x, double scale_y) {
    const ImageDims d = image_dims(image);
    require_normal(image, "image");
    require_normal(output, "output");
    const Shape out_shape = shape_of(output);
    const std::int64_t oh = out_shape.size() > 0 ? out_shape[0] : 0;
    const std::int64_t ow = out_shape.size() > 1 ? out_shape[1] : 0;
    if (static_cast<std::int64_t>(output.total() * output.channels()) != oh * ow * d.channels)
        throw ValueError("output must be height x width x " + std::to_string(d.channels));
    const auto sx = static_cast<float>(scale_x);
    const auto sy = static_cast<float>(scale_y);
    const std::uint64_t limit = binding_limit();
    const std::uint64_t image_bytes = byte_size(image), output_bytes = byte_size(output);

    if ((image_bytes <= limit && output_bytes <= limit) || d.height * d.width == 0) {
        check_gather_limit({image_bytes, output_bytes});
        if (oh * ow > 0 && d.height * d.width == 0)
            throw ValueError("cannot resample an image without pixels");
        const std::span<const float> inputs[] = {values_of(image)};
        run("resample", entry, resample_uniform(sx, sy, d.height, d.width, oh, ow, d.channels),
            inputs, values_of(output), grid_of(ow, oh));
        return output;
    }
    if (oh * ow == 0) return output;

    // Too large for one binding: bands of result rows, each given only the source rows
    // it reads. The rows are mapped with the scale the shader gets, so that they match.
    const std::int64_t src_row_values = d.width * d.channels, dst_row_values = ow * d.channels;
    const std::vector<ResampleBand> bands = plan_resample_bands(
        d.height, static_cast<std::uint64_t>(src_row_values) * sizeof(float), oh,
        static_cast<std::uint64_t>(dst_row_values) * sizeof(float), sy, source_rows, limit,
        image_bytes, output_bytes);
    logger.debug("Running resample.%s in %zu bands of up to %lld result rows", entry,
                 bands.size(), static_cast<long long>(bands.front().dst_rows));
    const float* in = image.ptr<float>();
    float* out = output.ptr<float>();
    for (const ResampleBand& band : bands) {
        const std::span<const float> inputs[] = {std::span<const float>(
            in + band.src_row0 * src_row_values,
            static_cast<std::size_t>(band.src_rows * src_row_values))};
        run("resample", entry,
            resample_band_uniform(sx, sy, d.height, d.width, oh, ow, d.channels, band.dst_row0,
                                  band.src_row0),
            inputs,
            std::span<float>(out + band.dst_row0 * dst_row_values,
                             static_cast<std::size_t>(band.dst_rows * dst_row_values)),
            grid_of(ow, band.dst_rows));
    }
    return output;
}

}  // namespace

cv::Mat& flip_horizontal_kernel(const cv::Mat& image, cv::Mat& output) {
    const ImageDims d = image_dims(image);
    const auto make_uniform = [&](std::int64_t rows) {
        return pointwise_uniform(0.0, d.width, rows, d.channels);
    };
    run_row_chunked("pointwise", "flip_horizontal", make_uniform, image, output);
    return output;
}

cv::Mat& rotate_90_clockwise_kernel(const cv::Mat& image, cv::Mat& output) {
    return rotate("rotate_90_clockwise", image, output);
}

cv::Mat& rotate_90_counterclockwise_kernel(const cv::Mat& image, cv::Mat& output) {
    return rotate("rotate_90_counterclockwise", image, output);
}

cv::Mat& downsample_area_kernel(const cv::Mat& image, cv::Mat& output, double scale_x,
                                double scale_y) {
    return resample("downsample_area", area_source_rows, image, output, scale_x, scale_y);
}

cv::Mat& bilinear_interpolation_kernel(const cv::Mat& image, cv::Mat& output, double scale_x,
                                       double scale_y) {
    return resample("bilinear_interpolation", bilinear_source_rows, image, output, scale_x,
                    scale_y);
}

cv::Mat remap_kernel(const cv::Mat& image_in, const cv::Mat& map_x_in, const cv::Mat& map_y_in,
                     std::int64_t interpolation) {
    const cv::Mat image = ensure_contiguous(image_in);
    const cv::Mat map_x = ensure_contiguous(map_x_in);
    const cv::Mat map_y = ensure_contiguous(map_y_in);
    const Shape map_shape = shape_of(map_x);
    if (map_shape.size() != 2)
        throw ValueError("map_x must have 2 dimensions (height, width), got " +
                         std::to_string(map_shape.size()));
    const std::int64_t dst_h = map_shape[0], dst_w = map_shape[1];
    // Both maps are read at every result pixel: a short map_y would be read past its end.
    if (map_y.total() * map_y.channels() != map_x.total())
        throw ValueError("map_y must hold as many values as map_x (" +
                         std::to_string(map_x.total()) + "), got " +
                         std::to_string(map_y.total() * map_y.channels()));
    const Shape image_shape = shape_of(image);
    const std::int64_t channels = image_shape.size() == 3 ? image_shape[2] : 1;
    const std::int64_t src_h = image_shape[0], src_w = image_shape[1];
    cv::Mat result = new_image(dst_h, dst_w, channels);
    check_gather_limit({byte_size(image), byte_size(map_x), byte_size(map_y), byte_size(result)});
    if (src_h * src_w == 0) {
        result.setTo(0);  // every position lies outside an empty source
        return result;
    }
    const std::span<const float> inputs[] = {values_of(image), values_of(map_x), values_of(map_y)};
    run("remap", "remap",
        remap_uniform(src_h, src_w, dst_h, dst_w, channels, interpolation), inputs,
        values_of(result), grid_of(dst_w, dst_h));
    return result;
}

}  // namespace velmora::compute::kernels
