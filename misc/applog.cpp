/*
 * Turns log calls into records and delivers them to the console, a size-rotated file and the
 * registered sinks. A Logger first asks enabled_for, so text that no output wants is not
 * formatted; log then adds time and thread name, bounds the texts and calls emit. The outputs live
 * in one shared Root, which emit copies under its mutex and uses after releasing it. Until
 * setup_logging has run, only sinks receive records.
 */
#include "misc/applog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "misc/text.h"

namespace velmora::applog {
namespace fs = std::filesystem;

namespace {

const std::thread::id MAIN_THREAD_ID = std::this_thread::get_id();
std::atomic<int> thread_counter{0};
thread_local std::string thread_name;

// Size-rotated log file: rolled over before a record would bring it to the limit.
class RotatingFile {
public:
    // Throws when the file cannot be opened; setup_logging catches that and goes on without a
    // file.
    explicit RotatingFile(fs::path path) : path_(std::move(path)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) throw std::runtime_error("cannot open log file");
    }
    ~RotatingFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    void write(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (fd_ < 0) return;
        struct stat st {};
        // The line about to be written counts too: at 524200 bytes, a line of 87 still fits, while
        // one of 88 reaches 524288 and rolls the file over first. If fstat fails, the line is
        // written without a size check.
        if (::fstat(fd_, &st) == 0 &&
            static_cast<std::int64_t>(st.st_size) + static_cast<std::int64_t>(line.size()) >=
                LOG_FILE_MAX_BYTES)
            roll_over();
        if (fd_ < 0) return;
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, data, left);
            if (n <= 0) return;  // a lost record never reaches the code that logged
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }

private:
    void roll_over() {
        ::close(fd_);
        fd_ = -1;
        std::error_code ec;
        // Runs from the oldest backup down, so no file is overwritten before it has been moved on.
        // With two backups, .1 replaces .2 here, and the current file then becomes .1.
        for (int i = LOG_FILE_BACKUPS - 1; i >= 1; --i) {
            const fs::path from = backup(i), to = backup(i + 1);
            if (fs::exists(from, ec)) fs::rename(from, to, ec);
        }
        // The error_code overload keeps a failed rename from throwing; the open below then simply
        // goes on appending to the same file.
        fs::rename(path_, backup(1), ec);
        // If this fails, fd_ is negative and each later write returns at once.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    fs::path backup(int i) const { return fs::path(path_.string() + "." + std::to_string(i)); }

    fs::path path_;
    int fd_ = -1;
    std::mutex mutex_;
};

struct SinkEntry {
    Sink sink;
    Level min_level;
};

struct Root {
    std::mutex mutex;  // guards the fields below, not the writing
    // Atomic so that enabled_for and emit can read it without taking the mutex.
    std::atomic<int> threshold{static_cast<int>(Level::INFO)};
    bool console = false;
    std::shared_ptr<RotatingFile> file;
    // Shared pointers keep an entry alive for an emit that has already copied it, so a sink may
    // still be called once more just after remove_sink.
    std::map<int, std::shared_ptr<SinkEntry>> sinks;
    int next_sink = 1;
    // Separate from mutex, so a slow terminal holds up other console writers but not threads that
    // only need the fields above.
    std::mutex console_mutex;
};

Root& root() {
    static Root* r = new Root;  // outlives every static that logs during exit
    return *r;
}

std::string vformat(const char* fmt, va_list args) {
    va_list copy;
    // A va_list can be walked only once, so the measuring pass uses a copy and the writing pass
    // the original.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    // The extra byte is the terminator, which lands on the null the string already keeps behind
    // its last character.
    std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    return out;
}

// Ignores case. On an unknown name level is left untouched, which is how setup_logging keeps its
// INFO default.
bool parse_level(std::string name, Level& level) {
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::pair<const char*, Level> LEVELS[] = {
        {"DEBUG", Level::DEBUG},     {"INFO", Level::INFO},   {"WARNING", Level::WARNING},
        {"ERROR", Level::ERROR},     {"CRITICAL", Level::CRITICAL}};
    for (const auto& [n, l] : LEVELS)
        if (name == n) {
            level = l;
            return true;
        }
    return false;
}

void emit(const Record& record) {
    Root& r = root();
    std::vector<std::shared_ptr<SinkEntry>> sinks;
    bool console;
    std::shared_ptr<RotatingFile> file;
    {
        // Only the copying happens under the lock. A sink may therefore log, add or remove sinks
        // itself without deadlocking on this mutex.
        std::lock_guard<std::mutex> guard(r.mutex);
        console = r.console;
        file = r.file;
        for (auto& [id, entry] : r.sinks) sinks.push_back(entry);
    }
    const bool passes = static_cast<int>(record.level) >= r.threshold.load();
    if (passes && (console || file)) {
        const std::string line = format_record(record) + "\n";
        if (console) {
            std::lock_guard<std::mutex> guard(r.console_mutex);
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        }
        if (file) file->write(line);
    }
    // Outside the threshold test: a sink with level DEBUG gets debug records even while the root
    // stands at INFO.
    for (const auto& entry : sinks)
        if (record.level >= entry->min_level) entry->sink(record);
}

}  // namespace

