// The current frame: loading it on a worker, moving between frames, and keeping every
// frame's settings in step with the one set of controls.
//
// How a frame arrives: the caller (a new session, a frame switch, a deletion) sets
// _applying_frame and freezes the GPU canvas, a switch also remembers the frame it left
// in _nav_origin_index; load_image_from_path starts the loader; its result ends in
// _apply_frame_to_ui, which clears _applying_frame, and the upload unfreezes the canvas;
// a failure, or a file that is gone, ends in _abandon_frame_load. While a frame arrives
// the controls store nothing and commands on the current frame are refused
// (_current_frame_ready).
#include "velmora/app.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "compute/host_images.h"
#include "compute/interface.h"
#include "compute/widget.h"
#include "functionalities/decoder_client.h"
#include "functionalities/frame_manager.h"
#include "functionalities/frame_read_ahead.h"
#include "functionalities/image_loader_thread.h"
#include "gui_components/gui_components.h"
#include "gui_components/i18n.h"
#include "gui_components/qtoggle.h"
#include "gui_components/widget_helpers.h"
#include "misc/file_names.h"
#include "velmora/app_internal.h"
#include "velmora/thread_registry.h"

namespace velmora::app {
namespace {

const applog::Logger& logger = app_logger();

// The reset's second parameter push and its processing run.
constexpr int RESET_PROCESSING_DELAY_MS = 100;
// The processing run of the frame shown again after another one failed to load.
constexpr int RETURN_PROCESSING_DELAY_MS = 200;

bool is_existing_file(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

QString size_text(int width, int height) {
    return QString::number(width) + QLatin1Char('x') + QString::number(height);
}

}  // namespace

// ---- Loading the current frame --------------------------------------------------------------

void App::load_image_from_path(const std::string& file_path, bool show_loading) {
    if (!is_existing_file(file_path)) {
        logger.warning("Cannot load \"%s\": not an existing file", file_path.c_str());
        // The frame waiting for this load would otherwise wait forever: end it as a
        // failed load ends.
        if (_applying_frame) _abandon_frame_load();
        image_viewer->set_status(_text("error_invalid_file_path"));
        return;
    }
    const std::string path = std::filesystem::absolute(file_path).lexically_normal().string();
    logger.info("Loading image from %s", path.c_str());
    // A processing result still on its way belongs to the picture being replaced.
    ++_processing_generation;
    // Before anything turns the event loop: what the previous load still sends (a result
    // or an error already on its way) must never reach the window.
    _let_go_of_current_load();

    if (show_loading) {
        image_viewer->show_loading();
        // A loader waiting to start stays waiting: the key that follows may pass its frame over.
        const gui::FlagScope showing(_showing_loading);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

    title_bar->update_title_with_filename(QString::fromStdString(path));
    lens_info.reset();
    if (!frame_manager->calibration_params()) {
        logger.debug("Extracting initial session lens info from %s", path.c_str());
        lens_info = lens::extract_lens_info(path);
    }

    _loaded_fast = true;
    auto* loader = new workers::ImageLoaderThread(this);
    _image_loader = loader;
    const frames::Frame* frame = frame_manager->current();
    loader->set_params(_load_request(path, frame && frame->path == path ? frame : nullptr));
    loader->set_read_ahead(_read_ahead);
    // Qt still delivers a queued call posted before its connection was cut: each slot
    // acts only for the loader that is the window's own when the call arrives.
    const QPointer<workers::ImageLoaderThread> sender(loader);
    connect(loader, &workers::ImageLoaderThread::finished, this,
            guarded_slot<const workers::ImageLoadResult&>([this, sender](const workers::ImageLoadResult& result) {
                if (_is_current_loader(sender)) _on_image_loaded(result);
            }));
    connect(loader, &workers::ImageLoaderThread::error, this,
            guarded_slot<const QString&>([this, sender](const QString& message) {
                if (_is_current_loader(sender)) _on_image_load_error(message);
            }));
    _start_loader_soon();
}

bool App::_is_current_loader(const QPointer<workers::ImageLoaderThread>& loader) const {
    if (loader && loader == _image_loader) return true;
    logger.debug("Dropping what a load let go of sent");
    return false;
}

void App::_let_go_of_current_load() {
    if (_image_loader) _let_go_of_loader(_image_loader.data());
    _image_loader.clear();
}

void App::_start_loader_soon() {
    if (_loader_start_queued) return;
    _loader_start_queued = true;
    QTimer::singleShot(0, this, guarded_slot<>([this] {
                           _loader_start_queued = false;
                           _start_waiting_loader();
                       }));
}

void App::_start_waiting_loader() {
    if (!_image_loader || _image_loader->isRunning() || _image_loader->isFinished()) return;
    // load_image_from_path asks again once its pass is over; a loader ending asks when it has.
    if (_showing_loading) return;
    std::erase_if(_loaders_ending, [](const QPointer<workers::ImageLoaderThread>& loader) {
        return !loader || loader->isFinished();
    });
    if (!_loaders_ending.empty()) return;
    _image_loader->start();
}

bool App::_loading() const { return _image_loader && !_image_loader->isFinished(); }

workers::ImageLoadParams App::_load_request(const std::string& path, const frames::Frame* frame) const {
    const QWidget* viewport = image_viewer->scroll_area->viewport();
    workers::ImageLoadParams request;
    request.file_path = path;
    request.fast = true;
    request.border_percentage = 0.0;
    request.batch_per_image_params = frame_manager->density_lookup();
    request.use_batch_params = frame_manager->has_session();
    request.view_width = viewport->width();
    request.view_height = viewport->height();
    request.fit_mode = image_viewer->fit_mode;
    request.zoom_factor = image_viewer->zoom_factor;
    request.device_pixel_ratio = image_viewer->device_pixel_ratio;
    // The frame arrives turned as it is shown: turning a full-size image is no work for
    // the GUI thread.
    if (frame) {
        const frames::FrameParams& settings = frames::settings_of(*frame);
        request.rotation = settings.rotation;
        request.flip = settings.flip;
    }
    return request;
}

void App::_read_ahead_of_current() {
    const int n = frame_manager->count();
    const int current = frame_manager->current_index();
    if (n < 2 || current < 0 || _applying_frame) return;
    for (int k = 1; k < n; ++k) {
        const int index = ((current + _step_direction * k) % n + n) % n;
        const frames::Frame& frame = frame_manager->frame_at(index);
        if (frame.load_error) continue;
        _read_ahead->start(_load_request(frame.path, &frame));
        return;
    }
}

void App::_let_go_of_loader(workers::ImageLoaderThread* loader) {
    disconnect(loader, nullptr, this, nullptr);
    loader->setParent(nullptr);
    if (loader->isRunning()) {
        // Its frame was passed over: its work ends at once, and its memory goes before
        // the next load takes more.
        loader->terminate();
        _loaders_ending.emplace_back(loader);
        connect(loader, &QThread::finished, this, guarded_slot<>([this] { _start_loader_soon(); }));
    }
    keep_until_finished(loader, [loader] { loader->terminate(); });
}

void App::_on_image_loaded(const workers::ImageLoadResult& result) {
    const frames::Frame* frame = frame_manager->current();
    if (!frame || result.abs_file_path != frame->path) {
        logger.debug("Dropping the image of %s: not the current frame", result.abs_file_path.c_str());
        if (!_loading()) image_viewer->hide_loading();
        return;
    }

    _nav_origin_index.reset();
    // The decode held for the roll's first frame has served it.
    decoding::end_hold();
    input_image = result.input_image;
    input_image_preview = result.input_image_preview;
    density_image = result.density_image;
    histogram_image = result.histogram_image;
    original_height = input_image->rows;
    original_width = input_image->cols;
    image_viewer->set_source_scale(result.source_width > 0
                                       ? std::optional<double>(static_cast<double>(original_width) /
                                                               result.source_width)
                                       : std::nullopt);
    current_input_file_path = result.abs_file_path;
    estimated_d_min = frame->analyzed_d_min;
    estimated_d_max = frame->analyzed_d_max;
    lens_correction_applied = result.lens_correction_applied;

    // The first load of a session seeds its lens calibration from the file's lens data.
    std::optional<lens::LensCorrectionParams> calibration = frame_manager->calibration_params();
    if (!calibration) {
        const std::string name = file_names::file_name(frame->path);
        calibration_panel->blockSignals(true);
        if (lens_info) {
            logger.debug("[calibration] Seeding session from %s: %s", name.c_str(),
                         lens::to_string(*lens_info).c_str());
            calibration_panel->set_lens_info(lens_info);
        } else {
            logger.debug("[calibration] No initial lens info for %s", name.c_str());
        }
        if (!calibration_panel->correction_params().enabled) {
            calibration_panel->reset();
            calibration_panel->correction_checkbox->setChecked(false);
            calibration_panel->options_changed();
        }
        calibration_panel->blockSignals(false);
        calibration = calibration_panel->correction_params();
        frame_manager->set_calibration_params(calibration);
    }
    calibration_panel->set_enabled(true);
    _pending_lens_correction = calibration->enabled;

    // The settle period after a processed result belongs to the picture this frame
    // replaces: the upload's zoom signal below schedules the frame's first run.
    updating_processed_image = false;
    _apply_frame_to_ui(*frame, result.rotation, result.flip);
    image_viewer->upload_gl_image(*input_image_preview, original_width, original_height);
    _push_gl_params();

    if (_pending_lens_correction) {
        _pending_lens_correction = false;
        const lens::LensCorrectionParams session = frame_manager->calibration_params().value();
        logger.debug("[calibration] Applying lens correction after load: enabled=%s camera='%s' lens='%s'",
                     session.enabled ? "True" : "False", session.camera_model.c_str(),
                     session.lens_model.c_str());
        lens_correction_changed(session);
    }
    image_viewer->hide_loading();

    QString status = _text("loaded_file") + QLatin1Char(' ') + QString::fromStdString(result.abs_file_path) +
                     QStringLiteral(" (") + size_text(input_image->cols, input_image->rows) +
                     QStringLiteral(", preview: ") +
                     size_text(input_image_preview->cols, input_image_preview->rows) + QLatin1Char(')');
    if (lens_correction_applied) status += QStringLiteral(" (lens corrected)");
    image_viewer->set_status(status);
    // The next frame is read once the canvas has drawn this one: the read's work on all
    // cores would hold the drawing up.
    if (!image_viewer->_gl_active) {
        _read_ahead_of_current();
    } else if (!_read_ahead_waits_for_draw) {
        _read_ahead_waits_for_draw = true;
        connect(image_viewer->grade_widget, &compute::GpuCanvas::frame_drawn, this,
                guarded_slot<>([this] {
                    _read_ahead_waits_for_draw = false;
                    _read_ahead_of_current();
                }),
                Qt::SingleShotConnection);
    }
}

void App::_on_image_load_error(const QString& error_msg) {
    // A decode held for the roll's first frame serves no load now.
    decoding::drop_held_decode();
    _abandon_frame_load();
    image_viewer->set_status(error_msg.toStdString() == ERROR_INTERNAL
                                 ? _text("error_internal")
                                 : _text("error_loading_file") + QLatin1Char(' ') +
                                       QString::fromStdString(i18n::message_text(
                                           error_msg.toStdString(), current_language_code)));
}

void App::_abandon_frame_load() {
    image_viewer->hide_loading();
    const bool back = _nav_origin_index && *_nav_origin_index >= 0 &&
                      *_nav_origin_index < frame_manager->count();
    if (back) frame_manager->set_current_index(*_nav_origin_index);
    _nav_origin_index.reset();
    _applying_frame = false;

    const frames::Frame* frame = frame_manager->current();
    if (!frame) return;
    if (back) {
        // The frame left is on screen again, and so is its name. Controls moved while the
        // other frame was arriving stored nothing: the frame gets its own settings back,
        // and the preview prints them, as its export does. A run that was due while the
        // other frame arrived did not run: one is scheduled now.
        title_bar->update_title_with_filename(QString::fromStdString(frame->path));
        _show_frame_settings(*frame);
        if (image_viewer->_gl_frozen && input_image_preview) _upload_with_lens_correction();
        _push_gl_params();
        _schedule_processing(RETURN_PROCESSING_DELAY_MS);
        return;
    }
    // Nothing to return to (a new session's first frame, the frame after a deletion):
    // the window stays on this frame, and the images on hand, which belong to a frame that
    // is no longer current, go, so that nothing mixes them with this frame's settings.
    logger.info("No image for the current frame %s", frame->path.c_str());
    _clear_frame_images();
    _apply_frame_to_ui(*frame);
}

void App::_clear_frame_images() {
    input_image.reset();
    input_image_preview.reset();
    density_image.reset();
    histogram_image.reset();
    processed_image.reset();
    corrected_preview.reset();
    current_input_file_path.reset();
    image_viewer->display_placeholder();
    update_output_histogram(std::nullopt);
}

std::optional<cv::Mat> App::create_preview_image(const std::optional<cv::Mat>& image,
                                                 std::optional<int> needed_width,
                                                 std::optional<int> needed_height) {
    if (!image) return std::nullopt;
    int width = needed_width.value_or(0);
    int height = needed_height.value_or(0);
    if (!needed_width || !needed_height)
        std::tie(width, height) = image_viewer->get_needed_dimensions(image->cols, image->rows);
    // Never the same buffer: callers may hand the preview on while keeping the image.
    if (image->cols == width && image->rows == height) return image->clone();
    return workers::_create_preview(*image, width, height);
}

bool App::_current_frame_ready() const {
    return frame_manager->current() != nullptr && !_applying_frame && input_image.has_value();
}

bool App::_refused_unless_frame_ready(const char* no_image_key) {
    if (_current_frame_ready()) return false;
    // While a frame arrives the previous one is still on screen: "no image" would be wrong.
    image_viewer->set_status(_text(_applying_frame ? "frame_still_loading" : no_image_key));
    return true;
}

void App::_transform_working_images(const std::function<cv::Mat(const cv::Mat&)>& step) {
    if (input_image) input_image = step(*input_image);
    if (histogram_image) histogram_image = step(*histogram_image);
}

bool App::_reorient_working_images(int from_rotation, bool from_flip, int to_rotation, bool to_flip) {
    const int from = ((from_rotation % 4) + 4) % 4, to = ((to_rotation % 4) + 4) % 4;
    if (from == to && from_flip == to_flip) return false;
    // One copy: a mirror followed by turns is the same turns the other way, then the mirror.
    const int turns = from_flip ? from - to : to - from;
    _transform_working_images(
        [&](const cv::Mat& image) { return compute::orient_on_host(image, turns, from_flip != to_flip); });
    return true;
}

void App::_rebuild_preview() {
    const int previous_width = original_width;
    original_height = input_image->rows;
    original_width = input_image->cols;
    auto [width, height] = image_viewer->get_needed_dimensions(original_width, original_height);
    if (width <= 0 || height <= 0) {
        // A view with no room needs no pixels, but the image has turned: the preview
        // turns with it at the scale it had, until a zoom sizes it for the view again.
        const double scale = input_image_preview && previous_width > 0
                                 ? static_cast<double>(input_image_preview->cols) / previous_width
                                 : 1.0;
        width = std::max(1, gui::rounded_int(original_width * scale));
        height = std::max(1, gui::rounded_int(original_height * scale));
    }
    input_image_preview = create_preview_image(input_image, width, height);
    density_image = compute::calculate_density(*input_image_preview);
}

// ---- Navigation --------------------------------------------------------------------------------

void App::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && frame_manager->count() > 1) {
        crash::run_guarded([this, key] {
            if (key == Qt::Key_Left)
                batch_prev();
            else
                batch_next();
        });
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void App::batch_prev() { _step_through_roll(-1); }

void App::batch_next() { _step_through_roll(+1); }

void App::_step_through_roll(int step) {
    _step_direction = step;
    const int n = frame_manager->count();
    const int current = frame_manager->current_index();
    // A frame whose analysis failed would fail again and send the switch back: the keys
    // would never get past it.
    for (int k = 1; k < n; ++k) {
        const int index = ((current + step * k) % n + n) % n;
        if (!frame_manager->frame_at(index).load_error) {
            _switch_to_frame(index);
            return;
        }
    }
}

void App::_switch_to_frame(int index) {
    if (!frame_manager->has_session() || index == frame_manager->current_index() || index < 0 ||
        index >= frame_manager->count())
        return;
    const int left = frame_manager->current_index();
    image_viewer->freeze_gl();
    // While another frame is still arriving, the frame to return to stays the one on
    // screen: the frame just left never showed.
    if (!_applying_frame) _nav_origin_index = left;
    frame_manager->set_current_index(index);
    const std::string path = frame_manager->current()->path;
    title_bar->update_title_with_filename(QString::fromStdString(path));
    _applying_frame = true;
    load_image_from_path(path, true);
    _refresh_thumbnail(left);
}

// ---- Per-frame settings ------------------------------------------------------------------------

void App::_sync_current_frame_params() {
    if (_applying_frame || !frame_manager->current()) return;
    frame_manager->update_current_params({
        {"brightness", brightness_slider->value()},
        {"contrast", contrast_slider->value()},
        {"chroma", chroma_slider->value()},
        {"paper_model", selected_paper_key()},
        {"cyan", cyan_control->slider->value()},
        {"magenta", magenta_control->slider->value()},
        {"yellow", yellow_control->slider->value()},
    });
}

void App::_show_frame_settings(const frames::Frame& frame) {
    const frames::FrameParams params = frames::settings_of(frame);
    {
        const QSignalBlocker brightness(brightness_slider);
        const QSignalBlocker contrast(contrast_slider);
        const QSignalBlocker chroma(chroma_slider);
        const QSignalBlocker paper(paper_model_selector);
        brightness_slider->setValue(params.brightness);
        contrast_slider->setValue(params.contrast);
        chroma_slider->setValue(params.chroma);
        _set_paper_selector_key(params.paper_model);
        cyan_control->restore_value(params.cyan);
        magenta_control->restore_value(params.magenta);
        yellow_control->restore_value(params.yellow);
    }
    _refresh_slider_rows();
    image_viewer->set_gate(film::gate_to_display(params.gate, params.rotation, params.flip));
}

void App::_apply_frame_to_ui(const frames::Frame& frame, int shown_rotation, bool shown_flip) {
    {
        const gui::FlagScope applying(_applying_frame);
        _show_frame_settings(frame);
        const frames::FrameParams params = frames::settings_of(frame);

        // The frame is shown turned, then mirrored.
        if (input_image && _reorient_working_images(shown_rotation, shown_flip, params.rotation, params.flip)) {
            _rebuild_preview();
            image_viewer->upload_gl_image(*input_image_preview, original_width, original_height);
        }
    }
    _push_gl_params();
}

void App::reset_image() {
    // The image on hand is not yet the current frame's.
    if (_applying_frame) {
        image_viewer->set_status(_text("frame_still_loading"));
        return;
    }
    if (input_image) {
        reset_parameters();
        image_viewer->set_status(_text("parameters_reset"));
    } else {
        image_viewer->set_status(_text("ready"));
    }
}

void App::reset_parameters() {
    if (!frame_manager->has_session() || _applying_frame) return;
    const frames::FrameParams params = frames::settings_of(*frame_manager->current());
    if (input_image && (params.flip || params.rotation != 0)) {
        // Back to the source orientation, the reverse of how it was shown.
        _reorient_working_images(params.rotation, params.flip, 0, false);
        _rebuild_preview();
        _upload_with_lens_correction();
    }

    const int index = frame_manager->current_index();
    frame_manager->reset_frame_params(index);
    const frames::Frame& frame = frame_manager->frame_at(index);
    estimated_d_min = frame.analyzed_d_min;
    estimated_d_max = frame.analyzed_d_max;
    _apply_frame_to_ui(frame);

    _defer(0, [this] { _push_gl_params(); });
    _defer(RESET_PROCESSING_DELAY_MS, [this] { process_image(); });
}

void App::_defer(int delay_ms, std::function<void()> call, bool pending_work) {
    if (pending_work) ++_deferred_calls;
    QTimer::singleShot(delay_ms, this, [this, call = std::move(call), pending_work] {
        if (pending_work) --_deferred_calls;
        crash::run_guarded(call);
    });
}

}  // namespace velmora::app
