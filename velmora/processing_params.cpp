/*
 * Turns a frame's stored slider positions, paper and film values into print parameters, and takes
 * a whole image through lens correction and then the print. The lens parameters are tested twice
 * on the way: for being enabled when the parameter set is filled, and for being complete when an
 * image is processed.
 */
#include "velmora/processing_params.h"

#include "compute/image_buffer.h"
#include "compute/interface.h"
#include "functionalities/lens_correction.h"
#include "functionalities/tiff_io.h"
#include "gui_components/util_paper.h"

namespace velmora::app {

compute::PrintParams print_params_of(const frames::FrameParams& params) {
    compute::PrintParams print;
    colour::apply_paper(colour::get_paper_render_params(params.paper_model, params.contrast), print);
    // The order is cyan, magenta, yellow. Position 0 gives the factor 1, 100 gives 2 and -100
    // gives 0.5.
    print.brightness = {colour::get_brightness_val_from_slider_val(params.cyan),
                        colour::get_brightness_val_from_slider_val(params.magenta),
                        colour::get_brightness_val_from_slider_val(params.yellow)};
    print.overall_brightness = colour::get_brightness_val_from_slider_val(params.brightness);
    print.chroma = colour::get_chroma_factor_from_slider_val(params.chroma);
    print.d_min = compute::to_triple(params.d_min);
    print.d_max = compute::to_triple(params.d_max);
    return print;
}

ProcessingParams _processing_params_from_frame(
    const frames::Frame& frame, const std::optional<lens::LensCorrectionParams>& calibration_params) {
    ProcessingParams p;
    p.print = print_params_of(frames::settings_of(frame));
    // Disabled parameters leave the optional empty, which lens_correction_requested answers with
    // false.
    if (calibration_params && calibration_params->enabled) p.lens_correction_params = calibration_params;
    return p;
}

bool lens_correction_requested(const std::optional<lens::LensCorrectionParams>& params) {
    // The test for a value comes first, since the others dereference the optional.
    return params && !params->camera_make.empty() && !params->camera_model.empty() &&
           !params->lens_make.empty() && !params->lens_model.empty() && params->focal_length > 0;
}

cv::Mat _process_image_for_export(const cv::Mat& input_image, const ProcessingParams& p,
                                  bool apply_inversion) {
    // The result can share its pixels with input_image, so later steps must replace `image` and
    // not write into it.
    cv::Mat image = decoding::to_three_channels(compute::ensure_contiguous(input_image));
    if (lens_correction_requested(p.lens_correction_params)) {
        lens::LensCorrectionResult corrected =
            lens::apply_lens_correction(image, lens::options_from(*p.lens_correction_params));
        // A correction that was not applied is no error: the uncorrected image goes on to the
        // print.
        if (corrected.applied) image = std::move(corrected.image);
    }
    if (!apply_inversion) return image;
    return compute::simulate_print(image, p.print);
}

}  // namespace velmora::app
