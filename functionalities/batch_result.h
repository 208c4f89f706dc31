// The record that the batch analysis makes for each file it analysed.
#pragma once

#include <array>
#include <string>

#include <opencv2/core.hpp>

namespace velmora::workers {

struct BatchFileResult {
    std::string path;      // exactly as given to the analysis; frames are matched by it
    std::string filename;  // the text after the path's last separator
    std::array<float, 3> d_min{};
    std::array<float, 3> d_max{};
    cv::Mat density;       // density image of the analysis image, no border removed
    cv::Mat thumb_source;  // analysis image, longer side at most THUMB_SOURCE_MAX_PX, float32
    cv::Mat thumbnail;     // first film-strip thumbnail, display-encoded
};

}  // namespace velmora::workers
