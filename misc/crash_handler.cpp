/*
 * Turns uncaught exceptions into log entries and, once per distinct error, into a report that the
 * user can send or decline. Errors arrive through run_guarded, the application's notify or the
 * terminate handler and meet in handle_exception, which logs them, drops repeats by signature and
 * builds a redacted report. On the GUI thread the dialog opens directly; other threads hand the
 * report to a relay object that install() creates, so install() has to run on the GUI thread.
 * Sending happens on a detached thread that falls back to a file in the log folder. One mutex
 * guards the shared state and is released before a dialog opens.
 */
#include "misc/crash_handler.h"

#include <arpa/inet.h>
#include <cxxabi.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QThread>
#include <QVBoxLayout>
#include <QtGlobal>

#include <curl/curl.h>
#include <openssl/evp.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <typeinfo>

#include "gui_components/i18n.h"
#include "misc/applog.h"
#include "misc/constants.h"
#include "misc/errors.h"
#include "misc/file_names.h"
#include "misc/redaction.h"
#include "misc/text.h"

#ifndef VELMORA_SOURCE_ROOT
// Leading part that module_name strips from compiled-in source file names, so that frames name
// modules relative to the source tree. A build can define it beforehand.
#define VELMORA_SOURCE_ROOT ""
#endif
#ifndef VELMORA_CRASH_REPORT_HOST
#define VELMORA_CRASH_REPORT_HOST ""
#endif
#ifndef VELMORA_CRASH_REPORT_KEY
#define VELMORA_CRASH_REPORT_KEY ""
#endif

namespace velmora::crash {
namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

// Kept alive past static destruction: the terminate handler may log during exit.
const applog::Logger& logger = *new applog::Logger("misc.crash_handler");

// Counted in code points, not bytes, because cut_chars applies it.
constexpr std::size_t MESSAGE_MAX_CHARS = 300;
// How much of a message a report redacts before cutting it to MESSAGE_MAX_CHARS, so that
// the cut leaves no part of an address or a secret that the redaction takes whole.
constexpr std::size_t MESSAGE_REDACTED_CHARS = 4096;
// Limit for the whole transfer, connecting included, so a silent server leaves the dialog waiting
// for ten seconds at most.
constexpr long SEND_TIMEOUT_MS = 10000;
// Counts the plain name too: the last one tried ends in "-999".
constexpr int SAVE_NAME_ATTEMPTS = 1000;

std::string default_language() { return std::string(i18n::DEFAULT_LANGUAGE); }

// Shared by every thread that captures; guarded by one lock.
struct State {
    std::mutex mutex;
    // Called through a copy taken under the lock, so the callback itself runs unlocked.
    std::function<std::string()> get_language = default_language;
    // Null until install() and again after reset_for_tests(); errors from other threads are then
    // logged without a dialog.
    detail::Relay* relay = nullptr;
    // Signatures that already led to a report in this process; a repeat is logged and counted but
    // opens no second dialog.
    std::set<std::string> seen;
    bool installed = false;
    // While set, errors are logged and counted, but their signatures are not remembered, so the
    // same error can still open a dialog once this is cleared.
    bool record_only = false;
    // Counts each capture, repeats included.
    int captured = 0;
    // The handler that install() replaced; on_terminate passes control on to it, and
    // reset_for_tests() puts it back.
    std::terminate_handler previous_terminate = nullptr;
};

// The state is allocated once and never freed, so threads that outlive main's static objects still
// find a valid mutex.
State& state() {
    static State* s = new State;  // used from the terminate handler, even during exit
    return *s;
}

bool installed() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.installed;
}

// False when no application object exists yet or any more, since there is then no GUI thread to
// compare with.
bool on_gui_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// ---- Error details ----------------------------------------------------------------

std::string demangle(const char* name) {
    int status = 0;
    // The result is allocated with malloc, hence the free below, which also accepts null. When
    // demangling fails, the mangled name is returned unchanged.
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && out ? out : name;
    std::free(out);
    return result;
}

