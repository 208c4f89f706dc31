// The per-channel shape of a Richards paper curve, as the print simulation takes it.
#pragma once

#include "misc/constants.h"

namespace velmora::compute {

struct RichardsShape {
    Triple half_offset;  // 0.5 * log10(2^offset) of the paper's base-2 offset
    Triple d_min;        // paper density where no light falls
    Triple d_asym;       // asymptotic density of the curve
    Triple d_max;        // density the curve is softly held below
    Triple nu;           // Richards exponent
    Triple beta;         // sharpness of the soft limit at d_max
    bool operator==(const RichardsShape&) const = default;
};

// The shape used when a print is given none: the neutral curve of the constants.
inline const RichardsShape RICHARDS_SHAPE_NEUTRAL{HALF_OFFSET_RICHARDS, RICHARDS_D_MIN,
                                                  RICHARDS_D_ASYM,      RICHARDS_D_MAX,
                                                  RICHARDS_NU,          RICHARDS_DMAX_BETA};

}  // namespace velmora::compute
