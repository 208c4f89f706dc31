/*
 * Gives tests scoped changes to their own process and ways to run other programs. The guard
 * objects install a setting, limit or hook in the constructor and take it back in the destructor;
 * some restore the value they found, others just clear the hook, so two of the latter kind must
 * not overlap. Programs start through one spawn function, in a process group of their own and with
 * a temporary HOME. run_program collects the output until the program ends, while
 * BackgroundProgram leaves it to the caller to ask. Both kill the group before reaping the
 * program, as its number may be reused afterwards.
 */
#include "tests/support/test_support.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "compute/dispatch.h"
#include "functionalities/file_mapping.h"
#include "misc/memory.h"

namespace velmora::testing {

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which then
    // holds the folder's real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overloads keep the destructor from throwing. The walk changes a folder before
    // it steps into it, so a closed folder can be entered; an error ends the walk, and removal is
    // tried all the same.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

namespace {

// With these capabilities, as root usually has them, the kernel lets file accesses through that
// the permission bits forbid. The three numbers are below 32, so the first capability word holds
// them all.
constexpr std::uint32_t PERMISSION_OVERRIDES =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// Sets the calling thread's effective capabilities (first word) with `change`; the
// previous word, or none when they cannot be read.
std::optional<std::uint32_t> change_effective(const std::function<std::uint32_t(std::uint32_t)>& change) {
    // Process id 0 means the calling thread. Version 3 of the interface splits each set into two
    // 32-bit words, hence two data entries; capget fills in the permitted and inheritable sets
    // too, and capset gets them back unchanged.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return std::nullopt;
    const std::uint32_t previous = data[0].effective;
    data[0].effective = change(previous);
    syscall(SYS_capset, &header, data);
    return previous;
}

}  // namespace

// Linux keeps capabilities per thread, so dropping them in a worker leaves the caller's untouched
// and needs no restoring. The call returns once fn has finished. fn must not throw: an exception
// leaving the thread's function ends the process.
void without_permission_override(const std::function<void()>& fn) {
    std::thread worker([&] {
        change_effective([](std::uint32_t effective) { return effective & ~PERMISSION_OVERRIDES; });
        fn();
    });
    worker.join();
}

// Acts on the calling thread itself, so the object has to be destroyed on the thread that created
// it. Threads started during its life inherit the reduced set. When the capabilities cannot be
// read, dropped_ stays false and the destructor changes nothing.
NoPermissionOverride::NoPermissionOverride() {
    const std::optional<std::uint32_t> previous =
        change_effective([](std::uint32_t effective) { return effective & ~PERMISSION_OVERRIDES; });
    dropped_ = previous.has_value();
    previous_effective_ = previous.value_or(0);
}

NoPermissionOverride::~NoPermissionOverride() {
    // The permitted set still holds them: they come back.
    if (dropped_) change_effective([this](std::uint32_t) { return previous_effective_; });
}

// Makes writes beyond the given file size fail, for the whole process. The signal is ignored
// before the limit is lowered, as its default action would kill the process instead of letting
// write return an error. Only the soft limit moves, so it can be raised again without privileges.
FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    previous_soft_ = limit.rlim_cur;
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // The limit goes back before the signal handler, so that no write meets the low limit with the
    // old handler in place.
    limit.rlim_cur = previous_soft_;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous_handler_);
}

// Shortens the file right after it has been mapped, to show what readers do when it shrinks under
// them. The flag is shared with the hook, and exchange lets just the first mapping of this path
// cut it. Paths are compared as text, so the test must spell the path as the program does.
CutWhenMapped::CutWhenMapped(const std::filesystem::path& path, std::uintmax_t bytes)
    : cut_(std::make_shared<std::atomic<bool>>(false)) {
    decoding::FileMapping::_set_after_mapping_for_tests(
        [cut = cut_, path = path.string(), bytes](const std::string& mapped) {
            if (mapped == path && !cut->exchange(true)) std::filesystem::resize_file(path, bytes);
        });
}

CutWhenMapped::~CutWhenMapped() { decoding::FileMapping::_set_after_mapping_for_tests(nullptr); }

bool CutWhenMapped::cut() const { return *cut_; }

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // The old value is copied before setenv can invalidate the pointer. An empty previous_ means
    // the variable was not set, which differs from being set to an empty text.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (previous_)
        setenv(name_.c_str(), previous_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

LogCapture::LogCapture(applog::Level min_level) {
    // The sink holds this object's address, so the object must stay where it is until the
    // destructor removes the sink. The mutex covers records logged from other threads while a test
    // reads.
    id_ = applog::add_sink(
        [this](const applog::Record& record) {
            std::lock_guard<std::mutex> guard(mutex_);
            records_.push_back(record);
        },
        min_level);
}

LogCapture::~LogCapture() { applog::remove_sink(id_); }

std::vector<applog::Record> LogCapture::records() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_;
}

