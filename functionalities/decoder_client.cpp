#include "functionalities/decoder_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "compute/cancel.h"
#include "functionalities/decoder_transport.h"
#include "functionalities/file_mapping.h"
#include "gui_components/i18n.h"
#include "misc/applog.h"
#include "misc/errors.h"
#include "misc/file_names.h"
#include "misc/memory.h"
#include "misc/paths.h"
#include "misc/text.h"
#include "quarnel/quarnel.h"

extern char** environ;

namespace velmora::decoding {
namespace {

namespace rt = decoder_transport;
using Clock = std::chrono::steady_clock;

const applog::Logger logger("functionalities.decoder_client");

// How often a wait for the decoder looks at its thread's cancel check.
constexpr int CANCEL_POLL_MS = 20;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::string errno_name(int error) {
    const char* name = strerrorname_np(error);
    return name ? name : "errno " + std::to_string(error);
}

[[noreturn]] void system_failure(const std::string& what, int error) {
    if (error == ENOMEM) throw MemoryError(what + ": " + std::strerror(error));
    throw RuntimeError(what + ": " + std::strerror(error));
}

// Above the descriptor numbers the decoder program is given, so that handing one over
// never overwrites the other. The source is closed whether or not the copy succeeds.
Fd moved_high(Fd&& source) {
    const Fd low = std::move(source);
    const int high = ::fcntl(low.get(), F_DUPFD_CLOEXEC, 10);
    if (high < 0) system_failure("Could not prepare the decoder", errno);
    return Fd(high);
}

[[noreturn]] void stopped(Reading reading, const std::string& path, const std::string& what_happened) {
    const std::string message = stop_message(path, what_happened, reading);
    logger.warning("%s", message.c_str());
    if (reading == Reading::RAW) throw RawDecoderStopped(message);
    throw DecoderStopped(message);
}

constexpr const char* MALFORMED = "its answer was malformed";

// A mapping of the shared-memory file: the samples of one decoded image.
struct Mapping {
    void* address = nullptr;
    std::size_t size = 0;
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (address) ::munmap(address, size);
    }
    const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(address); }
};

// The decoder program's samples, `extent` bytes from the start of its shared-memory
// file, mapped read-only. The file is sealed first, so that nothing can shrink it under
// the mapping (a process the decoder left behind may still hold it); a file that cannot
// be sealed, or holds less than the extent, is a malformed answer. The conversion's
// memory comes on top of the samples' pages that are not in memory yet (a sparse file
// has few): `conversion_bytes` more than that for the image of height x width pixels is
// refused before anything is touched.
std::shared_ptr<Mapping> map_samples(const Fd& file, std::uint64_t extent, Reading reading, const std::string& path,
                                     int height, int width, std::uint64_t conversion_bytes) {
    constexpr int HELD = F_SEAL_SHRINK | F_SEAL_GROW;
    if (::fcntl(file.get(), F_ADD_SEALS, HELD) != 0 || (::fcntl(file.get(), F_GET_SEALS) & HELD) != HELD)
        stopped(reading, path, MALFORMED);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) system_failure("Could not read the decoder's samples", errno);
    if (static_cast<std::uint64_t>(info.st_size) < extent) stopped(reading, path, MALFORMED);
    const std::uint64_t resident = static_cast<std::uint64_t>(info.st_blocks) * 512;
    memory::require_available(path, static_cast<std::uint64_t>(height), static_cast<std::uint64_t>(width),
                              (extent > resident ? extent - resident : 0) + conversion_bytes);
    auto mapping = std::make_shared<Mapping>();
    // Samples that are all there are mapped in one go rather than a fault at a time: every
    // one of them is read.
    void* address = ::mmap(nullptr, extent, PROT_READ, MAP_SHARED | (resident >= extent ? MAP_POPULATE : 0),
                           file.get(), 0);
    if (address == MAP_FAILED) system_failure("Could not map the decoder's samples", errno);
    mapping->address = address;
    mapping->size = extent;
    return mapping;
}

