/*
 * Estimates how many bytes the process can still take and refuses work that needs more.
 * available_bytes takes the smaller of the machine's figure and the room its control group leaves;
 * fits and require_within compare a need with such a figure and, when it falls short, let
 * freed_for call the registered callbacks to hand kept memory back. The callbacks and the
 * pretended figure are shared atomics, and a pretended figure replaces the measurement.
 */
#include "misc/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "misc/errors.h"
#include "misc/file_names.h"

namespace velmora::memory {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t NOT_SET = 0;
std::atomic<std::uint64_t> pretended{NOT_SET};
std::atomic<std::uint64_t (*)()> reusable_held{nullptr};
std::atomic<std::uint64_t (*)()> reusable_release{nullptr};

std::uint64_t physical_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it cannot tell; UINT64_MAX then leaves the control group as the only
    // bound.
    if (pages <= 0 || page <= 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

std::optional<std::uint64_t> meminfo_available() {
    std::ifstream info("/proc/meminfo");
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string key;
        std::uint64_t kib = 0;
        // "MemAvailable: 2048 kB" yields the key with its colon and 2048, returned as 2097152
        // bytes.
        if (fields >> key >> kib && key == "MemAvailable:") return kib * 1024;
    }
    return std::nullopt;
}

// The number a control-group file holds; nothing for "max", a missing file or text.
std::optional<std::uint64_t> number_in(const fs::path& file) {
    std::ifstream in(file);
    std::uint64_t value = 0;
    if (in >> value) return value;
    return std::nullopt;
}

// A key's number in a memory.stat file.
std::uint64_t stat_value(const fs::path& file, const std::string& wanted) {
    std::ifstream in(file);
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value)
        if (key == wanted) return value;
    // A missing key counts as 0, so free_below then subtracts nothing from the usage.
    return 0;
}

// One kind of hierarchy: where it is mounted and its files' names.
struct Hierarchy {
    fs::path mount;
    const char* limit;
    const char* usage;
    const char* inactive_file;  // key in memory.stat
};

// Limits at or above this mean none (cgroup v1 writes 2^63 rounded down to a page).
constexpr std::uint64_t NO_LIMIT = std::uint64_t{1} << 62;

// Walks from the group's folder up to the mount, since the limit of every ancestor binds the group
// too, and keeps the smallest room found. Gives nothing when no level sets a limit.
std::optional<std::uint64_t> free_below(const Hierarchy& h, const std::string& group) {
    // Joining an absolute path would replace the mount, so the group's leading "/" is dropped
    // first.
    fs::path folder = h.mount / fs::path(group).relative_path();
    std::error_code error;
    // Inside a control-group namespace the group's path may not lie under the mount.
    if (!fs::is_directory(folder, error)) folder = h.mount;
    std::optional<std::uint64_t> least;
    for (;;) {
        const std::optional<std::uint64_t> limit = number_in(folder / h.limit);
        if (limit && *limit < NO_LIMIT) {
            const std::uint64_t usage = number_in(folder / h.usage).value_or(0);
            const std::uint64_t inactive = stat_value(folder / "memory.stat", h.inactive_file);
            // Inactive file cache is charged to the group but can be reclaimed, so it does not
            // count as held: limit 1000, usage 900 and inactive 300 leave 400. Both comparisons
            // keep the unsigned subtractions from wrapping, as the files are read one after
            // another.
            const std::uint64_t held = usage > inactive ? usage - inactive : 0;
            const std::uint64_t left = *limit > held ? *limit - held : 0;
            least = least ? std::min(*least, left) : left;
        }
        // The mount itself is examined before the loop ends; the other two tests stop a walk that
        // has reached the top of the path.
        if (folder == h.mount || !folder.has_parent_path() || folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }
    return least;
}

}  // namespace

std::optional<std::uint64_t> cgroup_free_bytes(const fs::path& proc_cgroup, const fs::path& root) {
    std::ifstream in(proc_cgroup);
    std::error_code error;
    for (std::string line; std::getline(in, line);) {
        // hierarchy-ID:controllers:path
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        // Everything after the second colon, so a group path containing colons stays whole.
        const std::string group = line.substr(second + 1);
        std::istringstream names(controllers);
        bool memory_controller = false;
        for (std::string name; std::getline(names, name, ',');) memory_controller |= name == "memory";
        if (memory_controller)
            return free_below({root / "memory", "memory.limit_in_bytes", "memory.usage_in_bytes",
                               "total_inactive_file"},
                              group);
        // "0::/a" is the cgroup v2 entry, used only when the root is itself a v2 mount; otherwise
        // the search goes on for a v1 memory line.
        if (controllers.empty() && fs::exists(root / "cgroup.controllers", error))
            return free_below({root, "memory.max", "memory.current", "inactive_file"}, group);
    }
    return std::nullopt;
}

