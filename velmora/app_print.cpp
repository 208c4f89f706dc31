// The print on screen: the controls' handlers, the print parameters pushed to the GPU
// preview on every change, the debounced processing run whose result feeds the output
// histogram (and the CPU display), the preview's size for the zoom, and the lens
// correction of the preview.
//
// One scheduling rule: update_timer runs process_image; a handler that wants a run
// starts it only while processing_scheduled is false, so a pending run is never
// postponed. The GPU preview itself is never delayed.
#include "velmora/app.h"

#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <exception>
#include <utility>

#include "compute/image_buffer.h"
#include "compute/interface.h"
#include "functionalities/frame_manager.h"
#include "functionalities/lens_correction.h"
#include "functionalities/processing_thread.h"
#include "gui_components/gui_components.h"
#include "gui_components/i18n.h"
#include "gui_components/velmora_controls.h"
#include "velmora/app_internal.h"
#include "velmora/processing_params.h"
#include "velmora/thread_registry.h"

namespace velmora::app {
namespace {

const applog::Logger& logger = app_logger();

constexpr int GPU_DEBOUNCE_MS = 50;
constexpr int CPU_DEBOUNCE_MS = 150;
constexpr int ZOOM_DEBOUNCE_MS = 200;
constexpr int LENS_DEBOUNCE_MS = 300;
constexpr int BUSY_RETRY_MS = 200;
// How long a run waits for the previous worker to stop before it tries again later.
constexpr int PREVIOUS_WORKER_WAIT_MS = 100;
// After a processed result, zoom changes start no run for this long.
constexpr int RESULT_SETTLE_MS = 300;
// A preview is rebuilt for the zoom only when a side is off by more than this fraction
// of the needed size.
constexpr double PREVIEW_SIZE_TOLERANCE = 0.05;

// A calibration the preview is corrected with: switched on and naming enough.
bool complete_calibration(const std::optional<lens::LensCorrectionParams>& calibration) {
    return calibration && calibration->enabled && lens_correction_requested(calibration);
}

// The image lens-corrected with a complete calibration; whether the correction applied.
// A correction that cannot be made leaves the image as it was.
bool correct_lens(cv::Mat& image, const lens::LensCorrectionParams& calibration) {
    lens::LensCorrectionResult corrected = lens::apply_lens_correction(image, lens::options_from(calibration));
    if (!corrected.applied) return false;
    image = std::move(corrected.image);
    return true;
}

// Whether a preview side of `current` pixels is too far from the `needed` ones.
bool preview_side_off(int current, int needed) {
    return std::abs(current - needed) / static_cast<double>(needed) > PREVIEW_SIZE_TOLERANCE;
}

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

// ---- The GPU preview ----------------------------------------------------------------------------------

compute::PrintParams App::_current_print_params() const {
    // The controls as a frame would store them, printed by the one rule the export and
    // the thumbnails use too.
    frames::FrameParams controls;
    controls.brightness = brightness_slider->value();
    controls.contrast = contrast_slider->value();
    controls.chroma = chroma_slider->value();
    controls.paper_model = selected_paper_key();
    controls.cyan = cyan_control->slider->value();
    controls.magenta = magenta_control->slider->value();
    controls.yellow = yellow_control->slider->value();
    std::tie(controls.d_min, controls.d_max) = get_density_values();
    return print_params_of(controls);
}

void App::_push_gl_params() {
    ++param_push_count;
    if (!input_image) return;
    image_viewer->set_gl_params(_current_print_params());
}

void App::update_image(const cv::Mat& image) {
    if (!_processing_result_is_current()) return;
    updating_processed_image = true;
    try {
        processed_image = image;
        image_viewer->set_status(_text("ready"));
        update_output_histogram(image, image_viewer->gate);
        // With the GPU canvas on screen the result only feeds the histogram.
        if (!image_viewer->_gl_active) image_viewer->set_image(image, original_width, original_height);
        export_button->setEnabled(true);
        _defer(RESULT_SETTLE_MS, [this] { _reset_updating_flag(); }, false);
    } catch (...) {
        updating_processed_image = false;
        image_viewer->set_status(_text("error_internal"));
        throw;
    }
}

void App::_reset_updating_flag() { updating_processed_image = false; }

void App::show_error(const QString& message) {
    if (!_processing_result_is_current()) return;
    image_viewer->set_status(message.toStdString() == ERROR_INTERNAL ? _text("error_internal") : message);
}

// ---- The processing run ---------------------------------------------------------------------------

void App::_adopt_processing_thread(workers::ProcessingThread* thread) {
    processing_thread = thread;
    connect(thread, &workers::ProcessingThread::finished, this,
            guarded_slot<const cv::Mat&>([this](const cv::Mat& image) { update_image(image); }));
    connect(thread, &workers::ProcessingThread::error, this,
            guarded_slot<const QString&>([this](const QString& message) { show_error(message); }));
    register_thread(thread);
}

void App::process_image() {
    ++processing_run_count;
    processing_scheduled = false;
    if (!input_image || !input_image_preview) return;
    // While a frame arrives the image on hand is the previous frame's and the film values
    // already the new one's: nothing to print. The arriving frame's upload schedules its
    // first run.
    if (_applying_frame) {
        logger.debug("Processing run skipped: a frame is loading");
        return;
    }
    logger.debug("Processing image - preview: %dx%d, original: %dx%d, zoom: %s", input_image_preview->cols,
                 input_image_preview->rows, original_width, original_height,
                 image_viewer->get_current_zoom_percentage().toStdString().c_str());

    const auto retry_later = [this] {
        if (update_timer->isActive()) return;  // the pending run serves
        update_timer->start(BUSY_RETRY_MS);
        processing_scheduled = true;
    };
    if (!processing_thread) {
        _adopt_processing_thread(new workers::ProcessingThread);
    } else if (processing_thread->isRunning()) {
        try {
            processing_thread->stop();
            processing_thread->wait(PREVIOUS_WORKER_WAIT_MS);
            if (processing_thread->isRunning()) {
                retry_later();
                return;
            }
            // Its late result must not reach the window.
            workers::ProcessingThread* previous = processing_thread.data();
            if (is_registered(previous)) {
                disconnect(previous, &workers::ProcessingThread::finished, this, nullptr);
                disconnect(previous, &workers::ProcessingThread::error, this, nullptr);
                unregister_thread(previous);
            }
        } catch (...) {
            logger.log(applog::Level::ERROR, "Error stopping thread",
                       crash::error_report(std::current_exception()));
            retry_later();
            return;
        }
        _adopt_processing_thread(new workers::ProcessingThread);
    }

    if (!density_image) {
        density_image = compute::calculate_density(*input_image_preview);
        const frames::Frame* frame = frame_manager->current();
        const Gate gate = frame ? film::gate_to_display(frames::settings_of(*frame).gate,
                                                        frames::settings_of(*frame).rotation,
                                                        frames::settings_of(*frame).flip)
                                : film::FULL_GATE;
        const film::FilmParameters estimate =
            film::estimate_film_parameters(film::gated_density(*density_image, gate), {.border_percentage = 0.0});
        estimated_d_min = estimate.d_min;
        estimated_d_max = estimate.d_max;
    }
    const compute::PrintParams print = _current_print_params();
    std::optional<lens::LensCorrectionParams> calibration = frame_manager->calibration_params();
    if (calibration && !calibration->enabled) calibration.reset();

    try {
        // With the GPU canvas on screen the run only feeds the histogram: its small copy
        // is enough.
        const cv::Mat& source = image_viewer->_gl_active && histogram_image ? *histogram_image
                                                                             : *input_image_preview;
        cv::Mat image = compute::recycled_copy(source);
        if (complete_calibration(calibration)) lens_correction_applied = correct_lens(image, *calibration);
        processing_thread->set_parameters(image, print);
        image_viewer->set_status(_text("processing"));
        _start_processing_run();
    } catch (...) {
        image_viewer->set_status(_text("error_internal"));
        throw;
    }
}

// ---- Preview size and zoom ---------------------------------------------------------------------------

void App::on_zoom_changed() {
    if (!input_image) return;
    logger.debug("Zoom changed to %s, updating preview",
                 image_viewer->get_current_zoom_percentage().toStdString().c_str());
    update_preview_for_current_zoom();
    // A zoom change right after a result arrived (the result's own display) starts no run.
    if (!updating_processed_image) _schedule_processing(ZOOM_DEBOUNCE_MS);
}

void App::update_preview_for_current_zoom() {
    if (!input_image) return;
    const auto [needed_width, needed_height] = image_viewer->get_needed_dimensions(original_width, original_height);
    const int width = input_image_preview ? input_image_preview->cols : 0;
    const int height = input_image_preview ? input_image_preview->rows : 0;
    logger.debug("Updating preview: needed=%dx%d, current=%dx%d", needed_width, needed_height, width, height);
    // A view with no room needs no pixels: the preview on hand stays.
    if (needed_width <= 0 || needed_height <= 0) return;
    if (input_image_preview && !preview_side_off(width, needed_width) && !preview_side_off(height, needed_height))
        return;
    // Rebuilt from the working image, never from the previous preview; the canvas keeps
    // its texture until the next upload.
    _rebuild_preview();
}

// ---- Lens correction of the preview -----------------------------------------------------------------------

void App::lens_correction_changed(const lens::LensCorrectionParams& params) {
    if (frame_manager->has_session()) {
        frame_manager->set_calibration_params(params);
        logger.debug("[calibration] Session calibration updated: camera='%s' lens='%s' enabled=%s",
                     params.camera_model.c_str(), params.lens_model.c_str(), params.enabled ? "True" : "False");
    }
    // A frozen canvas waits for the next frame, which is corrected when it arrives.
    if (input_image_preview && image_viewer->_gl_active && !image_viewer->_gl_frozen) {
        cv::Mat image = compute::recycled_copy(*input_image_preview);
        lens_correction_applied = complete_calibration(params) && correct_lens(image, params);
        image_viewer->upload_gl_image(image, original_width, original_height);
        _push_gl_params();
    }
    _schedule_processing(LENS_DEBOUNCE_MS);
}

void App::_upload_with_lens_correction() {
    if (!input_image_preview) return;
    cv::Mat image = compute::recycled_copy(*input_image_preview);
    lens_correction_applied = false;
    const std::optional<lens::LensCorrectionParams> calibration = frame_manager->calibration_params();
    if (complete_calibration(calibration) && correct_lens(image, *calibration)) {
        lens_correction_applied = true;
        logger.debug("[rotation] Lens correction re-applied after geometry change: camera='%s' lens='%s'",
                     calibration->camera_model.c_str(), calibration->lens_model.c_str());
    }
    // Whatever the canvas showed before: the upload makes it active, fitted and unfrozen.
    image_viewer->upload_gl_image(image, original_width, original_height);
}

}  // namespace velmora::app
