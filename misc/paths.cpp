#include "misc/paths.h"

#include <system_error>

namespace velmora::paths {
namespace {

std::optional<std::filesystem::path>& assets_dir_override() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

}  // namespace

std::filesystem::path program_dir() {
    static const std::filesystem::path dir = [] {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::filesystem::current_path();
        return exe.parent_path();
    }();
    return dir;
}

std::filesystem::path assets_dir() {
    const auto& override_folder = assets_dir_override();
    return override_folder ? *override_folder : program_dir() / "assets";
}

void set_assets_dir_for_tests(std::optional<std::filesystem::path> folder) {
    assets_dir_override() = std::move(folder);
}

}  // namespace velmora::paths
