// The compute front: every image function of the program that runs on the GPU, the
// film-parameter estimate and the pipeline warm-up. With device_image.h (an image kept
// on the GPU through a road of several kernels) and print_params.h, this is all the rest
// of the program needs.
//
// Images are cv::Mat buffers read as height x width x channels (see image_buffer.h):
// normally CV_32FC3. Every argument is first brought into normal form
// (ensure_contiguous: contiguous float32, used in place when it already is, else a
// converted copy; never changed). Every function returns a new contiguous float32
// buffer (simulate_print may write into one it is given), blocks until the result is in
// host memory, and may be called from any thread: dispatches are serialised on
// compute::lock. Errors are velmora::Error kinds and pass unchanged; there is no CPU
// fallback. A thread may stop its GPU work between dispatches with set_cancel_check
// (cancel.h), which makes the next dispatch throw Cancelled.
//
// Images larger than the device's storage-binding limit run in bands, bit-identical to
// one pass: the point-wise functions, flip_horizontal and simulate_print in row bands;
// the quarter turns in bands of source columns (rows of the result); the resamplers and
// the remap in bands of result rows, each given only the source rows it reads. They
// throw RuntimeError ("Image buffer (N bytes) exceeds the GPU binding limit (L bytes)
// for this operation — reduce export resolution.") only when the smallest band cannot
// fit: one row, one source column, or the source rows that one result row reads.
#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "compute/cancel.h"
#include "compute/film_estimate.h"
#include "compute/image_buffer.h"
#include "compute/print_params.h"

namespace velmora::compute {

// Per channel, the optical density of the value: -log10 of the value held to
// [1e-6, 3e38] (NaN counts as 0), so every input gives a finite density; clearer film
// (a higher value) gives a lower density. The value is taken as stored, transfer
// encoding included: the print normalises each channel by its measured density range,
// which cancels the scale that a power-law encoding puts on log values.
cv::Mat calculate_density(const cv::Mat& image);

// The sRGB curve (the one the Display P3 profile declares): linear-light in,
// display-encoded out. Negative values are encoded as the negative of their magnitude.
cv::Mat apply_gamma_correction(const cv::Mat& image);
// The exact inverse of apply_gamma_correction (JPEG input is decoded with it).
cv::Mat apply_gamma_correction_inverse(const cv::Mat& image);

// Scales each pixel's distance from its grey of equal Display P3 luminance by the
// factor: 1.0 leaves every pixel bit-identical, 0.0 gives that grey. Values are not
// clamped. Images of fewer than three channels come back unchanged; channels after the
// third are copied.
cv::Mat apply_chroma_adjustment(const cv::Mat& image, double chroma_factor);

// Mirrors every row left to right.
cv::Mat flip_horizontal(const cv::Mat& image);
// A quarter turn clockwise / counter-clockwise: an H x W x C image becomes W x H x C.
cv::Mat rotate_90_clockwise(const cv::Mat& image);
cv::Mat rotate_90_counterclockwise(const cv::Mat& image);

// Area-average resampling to output_height x output_width (used to reduce; an axis
// that grows is filled from the pixels each output pixel overlaps). ZeroDivisionError,
// before any GPU work, for a source without width or height.
cv::Mat downsample_area(const cv::Mat& image, int output_height, int output_width);
// Bilinear resampling to output_height x output_width; same checks.
cv::Mat bilinear_interpolation(const cv::Mat& image, int output_height, int output_width);

// The image sampled at (map_x, map_y) for every output pixel: map_x holds the source
// column and map_y the source row, in source pixels (pixel centres at whole numbers),
// both output height x output width. Interpolation 3 (the default, and what lens
// correction uses) is bicubic, 0 nearest, anything else bilinear. Positions more than
// half a pixel outside the source give 0. A single-channel two-dimensional image gives
// an output_height x output_width x 1 result.
cv::Mat remap_kernel(const cv::Mat& image, const cv::Mat& map_x, const cv::Mat& map_y,
                     int interpolation = 3);
// The same remap of an src_h x src_w x channels source into a dst_h x dst_w x channels
// result, with the source rows and the map rows written on the way (each band asks
// only for the rows it reads), so that neither whole map needs to exist.
cv::Mat remap_rows(std::int64_t src_h, std::int64_t src_w, std::int64_t channels,
                   const RowWriter& source_rows, std::int64_t dst_h, std::int64_t dst_w,
                   const MapRowWriter& map_rows, int interpolation = 3);

// The darkroom print of a negative as linear-light Display P3 values in [0, 1] (the
// print model is described at the top of compute/shaders/film_math.wgsl), with the
// print parameters `params` (chroma applied in the same pass). `output_image` is
// written in place when it is a contiguous float32 buffer of the input's size;
// otherwise (or absent) a new buffer is returned. ValueError for an image that is not
// three-dimensional or has more than 3 channels.
cv::Mat simulate_print(const cv::Mat& input_image, const PrintParams& params,
                       const std::optional<cv::Mat>& output_image = std::nullopt);

// Builds every compute pipeline ahead of first use (declared again from pipelines.h).
void prewarm();

}  // namespace velmora::compute