// The tests' program in the decoder's place, when they set one.
std::mutex stand_in_lock;
std::optional<std::filesystem::path> stand_in;

// The decoders running now, each the leader of a process group of its own, so that
// nothing started inside one outlives its decode. A group leaves the list when it is
// ended, before its leader is waited for: until then the leader's id cannot be reused,
// and ending the group can reach no other process.
std::mutex groups_lock;
std::set<pid_t> running_groups;

// Starts a decoder (`spawn` gives posix_spawn's result and sets `leader`) and lists it
// in one step, so that ending those listed never misses one that has started: its first
// act may come before the starting thread runs again.
template <class Spawn>
int spawn_listed(pid_t& leader, const Spawn& spawn) {
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(end_running_decoders); });
    const std::lock_guard<std::mutex> hold(groups_lock);
    const int error = spawn();
    if (error == 0) running_groups.insert(leader);
    return error;
}

// Ends the decoder `leader` with everything in its group.
void end_group(pid_t leader) {
    const std::lock_guard<std::mutex> hold(groups_lock);
    ::kill(-leader, SIGKILL);
    running_groups.erase(leader);
}

// Waits for a child that may never end, on a thread of its own.
void hand_to_reaper(pid_t pid) {
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

struct Run {
    rt::Answer answer;
    Fd samples;  // the shared-memory file the decoder filled
};

class Spawn {
public:
    Spawn() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~Spawn() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// What a decoder prints on its output and error, read as the outside text it is (the
// library that printed it may have been taken over) and logged a line at a time, naming
// the decoder: each line cut to MAX_OUTPUT_LINE_BYTES, control characters replaced, at
// most MAX_OUTPUT_BYTES in all, and how much more there was.
class DecoderOutput {
public:
    explicit DecoderOutput(std::string source) : source_(std::move(source)) {}
    DecoderOutput(const DecoderOutput&) = delete;
    DecoderOutput& operator=(const DecoderOutput&) = delete;
    ~DecoderOutput() {
        if (!line_.empty() || cut_) log_line();
        if (dropped_ > 0) logger.warning("%s: %zu more bytes of output not logged", source_.c_str(), dropped_);
    }

    void take(const char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (taken_ >= MAX_OUTPUT_BYTES) {
                dropped_ += count - i;
                return;
            }
            ++taken_;
            if (bytes[i] == '\n')
                log_line();
            else if (line_.size() < MAX_OUTPUT_LINE_BYTES)
                line_.push_back(bytes[i]);
            else
                cut_ = true;
        }
    }

private:
    void log_line() {
        const std::string text = text::without_controls(line_, "?") + (cut_ ? " [cut]" : "");
        logger.warning("%s: %s", source_.c_str(), text.c_str());
        line_.clear();
        cut_ = false;
    }

    std::string source_;
    std::string line_;
    bool cut_ = false;
    std::size_t taken_ = 0;
    std::size_t dropped_ = 0;
};

// Reads what is there on a descriptor that does not block; false at its end.
bool read_available(int fd, DecoderOutput& output) {
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            output.take(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

// The kind of file a mode reads, for its stop message.
Reading reading_of(rt::Mode mode) {
    switch (mode) {
        case rt::Mode::PLUGIN:
        case rt::Mode::LIBRAW: return Reading::RAW;
        case rt::Mode::TIFF: return Reading::TIFF;
        case rt::Mode::JPEG: return Reading::JPEG;
        case rt::Mode::EXIF: break;
    }
    return Reading::EXIF;
}

// Starts the decoder program on the file in `mode` with the mode's own arguments, waits
// for its answer and its end within `limit` seconds, and returns the answer of a decoder
// that ended normally.
Run run_decoder(rt::Mode mode, const std::string& path, const std::vector<std::string>& mode_arguments,
                double limit) {
    const Reading reading = reading_of(mode);
    std::vector<std::string> arguments{rt::mode_name(mode), path};
    arguments.insert(arguments.end(), mode_arguments.begin(), mode_arguments.end());
    const std::string program = decoder_program().string();
    Fd memfd(::memfd_create("velmora-decoder-samples", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (memfd.get() < 0) system_failure("Could not prepare the decoder", errno);
    Fd samples = moved_high(std::move(memfd));
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) system_failure("Could not prepare the decoder", errno);
    // Both ends owned at once: whichever move fails, neither is left open.
    Fd pipe_in(pipe_ends[0]), pipe_out(pipe_ends[1]);
    Fd answer_in = moved_high(std::move(pipe_in));
    Fd answer_out = moved_high(std::move(pipe_out));
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) system_failure("Could not prepare the decoder", errno);
    Fd printed_in(pipe_ends[0]), printed_out(pipe_ends[1]);
    Fd output_in = moved_high(std::move(printed_in));
    Fd output_out = moved_high(std::move(printed_out));
    ::fcntl(output_in.get(), F_SETFL, O_NONBLOCK);

    Spawn spawn;
    // The decoder starts with standard input (/dev/null), output and error (both the
    // output's pipe: nothing it prints reaches this process's own), the answer's pipe and
    // the samples' file, and nothing else of this process's.
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, output_out.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, output_out.get(), STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, answer_out.get(), rt::ANSWER_FD);
    posix_spawn_file_actions_adddup2(&spawn.actions, samples.get(), rt::SAMPLES_FD);
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, rt::SAMPLES_FD + 1);
    // Whatever this thread blocks or handles, the decoder starts with the defaults.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&spawn.attributes, &none);
    posix_spawnattr_setsigdefault(&spawn.attributes, &all);
    // It leads a process group of its own (see end_group).
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
    posix_spawnattr_setflags(&spawn.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // It is told who started it and how long it may take.
    const std::string parent = std::to_string(::getpid());
    const std::string seconds = applog::format("%.17g", limit);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(const_cast<char*>(parent.c_str()));
    argv.push_back(const_cast<char*>(seconds.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = spawn_listed(pid, [&] {
        return ::posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes, argv.data(), environ);
    });
    if (error != 0) stopped(reading, path, "it could not be started (" + errno_name(error) + ")");
    answer_out.reset();
    output_out.reset();
    DecoderOutput output(std::string(DECODER_PROGRAM) + " " + arguments.front() + " " + file_names::file_name(path));

    // A descriptor that becomes readable when the decoder ends; none on kernels before
    // 5.3, which are then asked in turn.
    Fd exit_watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
    std::string bytes;
    bool answered = false, ended = false, printed = false;
    int status = 0;
    // A decoder that has ended takes its group with it (whatever it started could hold
    // the answer's pipe open), and is waited for.
    const auto reap = [&] {
        siginfo_t info{};
        int done;
        do {
            done = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (done < 0 && errno == EINTR);
        if (done < 0) {
            ended = errno == ECHILD;
            return;
        }
        if (info.si_pid != pid) return;
        end_group(pid);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ended = true;
    };
    // However the wait ends (the time limit, a stop request, a failure), the decoder and
    // its group are ended and the decoder is waited for, for a bounded time: none is left
    // behind, and none holds the caller up.
    struct EndGuard {
        const pid_t decoder;
        const Fd& exit_watch;
        const bool& has_ended;
        ~EndGuard() {
            if (has_ended) return;
            end_group(decoder);
            reap_within(decoder, exit_watch.get(), END_GRACE);
        }
    } guard{pid, exit_watch, ended};

    while (!answered || !ended) {
        if (compute::cancel_requested()) throw compute::Cancelled("Decoding cancelled");
        // Rounded up: the limit is never called before it has passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            stopped(reading, path, ended ? "its answer never ended" : describe_stop(status, true, limit));
        const int wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, CANCEL_POLL_MS));
        // Without a descriptor that tells of its end, the decoder is asked in turn.
        if (!ended && exit_watch.get() < 0) {
            reap();
            if (answered && ended) break;
        }
        pollfd watched[3];
        nfds_t count = 0;
        if (!answered) watched[count++] = {answer_in.get(), POLLIN, 0};
        if (!ended && exit_watch.get() >= 0) watched[count++] = {exit_watch.get(), POLLIN, 0};
        if (!printed) watched[count++] = {output_in.get(), POLLIN, 0};
        if (count == 0) {
            ::poll(nullptr, 0, std::min(wait_ms, 10));
            continue;
        }
        if (::poll(watched, count, wait_ms) < 0) {
            if (errno == EINTR) continue;
            system_failure("Could not wait for the decoder", errno);
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0) continue;
            if (watched[i].fd == answer_in.get()) {
                char chunk[65536];
                const ssize_t n = ::read(answer_in.get(), chunk, sizeof chunk);
                if (n == 0) answered = true;
                if (n > 0) bytes.append(chunk, static_cast<std::size_t>(n));
                if (n < 0 && errno != EINTR && errno != EAGAIN) answered = true;
                if (bytes.size() > rt::MAX_ANSWER_BYTES) stopped(reading, path, MALFORMED);
            } else if (watched[i].fd == output_in.get()) {
                printed = !read_available(output_in.get(), output);
            } else {
                reap();
            }
        }
    }
    // What it printed last; its group is gone, so nothing holds the pipe open.
    if (!printed) read_available(output_in.get(), output);

    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) stopped(reading, path, describe_stop(status, false, limit));
    Run run;
    try {
        run.answer = rt::decode_answer(bytes);
    } catch (const ValueError&) {
        stopped(reading, path, bytes.empty() ? "it ended without an answer" : MALFORMED);
    }
    for (const std::string& note : run.answer.notes) quarnel::log_plugin_note(note);
    run.samples = std::move(samples);
    return run;
}