// Drops the namespaces: the part after the last "::" outside template arguments.
std::string unqualified(const std::string& name) {
    int depth = 0;
    std::size_t start = 0;
    // Stops one short of the end because each step also looks at the next character. For
    // "a::B<c::D>" the separator at index 1 sets start to 3, the one inside the brackets is
    // skipped at depth 1, and the result is "B<c::D>".
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] == '<') ++depth;
        else if (name[i] == '>') --depth;
        else if (depth == 0 && name[i] == ':' && name[i + 1] == ':') start = i + 2;
    }
    return name.substr(start);
}

// The class as thrown: std::throw_with_nested wraps it in a library template.
std::string type_name(const std::type_info& type) {
    std::string name = demangle(type.name());
    static const std::string NESTED = "std::_Nested_exception<";
    // "std::_Nested_exception<velmora::IOError>" becomes "velmora::IOError", from which
    // unqualified then makes "IOError". Without this step the wrapper would show up as the error's
    // class and enter its signature.
    if (name.rfind(NESTED, 0) == 0 && name.back() == '>')
        name = name.substr(NESTED.size(), name.size() - NESTED.size() - 1);
    return unqualified(name);
}

std::string message_of(const std::exception_ptr& exc) {
    try {
        std::rethrow_exception(exc);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        // A thrown value that is no std::exception carries no text to read; its class name alone
        // then describes it.
        return {};
    }
}

// The explicit cause of a velmora::Error, else the error that was being handled when it
// was raised (std::throw_with_nested records that).
std::exception_ptr cause_of(const std::exception_ptr& exc) {
    try {
        std::rethrow_exception(exc);
    } catch (const std::exception& e) {
        // The explicit cause takes precedence over a nested one. An Error without a cause falls
        // through to the nested check instead of ending the search.
        if (auto* err = dynamic_cast<const Error*>(&e); err && err->cause()) return err->cause();
        if (auto* nested = dynamic_cast<const std::nested_exception*>(&e))
            return nested->nested_ptr();
    } catch (const std::nested_exception& nested) {
        return nested.nested_ptr();
    } catch (...) {
    }
    return nullptr;
}

// First max_chars code points of well-formed UTF-8.
std::string cut_chars(const std::string& text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls
        // before a lead byte and never splits a character. With max_chars 2, "aéb" is cut at byte
        // 3, giving "aé".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars++ == max_chars) return text.substr(0, i);
    }
    return text;
}

// Lowercase hex, two digits a byte, so 64 characters for the 32-byte digest.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw RuntimeError("SHA-256 failed");
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 0xF];
    }
    return out;
}

// ---- Report fields ----------------------------------------------------------------

std::string iso_timestamp(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto since_epoch = now.time_since_epoch();
    const auto secs = duration_cast<seconds>(since_epoch);
    // The remainder below one second, 0 to 999999 for times after 1970. A remainder of zero is
    // left out of the text altogether, so the stamp has two possible lengths.
    const long micros = static_cast<long>(duration_cast<microseconds>(since_epoch - secs).count());
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::string out = stamp;
    if (micros != 0) out += applog::format(".%06ld", micros);
    // The sign is taken off before dividing, so that hours and minutes both print as positive
    // numbers. An offset of -12600 seconds is -210 minutes and prints as "-03:30".
    const long offset_min = local.tm_gmtoff / 60;
    const long magnitude = offset_min < 0 ? -offset_min : offset_min;
    out += applog::format("%c%02ld:%02ld", offset_min < 0 ? '-' : '+', magnitude / 60,
                          magnitude % 60);
    return out;
}

std::string os_text() {
#ifdef __APPLE__
    return "macOS " + QSysInfo::productVersion().toStdString();
#else
    return QSysInfo::prettyProductName().toStdString();
#endif
}

