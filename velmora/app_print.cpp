// The print: the controls' handlers and their debounced processing run, the GPU
// preview's parameters, zoom and lens correction of the preview, and export.
//
// The control handlers, the debounce, the export selectors and the re-upload of the
// preview with the session's lens correction are built; the preview's parameters, the
// processing run's work, zoom and the export do nothing yet.
#include "velmora/app.h"

#include <QComboBox>
#include <QTimer>

#include <algorithm>

#include "compute/image_buffer.h"
#include "functionalities/frame_manager.h"
#include "functionalities/lens_correction.h"
#include "gui_components/gui_components.h"
#include "gui_components/i18n.h"
#include "gui_components/util.h"
#include "velmora/app_internal.h"
#include "velmora/processing_params.h"

namespace velmora::app {
namespace {

const applog::Logger& logger = app_logger();

constexpr int GPU_DEBOUNCE_MS = 50;
constexpr int CPU_DEBOUNCE_MS = 150;

}  // namespace

// ---- Control handlers and the debounce ---------------------------------------------------------

void App::update_params(int /*value*/) {
    _sync_current_frame_params();
    _refresh_slider_rows();
    _push_gl_params();
    _schedule_processing(_control_debounce_ms());
}

void App::velmora_changed(const QString& /*color_name*/, double /*value*/) {
    _sync_current_frame_params();
    _push_gl_params();
    _schedule_processing(_control_debounce_ms());
}

int App::_control_debounce_ms() const {
    return image_viewer->_gl_active ? GPU_DEBOUNCE_MS : CPU_DEBOUNCE_MS;
}

void App::_schedule_processing(int interval_ms) {
    // The first change of a burst fixes when the run starts; later ones neither restart
    // nor postpone it.
    if (processing_scheduled) return;
    update_timer->stop();
    update_timer->start(interval_ms);
    processing_scheduled = true;
}

void App::process_image() {
    ++processing_run_count;
    processing_scheduled = false;
}

void App::_push_gl_params() { ++param_push_count; }

void App::update_image(const cv::Mat& /*processed_image*/) {
    if (!_processing_result_is_current()) return;
}

void App::_reset_updating_flag() { updating_processed_image = false; }

void App::show_error(const QString& message) {
    if (!_processing_result_is_current()) return;
    image_viewer->set_status(message.toStdString() == ERROR_INTERNAL
                                 ? QString::fromStdString(i18n::tr("error_internal", current_language_code))
                                 : message);
}

// ---- Zoom and lens correction of the preview --------------------------------------------------------

void App::on_zoom_changed() {}
void App::update_preview_for_current_zoom() {}
void App::lens_correction_changed(const lens::LensCorrectionParams& /*params*/) {}
void App::_upload_with_lens_correction() {
    if (!input_image_preview) return;
    cv::Mat image = compute::ensure_contiguous(*input_image_preview).clone();
    lens_correction_applied = false;
    const std::optional<lens::LensCorrectionParams> calibration = frame_manager->calibration_params();
    if (calibration && calibration->enabled && lens_correction_requested(calibration)) {
        lens::LensCorrectionResult corrected =
            lens::apply_lens_correction(image, lens::options_from(*calibration));
        if (corrected.applied) {
            image = std::move(corrected.image);
            lens_correction_applied = true;
            logger.debug("[rotation] Lens correction re-applied after geometry change: camera='%s' lens='%s'",
                         calibration->camera_model.c_str(), calibration->lens_model.c_str());
        }
    }
    // Whatever the canvas showed before: the upload makes it active, fitted and unfrozen.
    image_viewer->upload_gl_image(image, original_width, original_height);
}

// ---- Export ------------------------------------------------------------------------------------------

void App::export_image() {}
void App::export_all() {}

std::string App::get_format_type_from_selector() const {
    // Whatever language the selector's texts are in.
    const QString current = format_selector->currentText();
    for (const i18n::Language& language : i18n::LANGUAGE_CODES)
        if (current == QString::fromStdString(i18n::tr("linear_tiff", language.code))) return "TIFF";
    return "JPEG";
}

std::string App::get_export_color_space_from_selector() const {
    const std::string key = color_space_selector->currentData().toString().toStdString();
    const bool known = std::any_of(colour::EXPORT_COLOR_SPACES.begin(), colour::EXPORT_COLOR_SPACES.end(),
                                   [&key](const colour::ExportColorSpace& space) { return space.key == key; });
    return known ? key : colour::DEFAULT_EXPORT_COLOR_SPACE;
}

}  // namespace velmora::app
