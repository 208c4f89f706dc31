// Shapes of image buffers as the kernels see them. An image is a cv::Mat read as
// height x width x channels: a two-dimensional Mat with several channels, or an
// n-dimensional Mat. A single-channel two-dimensional Mat is a plain height x width
// array (two dimensions); a height x width x 1 image is the 3-D Mat {h, w, 1}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velmora::compute {

using Shape = std::vector<std::int64_t>;

// The buffer's dimensions, outermost first (see above).
Shape shape_of(const cv::Mat& array);

// Bytes the buffer's elements take.
std::uint64_t byte_size(const cv::Mat& array);

struct ImageDims {
    std::int64_t height = 0, width = 0, channels = 0;
};

// Height, width and channels of an image with exactly three dimensions; ValueError
// naming the expected and the found count otherwise.
ImageDims image_dims(const cv::Mat& image);

// A new, uninitialised, contiguous float32 buffer of the given image shape, in the same
// representation image_dims reads back. A large one comes from recycling_allocator().
cv::Mat new_image(std::int64_t height, std::int64_t width, std::int64_t channels);

// Allocates large image buffers (RECYCLED_MIN_BYTES and up) from those freed last where
// one fits, others as OpenCV does. A fresh buffer's pages are faulted in and zeroed one
// at a time as they are first written, which costs a full-size conversion about as much
// as the conversion itself; a freed one has its pages. Freed buffers are kept up to
// RECYCLED_MAX_BYTES, and only while they take at most half the free memory; a memory
// check that would pass with them and not without has them handed back (misc/memory.h). Set it
// as a cv::Mat's allocator before create(). Any thread.
inline constexpr std::size_t RECYCLED_MIN_BYTES = std::size_t{2} << 20;
inline constexpr std::size_t RECYCLED_MAX_BYTES = std::size_t{384} << 20;
cv::MatAllocator* recycling_allocator();
// Hands the freed buffers kept back to the system (the window with no frame left needs
// none); the bytes that was.
std::size_t release_recycled_buffers();
// A contiguous float32 copy of the image (converted, not rescaled, when it is of another
// depth), never sharing its buffer, in memory an earlier image had where it is large.
cv::Mat recycled_copy(const cv::Mat& image);
// Bytes of freed buffers kept now.
std::size_t recycled_bytes();
// Bytes of the buffers in use (tests).
std::size_t recycled_bytes_in_use_for_tests();

// Whether the buffer is row-major contiguous float32: the form the kernels take.
bool is_normal_form(const cv::Mat& array);

// Fills `rows` rows from `first_row` on into `out`: rows x width x channels float32
// values, row-major without gaps.
using RowWriter = std::function<void(std::int64_t first_row, std::int64_t rows, float* out)>;
// Takes `rows` rows from `first_row` on, laid out as RowWriter writes them.
using RowReader =
    std::function<void(std::int64_t first_row, std::int64_t rows, const float* values)>;
// Fills rows [first_row, first_row + rows) of the two coordinate maps of a remap: rows x
// width values each, the source column into map_x and the source row into map_y.
using MapRowWriter =
    std::function<void(std::int64_t first_row, std::int64_t rows, float* map_x, float* map_y)>;

// Copies `bytes` from `from` to `to` (which do not overlap), a large copy in parts on
// all cores: one thread alone cannot fill fresh memory as fast as the cores together.
void copy_on_all_cores(void* to, const void* from, std::size_t bytes);
// Zeroes `bytes` at `to` in parts spread over the cores: a fresh buffer's pages come in
// (each page's first touch is a fault) on all cores at once, not later on one.
void zero_on_all_cores(void* to, std::size_t bytes);

// The buffer in normal form: itself (no copy) when it already is; otherwise a new
// buffer with its values converted to float32 (not rescaled: 65535 stays 65535.0) and
// laid out contiguously. The caller's buffer is never changed.
cv::Mat ensure_contiguous(const cv::Mat& array);

}  // namespace velmora::compute
