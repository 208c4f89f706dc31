// The uniform blocks of the compute kernels, packed little-endian byte for byte as the
// WGSL structures in the shaders declare them (three-float vectors on 16-byte
// boundaries, a following scalar in the vector's fourth word).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "compute/dispatch.h"
#include "compute/richards_shape.h"

namespace velmora::compute::kernels {

inline constexpr std::size_t POINTWISE_UNIFORM_SIZE = 16;
inline constexpr std::size_t TONE_UNIFORM_SIZE = 176;
inline constexpr std::size_t RESAMPLE_UNIFORM_SIZE = 32;
inline constexpr std::size_t RESAMPLE_BAND_UNIFORM_SIZE = 40;
inline constexpr std::size_t REMAP_UNIFORM_SIZE = 32;

// The first three values as float32, padded with `pad` when fewer are given: one value
// v gives (v, pad, pad).
std::array<float, 3> vec3(std::span<const float> values, float pad = 0.0f);
std::array<float, 3> vec3(std::span<const double> values, float pad = 0.0f);

// PointwiseUniform: factor, width, height (rows of this dispatch), channels.
UniformBlock pointwise_uniform(double factor, std::int64_t width, std::int64_t height,
                               std::int64_t channels);

// ToneUniform, the print parameters. Vectors are padded as the print model wants
// (brightness, d_max and gamma with 1.0, d_min with 0.0); an absent shape is the
// neutral one. ValueError for more than three channels.
UniformBlock tone_uniform(std::span<const float> brightness, double d_offset,
                          std::span<const float> d_min, double alpha,
                          std::span<const float> d_max, double overall_brightness,
                          std::span<const float> gamma, double chroma, std::int64_t model_type,
                          std::int64_t width, std::int64_t height, std::int64_t channels,
                          const std::optional<RichardsShape>& richards_shape = std::nullopt);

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

}  // namespace velmora::compute::kernels
