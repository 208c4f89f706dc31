/*
 * Cuts a resampling into bands from the top result row down, giving each band the most rows whose
 * result bytes and source bytes both stay within the limit. The planner asks the given SourceRows
 * function which source rows a candidate band reads. Both functions here compute that span in
 * double precision and share one step that widens it and clamps it to the image. Bands meet
 * without gap or overlap in the result, while their source spans may overlap.
 */
#include "compute/resample_plan.h"

#include <algorithm>
#include <cmath>

#include "compute/dispatch.h"
#include "misc/errors.h"

namespace velmora::compute::kernels {
namespace {

constexpr std::int64_t SOURCE_ROW_MARGIN = 2;

RowSpan widened(double first_row, double end_row, std::int64_t src_h) {
    const double n = static_cast<double>(src_h);
    const double begin = std::clamp(first_row - SOURCE_ROW_MARGIN, 0.0, n - 1.0);
    // Since begin is at most n - 1, the bounds stay in order and the span keeps at least one row;
    // src_h must be at least 1.
    const double end = std::clamp(end_row + SOURCE_ROW_MARGIN, begin + 1.0, n);
    return RowSpan{static_cast<std::int64_t>(begin), static_cast<std::int64_t>(end)};
}

// The scale as the shader guards it against zero.
double guarded(double scale) { return std::max(scale, 1.0e-30); }

}  // namespace

RowSpan area_source_rows(std::int64_t first, std::int64_t last, double scale,
                         std::int64_t src_h) {
    const double s = guarded(scale);
    return widened(std::floor(static_cast<double>(first) / s),
                   std::ceil(static_cast<double>(last) / s), src_h);
}

RowSpan bilinear_source_rows(std::int64_t first, std::int64_t last, double scale,
                             std::int64_t src_h) {
    const double s = guarded(scale);
    // The last row's centre is last - 0.5, and it also reads floor(p) + 1, hence the exclusive end
    // floor(p) + 2. Rows [10, 20) at scale 0.5 give [20, 40), widened to [18, 42).
    return widened(std::floor((static_cast<double>(first) + 0.5) / s - 0.5),
                   std::floor((static_cast<double>(last) - 0.5) / s - 0.5) + 2.0, src_h);
}

std::vector<ResampleBand> plan_resample_bands(std::int64_t src_h, std::uint64_t src_row_bytes,
                                              std::int64_t dst_h, std::uint64_t dst_row_bytes,
                                              double scale_y, SourceRows source_rows,
                                              std::uint64_t limit, std::uint64_t image_bytes,
                                              std::uint64_t output_bytes) {
    const auto max_rows = static_cast<std::int64_t>(limit / dst_row_bytes);
    if (max_rows == 0) refuse_over_limit(output_bytes);
    const auto fits = [&](std::int64_t first, std::int64_t last) {
        const RowSpan span = source_rows(first, last, scale_y, src_h);
        return static_cast<std::uint64_t>(span.end - span.begin) * src_row_bytes <= limit;
    };
    std::vector<ResampleBand> bands;
    for (std::int64_t first = 0; first < dst_h;) {
        if (!fits(first, first + 1)) refuse_over_limit(image_bytes);
        // The source rows only grow with the band: the largest band that fits is found
        // by bisection.
        std::int64_t good = first + 1, bad = std::min(dst_h, first + max_rows) + 1;
        // good is known to fit; bad either does not fit or lies one past the cap set by dst_h and
        // max_rows.
        while (bad - good > 1) {
            const std::int64_t mid = good + (bad - good) / 2;
            (fits(first, mid) ? good : bad) = mid;
        }
        const RowSpan span = source_rows(first, good, scale_y, src_h);
        bands.push_back(ResampleBand{first, good - first, span.begin, span.end - span.begin});
        first = good;
    }
    return bands;
}


}  // namespace velmora::compute::kernels