// The answer of the kind asked for, else the decode's failure raised again; any other
// answer is malformed.
rt::Answer& expect(rt::Answer& answer, rt::Answer::Kind kind, Reading reading, const std::string& path) {
    if (answer.kind == kind) return answer;
    if (answer.kind == rt::Answer::Kind::FAILED) rt::rethrow(answer.failure);
    stopped(reading, path, MALFORMED);
}

// What a check of the answer gives; an answer that fails it is malformed.
template <class Check>
auto checked(Reading reading, const std::string& path, const Check& check) -> decltype(check()) {
    try {
        return check();
    } catch (const ValueError&) {
        stopped(reading, path, MALFORMED);
    }
}

// The seconds a variable gives, when it holds a positive number of at most
// MAX_TIME_LIMIT_S; else the default.
double time_limit(const char* variable, double default_s) {
    const char* text = std::getenv(variable);
    if (!text || !*text) return default_s;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(seconds) || seconds <= 0.0 || seconds > MAX_TIME_LIMIT_S) return default_s;
    return seconds;
}

// Lets a cv::Mat own a mapping of the decoder's samples: the last image sharing the
// data unmaps it.
class MappingAllocator final : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int, const int*, int, void*, size_t*, cv::AccessFlag, cv::UMatUsageFlags) const override {
        return nullptr;  // never allocates: cv::Mat falls back to its own allocator
    }
    bool allocate(cv::UMatData*, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }
    void deallocate(cv::UMatData* data) const override {
        if (!data) return;
        delete static_cast<std::shared_ptr<const Mapping>*>(data->userdata);
        delete data;
    }
};

