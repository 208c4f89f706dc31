// OpenCV's image file codecs, loaded on first use. The codec library links some seventy
// more (GDAL, GDCM, HDF5, Poppler, ...): loaded and relocated at start, they made up
// most of the start of every program, which writes such a file only now and then. The
// same library does the work, so the results are OpenCV's own.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velmora::decoding {

// cv::imwrite of the image with the codec of the path's extension, without parameters:
// whether the file was written.
bool imwrite(const std::string& path, const cv::Mat& image);

}  // namespace velmora::decoding
