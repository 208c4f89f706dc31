// The commands on the frames of the roll: turning and mirroring the current frame, gate
// editing, roll mode, and copying the current frame's settings to the other frames.
//
// A command that works on the current frame's image (turns, mirror, gate commits) runs
// only while that frame is ready (_current_frame_ready); the commands that copy the
// current frame's settings to the roll wait likewise until an arriving frame is shown,
// since until then the controls show another frame than the one they would copy.
#include "velmora/app.h"

#include <QApplication>

#include <algorithm>

#include "compute/host_images.h"
#include "compute/interface.h"
#include "functionalities/frame_manager.h"
#include "gui_components/gui_components.h"
#include "gui_components/i18n.h"
#include "gui_components/icon_button.h"
#include "gui_components/qtoggle.h"
#include "velmora/app_internal.h"

namespace velmora::app {
namespace {

const applog::Logger& logger = app_logger();

// Debounce of the processing run after a gate commit and after a roll-mode switch.
constexpr int GATE_PROCESSING_DELAY_MS = 200;
constexpr int ROLL_PROCESSING_DELAY_MS = 150;

// FrameParams fields of each group of settings, in the order they are handed to the roll.
const std::vector<std::string> ORIENTATION_FIELDS{"rotation", "flip"};
const std::vector<std::string> PRINT_OPTION_FIELDS{"brightness", "contrast", "chroma", "paper_model"};
const std::vector<std::string> FILTER_DIAL_FIELDS{"cyan", "magenta", "yellow"};

void append(std::vector<std::string>& fields, const std::vector<std::string>& group) {
    fields.insert(fields.end(), group.begin(), group.end());
}

// The text of `key` with the number of frames of the roll in its place.
QString frames_status(const char* key, const std::string& language, int count) {
    return QString::fromStdString(i18n::fill_numbered(i18n::tr(key, language), {std::to_string(count)}));
}

}  // namespace

// ---- Rotation and mirror -----------------------------------------------------------------------

void App::rotate_left() { _reorient_current_frame(Reorientation::TurnLeft); }
void App::rotate_right() { _reorient_current_frame(Reorientation::TurnRight); }
void App::horizontal_flip() { _reorient_current_frame(Reorientation::Mirror); }

void App::_reorient_current_frame(Reorientation step) {
    // Without the current frame's own image (none loaded, or another frame's still on
    // show while this one arrives) there is nothing to turn.
    if (_refused_unless_frame_ready("error_no_image")) return;
    try {
        const char* done_key = "flipped_horizontally";
        switch (step) {
            case Reorientation::TurnLeft:
                _transform_working_images([](const cv::Mat& image) { return compute::orient_on_host(image, -1, false); });
                done_key = "rotated_left";
                break;
            case Reorientation::TurnRight:
                _transform_working_images([](const cv::Mat& image) { return compute::orient_on_host(image, 1, false); });
                done_key = "rotated_right";
                break;
            case Reorientation::Mirror:
                _transform_working_images([](const cv::Mat& image) { return compute::orient_on_host(image, 0, true); });
                break;
        }
        // The record is updated in place; the gate below is read after the update.
        const frames::FrameParams& params = frames::settings_of(*frame_manager->current());
        if (step == Reorientation::Mirror)
            frame_manager->update_current_params({{"flip", !params.flip}});
        else
            frame_manager->update_current_params(
                {{"rotation", frames::rotation_after_turn(params.rotation, params.flip,
                                                          step == Reorientation::TurnRight)}});
        // The stored gate stays in source orientation; only its display form turns.
        image_viewer->set_gate(film::gate_to_display(params.gate, params.rotation, params.flip));
        _rebuild_preview();
        _upload_with_lens_correction();
        _push_gl_params();
        process_image();
        _refresh_thumbnail(frame_manager->current_index());
        image_viewer->set_status(_text(done_key));
    } catch (...) {
        // What was done stays done; the error goes on to the crash capture.
        image_viewer->set_status(_text("error_internal"));
        throw;
    }
}

// ---- Gate editing ------------------------------------------------------------------------------

void App::select_gate_toggled(bool checked) { _set_gate_edit_mode(checked); }

void App::_set_gate_edit_mode(bool on) {
    image_viewer->set_gate_edit_mode(on);
    // The overlay had the keyboard focus for Return and Escape; without it the arrow keys
    // would scroll the view instead of reaching the window.
    if (!on && image_viewer->isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
}

void App::_on_gate_changed(const Gate& gate) {
    // The gate was drawn on the image on show: it belongs to the current frame only when
    // that image is the current frame's.
    if (!_current_frame_ready()) {
        logger.debug("Gate edit ignored: the current frame is not shown");
        return;
    }
    const frames::Frame& frame = *frame_manager->current();
    const frames::FrameParams& params = frames::settings_of(frame);
    frame_manager->update_current_params(
        {{"gate", film::gate_to_source(gate, params.rotation, params.flip)}});
    frame_manager->reestimate_frame_individual(frame_manager->current_index());
    estimated_d_min = frame.analyzed_d_min;
    estimated_d_max = frame.analyzed_d_max;
    // The processed preview is in display orientation, like the gate as received.
    if (processed_image) update_output_histogram(processed_image, gate);
    _push_gl_params();
    _refresh_thumbnail(frame_manager->current_index());
    _schedule_processing(GATE_PROCESSING_DELAY_MS);
}

void App::_on_gate_edit_finished() {
    if (select_gate_button->isChecked()) select_gate_button->setChecked(false);
}

void App::_on_gate_apply_to_all() {
    if (!frame_manager->current() || _applying_frame) return;
    frame_manager->copy_current_params_to_all({"gate"});
    const std::vector<int> others = _other_frame_indices();
    _reestimate_frames(others);
    _refresh_thumbnails_in_batches(others);
    image_viewer->set_status(frames_status("gate_applied_to_all", current_language_code, frame_manager->count()));
    if (select_gate_button->isChecked()) select_gate_button->setChecked(false);
}

std::vector<int> App::_other_frame_indices() const {
    std::vector<int> indices;
    for (int i = 0; i < frame_manager->count(); ++i)
        if (i != frame_manager->current_index()) indices.push_back(i);
    return indices;
}

void App::_reestimate_frames(const std::vector<int>& indices) {
    for (int index : indices) frame_manager->reestimate_frame_individual(index);
}

// ---- Roll mode ---------------------------------------------------------------------------------

void App::roll_analysis_toggled(bool checked) {
    if (checked) {
        if (frame_manager->count() <= 1) {
            _set_roll_toggle_checked(false);
            return;
        }
        const std::optional<double> inset =
            prompts().roll_inset(this, current_language_code, frame_manager->roll_inset);
        if (!inset) {
            _set_roll_toggle_checked(false);
            return;
        }
        _apply_roll_on(*inset);
    } else {
        frame_manager->disable_roll();
        select_gate_button->setEnabled(true);
    }
    _after_roll_change();
}

void App::_set_roll_toggle_checked(bool checked) {
    roll_toggle->blockSignals(true);
    roll_toggle->setChecked(checked);
    roll_toggle->blockSignals(false);
}

void App::_apply_roll_on(double inset) {
    frame_manager->enable_roll(inset);
    logger.info("Roll mode on with an inset of %g %%", inset);
    if (select_gate_button->isChecked()) select_gate_button->setChecked(false);
    select_gate_button->setEnabled(false);
}

void App::_after_roll_change() {
    _push_gl_params();
    if (processed_image) update_output_histogram(processed_image, image_viewer->gate);
    _schedule_processing(ROLL_PROCESSING_DELAY_MS);
    _refresh_all_thumbnails();
}

// ---- Settings for all frames ----------------------------------------------------------------------

void App::copy_settings_to_all() {
    if (frame_manager->count() <= 1 || _applying_frame) return;
    const std::optional<gui::CopySettingsSelection> chosen = prompts().copy_groups(this, current_language_code);
    if (!chosen) return;
    std::vector<std::string> fields;
    if (chosen->rotation) fields.emplace_back("rotation");
    if (chosen->flip) fields.emplace_back("flip");
    if (chosen->gate) fields.emplace_back("gate");
    if (chosen->print_options) append(fields, PRINT_OPTION_FIELDS);
    if (chosen->cmy_velmora) append(fields, FILTER_DIAL_FIELDS);
    if (!fields.empty()) _copy_current_settings_to_all(fields);
}

void App::apply_adjustments_to_all() {
    if (frame_manager->count() <= 1 || _applying_frame) return;
    std::vector<std::string> fields = PRINT_OPTION_FIELDS;
    append(fields, FILTER_DIAL_FIELDS);
    _copy_current_settings_to_all(fields);
}

void App::apply_rotate_flip_to_all() {
    if (frame_manager->count() <= 1 || _applying_frame) return;
    _copy_current_settings_to_all(ORIENTATION_FIELDS);
}

void App::_copy_current_settings_to_all(const std::vector<std::string>& fields) {
    // What the controls show is what is copied.
    _sync_current_frame_params();
    frame_manager->copy_current_params_to_all(fields);
    // A gate moved on the film changes what each frame's film values are measured on.
    if (std::find(fields.begin(), fields.end(), "gate") != fields.end())
        _reestimate_frames(_other_frame_indices());
    _refresh_all_thumbnails();
    image_viewer->set_status(frames_status("settings_copied_to_all", current_language_code, frame_manager->count()));
}

}  // namespace velmora::app
