// Helpers shared by the source files of the util module; not part of its interface.
#pragma once

#include <QByteArray>
#include <filesystem>
#include <string>

#include "misc/applog.h"

namespace velmora::colour::detail {

const applog::Logger& logger();

// Description of the exception being handled (call inside a catch block): its kind,
// message and place, then each cause on its own line.
std::string current_exception_trace();

// The whole content of a regular file; IOError (FileNotFoundError when missing).
QByteArray read_whole_file(const std::filesystem::path& path);

// Forgets the cached Display P3 colorants.
void reset_display_caches_for_tests();

}  // namespace velmora::colour::detail