std::string arch_text() {
    // The machine name comes from the running kernel; an empty text stands for a failed call.
    struct utsname name {};
    return uname(&name) == 0 ? name.machine : "";
}

// ---- JSON forms -------------------------------------------------------------------

ordered_json to_json(const CrashReport& r) {
    // The ordered variant keeps insertion order, so the order of these assignments is the order of
    // the fields in the dialog, the request body and the saved file. An absent cause is written as
    // null rather than left out, which keeps the set of keys constant.
    ordered_json j = ordered_json::object();
    j["app"] = r.app;
    j["version"] = r.version;
    j["signature"] = r.signature;
    j["timestamp"] = r.timestamp;
    j["os"] = r.os;
    j["arch"] = r.arch;
    j["runtime"] = r.runtime;
    j["exception"] = r.exception;
    j["cause"] = r.cause ? ordered_json(*r.cause) : ordered_json(nullptr);
    j["frames"] = r.frames;
    j["thread"] = r.thread;
    j["log_tail"] = r.log_tail;
    return j;
}

// Writes the separators itself because the library's compact dump puts no space after commas and
// colons, as in {"app": "Velmora", "cause": null}. Keys and plain values still go through dump,
// which escapes everything outside ASCII and replaces malformed UTF-8 instead of throwing.
void write_one_line(const ordered_json& j, std::string& out) {
    constexpr auto replace = ordered_json::error_handler_t::replace;
    if (j.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : j.items()) {
            if (!first) out += ", ";
            first = false;
            out += ordered_json(key).dump(-1, ' ', true, replace);
            out += ": ";
            write_one_line(value, out);
        }
        out += '}';
    } else if (j.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& value : j) {
            if (!first) out += ", ";
            first = false;
            write_one_line(value, out);
        }
        out += ']';
    } else {
        out += j.dump(-1, ' ', true, replace);
    }
}

// ---- Dialog -----------------------------------------------------------------------

QString qtr(const char* key, const std::string& lang) {
    return QString::fromStdString(i18n::tr(key, lang));
}

// Runs a nested event loop until the dialog closes. The language callback is copied out first
// because the mutex is not recursive: an error captured while the dialog is open locks it again.
void show_dialog(const CrashReport& report) {
    std::function<std::string()> get_language;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.mutex);
        get_language = s.get_language;
    }
    const std::string language = get_language();
    CrashReportDialog dialog(report, language);
    dialog.exec();
}

// ---- Delivery ---------------------------------------------------------------------

struct CurlUrl {
    // May be null when memory runs out, so post_report checks it before use; the cleanup call
    // accepts null.
    CURLU* handle = curl_url();
    ~CurlUrl() { curl_url_cleanup(handle); }
};

// Copies the part out and frees curl's buffer. A missing part and a failed lookup both give an
// empty text, which matches no allowed scheme and no loopback host.
std::string url_part(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return {};
    std::string out = value;
    curl_free(value);
    return out;
}

bool is_loopback_host(std::string host) {
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    // The URL parser hands out an IPv6 host in its brackets, which inet_pton does not accept.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

// Sends run on threads of their own, so call_once keeps two of them from initialising the library
// at the same time.
void ensure_curl_ready() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct WriteState {
    bool aborted = false;
};

// The answer's body is never read: the first byte of it ends the transfer.
size_t stop_at_body(char*, size_t size, size_t count, void* user) {
    // Returning 0 for zero bytes counts as success to curl. Returning 0 for a non-empty block
    // makes the transfer end with CURLE_WRITE_ERROR, and the flag lets post_report tell this
    // intended stop from a real write failure.
    if (size * count == 0) return 0;
    static_cast<WriteState*>(user)->aborted = true;
    return 0;
}

}  // namespace

// ---- Public: JSON forms -------------------------------------------------------------

