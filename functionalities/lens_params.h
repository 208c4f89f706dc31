// The session's lens correction parameters: what the lens calibration panel produces,
// the frames keep per session, presets store and the lens correction applies.
#pragma once

#include <string>

namespace velmora::lens {

struct LensCorrectionParams {
    bool enabled = false;
    std::string camera_make;
    std::string camera_model;
    std::string lens_make;
    std::string lens_model;
    double focal_length = 0.0;   // millimetres
    double aperture = 0.0;       // f-number
    double distance = 1000.0;    // subject distance in metres
    // The three switches always follow `enabled`; the correction itself never reads them.
    bool correct_distortion = true;
    bool correct_tca = true;
    bool correct_vignetting = true;
};

}  // namespace velmora::lens
