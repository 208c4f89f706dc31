// Control positions to print-model parameters. Every value here is compared bit for
// bit with known results, so each formula keeps its order of operations.
#include <algorithm>
#include <cmath>

#include "gui_components/util_paper.h"
#include "misc/errors.h"

namespace velmora::colour {

double _richards_center_reflectance() {
    // Density of the reference curve at its centre, then its reflectance.
    const double a = RICHARDS_D_MIN[REF] +
                     (RICHARDS_D_ASYM[REF] - RICHARDS_D_MIN[REF]) * std::pow(0.5, RICHARDS_NU[REF]);
    return std::pow(10.0, -a);
}

// Size of the slope of 10^-D at the curve's centre for a steepness of 1, by the chain rule: ln(10)
// * R * dD/dx. The logistic term is 0.5 there, which gives the factors 0.5 and 0.5^nu.
double _richards_center_slope_per_k() {
    const double rc = _richards_center_reflectance();
    return std::log(10.0) * rc * (RICHARDS_D_ASYM[REF] - RICHARDS_D_MIN[REF]) * RICHARDS_NU[REF] *
           0.5 * std::pow(0.5, RICHARDS_NU[REF]);
}

// Defined in this order on purpose: _rho_c is read by SIG_SLOPE_COEFF.
const double SIG_MATCH_LOGIT = [] {
    // Computed afresh and not read from _rho_c, which is initialised later in this file and would
    // still be 0 here.
    const double rc = _richards_center_reflectance();
    return std::log(rc / (1.0 - rc));
}();
const double _rho_c = _richards_center_reflectance();
// A logistic curve at height r has slope alpha * r * (1 - r). Dividing by 0.1854 * 0.8146, about
// 0.1511, gives the alpha with the same centre slope.
const double SIG_SLOPE_COEFF = _richards_center_slope_per_k() / (_rho_c * (1.0 - _rho_c));

double get_brightness_val_from_slider_val(double slider_val) {
    return std::pow(2.0, slider_val / SLIDER_SCALE);
}

double get_slider_val_from_brightness(double brightness_val) {
    return SLIDER_SCALE * std::log2(brightness_val);
}

double get_chroma_factor_from_slider_val(double slider_val) {
    return CHROMA_NEUTRAL + slider_val / SLIDER_SCALE;
}

double get_richards_slope(double slider_val, double base_k) {
    // Position 0 keeps base_k, and each further CONTRAST_SLIDER_SCALE doubles it until the limits
    // below apply.
    double s = base_k * std::pow(2.0, slider_val / CONTRAST_SLIDER_SCALE);
    s = std::max(s, RICHARDS_SLOPE_MIN);
    s = std::min(s, RICHARDS_SLOPE_MAX);
    return s;
}

double get_sigmoidal_alpha_from_slider_val(double slider_val) {
    // The limits act on the Richards slope before the factor, so alpha stays within those limits
    // times SIG_SLOPE_COEFF.
    return get_richards_slope(slider_val) * SIG_SLOPE_COEFF;
}

double get_d_offset(compute::PaperModel model_type, double slope, double half_offset_ref) {
    const bool richards = model_type == compute::PaperModel::Richards;
    const double h = richards ? half_offset_ref : HALF_OFFSET_SIG;
    double d = -KEY_TONE - h;
    if (!richards) {
        if (slope == 0.0) throw ZeroDivisionError("the sigmoid curve needs a slope other than 0");
        // With this term slope * (x + d) equals SIG_MATCH_LOGIT at x = KEY_TONE + h, whatever the
        // slope.
        d = d + SIG_MATCH_LOGIT / slope;
    }
    return d;
}

RichardsShape _shape_from_params(const PaperParams& p) {
    RichardsShape shape;
    for (int c = 0; c < 3; ++c) shape.half_offset[c] = half_offset(p.offset[c]);
    shape.d_min = p.d_min;
    shape.d_asym = p.d_asym;
    shape.d_max = p.d_max;
    shape.nu = p.nu;
    shape.beta = p.beta;
    return shape;
}

PaperRenderParams get_paper_render_params(std::string_view paper_key, double contrast_slider_val) {
    PaperRenderParams out;
    // Handled before the PAPERS lookup because "none" is no paper. The neutral paper only fills
    // the shape; slope and offset come from the sigmoid formulas.
    if (paper_key == "none") {
        out.model_type = compute::PaperModel::Sigmoid;
        out.alpha = get_sigmoidal_alpha_from_slider_val(contrast_slider_val);
        out.d_offset = get_d_offset(out.model_type, out.alpha);
        out.shape = _shape_from_params(PAPERS.at("neutral").params);
        return out;
    }
    const PaperParams& params = PAPERS.at(paper_key).params;  // KeyError naming the key
    out.shape = _shape_from_params(params);
    out.model_type = compute::PaperModel::Richards;
    out.alpha = get_richards_slope(contrast_slider_val, params.k);
    // One offset serves all three channels and comes from the green half offset.
    out.d_offset = get_d_offset(out.model_type, out.alpha, out.shape.half_offset[REF]);
    return out;
}

// Overwrites these four fields and leaves the rest of params as the caller set them.
void apply_paper(const PaperRenderParams& paper, compute::PrintParams& params) {
    params.model_type = paper.model_type;
    params.alpha = paper.alpha;
    params.d_offset = paper.d_offset;
    params.richards_shape = paper.shape;
}

}  // namespace velmora::colour