std::string view_json(const CrashReport& report) {
    // Leaves characters outside ASCII readable, since this text is shown in the dialog; the
    // request body and the saved file escape them.
    return to_json(report).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string body_json(const CrashReport& report) {
    std::string out;
    write_one_line(to_json(report), out);
    return out;
}

std::string file_json(const CrashReport& report) {
    return to_json(report).dump(2, ' ', true, ordered_json::error_handler_t::replace);
}

// ---- Public: error details ----------------------------------------------------------

std::string module_name(std::string_view file) {
    // Gives a dotted name for a source file, or "?" where a name could expose a folder of the
    // build machine: an absolute path outside the source root, or any path containing "..".
    // Relative paths pass even without the root prefix.
    std::string path(file);
    const std::string root = VELMORA_SOURCE_ROOT;
    if (!root.empty() && path.rfind(root, 0) == 0)
        path = path.substr(root.size());
    else if (path.empty() || path.front() == '/')
        return "?";
    if (path.rfind("./", 0) == 0) path = path.substr(2);
    if (path.empty() || path.find("..") != std::string::npos) return "?";
    path.resize(path.size() - file_names::split_name(path).extension.size());
    for (auto& c : path)
        if (c == '/') c = '.';
    return path;
}

std::string frame_text(const std::source_location& where) {
    return module_name(where.file_name()) + ":" + std::to_string(where.line());
}

// One or two frames: the place that caught the error, then the place that raised it if it is an
// Error. Other types record no origin, so their trace, and with it their signature, rests on the
// catching place alone.
Trace trace_of(const std::exception_ptr& exc, const std::source_location& caught_at) {
    Trace trace{frame_text(caught_at)};
    try {
        std::rethrow_exception(exc);
    } catch (const Error& e) {
        trace.push_back(frame_text(e.where()));
    } catch (...) {
    }
    return trace;
}

// The order of the handlers matters: std::bad_alloc is itself a std::exception and would otherwise
// get its C++ name. For thrown values outside that hierarchy, such as an int, the runtime is asked
// for the type of the exception being handled.
std::string class_name(const std::exception_ptr& exc) {
    try {
        std::rethrow_exception(exc);
    } catch (const Error& e) {
        return e.kind();
    } catch (const std::bad_alloc&) {
        return "MemoryError";
    } catch (const std::exception& e) {
        return type_name(typeid(e));
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type ? type_name(*type) : "UnknownError";
    }
}

namespace {

// "Class: message", the message cut to MESSAGE_MAX_CHARS; redacted first for a report.
std::string exception_text(const std::exception_ptr& exc, bool redacted) {
    std::string message = text::decode_utf8_replace(message_of(exc));
    if (redacted)
        message = redaction::redact_for_report(cut_chars(message, MESSAGE_REDACTED_CHARS));
    return class_name(exc) + ": " + cut_chars(message, MESSAGE_MAX_CHARS);
}

// A report leaves the computer: each of its texts passes the issue report's redaction.
void redact_texts(CrashReport& report) {
    for (std::string* text : {&report.app, &report.version, &report.signature, &report.timestamp,
                              &report.os, &report.arch, &report.runtime, &report.thread,
                              &report.log_tail})
        *text = redaction::redact_for_report(*text);
    if (report.cause) report.cause = redaction::redact_for_report(*report.cause);
    for (std::string& frame : report.frames) frame = redaction::redact_for_report(frame);
}

}  // namespace

// Gathers the facts that the log lines and the report share. The exception text is not redacted
// here; build_report replaces it with a redacted one. Of the cause only the class is kept, not its
// message.
ErrorSummary sanitize_traceback(const std::exception_ptr& exc, const Trace& tb) {
    ErrorSummary summary;
    summary.frames = tb;
    if (const std::exception_ptr cause = cause_of(exc)) summary.cause = class_name(cause);
    summary.exception = exception_text(exc, false);
    summary.thread = applog::current_thread_name();
    return summary;
}

// Hashes the class and frames joined by '|', for instance "ValueError|misc.a:10|misc.b:20", and
// keeps 8 hex digits, that is 32 bits. The message is left out, so errors differing only in their
// text count as one, while a changed line number makes a new signature.
std::string crash_signature(std::string_view class_name, const Trace& frames) {
    std::string text(class_name);
    text += '|';
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i) text += '|';
        text += frames[i];
    }
    return sha256_hex(text).substr(0, 8);
}