cv::Mat mat_over(std::shared_ptr<const Mapping> mapping, int rows, int cols, int type) {
    static const MappingAllocator allocator;
    auto* data = const_cast<std::uint8_t*>(mapping->bytes());  // never written: the mapping is read-only
    cv::Mat image(rows, cols, type, data);
    image.u = new cv::UMatData(&allocator);
    image.u->data = image.u->origdata = data;
    image.u->size = image.total() * image.elemSize();
    image.u->userdata = new std::shared_ptr<const Mapping>(std::move(mapping));
    image.addref();
    return image;
}


}  // namespace

bool reap_within(pid_t pid, int exit_watch, std::chrono::milliseconds grace) {
    const Clock::time_point deadline = Clock::now() + grace;
    for (;;) {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        if (done < 0 && errno == EINTR) continue;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        const int wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), CANCEL_POLL_MS));
        if (exit_watch >= 0) {
            pollfd watched{exit_watch, POLLIN, 0};
            ::poll(&watched, 1, wait_ms);
        } else {
            ::poll(nullptr, 0, std::min(wait_ms, 10));
        }
    }
    hand_to_reaper(pid);
    return false;
}

void end_running_decoders() {
    const std::lock_guard<std::mutex> hold(groups_lock);
    for (const pid_t leader : running_groups) ::kill(-leader, SIGKILL);
}

