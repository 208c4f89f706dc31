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

    std::int64_t channel_count() const { return channels; }
    const float* pixel(std::uint32_t x, std::uint32_t y) const {
        return values + ((static_cast<std::int64_t>(y) - first_row) * width + x) * channels;
    }
    float value(std::uint32_t x, std::uint32_t y, std::int64_t c) const { return pixel(x, y)[c]; }
};

// Three 8- or 16-bit samples a pixel that stand for the values of a table.
template <class T>
struct LookedUp {
    const LookedUpSamples* samples;

    std::int64_t channel_count() const { return 3; }
    const T* pixel(std::uint32_t x, std::uint32_t y) const {
        return reinterpret_cast<const T*>(samples->data + static_cast<std::ptrdiff_t>(y) * samples->row_step +
                                          static_cast<std::ptrdiff_t>(x) * samples->col_step);
    }
    float value(std::uint32_t x, std::uint32_t y, std::int64_t c) const {
        T sample;
        std::memcpy(&sample, pixel(x, y) + c, sizeof sample);
        return samples->values[sample];
    }
};

// A result pixel's source pixels along one axis and how much of each its footprint
// covers (cover()), worked out once for every result row or column.
struct Weights {
    std::uint32_t first = 0, count = 0;
    std::uint32_t offset = 0;  // of the first weight in the axis's list
};

struct Axis {
    std::vector<Weights> spans;
    std::vector<float> weights;

    Axis(std::int64_t size, float scale, int outputs) {
        spans.reserve(static_cast<std::size_t>(outputs));
        for (int o = 0; o < outputs; ++o) {
            const Span span = span_of(static_cast<std::uint32_t>(o), scale, size);
            Weights w{span.first, span.last - span.first + 1, static_cast<std::uint32_t>(weights.size())};
            for (std::uint32_t i = span.first; i <= span.last; ++i) weights.push_back(cover(i, span));
            spans.push_back(w);
        }
    }
    const float* of(const Weights& w) const { return weights.data() + w.offset; }
};

// Four floats side by side, each summed exactly as the kernel sums its own value, one
// multiply and one add at a time.
typedef float Lanes __attribute__((vector_size(16)));

// A pixel's three values.
struct Three {
    float v0, v1, v2;
};

[[gnu::always_inline]] inline Three three_values(const HeldRows& src, std::uint32_t x, std::uint32_t y) {
    const float* p = src.pixel(x, y);
    return {p[0], p[1], p[2]};
}

template <class T>
[[gnu::always_inline]] inline Three three_values(const LookedUp<T>& src, std::uint32_t x, std::uint32_t y) {
    const T* p = src.pixel(x, y);
    const float* values = src.samples->values;
    T s0, s1, s2;
    std::memcpy(&s0, p, sizeof s0);
    std::memcpy(&s1, p + 1, sizeof s1);
    std::memcpy(&s2, p + 2, sizeof s2);
    return {values[s0], values[s1], values[s2]};
}

// One result pixel of any number of channels, its sums in the kernel's order: the
// weights' total first, then each channel's weighted sum, rows outer and columns inner.
template <class Source>
void reduce_pixel(const Source& src, const Weights& sy, const float* wy, const Weights& sx, const float* wx,
                  float* out) {
    const std::int64_t channels = src.channel_count();
    float total = 0.0f;
    for (std::uint32_t j = 0; j < sy.count; ++j)
        for (std::uint32_t i = 0; i < sx.count; ++i) total += wy[j] * wx[i];
    // Only a footprint that rounding shrank to nothing has no weight: its pixel serves.
    if (!(total > 0.0f)) {
        for (std::int64_t c = 0; c < channels; ++c) out[c] = src.value(sx.first, sy.first, c);
        return;
    }
    for (std::int64_t c = 0; c < channels; ++c) {
        float sum = 0.0f;
        for (std::uint32_t j = 0; j < sy.count; ++j)
            for (std::uint32_t i = 0; i < sx.count; ++i) sum += wy[j] * wx[i] * src.value(sx.first + i, sy.first + j, c);
        out[c] = sum / total;
    }
}