const char* level_name(Level level) {
    switch (level) {
        case Level::DEBUG: return "DEBUG";
        case Level::INFO: return "INFO";
        case Level::WARNING: return "WARNING";
        case Level::ERROR: return "ERROR";
        case Level::CRITICAL: return "CRITICAL";
    }
    return "NOTSET";
}

std::string format_record(const Record& record) {
    using namespace std::chrono;
    const auto since_epoch = record.time.time_since_epoch();
    const auto secs = duration_cast<seconds>(since_epoch);
    const int millis = static_cast<int>(duration_cast<milliseconds>(since_epoch - secs).count());
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = format("%s,%03d %-7s %s [%s] %s", stamp, millis, level_name(record.level),
                              record.logger.c_str(), record.thread.c_str(),
                              record.message.c_str());
    if (!record.trace.empty()) {
        line += "\n";
        line += record.trace;
        // emit adds the final line break itself, so a trace ending in one would leave a blank
        // line.
        if (line.back() == '\n') line.pop_back();
    }
    return line;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = vformat(fmt, args);
    va_end(args);
    return out;
}

bool Logger::enabled_for(Level level) const {
    Root& r = root();
    // The usual case is settled without a lock; the sinks are searched only for records below the
    // threshold.
    if (static_cast<int>(level) >= r.threshold.load()) return true;
    std::lock_guard<std::mutex> guard(r.mutex);
    for (const auto& [id, entry] : r.sinks)
        if (level >= entry->min_level) return true;
    return false;
}

std::string bounded_record_text(std::string_view text) {
    const std::string_view kept = text::utf8_prefix(text, MAX_RECORD_TEXT_BYTES);
    if (kept.size() == text.size()) return std::string(text);
    // For 5000 ASCII bytes this keeps 4096 and reports 904 left out. The marker comes on top of
    // the limit.
    return std::string(kept) + format(" [... %zu more bytes left out]", text.size() - kept.size());
}

void Logger::log(Level level, const std::string& message, const std::string& trace) const {
    // Checked again although the level methods have done so, because log can also be called
    // directly.
    if (!enabled_for(level)) return;
    emit(Record{std::chrono::system_clock::now(), level, name_, current_thread_name(),
                bounded_record_text(message), bounded_record_text(trace)});
}

// C variadic arguments cannot be passed on to another variadic function, so each level method
// needs its own va_list and hands log the finished message.
#define VELMORA_LOG_METHOD(method, LEVEL)            \
    void Logger::method(const char* fmt, ...) const { \
        if (!enabled_for(Level::LEVEL)) return;       \
        va_list args;                                 \
        va_start(args, fmt);                          \
        std::string message = vformat(fmt, args);     \
        va_end(args);                                 \
        log(Level::LEVEL, message);                   \
    }
