// Functions of the compute front (compute/interface.h) computed on the host's cores, for
// large images that are in host memory already: taking them to the device and back costs
// far more (CPU Vulkan drivers copy them twice, into fresh pages) than the work itself.
// Their values are the kernels', bit for bit: the area reduction sums in float32 in the
// kernel's order, without contraction (as the whole project is built); the quarter
// turns and the mirror only move values.
#pragma once

#include <cstddef>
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
// `band_bytes`, or the rows one result row reads where those take more. A stop of the
// calling thread (compute/cancel.h) ends it between bands, with Cancelled.
inline constexpr std::uint64_t HOST_SOURCE_BAND_BYTES = std::uint64_t{32} << 20;
cv::Mat downsample_area_on_host(std::int64_t height, std::int64_t width, std::int64_t channels,
                                const RowWriter& source_rows, int output_height, int output_width,
                                std::uint64_t band_bytes = HOST_SOURCE_BAND_BYTES);

// The same reduction of rows x cols pixels of three 8- or 16-bit samples that stand for
// the values of a table (a JPEG file's samples, say): the values are looked up as the
// reduction sums them, never held as a float image. `data` is pixel (0, 0)'s first
// sample; the steps are in bytes.
struct LookedUpSamples {
    const std::uint8_t* data = nullptr;
    std::int64_t rows = 0, cols = 0;
    std::ptrdiff_t row_step = 0, col_step = 0;
    int sample_bytes = 1;  // 1 or 2
    const float* values = nullptr;  // 256 or 65536 of them
};
cv::Mat downsample_area_on_host(const LookedUpSamples& samples, int output_height, int output_width);

// The image turned clockwise by `quarter_turns` (taken modulo 4, so -1 is a turn counter-
// clockwise), then mirrored left to right when `flip`: rotate_90_clockwise that many
// times, then flip_horizontal, in one copy. A new contiguous float32 image; the image
// itself when nothing turns.
cv::Mat orient_on_host(const cv::Mat& image, int quarter_turns, bool flip);

}  // namespace velmora::compute