// Four neighbouring result columns: their source columns and weights, the weights laid
// out a row of four (a column a lane) for each source column offset up to the most any
// of them has. A column with fewer has a weight of 0 there, which adds +0 to its total
// and leaves it as it was (a total is never -0: its weights are not negative).
struct ColumnQuad {
    std::uint32_t first[4] = {0, 0, 0, 0};
    std::uint32_t count[4] = {0, 0, 0, 0};
    std::uint32_t most = 0;
    std::size_t offset = 0;  // of its first row of four weights
    int columns = 0;         // 1 to 4, the last quad may have fewer
};

// Four result pixels of three channels in one row, each as reduce_pixel gives it: the
// four pixels side by side, a pixel a lane, their weights' totals first, then a sum of
// each channel. Where a column has fewer source columns than the most, its lane adds +0
// there, which leaves its sum as it was (a sum starting at +0 is never -0), whatever
// the value read in its place.
template <class Source>
void reduce_quad(const Source& src, const Weights& sy, const float* wy, const ColumnQuad& q, const Lanes* weights,
                 float* out) {
    typedef std::int32_t Mask __attribute__((vector_size(16)));
    Lanes total = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::uint32_t j = 0; j < sy.count; ++j) {
        const Lanes row_weight = {wy[j], wy[j], wy[j], wy[j]};
        for (std::uint32_t i = 0; i < q.most; ++i) total += row_weight * weights[i];
    }
    // Each lane's source columns [first, last]; a lane past the quad's columns reads its
    // first column's.
    std::uint32_t first[4], last[4];
    Mask count;
    for (int k = 0; k < 4; ++k) {
        const int column = k < q.columns ? k : 0;
        first[k] = q.first[column];
        last[k] = q.first[column] + q.count[column] - 1;
        count[k] = k < q.columns ? static_cast<std::int32_t>(q.count[k]) : 0;
    }
    const Lanes none = {0.0f, 0.0f, 0.0f, 0.0f};
    Lanes sum0 = none, sum1 = none, sum2 = none;
    for (std::uint32_t j = 0; j < sy.count; ++j) {
        const Lanes row_weight = {wy[j], wy[j], wy[j], wy[j]};
        const std::uint32_t y = sy.first + j;
        for (std::uint32_t i = 0; i < q.most; ++i) {
            const Lanes w = row_weight * weights[i];
            const Three a = three_values(src, std::min(first[0] + i, last[0]), y);
            const Three b = three_values(src, std::min(first[1] + i, last[1]), y);
            const Three c = three_values(src, std::min(first[2] + i, last[2]), y);
            const Three d = three_values(src, std::min(first[3] + i, last[3]), y);
            const Mask i_lanes = {static_cast<std::int32_t>(i), static_cast<std::int32_t>(i),
                                  static_cast<std::int32_t>(i), static_cast<std::int32_t>(i)};
            const Mask inside = i_lanes < count;
            sum0 += inside ? w * Lanes{a.v0, b.v0, c.v0, d.v0} : none;
            sum1 += inside ? w * Lanes{a.v1, b.v1, c.v1, d.v1} : none;
            sum2 += inside ? w * Lanes{a.v2, b.v2, c.v2, d.v2} : none;
        }
    }
    for (int k = 0; k < q.columns; ++k, out += 3) {
        if (!(total[k] > 0.0f)) {
            // Only a footprint that rounding shrank to nothing has no weight: its pixel serves.
            const Three v = three_values(src, q.first[k], sy.first);
            out[0] = v.v0;
            out[1] = v.v1;
            out[2] = v.v2;
            continue;
        }
        out[0] = sum0[k] / total[k];
        out[1] = sum1[k] / total[k];
        out[2] = sum2[k] / total[k];
    }
}

// The reduction's geometry: every result row's and column's source pixels and weights,
// from the scales the kernel is given.
struct Reduction {
    std::int64_t height = 0, width = 0, channels = 0;
    int output_height = 0, output_width = 0;
    Axis rows, columns;
    // The columns four at a time, for images of three channels.
    std::vector<ColumnQuad> quads;
    std::vector<Lanes> quad_weights;

