// The area reduction of the compute front (downsample_area, compute/interface.h) on the
// host's cores. A large image that is in host memory already costs far more to take to
// the device and back (CPU Vulkan drivers copy it twice, into fresh pages) than to sum
// here; only the reduced image, or nothing, goes to the device afterwards. The sums are
// the kernel's: float32 arithmetic in the kernel's order, without contraction (as the
// whole project is built), so the values are those of downsample_area bit for bit.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "compute/image_buffer.h"

namespace velmora::compute {

// downsample_area of the image, with its checks and errors (IndexError without a channel
// axis, ValueError for a negative size, ZeroDivisionError for a source without rows or
// columns).
cv::Mat downsample_area_on_host(const cv::Mat& image, int output_height, int output_width);

// The same reduction of a height x width x channels source that is never held whole:
// `source_rows` writes the rows each part of the result reads when they are needed (a
// file's samples converted on their way), and may be called from several threads at
// once for rows that do not overlap. The rows written at a time take at most
// `band_bytes`, or the rows one result row reads where those take more.
inline constexpr std::uint64_t HOST_SOURCE_BAND_BYTES = std::uint64_t{32} << 20;
cv::Mat downsample_area_on_host(std::int64_t height, std::int64_t width, std::int64_t channels,
                                const RowWriter& source_rows, int output_height, int output_width,
                                std::uint64_t band_bytes = HOST_SOURCE_BAND_BYTES);

}  // namespace velmora::compute
