// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "misc/applog.h"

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

struct CommandResult {
    int exit_code = -1;
    std::string out;
    std::string err;
    long max_rss_kb = 0;  // the program's peak resident memory
};

// Runs a program of build/bin (or an absolute path) with extra environment settings
// (nullopt removes a variable) and collects its output. No shell is involved.
CommandResult run_program(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {});

// The same under /usr/bin/time, whose report it takes out of the error stream, so that
// max_rss_kb is the program's own peak: a program started straight from the test
// process counts that process's peak too, which it inherits while it starts.
CommandResult run_program_measured(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {});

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