    Reduction(std::int64_t h, std::int64_t w, std::int64_t c, int oh, int ow)
        : height(h), width(w), channels(c), output_height(oh), output_width(ow),
          rows(h, static_cast<float>(static_cast<double>(oh) / h), oh),
          columns(w, static_cast<float>(static_cast<double>(ow) / w), ow) {
        if (channels != 3) return;
        for (int o = 0; o < ow; o += 4) {
            ColumnQuad q;
            q.columns = std::min(4, ow - o);
            q.offset = quad_weights.size();
            for (int k = 0; k < q.columns; ++k) {
                const Weights& span = columns.spans[static_cast<std::size_t>(o + k)];
                q.first[k] = span.first;
                q.count[k] = span.count;
                q.most = std::max(q.most, span.count);
            }
            for (std::uint32_t i = 0; i < q.most; ++i) {
                Lanes row = {0.0f, 0.0f, 0.0f, 0.0f};
                for (int k = 0; k < q.columns; ++k)
                    if (i < q.count[k]) row[k] = columns.of(columns.spans[static_cast<std::size_t>(o + k)])[i];
                quad_weights.push_back(row);
            }
            quads.push_back(q);
        }
    }

    // The source rows result row o reads: [first, last].
    std::int64_t first_row(int o) const { return rows.spans[static_cast<std::size_t>(o)].first; }
    std::int64_t last_row(int o) const {
        const Weights& w = rows.spans[static_cast<std::size_t>(o)];
        return w.first + w.count - 1;
    }

    // Result rows [first, end) into `output`, on all cores.
    template <class Source>
    void reduce_rows(const Source& src, int first, int end, cv::Mat& output) const {
        float* const out = output.ptr<float>();
        const std::int64_t out_row_values = static_cast<std::int64_t>(output_width) * channels;
        cv::parallel_for_(cv::Range(first, end), [&](const cv::Range& range) {
            for (int o = range.start; o < range.end; ++o) {
                const Weights& sy = rows.spans[static_cast<std::size_t>(o)];
                const float* wy = rows.of(sy);
                float* pixel = out + o * out_row_values;
                if (channels == 3) {
                    for (const ColumnQuad& q : quads) {
                        reduce_quad(src, sy, wy, q, quad_weights.data() + q.offset, pixel);
                        pixel += 3 * q.columns;
                    }
                    continue;
                }
                for (const Weights& sx : columns.spans) {
                    reduce_pixel(src, sy, wy, sx, columns.of(sx), pixel);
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
    return Reduction(height, width, channels, output_height, output_width);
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
    // Taken from the buffers freed last where one fits: a roll's reductions reuse one band.
    cv::Mat band;
    for (int first = 0; first < output_height;) {
        // A read that nobody waits for any more ends here, its band freed at once.
        throw_if_cancelled();
        // As many result rows as read at most max_rows source rows (at least one row).
        const std::int64_t src_first = r.first_row(first);
        int end = first + 1;
        while (end < output_height && r.last_row(end) + 1 - src_first <= max_rows) ++end;
        const std::int64_t src_rows = r.last_row(end - 1) + 1 - src_first;
        if (band.total() < static_cast<std::size_t>(src_rows * row_values))
            band = new_image(std::max(src_rows, std::min(max_rows, height)), width, channels);
        float* const held = band.ptr<float>();
        cv::parallel_for_(cv::Range(0, static_cast<int>(src_rows)), [&](const cv::Range& rows) {
            source_rows(src_first + rows.start, rows.size(), held + rows.start * row_values);
        });
        r.reduce_rows(HeldRows{held, src_first, width, channels}, first, end, output);
        first = end;
    }
    return output;
}

cv::Mat downsample_area_on_host(const LookedUpSamples& samples, int output_height, int output_width) {
    if (samples.rows < 0 || samples.cols < 0)
        throw ValueError("source size out of range: " + std::to_string(samples.rows) + " x " +
                         std::to_string(samples.cols));
    cv::Mat output;
    const Reduction r = plan(samples.rows, samples.cols, 3, output_height, output_width, output);
    if (output.total() == 0) return output;
    if (samples.sample_bytes == 1)
        r.reduce_rows(LookedUp<std::uint8_t>{&samples}, 0, output_height, output);
    else
        r.reduce_rows(LookedUp<std::uint16_t>{&samples}, 0, output_height, output);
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
