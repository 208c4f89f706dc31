// An image kept on the GPU while a road of kernels runs over it: uploaded once, the
// kernels chained on device buffers, read back once. The single-kernel functions of the
// compute front upload and read back around every kernel; a road of several kernels
// (the processing run, the print of an export or a probe) uses this instead.
//
// The image lives in bands of whole rows, each one storage buffer no larger than a
// binding (and at most kernels::SMALL_BAND_BYTES); its buffers, one spare band and one
// read-back buffer are made once and reused by every kernel and every band. The row-local kernels
// run band by band and leave their result in place of the image; the area reduction
// makes a new device image. The values are those of the single-kernel functions, bit
// for bit, whatever the bands.
//
// Every step holds compute::lock while it talks to the device (the row callbacks of the
// upload and the read-back run inside it: they must not run GPU work themselves), may be
// stopped by the thread's cancel check before each band (Cancelled), and reports device
// errors as RuntimeError. An instance belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <span>
#include <vector>

#include <opencv2/core.hpp>

#include "compute/image_buffer.h"
#include "compute/pipelines.h"
#include "compute/print_params.h"
#include "compute/webgpu_api.h"

namespace velmora::compute {

class DeviceImage {
public:
    // Uploads an image of the given shape whose rows `write_rows` fills, band by band,
    // straight into the upload memory. ValueError for a negative size or no channels,
    // RuntimeError (the binding-limit message) when one row is larger than a binding.
    DeviceImage(std::int64_t height, std::int64_t width, std::int64_t channels,
                const RowWriter& write_rows);
    // Uploads a float32 image (height x width x channels, rows may be strided, as a crop
    // of a larger image is). ValueError for another element type or shape.
    explicit DeviceImage(const cv::Mat& image);
    ~DeviceImage();
    DeviceImage(DeviceImage&& other) noexcept;
    DeviceImage& operator=(DeviceImage&& other) noexcept;
    DeviceImage(const DeviceImage&) = delete;
    DeviceImage& operator=(const DeviceImage&) = delete;

    // Uploads new rows into this image as the constructor does, into the buffers it has
    // already: a road that runs over many images of one shape (the bands of an export)
    // makes its buffers once. The upload buffer is kept for the next rewrite.
    void rewrite(const RowWriter& write_rows);

    std::int64_t height() const { return height_; }
    std::int64_t width() const { return width_; }
    std::int64_t channels() const { return channels_; }

    // The row-local kernels of the compute front, in place.
    void calculate_density();
    void apply_gamma_correction();
    void apply_gamma_correction_inverse();
    void apply_chroma_adjustment(double chroma_factor);
    // ValueError, before any GPU work, for more than three channels.
    void simulate_print(const PrintParams& params);

    // The area reduction of the compute front (downsample_area) as a new device image;
    // this one is unchanged. ZeroDivisionError for an image without rows or columns.
    DeviceImage downsample_area(std::int64_t output_height, std::int64_t output_width) const;
    // The area reduction of this image's density (calculate_density, then
    // downsample_area) without a full-size density image: the rows each band of results
    // reads are turned into densities on their way. This image is unchanged.
    DeviceImage density_downsampled(std::int64_t output_height, std::int64_t output_width) const;

    // Reads the image back band by band, handing each band's rows to `read_rows`.
    void read(const RowReader& read_rows) const;
    // Reads the image back into a new contiguous float32 buffer.
    cv::Mat read() const;

private:
    struct Band {
        std::int64_t start = 0, rows = 0;
        WGPUBuffer buffer = nullptr;
    };

    // An image of that shape, cut into bands, without buffers yet.
    DeviceImage(std::int64_t height, std::int64_t width, std::int64_t channels);
    DeviceImage(const ImageDims& dims, const cv::Mat& image);
    DeviceImage reduce(std::int64_t output_height, std::int64_t output_width,
                       bool density_first) const;
    std::uint64_t row_bytes() const;
    std::uint64_t band_bytes() const;  // size of every band buffer
    void upload(const RowWriter& write_rows);
    void run_in_place(const char* file, const char* entry,
                      const std::function<std::vector<std::uint8_t>(std::int64_t rows)>& make_uniform);
    void release();

    std::int64_t height_ = 0, width_ = 0, channels_ = 0;
    std::int64_t band_rows_ = 0;
    std::vector<Band> bands_;
    WGPUBuffer spare_ = nullptr;            // takes a kernel's output, then swaps in
    mutable WGPUBuffer read_back_ = nullptr;  // mappable copy of one band
    WGPUBuffer upload_ = nullptr;             // mappable band the rows are written into
};

// A mappable upload buffer of at least `bytes`, mapped for writing: one the device images
// let go of where one fits (its pages already there), else a new one. Hand it back with
// release_upload_buffer once the copies from it are submitted. Any thread.
WGPUBuffer acquire_upload_buffer(std::uint64_t bytes);
void release_upload_buffer(WGPUBuffer buffer);

// Makes the device, builds `entries` and then the buffers of a road over a preview of a
// full-HD view (its band, a spare, the upload and the read-back buffer), which it lets go
// of into the pools where device images find them: on a thread of its own, so that the
// program's first frames find the GPU's pipelines and memory ready. As
// prewarm_in_background (pipelines.h) otherwise.
std::future<void> prewarm_road_in_background(std::span<const PipelineKey> entries);

}  // namespace velmora::compute
