// The scanner import: the import window over the sheets the user picks, and the hand-over
// of the frames it cut as a new session. The import's folder is the window's until it
// closes; then it is either deleted here or handed to load_session, which makes it the
// session's (deleted when another session replaces it or the main window closes) or
// deletes it when the analysis is cancelled or analyses nothing.
#include "velmora/app.h"

#include <filesystem>

#include "functionalities/frame_manager.h"
#include "gui_components/scanner_import_window.h"
#include "velmora/app_internal.h"

namespace velmora::app {
namespace {

const applog::Logger& logger = app_logger();

}  // namespace

void App::open_scanner() {
    const std::vector<std::string> sheets = prompts().scanner_sheets(this, current_language_code);
    if (sheets.empty()) return;
    logger.info("Scanner import of %zu sheet(s)", sheets.size());

    bool accepted = false;
    std::vector<std::string> paths;
    std::map<std::string, std::string> frame_sheets;
    std::optional<std::string> temp_dir;
    {
        scanner::ScannerImportWindow window(this, current_language_code, sheets);
        accepted = prompts().scanner_import(window);
        paths = window.result_paths;
        frame_sheets = window.result_sheets;
        temp_dir = window.temp_dir;
    }
    if (accepted) {
        _import_scanner_result(paths, frame_sheets, temp_dir);
        return;
    }
    // Closed without importing; a failed attempt may have left frames in its folder.
    logger.info("Scanner import closed without importing");
    remove_temp_dir(temp_dir);
}

void App::_import_scanner_result(const std::vector<std::string>& paths,
                                 const std::map<std::string, std::string>& sheets,
                                 const std::optional<std::string>& temp_dir) {
    if (paths.empty()) {
        remove_temp_dir(temp_dir);
        return;
    }
    logger.info("Opening %zu imported frame(s) as a new roll", paths.size());
    if (!load_session(paths, temp_dir, SCANNER_GATE)) return;
    // The frames' own folder goes with the roll: their exports are proposed beside the
    // sheets instead.
    for (const auto& [frame, sheet] : sheets)
        _scanner_frame_sheets[frame] = std::filesystem::absolute(sheet).lexically_normal().string();
    // The frames of one scanned roll share one film base.
    if (frame_manager->count() <= 1) return;
    _apply_roll_on(0.0);
    _set_roll_toggle_checked(true);
    _after_roll_change();
}

std::string App::_sheet_of_frame(const std::string& path) const {
    const auto found = _scanner_frame_sheets.find(path);
    return found == _scanner_frame_sheets.end() ? std::string() : found->second;
}

}  // namespace velmora::app