std::filesystem::path decoder_program() {
    {
        const std::lock_guard<std::mutex> hold(stand_in_lock);
        if (stand_in) return *stand_in;
    }
    return paths::program_dir() / DECODER_PROGRAM;
}

void _set_decoder_program_for_tests(std::optional<std::filesystem::path> program) {
    const std::lock_guard<std::mutex> hold(stand_in_lock);
    stand_in = std::move(program);
}

double decode_time_limit() { return time_limit(TIME_LIMIT_VARIABLE, DEFAULT_TIME_LIMIT_S); }

double exif_time_limit() { return time_limit(EXIF_TIME_LIMIT_VARIABLE, EXIF_TIME_LIMIT_S); }

std::shared_ptr<const quarnel::RawImage> decode_with_plugin(const std::string& path, const std::string& cameras_xml,
                                                            const PluginConversionBytes& conversion_bytes) {
    const RecentDecodes::Obtained obtained =
        RecentDecodes::instance().obtain(RecentDecodes::key_of(path, std::string(rt::mode_name(rt::Mode::PLUGIN)) + " " + cameras_xml), [&] {
            Run run = run_decoder(rt::Mode::PLUGIN, path, {cameras_xml}, decode_time_limit());
            rt::RawImageRecord& raw = expect(run.answer, rt::Answer::Kind::RAW_IMAGE, Reading::RAW, path).raw;
            const std::uint64_t extent = checked(Reading::RAW, path, [&] { return rt::record_extent(raw); });
            RecentDecodes::Entry entry;
            entry.bytes = extent;
            entry.height = raw.height;
            entry.width = raw.width;
            entry.cpp = raw.cpp;
            entry.is_cfa = raw.is_cfa;
            entry.pattern = raw.cfa.text.value.value_or("");
            std::shared_ptr<Mapping> mapping =
                map_samples(run.samples, extent, Reading::RAW, path, raw.height, raw.width,
                            conversion_bytes(raw.height, raw.width, raw.cpp, raw.is_cfa, entry.pattern));
            auto* start = const_cast<std::uint8_t*>(mapping->bytes());  // the views are only read
            entry.image = rt::image_of(std::move(raw), std::move(mapping), start);
            return entry;
        });
    const RecentDecodes::Entry& entry = obtained.entry;
    // Samples decoded for another read: what this one's conversion holds beside them is weighed.
    if (!obtained.fresh)
        memory::require_available(path, static_cast<std::uint64_t>(entry.height),
                                  static_cast<std::uint64_t>(entry.width),
                                  conversion_bytes(entry.height, entry.width, entry.cpp, entry.is_cfa, entry.pattern));
    return entry.image;
}

