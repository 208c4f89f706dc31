#include "misc/memory.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace velmora::memory {
namespace {

constexpr std::uint64_t NOT_SET = 0;
std::atomic<std::uint64_t> pretended{NOT_SET};

std::uint64_t physical_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

}  // namespace

std::uint64_t available_bytes() {
    if (const std::uint64_t bytes = pretended.load(); bytes != NOT_SET) return bytes;
    std::ifstream info("/proc/meminfo");
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string key;
        std::uint64_t kib = 0;
        if (fields >> key >> kib && key == "MemAvailable:") return kib * 1024;
    }
    return physical_bytes();
}

void set_available_bytes_for_tests(std::optional<std::uint64_t> bytes) {
    pretended = bytes ? std::max<std::uint64_t>(*bytes, 1) : NOT_SET;
}

std::string size_text(std::uint64_t bytes) {
    char text[32];
    const double megabytes = static_cast<double>(bytes) / 1e6;
    if (megabytes >= 1000)
        std::snprintf(text, sizeof text, "%.1f GB", megabytes / 1000);
    else
        std::snprintf(text, sizeof text, megabytes >= 100 ? "%.0f MB" : "%.1f MB", megabytes);
    return text;
}

}  // namespace velmora::memory
