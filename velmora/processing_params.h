// The processing parameters of one frame: what its stored settings and the roll's lens
// correction give the export and the film-strip thumbnails, built from the frame and
// never from the controls, so that any frame prints with its own settings while another
// one is on screen; and the print of a full-resolution image with them.
#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "compute/print_params.h"
#include "functionalities/frame_manager.h"
#include "functionalities/lens_params.h"

namespace velmora::app {

struct ProcessingParams {
    // The print simulation's values: the filter factors (`brightness`), overall
    // brightness, paper model, slope, gamma, film values, density offset, chroma and
    // paper shape. For the same control positions and film values these equal what the
    // live preview is given, so the export prints what the preview shows.
    compute::PrintParams print;
    // The roll's lens correction parameters when they are enabled, else none. A copy:
    // the caller may replace it (the batch export does) without touching the roll.
    std::optional<lens::LensCorrectionParams> lens_correction_params;
};

// The print parameters of a frame's settings: paper curve of its paper and contrast,
// filter factors and overall brightness 2^(position / 100), chroma 1 + position / 100,
// gamma ones, its film values.
compute::PrintParams print_params_of(const frames::FrameParams& params);

// The processing parameters of a frame from its stored settings, with the roll's lens
// correction parameters (`calibration_params`, as FrameManager hands them out) when
// they are enabled. Reads and changes nothing else. ValueError for a frame without
// settings.
ProcessingParams _processing_params_from_frame(
    const frames::Frame& frame, const std::optional<lens::LensCorrectionParams>& calibration_params);

// Whether lens parameters name enough for a correction to be tried: camera make and
// model, lens make and model all given and a focal length above 0.
bool lens_correction_requested(const std::optional<lens::LensCorrectionParams>& params);

// The export's processing of a whole image in display orientation: the lens
// correction where requested and possible, then, with `apply_inversion`, the print as
// linear Display P3 (a new buffer, neither clipped nor encoded). Without
// `apply_inversion` the (corrected) input comes back unprinted. Any sample count is
// taken as the banded export takes it: grey repeated into three channels, samples after
// the third dropped. The input is never changed; a contiguous three-channel float32
// input that needs no correction is returned itself.
cv::Mat _process_image_for_export(const cv::Mat& input_image, const ProcessingParams& p,
                                  bool apply_inversion = true);

}  // namespace velmora::app
