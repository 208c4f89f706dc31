// The one set of print settings: built once from a frame's settings (or the controls)
// and handed whole to the print kernel, the processing thread and the preview renderer.
// The defaults are what a caller that leaves a value out gets: dials and sliders at 0,
// an unmeasured frame, the neutral paper shape.
#pragma once

#include <cstdint>

#include "compute/richards_shape.h"
#include "misc/constants.h"

namespace velmora::compute {

// The curve the print is developed on; the values are the shaders' model codes.
enum class PaperModel : std::int32_t {
    Sigmoid = 0,   // paper "none"
    Richards = 2,  // any paper profile
};

struct PrintParams {
    // Enlarger filter factors cyan, magenta, yellow (2^(dial / 100)): the brightness of
    // the red, green and blue channel of the print.
    Triple brightness{1.0, 1.0, 1.0};
    double overall_brightness = 1.0;  // 2^(brightness slider / 100)
    PaperModel model_type = PaperModel::Sigmoid;
    double alpha = 16.0;  // slope of the paper curve
    Triple gamma{1.0, 1.0, 1.0};  // gamma of the negative's density per channel
    Triple d_min{0.0, 0.0, 0.0};  // film-base density per channel
    Triple d_max{1.0, 1.0, 1.0};  // maximum film density per channel
    double d_offset = 0.0;  // density offset that places the curve
    double chroma = 1.0;    // 1 + chroma slider / 100; 1.0 leaves colours as printed
    RichardsShape richards_shape = RICHARDS_SHAPE_NEUTRAL;  // the paper's curve shape

    bool operator==(const PrintParams&) const = default;
};

}  // namespace velmora::compute
