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

#include "misc/memory.h"

namespace velmora::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

namespace {

constexpr std::uint32_t PERMISSION_OVERRIDES =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// Sets the calling thread's effective capabilities (first word) with `change`; the
// previous word, or none when they cannot be read.
std::optional<std::uint32_t> change_effective(const std::function<std::uint32_t(std::uint32_t)>& change) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return std::nullopt;
    const std::uint32_t previous = data[0].effective;
    data[0].effective = change(previous);
    syscall(SYS_capset, &header, data);
    return previous;
}

}  // namespace

void without_permission_override(const std::function<void()>& fn) {
    std::thread worker([&] {
        change_effective([](std::uint32_t effective) { return effective & ~PERMISSION_OVERRIDES; });
        fn();
    });
    worker.join();
}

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
    limit.rlim_cur = previous_soft_;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous_handler_);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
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
    std::vector<applog::Record> out;
    for (const auto& r : records())
        if (r.logger == logger && r.message.find(text) != std::string::npos) out.push_back(r);
    return out;
}

ScopedAvailableMemory::ScopedAvailableMemory(std::uint64_t bytes) { memory::set_available_bytes_for_tests(bytes); }

ScopedAvailableMemory::~ScopedAvailableMemory() { memory::set_available_bytes_for_tests(std::nullopt); }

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

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "misc/paths.h"

extern char** environ;

namespace velmora::testing {
namespace {

std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

}  // namespace

CommandResult run_program(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    if (!argv_copy.empty() && argv_copy[0].find('/') == std::string::npos)
        argv_copy[0] = (paths::program_dir() / argv_copy[0]).string();
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    CommandResult result;
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::runtime_error("cannot start " + argv_copy[0]);
    }
    std::thread err_reader([&] { result.err = drain(err_pipe[0]); });
    result.out = drain(out_pipe[0]);
    err_reader.join();
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    result.max_rss_kb = usage.ru_maxrss;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

CommandResult run_program_measured(const std::vector<std::string>& argv,
                                   const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
    static const std::string MARK = "velmora-peak-kib ";
    std::vector<std::string> timed{"/usr/bin/time", "-f", MARK + "%M"};
    timed.insert(timed.end(), argv.begin(), argv.end());
    if (timed.size() > 3 && timed[3].find('/') == std::string::npos) timed[3] = (paths::program_dir() / timed[3]).string();
    CommandResult result = run_program(timed, env);
    const std::size_t at = result.err.rfind(MARK);
    if (at == std::string::npos) throw std::runtime_error("no report of /usr/bin/time in: " + result.err);
    result.max_rss_kb = std::stol(result.err.substr(at + MARK.size()));
    result.err.erase(at);
    return result;
}

}  // namespace velmora::testing

namespace velmora::testing {

const std::filesystem::path& use_temporary_home() {
    static TempDir home;  // removed when the process ends
    static const bool set = setenv("HOME", home.path().c_str(), 1) == 0;
    (void)set;
    return home.path();
}

}  // namespace velmora::testing
