// Deleting frames from the session, the welcome state the window returns to when none is
// left, and the generation that keeps a processing result of the picture torn down from
// reaching the window afterwards.
#include "velmora/app.h"

#include <QMessageBox>

#include "compute/image_buffer.h"
#include "functionalities/decoder_client.h"
#include "functionalities/frame_manager.h"
#include "functionalities/frame_read_ahead.h"
#include "functionalities/processing_thread.h"
#include "gui_components/gui_components.h"
#include "gui_components/i18n.h"
#include "velmora/app_internal.h"

namespace velmora::app {
namespace {

const applog::Logger& logger = app_logger();

}  // namespace

// ---- Deleting the current frame ----------------------------------------------------------------

void App::delete_current_frame() {
    if (!frame_manager->has_session()) return;
    const int index = frame_manager->current_index();
    const std::string name = frame_manager->current()->filename;
    const QMessageBox::StandardButton answer = prompts().question(
        this, _text("delete_frame_title"),
        QString::fromStdString(i18n::fill_brace(i18n::tr("delete_frame_confirm", current_language_code), name)),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // A frame load that ended while the question was open may have gone back to the
    // frame it came from: the frame asked about is then no longer the current one.
    if (frame_manager->current_index() != index) {
        logger.info("Not deleting %s: it is no longer the current frame", name.c_str());
        return;
    }

    // Roll mode needs at least two frames left.
    if (frame_manager->is_roll() && frame_manager->count() <= 2) frame_manager->disable_roll();
    logger.info("Removing frame %d (%s) from the session", index, name.c_str());
    _read_ahead->end();
    frame_manager->remove_frame(index);
    if (!frame_manager->has_session()) {
        _teardown_to_welcome();
        return;
    }
    // The frame that took its place arrives like a frame switched to, with nothing to go
    // back to: a failure leaves the window on it.
    _nav_origin_index.reset();
    _applying_frame = true;
    image_viewer->freeze_gl();
    const std::string path = frame_manager->current()->path;
    title_bar->update_title_with_filename(QString::fromStdString(path));
    load_image_from_path(path, true);
}

// ---- The welcome state ---------------------------------------------------------------------------

void App::_teardown_to_welcome() {
    _stop_processing_for_welcome();
    _read_ahead->end();
    // No frame is left to arrive: the load running or waiting to start is stopped, and
    // nothing it sends reaches the window.
    _let_go_of_current_load();
    _applying_frame = false;
    image_viewer->hide_loading();
    _clear_frame_images();
    _nav_origin_index.reset();
    // With no frame left, nothing read or freed is read or used again.
    decoding::forget_recent_decodes();
    compute::release_recycled_buffers();

    calibration_panel->blockSignals(true);
    calibration_panel->reset();
    calibration_panel->blockSignals(false);
    calibration_panel->set_enabled(false);
    title_bar->update_title_with_filename(QString());
    image_viewer->set_status(_text("ready"));
}

// ---- Generations of processing runs --------------------------------------------------------------

void App::_stop_processing_for_welcome() {
    update_timer->stop();
    processing_scheduled = false;
    if (processing_thread && processing_thread->isRunning()) processing_thread->stop();
    ++_processing_generation;
}

void App::_start_processing_run() {
    _processing_run_generation = _processing_generation;
    processing_thread->start();
}

bool App::_processing_result_is_current() const {
    if (_processing_run_generation == _processing_generation) return true;
    logger.debug("Dropping a processing result of a picture no longer shown");
    return false;
}

}  // namespace velmora::app