CrashReport build_report(const std::exception_ptr& exc, const Trace& tb) {
    const ErrorSummary summary = sanitize_traceback(exc, tb);
    CrashReport report;
    report.app = "Velmora";
    report.version = APP_VERSION;
    // Computed from the same class and frames as in handle_exception, so the report carries the
    // signature that the log lines show.
    report.signature = crash_signature(class_name(exc), summary.frames);
    report.timestamp = iso_timestamp(std::chrono::system_clock::now());
    report.os = os_text();
    report.arch = arch_text();
    report.runtime = std::string("Qt ") + qVersion();
    report.cause = summary.cause;
    report.frames = summary.frames;
    report.thread = summary.thread;
    report.log_tail = applog::read_log_tail();
    // Has to follow the assignments above, as it rewrites the fields in place. The exception text
    // is not among them because it is redacted separately.
    redact_texts(report);
    report.exception = exception_text(exc, true);  // redacted before its cut
    return report;
}

// ---- Public: capture ----------------------------------------------------------------

void handle_exception(const std::exception_ptr& exc, std::source_location caught_at) {
    Trace tb;
    try {
        tb = trace_of(exc, caught_at);
    } catch (...) {
        return;
    }
    handle_exception(exc, tb);
}

// Logs first, so the error is on record even if building the report or showing the dialog fails.
// It may be called from any thread and lets no exception out.
void handle_exception(const std::exception_ptr& exc, const Trace& tb) {
    if (!exc) return;
    try {
        const ErrorSummary summary = sanitize_traceback(exc, tb);
        const std::string signature = crash_signature(class_name(exc), summary.frames);
        std::string joined;
        for (std::size_t i = 0; i < summary.frames.size(); ++i) {
            if (i) joined += " <- ";
            joined += summary.frames[i];
        }
        logger.error("Uncaught exception [%s]: %s", signature.c_str(), summary.exception.c_str());
        logger.error("Frames [%s]: %s", signature.c_str(), joined.c_str());

        State& s = state();
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            ++s.captured;
            // insert reports whether the signature is new, and testing and adding it under one
            // lock lets just one of several threads failing alike go on to a report.
            if (s.record_only || !s.seen.insert(signature).second) return;
        }
        const CrashReport report = build_report(exc, tb);
        // A plain QCoreApplication has no widgets, so the cast keeps the dialog from being created
        // without a QApplication.
        if (on_gui_thread() && qobject_cast<QApplication*>(QCoreApplication::instance())) {
            show_dialog(report);
            return;
        }
        detail::Relay* relay;
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            relay = s.relay;
        }
        // The receiver lives in the thread that ran install(), so an emission from another thread
        // is queued there and this thread does not wait for the dialog.
        if (relay) emit relay->crashed(report);
    } catch (...) {
        // The capture never fails its caller; this error shows no dialog.
    }
}

namespace {

[[noreturn]] void on_terminate() {
    static std::atomic<bool> entered{false};
    std::terminate_handler previous = nullptr;
    // Only the first entry captures. A second one, from another thread or from a failure during
    // the capture, finds previous still null and goes straight to abort, which prevents endless
    // recursion.
    if (!entered.exchange(true)) {
        if (const std::exception_ptr exc = std::current_exception())
            handle_exception(exc);
        else
            logger.critical("Terminated without an active exception");
        State& s = state();
        std::lock_guard<std::mutex> guard(s.mutex);
        previous = s.previous_terminate;
    }
    if (previous) previous();
    // A terminate handler must not return, so this ends the process should the previous handler
    // come back.
    std::abort();
}

}  // namespace

