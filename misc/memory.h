// How much memory the machine can still give this process, so that a request it cannot
// meet is refused before anything is allocated instead of ending in the out-of-memory
// killer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::memory {

// Bytes the system can hand out now without swapping: the smaller of MemAvailable of
// /proc/meminfo (the machine's physical memory where that is not known) and what the
// memory limits of this process's control group and the groups above it leave free.
std::uint64_t available_bytes();

// What the memory limits of a process's control groups leave free: for each group from
// the process's own up to the root that has a limit, the limit less what the group
// uses, its inactive file pages counted as free (the kernel reclaims them, as
// MemAvailable counts them); the least of these. Nothing when no group has a limit.
// `proc_cgroup` is the process's /proc/PID/cgroup, `root` the folder the hierarchies
// are mounted in (/sys/fs/cgroup): cgroup v2 (memory.max, memory.current) or v1
// (memory/memory.limit_in_bytes, memory/memory.usage_in_bytes).
std::optional<std::uint64_t> cgroup_free_bytes(const std::filesystem::path& proc_cgroup,
                                               const std::filesystem::path& root);

// Memory the process keeps only to use it again (the image buffers freed last,
// compute/image_buffer.h) is as good as free: a check that finds too little without it,
// and enough with it, has it handed back first. `held` tells how many bytes are kept,
// `release` hands them all back and says how many that was; set once, by whatever keeps
// such memory.
void set_reusable_memory(std::uint64_t (*held)(), std::uint64_t (*release)());
// Whether `bytes` are available now, the memory kept for use again handed back first
// when that is what makes them so.
bool fits(std::uint64_t bytes);
// The bytes of the memory kept for use again now (none while a figure is pretended), and
// handing all of it back: for a check made by another process (the decoder program's),
// which cannot hand this process's memory back itself.
std::uint64_t reusable_bytes();
void hand_back_reusable();

// Asks for the memory at `data` to be backed by huge pages where the system lends them
// for the asking: a large buffer filled once then faults in a 512th as often, which
// counts where every fault is dear (a virtual machine's). A hint: nothing changes where
// it is not taken, and parts smaller than a huge page are left as they are.
void advise_huge_pages(const void* data, std::size_t bytes);

// Has the system give the memory at `data` its pages now, where it has none yet (a fresh
// buffer), without writing it: a copy into it that must not wait for page faults (one
// made under a lock others wait for) then finds them there. A hint: nothing happens on
// a kernel without the request (before Linux 5.14).
void populate(void* data, std::size_t bytes);

// Pretends that `bytes` are available (nullopt: the machine's own figure again).
void set_available_bytes_for_tests(std::optional<std::uint64_t> bytes);

// "21.6 GB", "512 MB", "2.4 MB": a size for messages, in decimal units.
std::string size_text(std::uint64_t bytes);

// Refuses what reading the file at `path` would hold at its peak, `bytes` more than it
// holds now, for an image of height x width pixels, when that is more than is
// available: MemoryError "Not enough memory to read NAME: its W x H pixels need N, and
// M are free".
void require_available(const std::string& path, std::uint64_t height, std::uint64_t width, std::uint64_t bytes);
// The same against `available` bytes, measured earlier (by the program that started a
// decoder, which cannot look itself), with the memory kept for use again handed back
// and counted in when that is too little. `reusable`: what the program that measured
// kept for use again; when only that would make the bytes available, the refusal is a
// ReusableMemoryNeeded, after which that program hands it back and asks again.
void require_within(const std::string& path, std::uint64_t height, std::uint64_t width, std::uint64_t bytes,
                    std::uint64_t available, std::uint64_t reusable = 0);

}  // namespace velmora::memory
