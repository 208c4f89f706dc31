// How a resampling too large for one binding is cut into bands of result rows, each
// dispatched with only the source rows it reads. Shared by the resampling kernels and
// by images kept on the device.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::compute::kernels {

// Source rows [begin, end) of an image of src_h rows.
struct RowSpan {
    std::int64_t begin = 0, end = 0;
};

// The source rows that result rows [first, last) read at this scale, widened by a
// margin: the host maps rows in double precision, the GPU in float32, and the two may
// round a footprint's edge to neighbouring rows.
using SourceRows = RowSpan (*)(std::int64_t first, std::int64_t last, double scale,
                               std::int64_t src_h);

// Area footprints: result row o covers [o / s, (o + 1) / s).
RowSpan area_source_rows(std::int64_t first, std::int64_t last, double scale, std::int64_t src_h);
// Bilinear taps: result row o reads rows floor(p) and floor(p) + 1 around
// p = (o + 0.5) / s - 0.5.
RowSpan bilinear_source_rows(std::int64_t first, std::int64_t last, double scale,
                             std::int64_t src_h);

// One dispatch of a banded resampling: result rows [dst_row0, dst_row0 + dst_rows) from
// source rows [src_row0, src_row0 + src_rows).
struct ResampleBand {
    std::int64_t dst_row0 = 0, dst_rows = 0, src_row0 = 0, src_rows = 0;
};

// Bands of as many result rows as keep both the band's result and the source rows it
// reads within `limit` bytes; at least one result row each. RuntimeError (the
// binding-limit message naming the whole image or result) when one result row, or the
// source rows it reads, is over the limit.
std::vector<ResampleBand> plan_resample_bands(std::int64_t src_h, std::uint64_t src_row_bytes,
                                              std::int64_t dst_h, std::uint64_t dst_row_bytes,
                                              double scale_y, SourceRows source_rows,
                                              std::uint64_t limit, std::uint64_t image_bytes,
                                              std::uint64_t output_bytes);

}  // namespace velmora::compute::kernels
