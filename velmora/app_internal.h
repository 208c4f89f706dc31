// What the source files of the main window share and nothing else uses.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "gui_components/scanner_frames.h"
#include "misc/applog.h"
#include "misc/crash_handler.h"

namespace velmora::app {

// The main window module's logger.
inline const applog::Logger& app_logger() {
    static const applog::Logger logger("velmora.app");
    return logger;
}

// A slot for a Qt connection that hands anything the call throws to the crash capture,
// so no exception leaves Qt's event delivery. Args are the arguments the slot takes.
template <typename... Args, typename F>
auto guarded_slot(F f) {
    return [f = std::move(f)](Args... args) { crash::run_guarded([&] { f(args...); }); };
}

// Deletes a scanner import's folder, when there is one, under the import folders' rule
// (scanner::remove_import_folder): nothing else is ever deleted, and no error reported.
inline void remove_temp_dir(const std::optional<std::string>& temp_dir) {
    if (temp_dir) scanner::remove_import_folder(*temp_dir);
}

}  // namespace velmora::app
