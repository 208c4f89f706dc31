// The paper curves: control positions to print-model parameters. Pure functions that
// may run on any thread; part of the colour module (util.h), kept apart so that the
// workers can use them without the display and export code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compute/print_params.h"
#include "misc/constants.h"
#include "misc/papers.h"

namespace velmora::colour {


// Paper selector entries in order: "none" is the sigmoid model, every other entry a
// key of PAPERS (the Richards paper curve of that paper).
inline const std::vector<std::string> PAPER_MODEL_KEYS = {"none", "neutral", "e7",
                                                          "s3",   "p3",      "u3"};

// Reference channel of the curve arithmetic (green).
inline constexpr int REF = 1;

// The sigmoid model is matched to the reference Richards curve at its centre: the
// logit of the centre reflectance, the centre reflectance itself and the factor that
// turns a Richards steepness into the logistic steepness of the same centre slope.
// Computed once from the green entries of RICHARDS_D_MIN, RICHARDS_D_ASYM, RICHARDS_NU.
extern const double SIG_MATCH_LOGIT;  // -1.4799362123601012
extern const double _rho_c;           // 0.1854370542324275
extern const double SIG_SLOPE_COEFF;  // 2.4797995053823665

// Per-channel shape of a paper's Richards curve (red, green, blue), as the print
// simulation takes it.
using RichardsShape = compute::RichardsShape;

struct PaperRenderParams {
    compute::PaperModel model_type = compute::PaperModel::Richards;
    double alpha = 0.0;
    double d_offset = 0.0;
    RichardsShape shape;
};

// 2^(slider_val / SLIDER_SCALE): filter factor or overall brightness. No clamping.
double get_brightness_val_from_slider_val(double slider_val);
// SLIDER_SCALE * log2(brightness_val); -inf for 0, NaN for a negative factor.
double get_slider_val_from_brightness(double brightness_val);
// CHROMA_NEUTRAL + slider_val / SLIDER_SCALE.
double get_chroma_factor_from_slider_val(double slider_val);
// base_k * 2^(slider_val / CONTRAST_SLIDER_SCALE), held within RICHARDS_SLOPE_MIN..MAX.
double get_richards_slope(double slider_val, double base_k = RICHARDS_SLOPE_DEFAULT);
// Richards slope of base 2.5 times SIG_SLOPE_COEFF.
double get_sigmoidal_alpha_from_slider_val(double slider_val);
// Density offset of a curve; the Richards curve ignores slope, the sigmoid curve
// half_offset_ref. A zero slope of the sigmoid curve is a ZeroDivisionError.
double get_d_offset(compute::PaperModel model_type, double slope,
                    double half_offset_ref = HALF_OFFSET_RICHARDS[REF]);
// Model, slope, offset and shape for a paper key and a contrast position. A key that
// is neither "none" nor a key of PAPERS (case matters) is a KeyError naming it.
PaperRenderParams get_paper_render_params(std::string_view paper_key,
                                          double contrast_slider_val);
// The print parameters on a paper curve: its model, slope, density offset and shape
// written into `params`.
void apply_paper(const PaperRenderParams& paper, compute::PrintParams& params);

double _richards_center_reflectance();
double _richards_center_slope_per_k();
RichardsShape _shape_from_params(const PaperParams& p);

}  // namespace velmora::colour
