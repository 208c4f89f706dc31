/*
 * Runs the pixel-moving kernels by checking the buffers, sizing the work against the binding limit
 * and handing spans, a uniform block and a grid to `run`. The two quarter turns share `rotate`,
 * and the two resamplers share `resample`, each passing its shader entry and the rule that
 * differs. These write into an output the caller has already sized, whereas the remap allocates
 * its own. `remap_kernel` only adapts matrices to the row callbacks of `remap_rows`, which holds
 * the banding loop. Bands of one call run one after another and write disjoint rows of the result.
 */
#include "compute/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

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

// The length counts floats, not pixels: a 2 x 3 image of three channels gives 6 * 3 = 18. The span
// starts at the first row and runs straight on, so it is only valid for a matrix without gaps
// between rows; callers check or ensure that first.
std::span<const float> values_of(const cv::Mat& m) {
    return {m.ptr<float>(), m.total() * m.channels()};
}

std::span<float> values_of(cv::Mat& m) { return {m.ptr<float>(), m.total() * m.channels()}; }

// `what` names the offending argument in the message, so each caller passes its own parameter
// name.
void require_normal(const cv::Mat& m, const char* what) {
    if (!is_normal_form(m))
        throw ValueError(std::string(what) + " must be a contiguous float32 buffer");
}