std::vector<applog::Record> LogCapture::matching(const std::string& logger,
                                                 const std::string& text) const {
    // Works on the copy records() returns, so the lock is not held during the search. The logger
    // must match exactly, the text anywhere in the message; an empty text matches all of that
    // logger's records.
    std::vector<applog::Record> out;
    for (const auto& r : records())
        if (r.logger == logger && r.message.find(text) != std::string::npos) out.push_back(r);
    return out;
}

ScopedAvailableMemory::ScopedAvailableMemory(std::uint64_t bytes) { memory::set_available_bytes_for_tests(bytes); }

// Clears the override rather than restoring an earlier one, so nested objects do not work.
ScopedAvailableMemory::~ScopedAvailableMemory() { memory::set_available_bytes_for_tests(std::nullopt); }

LogHook::LogHook(std::function<void(const applog::Record&)> fn)
    : id_(applog::add_sink(std::move(fn), applog::Level::DEBUG)) {}

LogHook::~LogHook() { applog::remove_sink(id_); }

DispatchHook::DispatchHook(std::function<void(const compute::kernels::DispatchRecord&)> fn) {
    compute::kernels::set_dispatch_observer_for_tests(std::move(fn));
}

// An empty function removes the observer; one that was set before this object does not come back.
DispatchHook::~DispatchHook() { compute::kernels::set_dispatch_observer_for_tests({}); }

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace velmora::testing

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>

#include "misc/paths.h"

extern char** environ;