void install(std::function<std::string()> get_language) {
    // Needed for the queued delivery from other threads, which copies the report into an event.
    qRegisterMetaType<CrashReport>();
    auto* relay = new detail::Relay;
    // Naming the relay as the context object makes the lambda run in the relay's thread rather
    // than in the one that emits.
    QObject::connect(relay, &detail::Relay::crashed, relay,
                     [](const CrashReport& report) { show_dialog(report); });
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.get_language = get_language ? std::move(get_language) : default_language;
        s.relay = relay;
        s.installed = true;
    }
    const std::terminate_handler previous = std::set_terminate(on_terminate);
    std::lock_guard<std::mutex> guard(s.mutex);
    // On a repeated install the replaced handler is on_terminate itself. Recording it would make
    // the handler call itself and lose the real predecessor.
    if (previous != on_terminate) s.previous_terminate = previous;
}

// Swallows whatever body throws after capturing it, so the caller cannot tell from the return that
// body failed. Thread functions need this wrapper because an exception leaving a std::thread ends
// the process.
void run_guarded(const std::function<void()>& body, std::source_location caught_at) {
    try {
        body();
    } catch (...) {
        handle_exception(std::current_exception(), caught_at);
    }
}

// "thread" fails inside run_guarded on a separate thread and returns at once; every other kind
// throws to the caller, exercising the path through notify or the terminate handler.
void test_crash(const std::string& kind) {
    if (kind == "thread") {
        std::thread([] {
            run_guarded([] { throw ValueError("test crash from thread"); });
        }).detach();
        return;
    }
    throw ZeroDivisionError("test crash from main");
}

void set_record_only(bool record_only) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.record_only = record_only;
}

int captured_error_count() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.captured;
}

// Undoes install() as well as the counters. The relay is detached under the lock but deleted after
// it, so its destructor does not run while the mutex is held.
void reset_for_tests() {
    State& s = state();
    detail::Relay* relay;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.seen.clear();
        s.captured = 0;
        s.record_only = false;
        s.get_language = default_language;
        relay = s.relay;
        s.relay = nullptr;
        s.installed = false;
        if (s.previous_terminate) std::set_terminate(s.previous_terminate);
        s.previous_terminate = nullptr;
    }
    delete relay;
}

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Catches here because Qt does not support exceptions travelling through its event loop. Before
// install() the error is passed on, since no reporting is set up; afterwards the event counts as
// not handled and the application keeps running.
bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!installed()) throw;
        handle_exception(std::current_exception());
        return false;
    }
}

// ---- Public: delivery ---------------------------------------------------------------

const std::string CRASH_REPORT_URL = std::string(VELMORA_CRASH_REPORT_HOST).empty()
                                         ? std::string()
                                         : std::string("https://") + VELMORA_CRASH_REPORT_HOST +
                                               "/api/crash-report";
const std::string APP_KEY = VELMORA_CRASH_REPORT_KEY;

std::string report_url() {
    // The environment variable wins over the built-in address whenever it is set, even to an empty
    // text, which post_report then refuses.
    if (const char* env = std::getenv("VELMORA_CRASH_URL")) return env;
    return CRASH_REPORT_URL;
}

void send_report(const CrashReport& report) { post_report(report, report_url(), APP_KEY); }

