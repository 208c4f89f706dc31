// Where the program's own files are: everything it ships lies beside its executable.
#pragma once

#include <filesystem>

namespace velmora::paths {

// Folder of the running executable (resolved from /proc/self/exe, never the current
// folder).
std::filesystem::path program_dir();

// The read-only "assets" folder beside the program.
std::filesystem::path assets_dir();

}  // namespace velmora::paths
