// The lens correction parameters of a session: shared by the lens calibration panel,
// the lens correction, the preset store, the image loader and the frame roll.
#pragma once

#include <string>

namespace velmora::lens {

struct LensCorrectionParams {
    bool enabled = false;
    std::string camera_make;
    std::string camera_model;
    std::string lens_make;
    std::string lens_model;
    double focal_length = 0.0;  // millimetres
    double aperture = 0.0;      // f-number
    double distance = 1000.0;   // subject distance, metres
    bool correct_distortion = true;
    bool correct_tca = true;
    bool correct_vignetting = true;

    bool operator==(const LensCorrectionParams&) const = default;
};

}  // namespace velmora::lens
