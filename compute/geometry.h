// The kernels that move pixels: the horizontal mirror, the quarter turns, area
// downsampling, bilinear resampling and the remap through coordinate maps. Each runs as
// one dispatch when its buffers fit one binding, and otherwise in bands of result rows,
// each dispatch given only what its band reads, with the bytes of one pass: the mirror
// in bands of rows, a quarter turn in bands of source columns (the rows of its result),
// the resamplers and the remap with the source rows that the band's result rows read.
// The compute interface is their only caller.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "compute/image_buffer.h"

namespace velmora::compute::kernels {

// Row x of the result is row x of the image read right to left. `output` has the
// image's shape.
cv::Mat& flip_horizontal_kernel(const cv::Mat& image, cv::Mat& output);

// Input pixel (column x, row y) of an H x W image goes to row x, column H - 1 - y of the
// W x H `output`. Past the binding limit, bands of at most SMALL_BAND_BYTES of
// source columns, gathered on the host. RuntimeError (the binding-limit message) only
// when one source column is larger than a binding.
cv::Mat& rotate_90_clockwise_kernel(const cv::Mat& image, cv::Mat& output);
// Input pixel (x, y) goes to row W - 1 - x, column y of the W x H `output`.
cv::Mat& rotate_90_counterclockwise_kernel(const cv::Mat& image, cv::Mat& output);

// Each result pixel is the area-weighted mean of the input under its footprint,
// 1 / scale_x by 1 / scale_y input pixels; a footprint below one pixel (an axis that
// grows) takes the pixels it overlaps. scale = result size / input size per axis.
// RuntimeError (the binding-limit message) only when a single result row, or the source
// rows that one result row reads, is larger than one binding.
cv::Mat& downsample_area_kernel(const cv::Mat& image, cv::Mat& output, double scale_x,
                                double scale_y);
// Each result pixel interpolates the four input pixels around (x + 0.5) / scale - 0.5,
// positions clamped to the image (pixel centres at whole numbers). Bands and limits as
// for downsample_area_kernel.
cv::Mat& bilinear_interpolation_kernel(const cv::Mat& image, cv::Mat& output, double scale_x,
                                       double scale_y);

// Interpolation code of the remap's bicubic sampling (0 is nearest, any other bilinear).
inline constexpr int REMAP_BICUBIC = 3;

// A new dst_h x dst_w x C image (C = 1 for a two-dimensional image): each pixel is the
// image sampled at (map_x, map_y) of that pixel, in source pixels with pixel centres
// at whole numbers. Positions more than half a pixel outside the image, and NaN
// positions, give 0. map_x must be two-dimensional; map_y must have as many values.
// Runs as remap_rows does.
cv::Mat remap_kernel(const cv::Mat& image, const cv::Mat& map_x, const cv::Mat& map_y,
                     std::int64_t interpolation = REMAP_BICUBIC);

// The remap of an src_h x src_w x channels source whose rows `source_rows` writes (only
// the rows a dispatch reads are asked for, maybe more than once) through maps whose rows
// `map_rows` writes (each row once, in order). One dispatch over the whole source when
// the source, both maps and the result each fit one binding; otherwise bands of at
// most SMALL_BAND_BYTES of result rows, each given the source rows from the lowest to
// the highest that its taps reach (where its map_y lies inside the source, widened by
// the bicubic reach), with the bytes of one pass. RuntimeError (the binding-limit
// message) when one result row, or the source rows that one result row reads, cannot
// fit.
cv::Mat remap_rows(std::int64_t src_h, std::int64_t src_w, std::int64_t channels,
                   const RowWriter& source_rows, std::int64_t dst_h, std::int64_t dst_w,
                   const MapRowWriter& map_rows, std::int64_t interpolation = REMAP_BICUBIC);

}  // namespace velmora::compute::kernels
