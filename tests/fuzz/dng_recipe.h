// The raw target's input: the values of a DNG file, which the test fixture writer then
// writes. The seed writer encodes the tests' own fixtures the same way.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "tests/support/dng_writer.h"

namespace velmora::fuzzing {

struct DngRecipe {
    bool mosaic = true;
    testing::DngOptions options;
    cv::Mat samples;  // CV_16UC1 for a mosaic, CV_16UC3 otherwise; 1 to 64 pixels a side
};

// Layout: flags (1: mosaic, 2: white balance given, 4: no black level tag), rows - 1,
// columns - 1, black and white (32 bits each), three neutrals (float32), four pattern
// colours, then the samples (16 bits each, zero where the input ends), then the
// OpcodeList1 tag's bytes (what is left; no tag when nothing is). Little-endian.
std::string encode(const DngRecipe& recipe);
// Any bytes make a recipe: sizes and colours are taken modulo their ranges.
DngRecipe decode(const std::uint8_t* data, std::size_t size);

}  // namespace velmora::fuzzing