// Returns only if the server answered with a 2xx status and throws in all other cases. The address
// is checked before any connection is made.
void post_report(const CrashReport& report, const std::string& url, const std::string& key) {
    if (url.empty()) throw ValueError("No crash report address");
    ensure_curl_ready();
    CurlUrl parsed;
    if (!parsed.handle || curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw ValueError("Malformed crash report address");
    const std::string scheme = url_part(parsed.handle, CURLUPART_SCHEME);
    const std::string host = url_part(parsed.handle, CURLUPART_HOST);
    const bool loopback = is_loopback_host(host);
    if (scheme != "https" && !(scheme == "http" && loopback))
        throw ValueError("Crash reports go only to https:// addresses or http:// on this computer");

    CURL* curl = curl_easy_init();
    if (!curl) throw RuntimeError("Could not start the HTTP client");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl, curl_easy_cleanup);
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    if (!key.empty()) headers = curl_slist_append(headers, ("x-velmora-key: " + key).c_str());
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                           curl_slist_free_all);
    const std::string body = body_json(report);
    char error[CURL_ERROR_SIZE] = {};
    WriteState write_state;

    // Hands over the parsed address instead of the text, so the transfer uses exactly what was
    // checked above. The handle must outlive the transfer, which holds because it is declared
    // before the easy handle.
    curl_easy_setopt(curl, CURLOPT_CURLU, parsed.handle);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect could lead to an address that the scheme check never saw. It is therefore not
    // followed, and its 3xx status ends as an error below.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for timeouts, which matters as the dialog sends from a second
    // thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, SEND_TIMEOUT_MS);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    // Ignores proxies set in the environment, so that a report for this computer does not leave it
    // by way of a proxy.
    if (loopback) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying the data, so body has to live until the transfer is
    // over.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, stop_at_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &write_state);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The body starts only after the status line and headers, so a transfer stopped at its first
    // byte already has a valid status.
    const bool answered = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && write_state.aborted);
    if (!answered)
        throw RuntimeError(std::string("Could not send the crash report: ") +
                           (error[0] ? error : curl_easy_strerror(rc)));
    if (status < 200 || status > 299)
        throw RuntimeError("The crash report server answered with status " +
                           std::to_string(status));
}

// Returns the path of the written file. A report either ends up complete under that name or the
// call throws, after removing what it had written.
std::string save_report_fallback(const CrashReport& report) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "crash-%Y%m%d-%H%M%S", &local);
    const fs::path folder = applog::get_log_dir();
    const std::string content = file_json(report);

    for (int attempt = 0; attempt < SAVE_NAME_ATTEMPTS; ++attempt) {
        const std::string name =
            std::string(stamp) + (attempt ? "-" + std::to_string(attempt) : "") + ".json";
        const fs::path path = folder / name;
        // O_EXCL refuses an existing name, so an earlier report is never overwritten: a second one
        // in the same second gets "-1" before ".json". Mode 0600 leaves the file readable to its
        // owner alone.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw IOError("Could not save the crash report to " + path.string() + ": " +
                          std::strerror(errno));
        }
        const char* data = content.data();
        std::size_t left = content.size();
        while (left > 0) {
            // A write may take fewer bytes than asked for, hence the loop; one interrupted by a
            // signal is repeated. A result of 0 sets no errno and is reported as EIO, which also
            // keeps the loop from spinning.
            const ssize_t n = ::write(fd, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int err = n < 0 ? errno : EIO;
                ::close(fd);
                ::unlink(path.c_str());
                throw IOError("Could not save the crash report to " + path.string() + ": " +
                              std::strerror(err));
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        // Some file systems report a failed write only at close, so an error here also discards
        // the file.
        if (::close(fd) != 0) {
            const int err = errno;
            ::unlink(path.c_str());
            throw IOError("Could not save the crash report to " + path.string() + ": " +
                          std::strerror(err));
        }
        return path.string();
    }
    throw IOError("Could not find a free name for the crash report in " + folder.string());
}

// ---- Public: dialog -----------------------------------------------------------------

