// Capture of uncaught errors: each is logged, the first occurrence of its signature in a
// run builds an anonymous report shown in the crash dialog on the GUI thread, and the
// report leaves the process only when the user presses Send.
//
// Catch points: GuardedApplication::notify (slots, event handlers, timer callbacks of
// every thread with an event loop), run_guarded around every thread body, and the
// terminate handler that install() sets for anything that still escapes.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velmora::crash {

// The anonymous report, its fields in the order they are shown, sent and saved.
struct CrashReport {
    std::string app;
    std::string version;
    std::string signature;
    std::string timestamp;
    std::string os;
    std::string arch;
    std::string runtime;  // the Qt runtime the program runs on
    std::string exception;
    std::optional<std::string> cause;
    std::vector<std::string> frames;
    std::string thread;
    std::string log_tail;
};

// The three JSON forms of a report, members always in report order, no final newline.
std::string view_json(const CrashReport& report);  // indented by two, non-ASCII as is
std::string body_json(const CrashReport& report);  // one line, ", " and ": ", plain ASCII
std::string file_json(const CrashReport& report);  // indented by two, plain ASCII

// Frame texts ("functionalities.lens_presets:95"), outermost first.
using Trace = std::vector<std::string>;

// Dotted module name of a source file of the program ("misc/applog.cpp" gives
// "misc.applog"); "?" for files outside the program's sources.
std::string module_name(std::string_view source_file);
std::string frame_text(const std::source_location& where);

// The trace of a caught error: where it was caught, then where it was raised when the
// error records that (every velmora::Error does).
Trace trace_of(const std::exception_ptr& exc, const std::source_location& caught_at);

// Name of the error's class without namespaces ("ValueError", "out_of_range").
std::string class_name(const std::exception_ptr& exc);

// The message of a caught error, as handed to the user.
std::string error_message(const std::exception_ptr& error);

// Its kind, message and where it was raised, with its causes, for a log record's trace
// or an error report.
std::string error_report(const std::exception_ptr& error);

struct ErrorSummary {
    std::string exception;              // class name, ": ", message cut to 300 characters
    std::optional<std::string> cause;   // class of the explicit cause, else of the error
                                        // being handled when it was raised (nested)
    Trace frames;
    std::string thread;
};
ErrorSummary sanitize_traceback(const std::exception_ptr& exc, const Trace& tb);

// First 8 hex digits of SHA-256 over "<class>|<frame>|<frame>…"; the message takes no part.
std::string crash_signature(std::string_view class_name, const Trace& frames);

// The report of an error. Every text of it has passed redaction::redact_for_report (the
// home folder as "~", no e-mail address, key, token or secret), the exception's message
// before it was cut to 300 characters.
CrashReport build_report(const std::exception_ptr& exc, const Trace& tb);

// Logs the error and, the first time its signature occurs in this run, shows the crash
// dialog: directly on the GUI thread (returning once it has closed), through the relay
// from any other thread. Never throws. Worker threads call it with what they caught:
//     catch (...) { crash::handle_exception(std::current_exception()); }
void handle_exception(const std::exception_ptr& exc,
                      std::source_location caught_at = std::source_location::current());
void handle_exception(const std::exception_ptr& exc, const Trace& tb);

// Installs the capture; call once on the GUI thread once the main window exists, with a
// getter of the current language code (called on the GUI thread before each dialog).
void install(std::function<std::string()> get_language);

// Runs a thread body, handing anything it throws to handle_exception on that thread.
void run_guarded(const std::function<void()>& body,
                 std::source_location caught_at = std::source_location::current());

// Record-only capture, for tests and the script driver: every error is still logged and
// counted, but no dialog is shown and no report is made or sent. Off by default.
void set_record_only(bool record_only);
// Errors that reached the capture in this run.
int captured_error_count();

// Raises the start-up test error: a ValueError on a background thread for "thread",
// else a ZeroDivisionError on the calling thread.
void test_crash(const std::string& kind);

// Forgets seen signatures and the installation (tests only).
void reset_for_tests();

// The application object of the program: errors escaping event delivery go to the
// capture once it is installed, and the event loop goes on.
class GuardedApplication : public QApplication {
    Q_OBJECT
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Delivery settings of the build: the endpoint (empty when the build names no host) and
// the client token (empty leaves its header out). The token is never logged or shown.
extern const std::string CRASH_REPORT_URL;
extern const std::string APP_KEY;

// VELMORA_CRASH_URL when present in the environment (even empty), else CRASH_REPORT_URL.
std::string report_url();

// One POST of the report's body form to report_url() with APP_KEY. Throws on every
// failure: a refused or malformed address, no connection, certificate verification,
// the 10-second time-out, a status outside 200..299.
void send_report(const CrashReport& report);
// The same POST to the given address with the given token. Accepts https:// addresses
// and http:// only to loopback hosts; follows no redirect; verifies certificates.
void post_report(const CrashReport& report, const std::string& url, const std::string& key);

// Writes the report's file form as a new owner-only file "crash-YYYYmmdd-HHMMSS.json" in
// the log folder (a counter is added rather than replacing a file) and returns its path.
// Throws IOError when it cannot be written; never creates the folder.
std::string save_report_fallback(const CrashReport& report);

namespace detail {

// Lives on the GUI thread; carries reports from other threads to the dialog.
class Relay : public QObject {
    Q_OBJECT
signals:
    void crashed(velmora::crash::CrashReport report);
};

// Carries a send's outcome from the sending thread to the GUI thread. Shared by the
// dialog and its sending thread so that a dialog closed mid-send is never touched.
class SendChannel : public QObject {
    Q_OBJECT
signals:
    void post_done(bool ok, QString path);
};

}  // namespace detail

class CrashReportDialog : public QDialog {
    Q_OBJECT
public:
    explicit CrashReportDialog(CrashReport report, std::string language_code = "en",
                               QWidget* parent = nullptr);

    QLabel* message_label = nullptr;
    QPlainTextEdit* report_view = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* send_button = nullptr;
    QPushButton* dont_send_button = nullptr;

private:
    void _on_send();
    void _on_post_done(bool ok, const QString& path);
    static void _send_worker(CrashReport report, std::shared_ptr<detail::SendChannel> channel);

    const CrashReport _report;
    const std::string _lang;
    std::shared_ptr<detail::SendChannel> _channel;
};

}  // namespace velmora::crash

Q_DECLARE_METATYPE(velmora::crash::CrashReport)
