// Helpers shared by the test programs.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "misc/applog.h"

namespace velmora::compute::kernels {
struct DispatchRecord;
}

namespace velmora::testing {

// A fresh temporary folder, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Collects every log record made during its life.
class LogCapture {
public:
    explicit LogCapture(applog::Level min_level = applog::Level::DEBUG);
    ~LogCapture();
    std::vector<applog::Record> records() const;
    // Records of one logger whose message contains the text.
    std::vector<applog::Record> matching(const std::string& logger, const std::string& text) const;

private:
    int id_;
    mutable std::mutex mutex_;
    std::vector<applog::Record> records_;
};

// Calls fn for every log record while it lives (on the logging thread).
class LogHook {
public:
    explicit LogHook(std::function<void(const applog::Record&)> fn);
    ~LogHook();
    LogHook(const LogHook&) = delete;
    LogHook& operator=(const LogHook&) = delete;

private:
    int id_;
};

// Calls fn on every GPU dispatch made while it lives (on the dispatching thread, before
// the dispatch takes the device lock, under the lock of the dispatch observer).
class DispatchHook {
public:
    explicit DispatchHook(std::function<void(const compute::kernels::DispatchRecord&)> fn);
    ~DispatchHook();
    DispatchHook(const DispatchHook&) = delete;
    DispatchHook& operator=(const DispatchHook&) = delete;
};

// Runs fn on a thread that cannot bypass file permissions, so a read-only folder is
// read-only even when the tests run as root (capabilities are per thread on Linux).
void without_permission_override(const std::function<void()>& fn);

// The same for the calling thread, for the scope: for work that must run on the thread
// it is on (the GUI thread's). Threads started meanwhile keep the override.
class NoPermissionOverride {
public:
    NoPermissionOverride();
    ~NoPermissionOverride();
    NoPermissionOverride(const NoPermissionOverride&) = delete;
    NoPermissionOverride& operator=(const NoPermissionOverride&) = delete;

private:
    std::uint32_t previous_effective_ = 0;
    bool dropped_ = false;
};

// Limits the size of the files the process writes, for the scope: writes beyond it fail
// (as on a full disk) instead of stopping the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    std::uint64_t previous_soft_ = 0;
    void (*previous_handler_)(int) = nullptr;
};

// Cuts the file at `path` down to `bytes` the first time the program maps it while this
// lives (file_mapping.h), before anything reads the mapping: the read then finds the file
// shrunk under it, as when another program rewrites a scan while it is read.
class CutWhenMapped {
public:
    CutWhenMapped(const std::filesystem::path& path, std::uintmax_t bytes);
    ~CutWhenMapped();
    CutWhenMapped(const CutWhenMapped&) = delete;
    CutWhenMapped& operator=(const CutWhenMapped&) = delete;
    // Whether the file was cut.
    bool cut() const;

private:
    std::shared_ptr<std::atomic<bool>> cut_;
};

// Pretends that the machine has `bytes` of memory free, for the scope: reads that check
// for room are refused as on a machine of that size, whatever this one has.
class ScopedAvailableMemory {
public:
    explicit ScopedAvailableMemory(std::uint64_t bytes);
    ~ScopedAvailableMemory();
    ScopedAvailableMemory(const ScopedAvailableMemory&) = delete;
    ScopedAvailableMemory& operator=(const ScopedAvailableMemory&) = delete;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The message of the exception that f throws; "(no error)" when it throws none.
template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace velmora::testing

namespace velmora::testing {

// How long a test waits for something that must happen before it calls it a failure:
// enough for a loaded two-core machine; only a hang or a lost event reaches it.
inline constexpr int EVENT_WAIT_MS = 60000;
// How long a program a test starts may run before it is killed and the test fails.
inline constexpr int CHILD_TIMEOUT_MS = 120000;

using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct CommandResult {
    int exit_code = -1;   // 128 + the signal for a program ended by one
    std::string out;
    std::string err;      // ends with a line saying so when the program was killed
    long max_rss_kb = 0;  // peak resident memory; the program's own only from run_program_measured
    bool timed_out = false;
};

// The one way tests start programs. A program of build/bin (or an absolute path) runs
// without a shell, with extra environment settings (nullopt removes a variable), in a
// process group of its own and, unless the settings name HOME, with HOME in a temporary
// folder of its own, removed afterwards. One still running after `timeout_ms` is killed
// with everything it started (exit code 137, `timed_out`); so is anything it started
// that outlives it.
CommandResult run_program(const std::vector<std::string>& argv, const EnvironmentChanges& env = {},
                          int timeout_ms = CHILD_TIMEOUT_MS);

// A program started as run_program starts it, its output going where the test's goes,
// running beside the test; it is killed with everything it started at the end of the
// scope.
class BackgroundProgram {
public:
    BackgroundProgram(const std::vector<std::string>& argv, const EnvironmentChanges& env = {});
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool running();
    int pid() const { return pid_; }
    // Sends the signal to the program and everything it started.
    void signal(int number);
    // Waits until the program has ended, at most `timeout_ms`: its exit code as
    // run_program reports it, or nullopt while it runs.
    std::optional<int> wait(int timeout_ms = EVENT_WAIT_MS);

private:
    TempDir home_;
    int pid_ = -1;
    std::optional<int> exit_code_;
};

// The same under /usr/bin/time, whose report it takes out of the error stream, so that
// max_rss_kb is the program's own peak: a program started straight from the test
// process counts that process's peak too, which it inherits while it starts. A program
// killed at `timeout_ms` leaves no report: its result comes back as run_program gives it.
CommandResult run_program_measured(const std::vector<std::string>& argv, const EnvironmentChanges& env = {},
                                   int timeout_ms = CHILD_TIMEOUT_MS);

}  // namespace velmora::testing

namespace velmora::testing {

// Points HOME at a temporary folder that lives until the process ends; returns it.
const std::filesystem::path& use_temporary_home();

// The one application object of a test program (QApplication or a subclass), living
// until the process ends.
template <typename App>
App* make_test_application(const char* program_name) {
    static int argc = 1;
    static std::string name = program_name;
    static char* argv[] = {name.data(), nullptr};
    return new App(argc, argv);
}

}  // namespace velmora::testing
