// The one way from an input file to a working image: the path's lower-cased extension
// picks the reader (the raw-decoder plug-in or LibRaw for camera raw files, the TIFF
// reader, or the JPEG decoder), and the image comes back with three channels. Every
// caller that decodes a file for viewing or analysis goes through here; only the
// wording of the routing's own errors differs between them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "functionalities/file_kinds.h"
#include "functionalities/tiff_io.h"
#include "misc/constants.h"

namespace velmora::decoding {

struct DecodeOptions {
    // A reduced preview: raw files through their fast path, TIFF files decimated to
    // tiff_max_pixels; JPEG files are always decoded whole.
    bool fast = false;
    std::int64_t tiff_max_pixels = MAX_PREVIEW_PIXELS;
    // A fast TIFF read at fewer pixels than the window's made of the window's read
    // (read_tiff_samples_from_window_read): decode_samples only.
    bool tiff_from_window_read = false;
    // ValueError for an extension no reader takes: this text, then the extension.
    std::string unsupported_format = "Unsupported file format: ";
    // ValueError for a JPEG file that cannot be read or does not decode: the whole
    // message. Other content under a JPEG name is the JPEG reader's error.
    std::string unreadable_jpeg = "Could not read image file";
};


// The file as a contiguous float32 rows x columns x 3 image with the size of the file's
// full image (a JPEG's own size). Grey and grey-plus-alpha images are widened to three
// equal channels, further channels dropped. The readers' errors pass unchanged.
Decoded decode_file(const std::string& path, const DecodeOptions& options = {});

// The same file's image as its reader leaves it, before that conversion: read_raw's
// float32 image, a TIFF file's samples, a JPEG file's samples with their values. For a
// caller that needs less than the whole float32 image (a reduction of it).
DecodedSamples decode_samples(const std::string& path, const DecodeOptions& options = {});

// The samples as a contiguous float32 three-channel image, reduced by area averaging to
// at most max_pixels pixels (workers::reduced_size) when they have more: converted band
// by band as the reduction reads them, never held whole as floats. The same bits as the
// whole conversion reduced by downsample_area. A stop of the calling thread
// (compute/cancel.h) ends it between bands.
cv::Mat reduced_image(const DecodedSamples& read, std::int64_t max_pixels);

// decode_file's image of the file, reduced so (at most max_pixels pixels): a TIFF or JPEG
// file's samples through reduced_image, what it holds weighed before it is made
// (MemoryError naming the file); a raw file's image in fast mode through read_raw_reduced,
// else as its conversion makes it, reduced.
Decoded decode_reduced(const std::string& path, const DecodeOptions& options, std::int64_t max_pixels);

// The linear value that each 8-bit JPEG sample stands for: the sample divided by 255,
// decoded from the display gamma curve by the GPU's inverse kernel, run once for all 256
// of them (the kernel works value by value, so these are the values it gives any image).
std::shared_ptr<const std::vector<float>> jpeg_linear_values();

// A JPEG file's pixels (read_jpeg_rgb8, whose errors pass unchanged) as 8-bit RGB samples
// standing for jpeg_linear_values(): the working image in a quarter of its memory. With
// `least_pixels`, reduced in the decoding as read_jpeg_rgb8 reduces them.
SampleArray read_jpeg_samples(const std::string& path, const std::string& unreadable,
                              std::uint64_t least_pixels = 0);

// A JPEG file's picture within max_pixels pixels, for a preview of a file that may be far
// larger, never whole in any form: decoded reduced to 1/2, 1/4 or 1/8 of its size (the
// smallest that still has max_pixels pixels), then taken the rest of the way by
// reduced_image. read_jpeg_samples' errors.
cv::Mat reduced_jpeg_image(const std::string& path, const std::string& unreadable, std::int64_t max_pixels);

// The same as float32 RGB, converted on all cores.
cv::Mat read_jpeg(const std::string& path, const std::string& unreadable);

}  // namespace velmora::decoding
