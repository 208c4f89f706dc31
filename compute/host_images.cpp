#include "compute/host_images.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "compute/cancel.h"
#include "misc/errors.h"

namespace velmora::compute {
namespace {

// Along one axis, the source pixels [first, last] that a result pixel covers and its
// footprint [start, end), as the kernel's rs_span computes them.
struct Span {
    std::uint32_t first = 0, last = 0;
    float start = 0.0f, end = 0.0f;
};

// WGSL's clamp, min and max, spelled as the kernel has them.
float clamp_to(float value, float low, float high) { return std::min(std::max(value, low), high); }

Span span_of(std::uint32_t o, float scale, std::int64_t size) {
    const auto n = static_cast<float>(size);
    const float s = std::max(scale, 1.0e-30f);
    float start = clamp_to(static_cast<float>(o) / s, 0.0f, n);
    float end = clamp_to(static_cast<float>(o + 1u) / s, 0.0f, n);
    if (!(end > start)) {
        start = std::min(std::floor(start), n - 1.0f);
        end = start + 1.0f;
    }
    const auto first = static_cast<std::uint32_t>(std::min(std::floor(start), n - 1.0f));
    const auto last =
        static_cast<std::uint32_t>(std::max(std::min(std::ceil(end), n) - 1.0f, static_cast<float>(first)));
    return {first, last, start, end};
}

// How much of source pixel i lies inside the footprint.
float cover(std::uint32_t i, const Span& span) {
    const float lo = std::max(span.start, static_cast<float>(i));
    const float hi = std::min(span.end, static_cast<float>(i) + 1.0f);
    return std::max(hi - lo, 0.0f);
}

// Source rows from `first_row` on, `width` pixels of `channels` values each.
struct HeldRows {
    const float* values = nullptr;
    std::int64_t first_row = 0, width = 0, channels = 0;
    const float* pixel(std::uint32_t x, std::uint32_t y) const {
        return values + ((static_cast<std::int64_t>(y) - first_row) * width + x) * channels;
    }
};

// One result pixel, its sums in the kernel's order: the weights' total first, then each
// channel's weighted sum, rows outer and columns inner. CHANNELS 0 stands for any count.
template <int CHANNELS>
void reduce_pixel(const HeldRows& src, const Span& sy, const Span& sx, float* out) {
    const int channels = CHANNELS > 0 ? CHANNELS : static_cast<int>(src.channels);
    float total = 0.0f;
    for (std::uint32_t y = sy.first; y <= sy.last; ++y) {
        const float wy = cover(y, sy);
        for (std::uint32_t x = sx.first; x <= sx.last; ++x) total += wy * cover(x, sx);
    }
    // Only a footprint that rounding shrank to nothing has no weight: its pixel serves.
    if (!(total > 0.0f)) {
        std::memcpy(out, src.pixel(sx.first, sy.first), static_cast<std::size_t>(channels) * sizeof(float));
        return;
    }
    if constexpr (CHANNELS == 3) {
        float sum0 = 0.0f, sum1 = 0.0f, sum2 = 0.0f;
        for (std::uint32_t y = sy.first; y <= sy.last; ++y) {
            const float wy = cover(y, sy);
            const float* row = src.pixel(0, y);
            for (std::uint32_t x = sx.first; x <= sx.last; ++x) {
                const float w = wy * cover(x, sx);
                const float* p = row + static_cast<std::size_t>(x) * 3;
                sum0 += w * p[0];
                sum1 += w * p[1];
                sum2 += w * p[2];
            }
        }
        out[0] = sum0 / total;
        out[1] = sum1 / total;
        out[2] = sum2 / total;
    } else {
        for (int c = 0; c < channels; ++c) {
            float sum = 0.0f;
            for (std::uint32_t y = sy.first; y <= sy.last; ++y) {
                const float wy = cover(y, sy);
                for (std::uint32_t x = sx.first; x <= sx.last; ++x) sum += wy * cover(x, sx) * src.pixel(x, y)[c];
            }
            out[c] = sum / total;
        }
    }
}

// The reduction's geometry: the scales the kernel is given and every result column's span.
struct Reduction {
    std::int64_t height = 0, width = 0, channels = 0;
    int output_height = 0, output_width = 0;
    float scale_y = 0.0f;
    std::vector<Span> columns;

    Span row(int o) const { return span_of(static_cast<std::uint32_t>(o), scale_y, height); }

