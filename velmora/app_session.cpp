// The session: opening files, the roll of frames, navigation and per-frame settings.
//
// Only opening is built so far; the other operations are in place, connected, and do
// nothing yet.
#include "velmora/app.h"

#include <QKeyEvent>
#include <QStringList>

#include <filesystem>

#include "functionalities/frame_manager.h"
#include "functionalities/image_loader_thread.h"
#include "velmora/app_internal.h"
#include "velmora/input_files.h"

namespace velmora::app {
namespace {

const applog::Logger& logger = app_logger();

}  // namespace

// ---- Opening files --------------------------------------------------------------------------

void App::import_image() {
    const QStringList chosen =
        prompts().open_files(this, QStringLiteral("Select Input File(s)"), QString(), open_files_filter());
    if (chosen.isEmpty()) return;
    std::vector<std::string> paths;
    for (const QString& path : chosen) paths.push_back(path.toStdString());
    _import_paths(paths);
}

void App::_import_paths(const std::vector<std::string>& file_paths) {
    std::vector<std::string> paths;
    for (const std::string& path : file_paths)
        paths.push_back(std::filesystem::absolute(path).lexically_normal().string());
    logger.info("Opening %zu file(s) as a new roll", paths.size());
    for (const std::string& path : paths) logger.debug("Opening %s", path.c_str());
    load_session(paths);
}

bool App::load_session(const std::vector<std::string>& /*paths*/,
                       const std::optional<std::string>& /*temp_dir*/, const Gate& /*gate*/) {
    return false;
}

// ---- Frames and navigation ---------------------------------------------------------------------

void App::_on_session_changed() {}
void App::_on_thumbnail_changed(int /*index*/) {}
void App::_switch_to_frame(int /*index*/) {}
void App::batch_prev() {}
void App::batch_next() {}
void App::keyPressEvent(QKeyEvent* event) { QMainWindow::keyPressEvent(event); }
void App::_sync_current_frame_params() {}
void App::_apply_frame_to_ui(const frames::Frame& /*frame*/) {}
void App::reset_image() {}
void App::reset_parameters() {}
void App::delete_current_frame() {}
void App::_teardown_to_welcome() {}

// ---- Scanner import --------------------------------------------------------------------------

void App::open_scanner() {}
void App::_import_scanner_result(const std::vector<std::string>& /*paths*/,
                                 const std::optional<std::string>& /*temp_dir*/) {}

// ---- Orientation, gate, roll, settings for all ------------------------------------------------

void App::rotate_left() {}
void App::rotate_right() {}
void App::horizontal_flip() {}
void App::apply_rotate_flip_to_all() {}
void App::select_gate_toggled(bool /*checked*/) {}
void App::_on_gate_changed(const Gate& /*gate*/) {}
void App::_on_gate_edit_finished() {}
void App::_on_gate_apply_to_all() {}
void App::roll_analysis_toggled(bool /*checked*/) {}
void App::_set_roll_toggle_checked(bool /*checked*/) {}
void App::_apply_roll_on(double /*inset*/) {}
void App::_after_roll_change() {}
void App::copy_settings_to_all() {}
void App::apply_adjustments_to_all() {}

// ---- Loading the current frame, thumbnails, densities -------------------------------------

void App::load_image_from_path(const std::string& /*file_path*/, bool /*show_loading*/) {}
void App::_on_image_loaded(const workers::ImageLoadResult& /*result*/) {}
void App::_on_image_load_error(const QString& /*error_msg*/) {}

std::optional<cv::Mat> App::create_preview_image(const std::optional<cv::Mat>& /*image*/,
                                                 std::optional<int> /*needed_width*/,
                                                 std::optional<int> /*needed_height*/) {
    return std::nullopt;
}

void App::_refresh_thumbnail(int /*index*/) {}
void App::_refresh_all_thumbnails() {}
QPixmap App::_thumbnail_to_pixmap(const cv::Mat& /*arr*/) const { return {}; }

std::pair<film::DensityTriple, film::DensityTriple> App::get_density_values() const {
    return {estimated_d_min, estimated_d_max};
}

void App::update_output_histogram(const std::optional<cv::Mat>& /*output_image*/,
                                  const Gate& /*gate*/) {}

}  // namespace velmora::app