// Dispatch sizes are 32-bit, so both sides are narrowed here; callers pass non-negative sizes.
// Width comes first, the reverse of the height-first order of shapes.
Grid grid_of(std::int64_t width, std::int64_t height) {
    return Grid{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// Shared body of both quarter turns. `entry` selects the shader function and `clockwise` only
// decides where a band lands in the result, so the two arguments must agree. The returned
// reference is `output` itself.
cv::Mat& rotate(const char* entry, bool clockwise, const cv::Mat& image, cv::Mat& output) {
    const ImageDims d = image_dims(image);
    require_normal(image, "image");
    require_normal(output, "output");
    // Only the number of values is compared, not the shape; laying `output` out as W x H is up to
    // the caller.
    if (output.total() * output.channels() != image.total() * image.channels())
        throw ValueError("output of a quarter turn must hold as many values as the image");
    const std::uint64_t limit = binding_limit();
    // Both buffers are bound whole here, so each must fit by itself; their sum does not matter.
    if (byte_size(image) <= limit && byte_size(output) <= limit) {
        const std::span<const float> inputs[] = {values_of(image)};
        run("pointwise", entry, pointwise_uniform(0.0, d.width, d.height, d.channels), inputs,
            values_of(output), grid_of(d.width, d.height));
        return output;
    }

    // A band of the result's rows is a band of the source's columns: gathered into one
    // buffer and turned as an image of that width, its result is those rows exactly.
    const std::uint64_t column_bytes = static_cast<std::uint64_t>(d.height * d.channels) * sizeof(float);
    // One source column is the smallest possible band, so nothing can be split further once a
    // column alone exceeds a binding.
    if (column_bytes > limit) refuse_over_limit(byte_size(image));
    // With columns of 12,000 bytes and a small-band limit of 1,000,000, a band takes 83 columns.
    // The lower bound of 1 covers a column that is larger than the small-band limit but still fits
    // a binding; without it the loop below would never advance.
    const std::int64_t band_columns = std::min<std::int64_t>(
        d.width, std::max<std::uint64_t>(1, small_band_limit() / column_bytes));
    logger.debug("Running pointwise.%s in bands of %lld source columns", entry,
                 static_cast<long long>(band_columns));
    // Sized for a full band and reused by each one, so `run` must be done with the values when it
    // returns, before the next band overwrites them.
    std::vector<float> gathered(static_cast<std::size_t>(band_columns * d.height * d.channels));
    const float* in = image.ptr<float>();
    float* out = output.ptr<float>();
    const std::int64_t row_values = d.width * d.channels, column_values = d.height * d.channels;
    for (std::int64_t first = 0; first < d.width; first += band_columns) {
        // The last band may be narrower. `piece` follows it, so gathered rows stay packed without
        // gaps even when the buffer has room to spare.
        const std::int64_t columns = std::min(band_columns, d.width - first);
        const std::int64_t piece = columns * d.channels;
        // Each source row y fills its own range of `gathered`, starting at y * piece, so the
        // threads need no lock.
        cv::parallel_for_(cv::Range(0, static_cast<int>(d.height)), [&](const cv::Range& rows) {
            for (std::int64_t y = rows.start; y < rows.end; ++y)
                std::memcpy(gathered.data() + y * piece, in + y * row_values + first * d.channels,
                            static_cast<std::size_t>(piece) * sizeof(float));
        });
        // Clockwise, source column x becomes result row x; counter-clockwise, row W - 1 - x.
        const std::int64_t first_row = clockwise ? first : d.width - first - columns;
        const std::span<const float> inputs[] = {
            std::span<const float>(gathered.data(), static_cast<std::size_t>(columns * column_values))};
        // The uniform describes the band as a complete image `columns` wide. For d.width = 10 in
        // bands of 4, `first` is 0, 4, 8 with 4, 4, 2 columns: clockwise they land at result rows
        // 0, 4, 8, counter-clockwise at 6, 2, 0. Either way the rows are covered once, without
        // overlap.
        run("pointwise", entry, pointwise_uniform(0.0, columns, d.height, d.channels), inputs,
            std::span<float>(out + first_row * column_values,
                             static_cast<std::size_t>(columns * column_values)),
            grid_of(columns, d.height));
    }
    return output;
}

// Shared body of both resamplers. `source_rows` tells the band planner which input rows a result
// row reads, so it has to match the sampling of the shader function named by `entry`.
cv::Mat& resample(const char* entry, SourceRows source_rows, const cv::Mat& image,
                  cv::Mat& output, double scale_x, double scale_y) {
    const ImageDims d = image_dims(image);
    require_normal(image, "image");
    require_normal(output, "output");
    const Shape out_shape = shape_of(output);
    // Missing dimensions count as 0, so the size check below decides about them instead of an
    // out-of-range index.
    const std::int64_t oh = out_shape.size() > 0 ? out_shape[0] : 0;
    const std::int64_t ow = out_shape.size() > 1 ? out_shape[1] : 0;
    if (static_cast<std::int64_t>(output.total() * output.channels()) != oh * ow * d.channels)
        throw ValueError("output must be height x width x " + std::to_string(d.channels));
    // Narrowed once, here: the uniforms and the band planner both take these floats. Planning with
    // the double could round a row position differently from the shader and leave out a source row
    // it reads.
    const auto sx = static_cast<float>(scale_x);
    const auto sy = static_cast<float>(scale_y);
    const std::uint64_t limit = binding_limit();
    const std::uint64_t image_bytes = byte_size(image), output_bytes = byte_size(output);

    // An image without pixels takes this branch whatever the output's size, because there are no
    // source rows to plan bands over. It is an error only if the result has pixels to fill.
    if ((image_bytes <= limit && output_bytes <= limit) || d.height * d.width == 0) {
        check_gather_limit({image_bytes, output_bytes});
        if (oh * ow > 0 && d.height * d.width == 0)
            throw ValueError("cannot resample an image without pixels");
        const std::span<const float> inputs[] = {values_of(image)};
        run("resample", entry, resample_uniform(sx, sy, d.height, d.width, oh, ow, d.channels),
            inputs, values_of(output), grid_of(ow, oh));
        return output;
    }
    // Reached with an oversized image and an empty result: there is nothing to write, and the
    // planner and `bands.front()` below need at least one result row.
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
    // Source ranges of neighbouring bands may overlap, since rows near a band's edge can be read
    // by both sides; the result ranges must not.
    for (const ResampleBand& band : bands) {
        const std::span<const float> inputs[] = {std::span<const float>(
            in + band.src_row0 * src_row_values,
            static_cast<std::size_t>(band.src_rows * src_row_values))};
        // The sizes passed are those of the whole image and result, with the band's first result
        // and source rows beside them, so positions are computed as in a single pass and then
        // shifted into the bound rows. Only the grid and the spans shrink to the band.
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

// A mirrored row depends on its own source row alone, so the image can be cut between any two rows
// and input and output chunks always correspond.
cv::Mat& flip_horizontal_kernel(const cv::Mat& image, cv::Mat& output) {
    const ImageDims d = image_dims(image);
    // Called with the row count of a chunk, as only the height changes from one chunk to the next.
    const auto make_uniform = [&](std::int64_t rows) {
        return pointwise_uniform(0.0, d.width, rows, d.channels);
    };
    run_row_chunked("pointwise", "flip_horizontal", make_uniform, image, output);
    return output;
}

cv::Mat& rotate_90_clockwise_kernel(const cv::Mat& image, cv::Mat& output) {
    return rotate("rotate_90_clockwise", true, image, output);
}

cv::Mat& rotate_90_counterclockwise_kernel(const cv::Mat& image, cv::Mat& output) {
    return rotate("rotate_90_counterclockwise", false, image, output);
}

// Pairs the area shader with `area_source_rows`, so that a band gets the rows under its
// footprints; the bilinear rule would plan for a different reach.
cv::Mat& downsample_area_kernel(const cv::Mat& image, cv::Mat& output, double scale_x,
                                double scale_y) {
    return resample("downsample_area", area_source_rows, image, output, scale_x, scale_y);
}

cv::Mat& bilinear_interpolation_kernel(const cv::Mat& image, cv::Mat& output, double scale_x,
                                       double scale_y) {
    return resample("bilinear_interpolation", bilinear_source_rows, image, output, scale_x,
                    scale_y);
}

// Checks the maps, then serves `remap_rows` from memory through two copying callbacks, so matrices
// follow the same banding path as sources that produce their rows on demand.
cv::Mat remap_kernel(const cv::Mat& image_in, const cv::Mat& map_x_in, const cv::Mat& map_y_in,
                     std::int64_t interpolation) {
    // These locals must outlive the `remap_rows` call: the callbacks below read through raw
    // pointers into them, and a contiguous version may be a buffer held only here.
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
    // A two-dimensional image has no channel entry in its shape and counts as one channel.
    const std::int64_t channels = image_shape.size() == 3 ? image_shape[2] : 1;
    const std::int64_t src_h = image_shape[0], src_w = image_shape[1];
    const std::int64_t src_row_values = src_w * channels;
    const float* src = image.ptr<float>();
    const float* mx = map_x.ptr<float>();
    const float* my = map_y.ptr<float>();
    // The first callback copies source rows and may be asked for the same row again; the second
    // copies matching rows of both maps. Offsets are in values, so source rows step by src_w *
    // channels and map rows by dst_w.
    return remap_rows(
        src_h, src_w, channels,
        [&](std::int64_t first, std::int64_t rows, float* out) {
            std::memcpy(out, src + first * src_row_values,
                        static_cast<std::size_t>(rows * src_row_values) * sizeof(float));
        },
        dst_h, dst_w,
        [&](std::int64_t first, std::int64_t rows, float* x, float* y) {
            const auto count = static_cast<std::size_t>(rows * dst_w);
            std::memcpy(x, mx + first * dst_w, count * sizeof(float));
            std::memcpy(y, my + first * dst_w, count * sizeof(float));
        },
        interpolation);
}

namespace {

// Taps of the widest filter around a position p: floor(p) - 1 to floor(p) + 2.
constexpr std::int64_t TAPS_BEFORE = 1, TAPS_AFTER = 2;

// Source rows [begin, end) that one result row's taps read; empty (begin >= end) when
// every position of the row lies outside the source, where nothing is read.
RowSpan tapped_rows(const float* map_y, std::int64_t count, std::int64_t src_h) {
    // Starting from an inverted infinite range lets the first accepted position set both ends, and
    // leaves `lo > hi` as the sign that none was accepted.
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    const auto last = static_cast<float>(src_h) - 0.5f;  // as the shader tests it
    for (std::int64_t i = 0; i < count; ++i) {
        const float p = map_y[i];
        if (!(p >= -0.5f && p <= last)) continue;  // outside, or NaN
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
    if (lo > hi) return RowSpan{0, 0};
    // Positions from 3.2 to 5.7 give first = 3 - 1 = 2 and end = 5 + 2 + 1 = 8, that is rows 2 to
    // 7. The widest filter is assumed for every interpolation code, which for narrower ones only
    // binds a few rows more.
    const auto first = static_cast<std::int64_t>(std::floor(lo)) - TAPS_BEFORE;
    const auto end = static_cast<std::int64_t>(std::floor(hi)) + TAPS_AFTER + 1;
    // With 7 source rows the end of 8 becomes 7. The bounds keep at least one row in the span, and
    // they need src_h >= 1, which `remap_rows` ensures by returning early for an empty source.
    return RowSpan{std::clamp<std::int64_t>(first, 0, src_h - 1),
                   std::clamp<std::int64_t>(end, 1, src_h)};
}

// The union of two row spans, an empty one counting for nothing.
RowSpan joined(RowSpan a, RowSpan b) {
    // Without these two tests an empty {0, 0} would drag the union down to row 0. Gaps are filled:
    // {2, 5} and {9, 12} join to {2, 12}, as a binding is one contiguous range.
    if (a.begin >= a.end) return b;
    if (b.begin >= b.end) return a;
    return RowSpan{std::min(a.begin, b.begin), std::max(a.end, b.end)};
}

}  // namespace

cv::Mat remap_rows(std::int64_t src_h, std::int64_t src_w, std::int64_t channels,
                   const RowWriter& source_rows, std::int64_t dst_h, std::int64_t dst_w,
                   const MapRowWriter& map_rows, std::int64_t interpolation) {
    cv::Mat result = new_image(dst_h, dst_w, channels);
    if (dst_h * dst_w == 0) return result;
    if (src_h * src_w == 0) {
        result.setTo(0);  // every position lies outside an empty source
        return result;
    }
    const std::uint64_t value_bytes = sizeof(float);
    const std::uint64_t src_row_bytes = static_cast<std::uint64_t>(src_w * channels) * value_bytes;
    const std::uint64_t dst_row_bytes = static_cast<std::uint64_t>(dst_w * channels) * value_bytes;
    const std::uint64_t map_row_bytes = static_cast<std::uint64_t>(dst_w) * value_bytes;
    const std::uint64_t image_bytes = src_row_bytes * src_h, result_bytes = dst_row_bytes * dst_h;
    const std::uint64_t limit = band_limit();
    // A single pass needs the source, the result and each map to fit separately.
    const bool one_pass = image_bytes <= limit && result_bytes <= limit && map_row_bytes * dst_h <= limit;
    const std::uint64_t band_bytes = one_pass ? limit : small_band_limit();
    if (std::max(dst_row_bytes, map_row_bytes) > band_bytes) refuse_over_limit(result_bytes);
    // Result and map rows advance together, so the larger of the two sets the count: 1,000 bytes
    // with rows of 300 give 3. The check above keeps this at 1 or more. In a single pass it comes
    // to dst_h, so the loop runs once.
    const std::int64_t max_rows = std::min<std::int64_t>(
        dst_h, static_cast<std::int64_t>(band_bytes / std::max(dst_row_bytes, map_row_bytes)));

    // The maps of the rows ahead, with the source rows each reads; rows made but left out
    // of a band open the next one.
    std::vector<float> map_x(static_cast<std::size_t>(max_rows * dst_w));
    std::vector<float> map_y(map_x.size());
    std::vector<RowSpan> reads(static_cast<std::size_t>(max_rows));
    std::vector<float> source;
    float* out = result.ptr<float>();
    // `made` counts the map rows waiting at the front of the buffers, the first of them belonging
    // to result row `first`.
    std::int64_t made = 0, bands = 0;
    for (std::int64_t first = 0; first < dst_h;) {
        const std::int64_t wanted = std::min(max_rows, dst_h - first);
        if (made < wanted) {
            // Only the missing rows are requested and appended behind those carried over, which is
            // what keeps the calls to `map_rows` in order and without repeats.
            map_rows(first + made, wanted - made, map_x.data() + made * dst_w, map_y.data() + made * dst_w);
            cv::parallel_for_(cv::Range(static_cast<int>(made), static_cast<int>(wanted)),
                              [&](const cv::Range& rows) {
                                  for (int r = rows.start; r < rows.end; ++r)
                                      reads[r] = tapped_rows(map_y.data() + r * dst_w, dst_w, src_h);
                              });
            made = wanted;
        }
        // As many rows as keep the source rows they read within one binding.
        std::int64_t rows = 0;
        RowSpan span{0, 0};
        if (one_pass) {
            rows = wanted;
            span = RowSpan{0, src_h};
        } else {
            // Rows are taken greedily. The row that would push the joined span over the limit is
            // left out with `span` unchanged, so a jump in map_y ends a band early.
            for (; rows < wanted; ++rows) {
                const RowSpan wider = joined(span, reads[rows]);
                if (static_cast<std::uint64_t>(wider.end - wider.begin) * src_row_bytes > limit) break;
                span = wider;
            }
            // Not even the first row fits with the source rows it reads, and continuing with zero
            // rows would loop forever.
            if (rows == 0) refuse_over_limit(image_bytes);
            if (span.begin >= span.end) span = RowSpan{0, 1};  // reads nothing; binds one row
        }
        const std::int64_t src_rows = span.end - span.begin;
        source.resize(static_cast<std::size_t>(src_rows * src_w * channels));
        source_rows(span.begin, src_rows, source.data());
        const std::span<const float> inputs[] = {
            source, std::span<const float>(map_x.data(), static_cast<std::size_t>(rows * dst_w)),
            std::span<const float>(map_y.data(), static_cast<std::size_t>(rows * dst_w))};
        // A band passes its own row count as the result height, since its maps start at its first
        // row. The source height stays that of the whole image, with the bound range given
        // separately, so the test for positions outside the image is unchanged.
        const UniformBlock block =
            one_pass ? remap_uniform(src_h, src_w, dst_h, dst_w, channels, interpolation)
                     : remap_band_uniform(src_h, src_w, rows, dst_w, channels, interpolation,
                                          span.begin, src_rows);
        run("remap", "remap", block, inputs,
            std::span<float>(out + first * dst_w * channels, static_cast<std::size_t>(rows * dst_w * channels)),
            grid_of(dst_w, rows));
        ++bands;

        // The rows made past this band move to the front.
        const auto keep = static_cast<std::size_t>((made - rows) * dst_w);
        // With 8 rows made and 5 used, 3 move to the front and the next band starts at made = 3.
        // The ranges overlap when more rows are kept than used, hence memmove. Maps and `reads`
        // must shift together.
        std::memmove(map_x.data(), map_x.data() + rows * dst_w, keep * sizeof(float));
        std::memmove(map_y.data(), map_y.data() + rows * dst_w, keep * sizeof(float));
        std::move(reads.begin() + rows, reads.begin() + made, reads.begin());
        made -= rows;
        first += rows;
    }
    if (bands > 1)
        logger.debug("Ran remap.remap in %lld bands of up to %lld result rows",
                     static_cast<long long>(bands), static_cast<long long>(max_rows));
    return result;
}

}  // namespace velmora::compute::kernels
