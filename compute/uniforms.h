// The uniform blocks of the compute kernels, packed little-endian byte for byte as the
// WGSL structures in the shaders declare them (three-float vectors on 16-byte
// boundaries, a following scalar in the vector's fourth word).
#pragma once

#include <array>
#include <cstdint>

#include "compute/dispatch.h"
#include "compute/print_params.h"

namespace velmora::compute::kernels {

inline constexpr std::size_t POINTWISE_UNIFORM_SIZE = 16;
inline constexpr std::size_t TONE_UNIFORM_SIZE = 176;
inline constexpr std::size_t RESAMPLE_UNIFORM_SIZE = 32;
inline constexpr std::size_t RESAMPLE_BAND_UNIFORM_SIZE = 40;
inline constexpr std::size_t REMAP_UNIFORM_SIZE = 32;

// PointwiseUniform: factor, width, height (rows of this dispatch), channels.
UniformBlock pointwise_uniform(double factor, std::int64_t width, std::int64_t height,
                               std::int64_t channels);

// ToneUniform: the print parameters, then the image's width, the rows of this dispatch
// and its channels. ValueError for more than three channels.
UniformBlock tone_uniform(const PrintParams& params, std::int64_t width, std::int64_t height,
                          std::int64_t channels);

// ResampleUniform: scales (destination over source), then heights before widths.
UniformBlock resample_uniform(double scale_x, double scale_y, std::int64_t src_h,
                              std::int64_t src_w, std::int64_t dst_h, std::int64_t dst_w,
                              std::int64_t channels);
// The same block for one band of result rows, extended by the band's first result row
// and the first source row that its source buffer holds (both 0 for a single pass).
UniformBlock resample_band_uniform(double scale_x, double scale_y, std::int64_t src_h,
                                   std::int64_t src_w, std::int64_t dst_h, std::int64_t dst_w,
                                   std::int64_t channels, std::int64_t dst_row0,
                                   std::int64_t src_row0);

// RemapUniform: sizes, channels and the interpolation code.
UniformBlock remap_uniform(std::int64_t src_h, std::int64_t src_w, std::int64_t dst_h,
                           std::int64_t dst_w, std::int64_t channels, std::int64_t interpolation);
// The same block for one band of result rows (dst_h the band's rows), extended by the
// first source row that its source buffer holds and how many it holds.
UniformBlock remap_band_uniform(std::int64_t src_h, std::int64_t src_w, std::int64_t dst_h,
                                std::int64_t dst_w, std::int64_t channels,
                                std::int64_t interpolation, std::int64_t src_row0,
                                std::int64_t src_rows);

}  // namespace velmora::compute::kernels