VELMORA_LOG_METHOD(debug, DEBUG)
VELMORA_LOG_METHOD(info, INFO)
VELMORA_LOG_METHOD(warning, WARNING)
VELMORA_LOG_METHOD(error, ERROR)
VELMORA_LOG_METHOD(critical, CRITICAL)
#undef VELMORA_LOG_METHOD

std::string get_log_dir() {
    const char* home = std::getenv("HOME");
    std::string base = home ? home : "";
    if (base.empty()) base = "~";
    return (fs::path(base) / "Library" / "Logs" / "Velmora").string();
}

std::string get_log_path() { return (fs::path(get_log_dir()) / "velmora.log").string(); }

void setup_logging() {
    Root& r = root();
    const char* env = std::getenv("VELMORA_LOG_LEVEL");
    const std::string requested = env ? env : "INFO";
    Level level = Level::INFO;
    const bool known = parse_level(requested, level);
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        r.console = true;
        r.threshold = static_cast<int>(level);
    }
    try {
        fs::create_directories(get_log_dir());
        // Opened before the lock is taken, so other threads can log while the disk is busy.
        auto file = std::make_shared<RotatingFile>(get_log_path());
        std::lock_guard<std::mutex> guard(r.mutex);
        r.file = std::move(file);
    } catch (...) {
        // No file output for this run; the console keeps working.
    }
    // Reported only now, when the outputs are attached; earlier the warning would have missed
    // them.
    if (!known)
        Logger("misc.applog")
            .warning("Unknown log level '%s' in VELMORA_LOG_LEVEL; using INFO", requested.c_str());
}

std::string read_log_tail(std::int64_t max_bytes) {
    try {
        std::ifstream in(get_log_path(), std::ios::binary);
        if (!in) return {};
        in.seekg(0, std::ios::end);
        const std::int64_t length = static_cast<std::int64_t>(in.tellg());
        if (length < 0) return {};
        // A file of 20000 bytes read with the default of 16384 starts at 3616; a shorter file is
        // read from its beginning.
        const std::int64_t start = std::max<std::int64_t>(0, length - max_bytes);
        if (start >= length) return {};
        in.seekg(start);
        std::string bytes(static_cast<std::size_t>(length - start), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Keeps only what was really read, in case the file became shorter after it was measured.
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        // The start may fall inside a multi-byte character, whose remaining bytes are then
        // replaced.
        return text::decode_utf8_replace(bytes);
    } catch (...) {
        return {};
    }
}

Level threshold() { return static_cast<Level>(root().threshold.load()); }

std::string current_thread_name() {
    // Numbers are given out at a thread's first request for its name, so they follow that order
    // and not the order of creation.
    if (thread_name.empty()) {
        thread_name = std::this_thread::get_id() == MAIN_THREAD_ID
                          ? "MainThread"
                          : "Thread-" + std::to_string(++thread_counter);
    }
    return thread_name;
}

void set_current_thread_name(const std::string& name) { thread_name = name; }

int add_sink(Sink sink, Level min_level) {
    Root& r = root();
    std::lock_guard<std::mutex> guard(r.mutex);
    // Ids are not reused, so removing an old one twice cannot hit a newer sink.
    const int id = r.next_sink++;
    r.sinks[id] = std::make_shared<SinkEntry>(SinkEntry{std::move(sink), min_level});
    return id;
}

void remove_sink(int id) {
    Root& r = root();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.sinks.erase(id);
}

void reset_for_tests() {
    Root& r = root();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.console = false;
    // The file closes when the last emit still holding a copy lets go. Registered sinks stay
    // attached.
    r.file.reset();
    r.threshold = static_cast<int>(Level::INFO);
}

}  // namespace velmora::applog