namespace velmora::testing {
namespace {

using Clock = std::chrono::steady_clock;

// How often a running child is looked at while its output is quiet, and how long its
// output is still read after it was killed (something in another process group may hold
// the pipe).
constexpr int CHILD_LOOK_MS = 20;
constexpr auto DRAIN_AFTER_KILL = std::chrono::seconds(10);

// Caches (the GPU driver's compiled shaders, the font cache) stay where they were before
// HOME moved: they hold nothing of the user's, and a cold start costs each program a second.
std::string cache_folder_of(const std::string& home) { return (std::filesystem::path(home) / ".cache").string(); }

// The same for this process; before any thread runs, as it changes the environment.
void keep_shared_caches() {
    // A cache folder already set is kept; with HOME missing or empty there is nothing to derive
    // one from.
    const char* home = std::getenv("HOME");
    if (!std::getenv("XDG_CACHE_HOME") && home && *home) setenv("XDG_CACHE_HOME", cache_folder_of(home).c_str(), 1);
}

// Follows the shell's convention: a program that exits with 3 gives 3, one killed by SIGKILL (9)
// gives 137.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Whether the child has ended, without reaping it: its process group stays reserved.
bool has_ended(pid_t pid) {
    // With WNOHANG waitid also returns 0 when nothing has ended, and si_pid then stays 0; hence
    // the zeroed structure and the comparison.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Starts the program in a process group of its own, HOME in `home` unless the changes
// name it, standard output and error to the descriptors given (inherited for -1).
pid_t spawn(const std::vector<std::string>& argv, const EnvironmentChanges& env, const TempDir& home,
            int out_fd, int err_fd) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Has to come before HOME is replaced, as it needs the old one: HOME=/h gives /h/.cache. The
    // caller's changes are applied last and can override or remove both variables.
    if (!vars.contains("XDG_CACHE_HOME") && vars.contains("HOME"))
        vars["XDG_CACHE_HOME"] = cache_folder_of(vars["HOME"]);
    vars["HOME"] = home.path().string();
    for (const auto& [name, value] : env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
    // The pointers are taken once env_strings is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    // A bare name means a program in the program folder; PATH is not searched.
    if (!argv_copy.empty() && argv_copy[0].find('/') == std::string::npos)
        argv_copy[0] = (paths::program_dir() / argv_copy[0]).string();
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child the leader of a new group numbered like its pid, so kill(-pid)
    // reaches it and the descendants that stayed in the group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv_copy[0]);
    return pid;
}

}  // namespace

// Reads both pipes in turn as data arrives: draining one to its end first could block the program
// on the other once that is full. The parent closes its write ends after the start, or the pipes
// would never report their end. On a timeout the group is killed, the output so far is kept, and a
// line saying so is added to err.
CommandResult run_program(const std::vector<std::string>& argv, const EnvironmentChanges& env, int timeout_ms) {
    const TempDir home;
    // Not inherited by other programs started meanwhile, which would keep them open.
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = -1;
    try {
        pid = spawn(argv, env, home, out_pipe[1], err_pipe[1]);
    } catch (...) {
        for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
        throw;
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    CommandResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::optional<Clock::time_point> stop_reading;
    bool ended = false;
    const auto kill_group = [pid] { ::kill(-pid, SIGKILL); };
    // Goes on until both pipes are closed and the program has ended, since either can come first.
    while (fds[0].fd >= 0 || fds[1].fd >= 0 || !ended) {
        // The program is not reaped yet, so its group number still belongs to it when the group is
        // killed.
        if (!ended && has_ended(pid)) {
            ended = true;
            kill_group();  // what it started and left running
        }
        const Clock::time_point now = Clock::now();
        if (!ended && !result.timed_out && now >= deadline) {
            result.timed_out = true;
            kill_group();
        }
        // Set once, at the end or the timeout. With a timeout of 5000 ms, reading stops at about
        // 15000 ms even if some process still holds a pipe.
        if ((ended || result.timed_out) && !stop_reading) stop_reading = now + DRAIN_AFTER_KILL;
        if (stop_reading && now >= *stop_reading) break;
        if (fds[0].fd < 0 && fds[1].fd < 0) {
            // Output closed, the program still running: look again shortly.
            ::poll(nullptr, 0, CHILD_LOOK_MS);
            continue;
        }
        // poll skips entries whose descriptor is -1, so a closed pipe needs no special case. The
        // short wait while the program runs keeps the checks for its end and the deadline going.
        if (::poll(fds, 2, ended ? CHILD_LOOK_MS * 10 : CHILD_LOOK_MS) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report a hang-up without readable data, so any event leads to a
            // read, and a read of 0 bytes closes this end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    // Reaping comes after the last use of the group number. On Linux ru_maxrss is in kilobytes.
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    result.max_rss_kb = usage.ru_maxrss;
    result.exit_code = exit_code_of(status);
    if (result.timed_out)
        result.err += "\n[" + argv.front() + " killed after " + std::to_string(timeout_ms) + " ms]\n";
    return result;
}

// home_ must be declared before pid_ in the class, as spawn already reads its path here. Output
// goes wherever this process's own output goes.
BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const EnvironmentChanges& env)
    : pid_(spawn(argv, env, home_, -1, -1)) {}

BackgroundProgram::~BackgroundProgram() {
    // An exit code means the program was reaped, and its number may by now belong to another
    // process.
    if (exit_code_) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

// A single look without waiting, which also reaps a program that has ended and keeps its exit
// code.
bool BackgroundProgram::running() { return !wait(0); }

void BackgroundProgram::signal(int number) {
    if (!exit_code_) ::kill(-pid_, number);
}

// Looks for the end before it checks the deadline, so a finished program is reported even with a
// timeout of 0. Empty means still running; once known, the code is returned at once by later
// calls.
std::optional<int> BackgroundProgram::wait(int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!exit_code_) {
        if (has_ended(pid_)) {
            ::kill(-pid_, SIGKILL);  // what it started and left running
            int status = 0;
            ::waitpid(pid_, &status, 0);
            exit_code_ = exit_code_of(status);
        } else if (Clock::now() >= deadline) {
            break;
        } else {
            ::poll(nullptr, 0, CHILD_LOOK_MS);
        }
    }
    return exit_code_;
}

// Runs the program under /usr/bin/time and replaces the peak memory run_program measured with the
// figure reported there.
CommandResult run_program_measured(const std::vector<std::string>& argv, const EnvironmentChanges& env,
                                   int timeout_ms) {
    static const std::string MARK = "velmora-peak-kib ";
    std::vector<std::string> timed{"/usr/bin/time", "-f", MARK + "%M"};
    timed.insert(timed.end(), argv.begin(), argv.end());
    // spawn completes just the first name, which is now /usr/bin/time, so the program's own name,
    // at index 3, is completed here.
    if (timed.size() > 3 && timed[3].find('/') == std::string::npos) timed[3] = (paths::program_dir() / timed[3]).string();
    CommandResult result = run_program(timed, env, timeout_ms);
    // Killed with the program, /usr/bin/time reports nothing: the program's own output
    // and the line saying it was killed are what the test can show.
    if (result.timed_out) return result;
    // The report is written after the program has ended, so the last mark is the right one even if
    // the program printed the same words. An err of "x", a newline and the mark with 51200 gives
    // 51200 and leaves "x" and the newline.
    const std::size_t at = result.err.rfind(MARK);
    if (at == std::string::npos) throw std::runtime_error("no report of /usr/bin/time in: " + result.err);
    result.max_rss_kb = std::stol(result.err.substr(at + MARK.size()));
    result.err.erase(at);
    return result;
}

}  // namespace velmora::testing

namespace velmora::testing {

// The first call moves HOME, and later calls return the same folder. It belongs before other
// threads start, since setenv is not safe beside threads reading the environment.
const std::filesystem::path& use_temporary_home() {
    static TempDir home;  // removed when the process ends
    static const bool set = [] {
        // Reads the old HOME, so it must run before the next line replaces it.
        keep_shared_caches();
        return setenv("HOME", home.path().c_str(), 1) == 0;
    }();
    (void)set;
    return home.path();
}

}  // namespace velmora::testing
