// Analysis records, density images and a signal log for the frame roll tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <opencv2/core.hpp>

#include "functionalities/batch_result.h"
#include "functionalities/frame_manager.h"

namespace velmora::frames::testing_support {

// A small density image of one value per channel.
inline cv::Mat constant_density(const DensityTriple& v, int rows = 10, int cols = 10) {
    return cv::Mat(rows, cols, CV_32FC3, cv::Scalar(v[0], v[1], v[2]));
}

// A record as the batch analysis makes it; `with_images` false leaves the images empty.
inline workers::BatchFileResult record(const std::string& path, DensityTriple d_min,
                                       DensityTriple d_max, bool with_images = true) {
    workers::BatchFileResult r;
    r.path = path;
    const auto slash = path.find_last_of('/');
    r.filename = slash == std::string::npos ? path : path.substr(slash + 1);
    r.d_min = d_min;
    r.d_max = d_max;
    if (with_images) {
        r.density = constant_density(d_min);
        r.thumb_source = cv::Mat(6, 9, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
        r.thumbnail = cv::Mat(4, 7, CV_32FC3, cv::Scalar(0.25, 0.25, 0.25));
    }
    return r;
}

// Every signal of a manager, in emission order, as "name(arg)".
class SignalLog {
public:
    explicit SignalLog(FrameManager& fm) {
        QObject::connect(&fm, &FrameManager::session_changed, [this] { events.push_back("session"); });
        QObject::connect(&fm, &FrameManager::current_changed,
                         [this](int i) { events.push_back("current(" + std::to_string(i) + ")"); });
        QObject::connect(&fm, &FrameManager::frame_updated,
                         [this](int i) { events.push_back("updated(" + std::to_string(i) + ")"); });
        QObject::connect(&fm, &FrameManager::thumbnail_changed,
                         [this](int i) { events.push_back("thumb(" + std::to_string(i) + ")"); });
    }
    std::vector<std::string> take() { return std::exchange(events, {}); }
    std::vector<std::string> events;
};

}  // namespace velmora::frames::testing_support