    // Result rows [first, end) into `output`, on all cores.
    void reduce_rows(const HeldRows& src, int first, int end, cv::Mat& output) const {
        float* const out = output.ptr<float>();
        const std::int64_t out_row_values = static_cast<std::int64_t>(output_width) * channels;
        cv::parallel_for_(cv::Range(first, end), [&](const cv::Range& rows) {
            for (int o = rows.start; o < rows.end; ++o) {
                const Span sy = row(o);
                float* pixel = out + o * out_row_values;
                for (const Span& sx : columns) {
                    if (channels == 3)
                        reduce_pixel<3>(src, sy, sx, pixel);
                    else
                        reduce_pixel<0>(src, sy, sx, pixel);
                    pixel += channels;
                }
            }
        });
    }
};

// The checks of the compute front's resampling, and the result's buffer.
Reduction plan(std::int64_t height, std::int64_t width, std::int64_t channels, int output_height,
               int output_width, cv::Mat& output) {
    output = new_image(output_height, output_width, channels);
    if (width == 0 || height == 0) throw ZeroDivisionError("cannot resample an image without rows or columns");
    Reduction r;
    r.height = height;
    r.width = width;
    r.channels = channels;
    r.output_height = output_height;
    r.output_width = output_width;
    r.scale_y = static_cast<float>(static_cast<double>(output_height) / height);
    const auto scale_x = static_cast<float>(static_cast<double>(output_width) / width);
    r.columns.reserve(static_cast<std::size_t>(output_width));
    for (int o = 0; o < output_width; ++o) r.columns.push_back(span_of(static_cast<std::uint32_t>(o), scale_x, width));
    return r;
}

}  // namespace

cv::Mat downsample_area_on_host(const cv::Mat& image_in, int output_height, int output_width) {
    const cv::Mat image = ensure_contiguous(image_in);
    const Shape shape = shape_of(image);
    if (shape.size() < 3)
        throw IndexError("image has " + std::to_string(shape.size()) +
                         " dimensions; resampling needs height, width and channels");
    cv::Mat output;
    const Reduction r = plan(shape[0], shape[1], shape[2], output_height, output_width, output);
    if (output.total() == 0) return output;
    r.reduce_rows(HeldRows{image.ptr<float>(), 0, r.width, r.channels}, 0, output_height, output);
    return output;
}

cv::Mat downsample_area_on_host(std::int64_t height, std::int64_t width, std::int64_t channels,
                                const RowWriter& source_rows, int output_height, int output_width,
                                std::uint64_t band_bytes) {
    if (height < 0 || width < 0 || channels < 1)
        throw ValueError("source size out of range: " + std::to_string(height) + " x " + std::to_string(width) +
                         " x " + std::to_string(channels));
    cv::Mat output;
    const Reduction r = plan(height, width, channels, output_height, output_width, output);
    if (output.total() == 0) return output;
    const std::int64_t row_values = width * channels;
    const auto max_rows =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(band_bytes / (row_values * sizeof(float))));
    std::vector<float> band;
    for (int first = 0; first < output_height;) {
        // A read that nobody waits for any more ends here, its band freed at once.
        throw_if_cancelled();
        // As many result rows as read at most max_rows source rows (at least one row).
        const std::int64_t src_first = r.row(first).first;
        int end = first + 1;
        while (end < output_height && r.row(end).last + 1 - src_first <= max_rows) ++end;
        const std::int64_t src_rows = r.row(end - 1).last + 1 - src_first;
        band.resize(static_cast<std::size_t>(src_rows * row_values));
        cv::parallel_for_(cv::Range(0, static_cast<int>(src_rows)), [&](const cv::Range& rows) {
            source_rows(src_first + rows.start, rows.size(), band.data() + rows.start * row_values);
        });
        r.reduce_rows(HeldRows{band.data(), src_first, width, channels}, first, end, output);
        first = end;
    }
    return output;
}

cv::Mat orient_on_host(const cv::Mat& image_in, int quarter_turns, bool flip) {
    const int turns = ((quarter_turns % 4) + 4) % 4;
    if (turns == 0 && !flip) return image_in;
    const cv::Mat image = ensure_contiguous(image_in);
    const ImageDims d = image_dims(image);
    const bool sideways = turns % 2 == 1;
    const std::int64_t out_h = sideways ? d.width : d.height, out_w = sideways ? d.height : d.width;
    cv::Mat output = new_image(out_h, out_w, d.channels);
    if (output.total() == 0) return output;
    // Where result pixel (0, 0) comes from, and the source steps (in pixels) to the pixel
    // below it and to the one on its right, as the turns and then the mirror place them.
    const std::int64_t h = d.height, w = d.width;
    std::int64_t origin = 0, down = w, right = 1;
    switch (turns) {
        case 1: origin = (h - 1) * w, down = 1, right = -w; break;        // out[i][j] = in[h-1-j][i]
        case 2: origin = h * w - 1, down = -w, right = -1; break;         // out[i][j] = in[h-1-i][w-1-j]
        case 3: origin = w - 1, down = -1, right = w; break;              // out[i][j] = in[j][w-1-i]
        default: break;
    }
    if (flip) {
        origin += (out_w - 1) * right;
        right = -right;
    }
    const float* src = image.ptr<float>();
    float* out = output.ptr<float>();
    const std::int64_t channels = d.channels;
    cv::parallel_for_(cv::Range(0, static_cast<int>(out_h)), [&](const cv::Range& rows) {
        for (std::int64_t i = rows.start; i < rows.end; ++i) {
            const float* from = src + (origin + i * down) * channels;
            float* to = out + i * out_w * channels;
            for (std::int64_t j = 0; j < out_w; ++j, from += right * channels, to += channels)
                std::memcpy(to, from, static_cast<std::size_t>(channels) * sizeof(float));
        }
    });
    return output;
}

}  // namespace velmora::compute
