// Where the program's own files are: everything it ships lies beside its executable.
#pragma once

#include <filesystem>
#include <optional>

namespace velmora::paths {

// Folder of the running executable (resolved from /proc/self/exe, never the current
// folder).
std::filesystem::path program_dir();

// The read-only "assets" folder beside the program: the one place every widget looks up
// its pictures, profiles and databases.
std::filesystem::path assets_dir();

// Replaces the assets folder (tests only); nullopt goes back to the folder beside the
// program.
void set_assets_dir_for_tests(std::optional<std::filesystem::path> folder);

}  // namespace velmora::paths
