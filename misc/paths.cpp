#include "misc/paths.h"

#include <system_error>

namespace velmora::paths {

std::filesystem::path program_dir() {
    static const std::filesystem::path dir = [] {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::filesystem::current_path();
        return exe.parent_path();
    }();
    return dir;
}

std::filesystem::path assets_dir() { return program_dir() / "assets"; }

}  // namespace velmora::paths
