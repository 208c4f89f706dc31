// Process-wide logging: named loggers under one root, a console output on the error
// stream and a size-rotated log file in the per-user log folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::applog {

enum class Level { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

const char* level_name(Level level);

struct Record {
    std::chrono::system_clock::time_point time;
    Level level;
    std::string logger;
    std::string thread;
    std::string message;
    std::string trace;  // lines that follow the record's own line, or empty
};

// One line per record: time stamp, level padded to seven, logger, [thread], message;
// the message's own line breaks and the trace continue on the following lines.
std::string format_record(const Record& record);

// The most a record carries of its message and of its trace, each: a longer text is cut
// at a character boundary and ends in a marker saying how many bytes were left out, so
// one record never floods the file or the terminal, whatever a message quotes.
inline constexpr std::size_t MAX_RECORD_TEXT_BYTES = 4096;

// The text cut to MAX_RECORD_TEXT_BYTES as a record carries it (unchanged when it fits).
std::string bounded_record_text(std::string_view text);

// A named logger; cheap to construct, records go to the root's outputs (message and
// trace bounded by bounded_record_text).
class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    bool enabled_for(Level level) const;

    void log(Level level, const std::string& message, const std::string& trace = {}) const;
    void debug(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void info(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void warning(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void critical(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));

private:
    std::string name_;
};

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

inline constexpr std::int64_t LOG_FILE_MAX_BYTES = 524288;
inline constexpr int LOG_FILE_BACKUPS = 2;
inline constexpr std::int64_t DEFAULT_TAIL_BYTES = 16384;

std::string get_log_dir();
std::string get_log_path();

// Reads VELMORA_LOG_LEVEL, attaches the console output and, when the log folder can be
// made and the file opened, the rotating file output. Called once at start-up.
void setup_logging();

// The last max_bytes bytes of the log file as text (ill-formed UTF-8 replaced), or ""
// when the file cannot be read.
std::string read_log_tail(std::int64_t max_bytes = DEFAULT_TAIL_BYTES);

// The root threshold; records below it go nowhere.
Level threshold();

// Name shown in the thread field: "MainThread" for the thread that started the
// process, "Thread-N" for others unless a name was set.
std::string current_thread_name();
void set_current_thread_name(const std::string& name);

// Extra outputs (tests capture records through them); each sees every record at or
// above its own level, whatever the root threshold.
using Sink = std::function<void(const Record&)>;
int add_sink(Sink sink, Level min_level = Level::DEBUG);
void remove_sink(int id);

// Detaches the outputs of setup_logging so it can run again (tests only).
void reset_for_tests();

}  // namespace velmora::applog
