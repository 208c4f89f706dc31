// Shared pieces of the export tests: reading written files back with libtiff and with
// the independent command-line tools, and the images the writers are given.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "functionalities/tiff_io.h"
#include "velmora/processing_params.h"

namespace export_tests {

// Runs a tool (an absolute path, or a program beside the tests) and returns its
// standard output; the test fails when it does not end with 0.
std::string tool_output(const std::vector<std::string>& argv);

// The 16-bit RGB samples of a TIFF file as libtiff decodes them (CV_16UC3).
cv::Mat read_tiff_samples(const std::filesystem::path& path);

// Tag numbers of a TIFF file's first directory, as tiffdump lists them.
std::set<int> tiff_tags(const std::filesystem::path& path);

// The embedded ICC profile of a file, as exiftool extracts it.
std::string embedded_icc_profile(const std::filesystem::path& path);

// Names in a folder, sorted.
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

// A negative as a scanner stores it: rows x cols, unsigned 16-bit samples with `channels`
// samples each, every pixel different, values of a real negative's range.
cv::Mat negative_samples(int rows, int cols, int channels, int depth = CV_16U);

// Processing parameters of a neutral-paper print of that negative range.
velmora::app::ProcessingParams print_params();

}  // namespace export_tests
