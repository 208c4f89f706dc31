/*
 * Finds the folder of the running program and, from it, the assets folder, unless an override is
 * set.
 */
#include "misc/paths.h"

#include <mutex>
#include <system_error>

namespace velmora::paths {
namespace {

// Workers look files up too (the lens database): the override is read under a lock.
std::mutex override_mutex;
std::optional<std::filesystem::path> assets_dir_override;

}  // namespace

std::filesystem::path program_dir() {
    // Resolved once, on the first call; later calls return the same folder even if the current
    // folder has changed since.
    static const std::filesystem::path dir = [] {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::filesystem::current_path();
        return exe.parent_path();
    }();
    return dir;
}

std::filesystem::path assets_dir() {
    {
        std::lock_guard<std::mutex> guard(override_mutex);
        // The copy is made before the guard unlocks, so a concurrent set can't change it midway.
        if (assets_dir_override) return *assets_dir_override;
    }
    return program_dir() / "assets";
}

void set_assets_dir_for_tests(std::optional<std::filesystem::path> folder) {
    std::lock_guard<std::mutex> guard(override_mutex);
    assets_dir_override = std::move(folder);
}

}  // namespace velmora::paths