std::optional<Developed> develop_with_libraw(const std::string& path, bool fast,
                                             const DevelopedConversionBytes& conversion_bytes) {
    Run run = run_decoder(rt::Mode::LIBRAW, path, {fast ? "fast" : "full"}, decode_time_limit());
    if (run.answer.kind == rt::Answer::Kind::UNSUPPORTED) return std::nullopt;
    const rt::DevelopedRecord& d = expect(run.answer, rt::Answer::Kind::DEVELOPED, Reading::RAW, path).developed;
    const std::uint64_t extent = checked(Reading::RAW, path, [&] { return rt::developed_extent(d); });
    std::shared_ptr<Mapping> mapping =
        map_samples(run.samples, extent, Reading::RAW, path, d.source_height, d.source_width,
                    conversion_bytes(d.rows, d.cols, d.channels));
    Developed developed;
    developed.samples = cv::Mat(d.rows, d.cols, CV_16UC(d.channels), const_cast<std::uint8_t*>(mapping->bytes()));
    developed.storage = std::move(mapping);
    developed.source_size = SourceSize{d.source_height, d.source_width};
    return developed;
}

namespace {

// The decoder's answer to the request, checked and mapped.
TiffSamples decode_tiff_samples(const std::string& path, rt::TiffRequest request) {
    bool handed_back = false;
    for (;;) {
        request.free_bytes = memory::available_bytes();
        request.reusable_bytes = handed_back ? 0 : memory::reusable_bytes();
        Run run = run_decoder(rt::Mode::TIFF, path, rt::tiff_arguments(request), decode_time_limit());
        if (run.answer.kind == rt::Answer::Kind::FAILED && !handed_back &&
            run.answer.failure.kind == ReusableMemoryNeeded("").kind()) {
            // Enough only with what this process keeps for use again: handed back, asked once more.
            memory::hand_back_reusable();
            handed_back = true;
            continue;
        }
        const rt::TiffRecord& t = expect(run.answer, rt::Answer::Kind::TIFF_IMAGE, Reading::TIFF, path).tiff;
        const std::uint64_t extent = checked(Reading::TIFF, path, [&] { return rt::tiff_extent(t, request); });
        SampleArray pixels;
        pixels.rows = t.rows;
        pixels.cols = t.cols;
        pixels.channels = t.channels;
        pixels.type = t.type;
        pixels.col_step = static_cast<std::ptrdiff_t>(t.stored_samples * sample_bytes(t.type));
        pixels.row_step = pixels.col_step * t.cols;
        const SourceSize size{t.source_height, t.source_width};
        if (!t.in_file) {
            // What the caller makes of it is weighed here again: the decoder's word on it
            // is no more than outside input.
            const std::uint64_t later = static_cast<std::uint64_t>(t.rows) * static_cast<std::uint64_t>(t.cols) *
                                        (request.later.per_pixel + request.later.per_sample * t.channels);
            std::shared_ptr<Mapping> mapping =
                map_samples(run.samples, extent, Reading::TIFF, path, t.rows, t.cols, later);
            pixels.data = mapping->bytes();
            pixels.owner = std::move(mapping);
            return {std::move(pixels), size, false};
        }
        // Stored as it is read: the program maps the file's samples itself, once it has
        // looked that the file holds them. Where it cannot (file_mapping.h), the decoder
        // decodes them.
        if (std::shared_ptr<const FileMapping> mapping = FileMapping::map(path, t.offset + extent)) {
            pixels.data = mapping->bytes() + t.offset;
            pixels.file_mapping = mapping.get();
            pixels.owner = std::move(mapping);
            return {std::move(pixels), size, true};
        }
        if (!request.may_decode) throw ValueError("TIFF image data lies beyond the end of the file");
        request.may_map = false;
    }
}

}  // namespace

