// Writing 16-bit RGB TIFF files.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace velmora::decoding {

// Writes a three-channel unsigned 16-bit image (R, G, B) as a new file: one uncompressed
// image, samples interleaved, photometric RGB, no colour profile and no further tags.
// The file is created exclusively and owner-only: when any file of that name exists the
// result is false and nothing is touched. Every other failure is an IOError, and a
// partly written file is removed. ValueError for an image of another type or no pixels.
bool write_new_rgb16_tiff(const std::string& path, const cv::Mat& image);

}  // namespace velmora::decoding