std::uint64_t available_bytes() {
    if (const std::uint64_t bytes = pretended.load(); bytes != NOT_SET) return bytes;
    const std::uint64_t machine = meminfo_available().value_or(physical_bytes());
    const std::optional<std::uint64_t> group = cgroup_free_bytes("/proc/self/cgroup", "/sys/fs/cgroup");
    return group ? std::min(machine, *group) : machine;
}

void set_reusable_memory(std::uint64_t (*held)(), std::uint64_t (*release)()) {
    reusable_held = held;
    reusable_release = release;
}

namespace {

// For a check that found `missing` bytes too few: the memory kept for use again handed
// back when it covers them, and the bytes that are free now that were not (none while a
// figure is pretended, or when handing it back would not do).
std::uint64_t freed_for(std::uint64_t missing) {
    // Each pointer is loaded once, so the one tested for null is the one called.
    const auto held = reusable_held.load();
    const auto release = reusable_release.load();
    if (!held || !release || pretended.load() != NOT_SET || held() < missing) return 0;
    return release();
}

}  // namespace

std::uint64_t reusable_bytes() {
    const auto held = reusable_held.load();
    return held && pretended.load() == NOT_SET ? held() : 0;
}

// Releases whatever the need and even while a figure is pretended, unlike freed_for.
void hand_back_reusable() {
    if (const auto release = reusable_release.load()) release();
}

bool fits(std::uint64_t bytes) {
    const std::uint64_t available = available_bytes();
    // The subtraction runs only when bytes exceeds available. Needing 500 with 400 free, it asks
    // for 100, so a check can itself release kept memory.
    return bytes <= available || bytes - available <= freed_for(bytes - available);
}

void advise_huge_pages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
    if (bytes < HUGE_PAGE) return;
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Rounds inwards to whole pages, so memory beside the buffer gets no advice: with 4096-byte
    // pages, a start of 5000 becomes 8192.
    const std::uintptr_t begin = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + bytes) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void populate(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Rounds outwards so the partly covered end pages are populated too: 4000 bytes at 5000 become
    // 4096 to 12288. The contents stay as they are, and after a failure pages are still supplied
    // on first touch.
    const std::uintptr_t begin = start / page * page;
    const std::uintptr_t end = (start + bytes + page - 1) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

void set_available_bytes_for_tests(std::optional<std::uint64_t> bytes) {
    // A pretended 0 becomes 1, because 0 is NOT_SET and would bring the real measurement back.
    pretended = bytes ? std::max<std::uint64_t>(*bytes, 1) : NOT_SET;
}

std::string size_text(std::uint64_t bytes) {
    char text[32];
    // Decimal units: 12340000 bytes give "12.3 MB", 250000000 "250 MB" and 1500000000 "1.5 GB".
    const double megabytes = static_cast<double>(bytes) / 1e6;
    if (megabytes >= 1000)
        std::snprintf(text, sizeof text, "%.1f GB", megabytes / 1000);
    else
        std::snprintf(text, sizeof text, megabytes >= 100 ? "%.0f MB" : "%.1f MB", megabytes);
    return text;
}

void require_available(const std::string& path, std::uint64_t height, std::uint64_t width, std::uint64_t bytes) {
    require_within(path, height, width, bytes, available_bytes());
}

void require_within(const std::string& path, std::uint64_t height, std::uint64_t width, std::uint64_t bytes,
                    std::uint64_t available, std::uint64_t reusable) {
    // What is handed back is free from now on.
    if (bytes > available) available += std::min(freed_for(bytes - available), bytes - available);
    if (bytes <= available) return;
    const std::string message = "Not enough memory to read " + file_names::file_name(path) + ": its " +
                                std::to_string(width) + " x " + std::to_string(height) + " pixels need " +
                                size_text(bytes) + ", and " + size_text(available) + " are free";
    // Still 40 short with a reusable of 50 throws the narrower kind, which handlers of MemoryError
    // catch as well.
    if (bytes - available <= reusable) throw ReusableMemoryNeeded(message);
    throw MemoryError(message);
}

}  // namespace velmora::memory
