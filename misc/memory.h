// How much memory the machine can still give this process, so that a request it cannot
// meet is refused before anything is allocated instead of ending in the out-of-memory
// killer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::memory {

// Bytes the system can hand out now without swapping (MemAvailable of /proc/meminfo),
// or the machine's physical memory where that is not known.
std::uint64_t available_bytes();

// Pretends that `bytes` are available (nullopt: the machine's own figure again).
void set_available_bytes_for_tests(std::optional<std::uint64_t> bytes);

// "21.6 GB", "512 MB", "2.4 MB": a size for messages, in decimal units.
std::string size_text(std::uint64_t bytes);

}  // namespace velmora::memory