CrashReportDialog::CrashReportDialog(CrashReport report, std::string language_code,
                                     QWidget* parent)
    : QDialog(parent),
      _report(std::move(report)),
      _lang(std::move(language_code)),
      _channel(new detail::SendChannel, [](detail::SendChannel* channel) {
          // The last owner may be the sending thread, while a QObject has to be destroyed in the
          // thread it belongs to; deleteLater moves the deletion there.
          channel->deleteLater();
      }) {
    setWindowTitle(qtr("crash_dialog_title", _lang));
    setMinimumWidth(480);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    message_label = new QLabel(qtr("crash_dialog_message", _lang), this);
    // Plain text keeps Qt from interpreting the contents as markup.
    message_label->setTextFormat(Qt::PlainText);
    message_label->setWordWrap(true);
    layout->addWidget(message_label);

    report_view = new QPlainTextEdit(this);
    report_view->setReadOnly(true);
    report_view->setFixedHeight(180);
    report_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    report_view->setPlainText(QString::fromStdString(view_json(_report)));
    layout->addWidget(report_view);

    status_label = new QLabel(this);
    status_label->setTextFormat(Qt::PlainText);
    status_label->setWordWrap(true);
    layout->addWidget(status_label);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    send_button = new QPushButton(qtr("crash_send", _lang), this);
    send_button->setMinimumHeight(28);
    send_button->setDefault(true);
    buttons->addWidget(send_button);
    dont_send_button = new QPushButton(qtr("crash_dont_send", _lang), this);
    dont_send_button->setMinimumHeight(28);
    buttons->addWidget(dont_send_button);
    layout->addLayout(buttons);

    connect(send_button, &QPushButton::clicked, this, [this] { _on_send(); });
    connect(dont_send_button, &QPushButton::clicked, this, &QDialog::reject);
    // Emitted by the sending thread, so the call is queued to the dialog's thread, where widgets
    // may be touched. With the dialog as context, the connection ends when it is destroyed.
    connect(_channel.get(), &detail::SendChannel::post_done, this,
            [this](bool ok, const QString& path) { _on_post_done(ok, path); });
}

void CrashReportDialog::_on_send() {
    // Both buttons stay off during the send, so a second click cannot start another one.
    send_button->setEnabled(false);
    dont_send_button->setEnabled(false);
    status_label->setText(qtr("crash_sending", _lang));
    // Never joined: a send still running when the program ends is abandoned.
    std::thread(&CrashReportDialog::_send_worker, _report, _channel).detach();
}

void CrashReportDialog::_send_worker(CrashReport report,
                                     std::shared_ptr<detail::SendChannel> channel) {
    // The worker is static and owns copies of the report and the channel, so it never touches the
    // dialog, which may be gone before the send ends. The guard catches anything that escapes the
    // handlers inside.
    run_guarded([&] {
        try {
            send_report(report);
            emit channel->post_done(true, QString());
            return;
        } catch (...) {
        }
        // Stays empty if saving fails too; _on_post_done reads that as neither sent nor saved.
        std::string path;
        try {
            path = save_report_fallback(report);
        } catch (...) {
        }
        emit channel->post_done(false, QString::fromStdString(path));
    });
}

void CrashReportDialog::_on_post_done(bool ok, const QString& path) {
    if (ok)
        status_label->setText(qtr("crash_sent", _lang));
    else if (path.isEmpty())
        status_label->setText(qtr("crash_not_sent_not_saved", _lang));
    else
        status_label->setText(QString::fromStdString(
            i18n::fill_brace(i18n::tr("crash_saved_fallback", _lang), path.toStdString())));
    // Only the closing button comes back, after success as well as failure, so one dialog sends at
    // most once.
    dont_send_button->setEnabled(true);
}

std::string error_message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Lists an error and its chain of causes, one "Class: message" each, with the raising place below
// it where known. Only the explicit cause of an Error is followed, so unlike in cause_of a nested
// exception ends the chain. The messages are neither cut nor redacted, and a null pointer gives an
// empty text.
std::string error_report(const std::exception_ptr& error) {
    std::string out;
    std::exception_ptr current = error;
    while (current) {
        std::exception_ptr cause;
        if (!out.empty()) out += "\nCaused by:\n";
        out += crash::class_name(current) + ": " + error_message(current);
        try {
            std::rethrow_exception(current);
        } catch (const Error& e) {
            out += "\n  at " + crash::frame_text(e.where());
            cause = e.cause();
        } catch (...) {
        }
        current = cause;
    }
    return out;
}

}  // namespace velmora::crash