TiffSamples read_tiff_samples(const std::string& path, rt::TiffRequest request) {
    request.free_bytes = 0;
    std::string reading = rt::mode_name(rt::Mode::TIFF);
    for (const std::string& argument : rt::tiff_arguments(request)) reading += " " + argument;
    const RecentDecodes::Obtained obtained = RecentDecodes::instance().obtain(RecentDecodes::key_of(path, reading), [&] {
        RecentDecodes::Entry entry;
        entry.tiff = decode_tiff_samples(path, request);
        entry.bytes = static_cast<std::uint64_t>(entry.tiff->pixels.rows) *
                      static_cast<std::uint64_t>(entry.tiff->pixels.row_step);
        // Samples the program maps from the file itself are read again at the cost of a
        // decoder that only parses, and keeping them would keep the file's pages mapped.
        entry.keep = !entry.tiff->in_file;
        return entry;
    });
    const TiffSamples& samples = *obtained.entry.tiff;
    // Samples decoded for another read: what this one makes of them is weighed.
    if (!obtained.fresh && !samples.in_file) {
        const auto rows = static_cast<std::uint64_t>(samples.pixels.rows);
        const auto cols = static_cast<std::uint64_t>(samples.pixels.cols);
        const std::uint64_t per_pixel = request.later.per_pixel + request.later.per_sample * samples.pixels.channels;
        memory::require_available(path, rows, cols, rows * cols * per_pixel);
    }
    return samples;
}

cv::Mat read_jpeg_rgb8(const std::string& path, const std::string& unreadable, std::uint64_t least_pixels) {
    const std::string size = least_pixels == 0 ? "full" : std::to_string(least_pixels);
    return RecentDecodes::instance()
        .obtain(RecentDecodes::key_of(path, std::string(rt::mode_name(rt::Mode::JPEG)) + " " + size),
                [&] {
                    Run run = run_decoder(rt::Mode::JPEG, path, {size}, decode_time_limit());
                    if (run.answer.kind == rt::Answer::Kind::UNREADABLE) throw ValueError(unreadable);
                    const rt::JpegRecord& j =
                        expect(run.answer, rt::Answer::Kind::JPEG_IMAGE, Reading::JPEG, path).jpeg;
                    const std::uint64_t extent = checked(Reading::JPEG, path, [&] { return rt::jpeg_extent(j); });
                    RecentDecodes::Entry entry;
                    entry.rgb = mat_over(map_samples(run.samples, extent, Reading::JPEG, path, j.rows, j.cols, 0),
                                         j.rows, j.cols, CV_8UC3);
                    entry.bytes = extent;
                    return entry;
                })
        .entry.rgb;
}

rt::ExifRecord read_exif_tags(const std::string& path) {
    Run run = run_decoder(rt::Mode::EXIF, path, {}, exif_time_limit());
    rt::ExifRecord& exif = expect(run.answer, rt::Answer::Kind::EXIF_TAGS, Reading::EXIF, path).exif;
    checked(Reading::EXIF, path, [&] { rt::check_exif(exif); });
    return std::move(exif);
}

std::string describe_stop(int wait_status, bool timed_out, double limit_s) {
    if (timed_out) return applog::format("it did not finish within %g s", limit_s);
    if (WIFSIGNALED(wait_status)) {
        const int signal = WTERMSIG(wait_status);
        const char* abbreviation = sigabbrev_np(signal);
        const std::string name =
            abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
        switch (signal) {
            case SIGABRT: return "it aborted (" + name + ")";
            case SIGKILL: return "it was killed (" + name + "), most likely for lack of memory";
            case SIGSEGV:
            case SIGBUS:
            case SIGILL:
            case SIGFPE:
            case SIGSYS:
            case SIGTRAP: return "it crashed (" + name + ")";
            default: return "it was ended by " + name;
        }
    }
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0)
        return "it exited with status " + std::to_string(WEXITSTATUS(wait_status)) + " without an answer";
    return "it ended without an answer";
}

std::string stop_message(const std::string& path, const std::string& what_happened, Reading reading) {
    const char* key = "raw_decoder_stopped";
    switch (reading) {
        case Reading::RAW: break;
        case Reading::TIFF: key = "tiff_decoder_stopped"; break;
        case Reading::JPEG: key = "jpeg_decoder_stopped"; break;
        case Reading::EXIF: key = "exif_reader_stopped"; break;
    }
    return i18n::fill_numbered(i18n::tr(key, "en"), {file_names::file_name(path), what_happened});
}

}  // namespace velmora::decoding
