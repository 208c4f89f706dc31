#include "functionalities/file_mapping.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "functionalities/image_samples.h"
#include "misc/errors.h"
#include "misc/file_names.h"

namespace velmora::decoding {
namespace {

// One guarded address range. A mapping claims a free guard (`taken`), sets `start`, then
// `end`, which makes the range guarded; it stops being guarded when `end` is 0 again and
// no handler is looking at the guard (`handling`), and only then is it unmapped. The
// handler therefore never reads a `start` that is not its `end`'s, and never covers an
// address range with zero pages after the mapping there has gone.
struct Guard {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> damaged{false};
    std::atomic<int> handling{0};
};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::uintptr_t>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

Guard guards[MAX_GUARDED_MAPPINGS];

// What handled SIGBUS before this module's handler: written once, before that is installed.
struct sigaction previous_action {};

// Covers the guarded range that holds `address` with zero pages, after marking it
// damaged; false when no guard holds it (or, the system refusing the pages, it cannot be
// covered).
bool cover_with_zeros(std::uintptr_t address) {
    for (Guard& guard : guards) {
        guard.handling.fetch_add(1);
        bool covered = false;
        const std::uintptr_t end = guard.end.load();
        if (end != 0) {
            const std::uintptr_t start = guard.start.load();
            if (start <= address && address < end) {
                // Marked first: a reader that reads the zeros finds the mark.
                guard.damaged.store(true);
                // The system call itself: nothing of a library (a sanitizer's wrapper
                // of mmap) runs inside the handler.
                const long mapped = ::syscall(SYS_mmap, start, end - start, PROT_READ,
                                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
                covered = mapped != -1;
            }
        }
        guard.handling.fetch_sub(1);
        if (covered) return true;
    }
    return false;
}

// Hands a SIGBUS that is not a guarded mapping's to what handled it before: its handler,
// or the default, which ends the process by the signal as if this handler were not.
void pass_on(int signal, siginfo_t* info, void* context) {
    const struct sigaction& before = previous_action;
    const bool sent = info->si_code <= 0;  // by a process, not by a fault
    if (before.sa_flags & SA_SIGINFO) {
        if (before.sa_sigaction) {
            before.sa_sigaction(signal, info, context);
            return;
        }
    } else if (before.sa_handler == SIG_IGN) {
        if (sent) return;  // ignored, as before; a fault cannot be
    } else if (before.sa_handler != SIG_DFL) {
        before.sa_handler(signal);
        return;
    }
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(signal, &defaults, nullptr);
    // A fault comes again when the read is retried on return; a signal sent is raised
    // again, and arrives on return.
    if (sent) ::raise(signal);
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (info->si_code <= 0 || !cover_with_zeros(reinterpret_cast<std::uintptr_t>(info->si_addr)))
        pass_on(signal, info, context);
    errno = saved_errno;
}

std::mutex install_lock;
bool installed = false;

// Whether the handler is the process's SIGBUS handler: installed by the first call, and
// looked at again by every later one, since a library may have put its own in its place
// meanwhile (a fault in a mapping would then go to that one).
bool handler_in_place() {
    const std::lock_guard<std::mutex> hold(install_lock);
    if (installed) {
        struct sigaction current {};
        return ::sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
               current.sa_sigaction == on_bus_error;
    }
    struct sigaction mine {};
    mine.sa_sigaction = on_bus_error;
    mine.sa_flags = SA_SIGINFO | SA_ONSTACK;  // on a thread's alternate stack where it has one
    sigemptyset(&mine.sa_mask);
    installed = ::sigaction(SIGBUS, &mine, &previous_action) == 0;
    return installed;
}

int claim_guard() {
    for (int slot = 0; slot < MAX_GUARDED_MAPPINGS; ++slot) {
        bool free = false;
        if (guards[slot].taken.compare_exchange_strong(free, true)) return slot;
    }
    return -1;
}

void guard_range(int slot, const void* address, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    Guard& guard = guards[slot];
    guard.damaged.store(false);
    guard.start.store(start);
    // The whole last page: the mapping covers it.
    guard.end.store(start + (size + page - 1) / page * page);
}

// The guard's range is no longer guarded once this returns.
void stop_guarding(int slot) {
    Guard& guard = guards[slot];
    guard.end.store(0);
    while (guard.handling.load() != 0) std::this_thread::yield();
}

void free_guard(int slot) { guards[slot].taken.store(false); }

std::mutex hook_lock;
std::function<void(const std::string&)> after_mapping_hook;

void after_mapping(const std::string& path) {
    std::function<void(const std::string&)> hook;
    {
        const std::lock_guard<std::mutex> hold(hook_lock);
        hook = after_mapping_hook;
    }
    if (hook) hook(path);
}

}  // namespace

std::shared_ptr<const FileMapping> FileMapping::map(const std::string& path, std::uint64_t end) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) raise_open_error(errno, path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        raise_open_error(error, path);
    }
    int slot = -1;
    void* address = MAP_FAILED;
    if (S_ISREG(info.st_mode) && end > 0 && static_cast<std::uint64_t>(info.st_size) >= end && end <= SIZE_MAX &&
        handler_in_place() && (slot = claim_guard()) >= 0)
        address = ::mmap(nullptr, static_cast<std::size_t>(end), PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        if (slot >= 0) free_guard(slot);
        ::close(fd);
        return nullptr;
    }
    guard_range(slot, address, static_cast<std::size_t>(end));
    std::shared_ptr<const FileMapping> mapping;
    try {
        mapping.reset(new FileMapping(path, fd, info.st_ctim, static_cast<const std::uint8_t*>(address),
                                      static_cast<std::size_t>(end), slot));
    } catch (...) {
        stop_guarding(slot);
        ::munmap(address, static_cast<std::size_t>(end));
        free_guard(slot);
        ::close(fd);
        throw;
    }
    after_mapping(path);
    return mapping;
}

FileMapping::FileMapping(std::string path, int fd, timespec changed, const std::uint8_t* bytes, std::size_t size,
                         int slot)
    : path_(std::move(path)), fd_(fd), changed_(changed), bytes_(bytes), size_(size), slot_(slot) {}

FileMapping::~FileMapping() {
    stop_guarding(slot_);
    ::munmap(const_cast<std::uint8_t*>(bytes_), size_);
    free_guard(slot_);
    ::close(fd_);
}

bool FileMapping::intact() const { return !guards[slot_].damaged.load(); }

void FileMapping::require_intact() const {
    if (intact()) return;
    struct stat info {};
    std::string reason;
    if (::fstat(fd_, &info) != 0)
        reason = std::strerror(errno);
    else if (static_cast<std::uint64_t>(info.st_size) < size_)
        reason = "it was cut short while it was read";
    else if (info.st_ctim.tv_sec != changed_.tv_sec || info.st_ctim.tv_nsec != changed_.tv_nsec)
        reason = "it was changed while it was read";
    else
        reason = std::strerror(EIO);
    throw IOError("Could not read " + file_names::file_name(path_) + ": " + reason);
}

void FileMapping::_set_after_mapping_for_tests(std::function<void(const std::string& path)> hook) {
    const std::lock_guard<std::mutex> hold(hook_lock);
    after_mapping_hook = std::move(hook);
}

}  // namespace velmora::decoding
