#include <QMetaObject>
#include <QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <barrier>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "misc/applog.h"
#include "misc/constants.h"
#include "misc/errors.h"
#include "tests/crash_reports/crash_fixture.h"

namespace crash = velmora::crash;
using crash_tests::caught;
using crash_tests::CrashTest;
using crash_tests::DialogWatcher;
using velmora::testing::LogCapture;

namespace {

const int RAISE_LINE = __LINE__ + 1;
[[noreturn]] void raise_value_error(const std::string& message) { throw velmora::ValueError(message); }

[[noreturn]] void raise_value_error_elsewhere(const std::string& message) {
    throw velmora::ValueError(message);
}

std::vector<velmora::applog::Record> capture_lines(const LogCapture& log) {
    std::vector<velmora::applog::Record> out;
    for (const auto& r : log.records())
        if (r.logger == "misc.crash_handler") out.push_back(r);
    return out;
}

}  // namespace

TEST(CrashSignature, HashesTheClassAndFramesOnly) {
    EXPECT_EQ(crash::crash_signature("LensPresetError", {"gui_components.lens_calibration_panel:310",
                                                         "functionalities.lens_presets:95"}),
              "5447f6aa");
    EXPECT_EQ(crash::crash_signature("ValueError", {}), "5df74602");
    EXPECT_NE(crash::crash_signature("ValueError", {"a:1"}), crash::crash_signature("ValueError", {"a:2"}));
    EXPECT_NE(crash::crash_signature("ValueError", {"a:1"}), crash::crash_signature("KeyError", {"a:1"}));
}

TEST(CrashSummary, FramesRunFromTheCatchPointToTheRaise) {
    const std::string here = "tests.crash_reports.capture_test:";
    const int catch_line = __LINE__ + 1;
    const auto tb = crash::trace_of(caught([] { raise_value_error("x"); }), std::source_location::current());
    EXPECT_EQ(tb, (crash::Trace{here + std::to_string(catch_line), here + std::to_string(RAISE_LINE)}));

    struct Case {
        std::string file, module;
    };
    const Case cases[] = {
        {"misc/applog.cpp", "misc.applog"},
        {"functionalities/lens_presets.cpp", "functionalities.lens_presets"},
        {"compute/device.h", "compute.device"},
        {"/usr/include/c++/12/bits/stl_vector.h", "?"},
        {"", "?"},
    };
    for (const auto& c : cases) EXPECT_EQ(crash::module_name(c.file), c.module) << c.file;
    EXPECT_EQ(crash::module_name(__FILE__), "tests.crash_reports.capture_test");
}

TEST(CrashSummary, ExceptionTextCauseAndClassNames) {
    // 301 characters, several of them two or three bytes long in UTF-8.
    std::string long_message;
    for (int i = 0; i < 100; ++i) long_message += "aé€";
    long_message += "Z";
    auto summary = crash::sanitize_traceback(caught([&] { raise_value_error(long_message); }), {});
    std::string first_300;
    for (int i = 0; i < 100; ++i) first_300 += "aé€";
    EXPECT_EQ(summary.exception, "ValueError: " + first_300);
    EXPECT_EQ(summary.cause, std::nullopt);
    EXPECT_EQ(summary.thread, "MainThread");

    EXPECT_EQ(crash::sanitize_traceback(caught([] { raise_value_error(""); }), {}).exception,
              "ValueError: ");

    // An explicit cause wins over the error being handled when it was raised.
    const auto explicit_cause = caught([] {
        try {
            throw velmora::KeyError("inner");
        } catch (...) {
            std::throw_with_nested(velmora::RuntimeError("outer", std::make_exception_ptr(
                                                                      velmora::IOError("disk"))));
        }
    });
    summary = crash::sanitize_traceback(explicit_cause, {});
    EXPECT_EQ(summary.exception, "RuntimeError: outer");
    EXPECT_EQ(summary.cause, "IOError");

    const auto implicit_context = caught([] {
        try {
            throw velmora::KeyError("inner");
        } catch (...) {
            std::throw_with_nested(velmora::RuntimeError("outer"));
        }
    });
    EXPECT_EQ(crash::sanitize_traceback(implicit_context, {}).cause, "KeyError");

    struct Case {
        std::exception_ptr exc;
        std::string exception;
    };
    const Case cases[] = {
        {std::make_exception_ptr(std::out_of_range("index 9")), "out_of_range: index 9"},
        {std::make_exception_ptr(std::bad_alloc()), "MemoryError: std::bad_alloc"},
        {std::make_exception_ptr(42), "int: "},
        {std::make_exception_ptr(velmora::ZeroDivisionError("x")), "ZeroDivisionError: x"},
        {caught([] { std::throw_with_nested(std::invalid_argument("bad")); }), "invalid_argument: bad"},
    };
    for (const auto& c : cases) EXPECT_EQ(crash::sanitize_traceback(c.exc, {}).exception, c.exception);
}

TEST_F(CrashTest, ReportHoldsTwelveFieldsInOrderWithTheHomeFolderHidden) {
    const std::string home = crash_tests::home().string();
    crash_tests::log_dir();
    velmora::applog::setup_logging();
    velmora::applog::Logger("tests.crash").info("opened %s/photos/roll.dng", home.c_str());
    const auto exc = caught([&] { raise_value_error("cannot read " + home + "/photos/a.tif"); });
    const crash::Trace tb{"x:1", "y:2"};
    const crash::CrashReport report = crash::build_report(exc, tb);
    velmora::applog::reset_for_tests();

    const auto json = nlohmann::ordered_json::parse(crash::view_json(report));
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"app", "version", "signature", "timestamp", "os", "arch",
                                              "runtime", "exception", "cause", "frames", "thread",
                                              "log_tail"}));
    EXPECT_EQ(report.app, "Velmora");
    EXPECT_EQ(report.version, velmora::APP_VERSION);
    EXPECT_EQ(report.signature, crash::crash_signature("ValueError", tb));
    EXPECT_TRUE(std::regex_match(
        report.timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?[+-]\d\d:\d\d)")))
        << report.timestamp;
    EXPECT_FALSE(report.arch.empty());
    EXPECT_TRUE(json["cause"].is_null());
    EXPECT_EQ(report.frames, tb);
    EXPECT_EQ(report.exception, "ValueError: cannot read ~/photos/a.tif");
    EXPECT_NE(report.log_tail.find("opened ~/photos/roll.dng"), std::string::npos) << report.log_tail;
    EXPECT_EQ(report.log_tail.find(home), std::string::npos);

    // Only the whole folder name is replaced.
    const auto other = caught([&] { raise_value_error(home + "extra/file"); });
    EXPECT_EQ(crash::build_report(other, {}).exception, "ValueError: " + home + "extra/file");
}

// Addresses and secrets in a path and a message: gone from every text of the report, and
// so from what the dialog shows, what a send delivers and what a saved copy holds.
TEST_F(CrashTest, EveryTextOfTheReportIsRedactedBeforeItIsShownSentOrSaved) {
    const std::string home = crash_tests::home().string();
    crash_tests::log_dir();
    velmora::applog::setup_logging();
    const std::string email = "jane.doe@example.com";
    const std::string token = "ghp_16C7e42F292c6912E7710c838347Ae178B4a";
    const std::string path = home + "/scans/" + email + "/" + token + "/roll.tif";
    velmora::applog::set_current_thread_name("scan " + email);
    velmora::applog::Logger("tests.crash").info("opened %s with api_key=s3cr3t", path.c_str());
    const auto exc = caught([&] { raise_value_error("cannot read " + path + "; password=hunter2"); });
    DialogWatcher watcher;
    crash::handle_exception(exc, crash::Trace{"x:1"});
    const crash::CrashReport report = crash::build_report(exc, {"x:1"});
    velmora::applog::set_current_thread_name("MainThread");
    velmora::applog::reset_for_tests();
    ASSERT_EQ(watcher.seen().size(), 1u);
    const std::string saved = velmora::testing::read_file(crash::save_report_fallback(report));

    EXPECT_EQ(report.exception, "ValueError: cannot read ~/scans/[email]/[redacted]/roll.tif; "
                                "password=[redacted]");
    EXPECT_EQ(report.thread, "scan [email]");
    EXPECT_NE(report.log_tail.find("opened ~/scans/[email]/[redacted]/roll.tif with api_key=[redacted]"),
              std::string::npos) << report.log_tail;
    const std::pair<const char*, std::string> texts[] = {
        {"exception", report.exception},       {"thread", report.thread},
        {"log_tail", report.log_tail},         {"shown", watcher.seen()[0].report_text},
        {"sent", crash::body_json(report)},    {"saved", saved},
    };
    for (const auto& [name, text] : texts)
        for (const std::string& secret : {home, email, token, std::string("s3cr3t"), std::string("hunter2")})
            EXPECT_EQ(text.find(secret), std::string::npos) << name << " holds " << secret;

    // The message is redacted before its cut: no part of an address is left at the end.
    const std::string long_message = std::string(290, 'm') + " " + email + " and more";
    const auto cut = crash::build_report(caught([&] { raise_value_error(long_message); }), {});
    EXPECT_EQ(cut.exception, "ValueError: " + std::string(290, 'm') + " [email] a");  // 300 characters
    EXPECT_EQ(crash::sanitize_traceback(caught([&] { raise_value_error(long_message); }), {}).exception,
              "ValueError: " + long_message.substr(0, 300));
}

TEST_F(CrashTest, SameErrorTwiceFromOnePlaceLogsTwiceAndShowsOneDialog) {
    crash::install([] { return std::string("de"); });
    DialogWatcher watcher;
    LogCapture log;
    const std::string here = "tests.crash_reports.capture_test:";
    const int catch_line = __LINE__ + 2;
    for (const char* message : {"first", "second"})
        crash::handle_exception(caught([&] { raise_value_error(message); }));

    const auto lines = capture_lines(log);
    ASSERT_EQ(lines.size(), 4u);
    const std::string sig = crash::crash_signature(
        "ValueError", {here + std::to_string(catch_line), here + std::to_string(RAISE_LINE)});
    EXPECT_EQ(lines[0].level, velmora::applog::Level::ERROR);
    EXPECT_EQ(lines[0].message, "Uncaught exception [" + sig + "]: ValueError: first");
    EXPECT_EQ(lines[1].message, "Frames [" + sig + "]: " + here + std::to_string(catch_line) + " <- " +
                                    here + std::to_string(RAISE_LINE));
    EXPECT_EQ(lines[2].message, "Uncaught exception [" + sig + "]: ValueError: second");

    ASSERT_EQ(watcher.seen().size(), 1u);
    EXPECT_EQ(watcher.seen()[0].title, "Unerwarteter Fehler");
    EXPECT_NE(watcher.seen()[0].report_text.find("\"signature\": \"" + sig + "\""), std::string::npos);

    // The same class raised from another line is another signature: a second dialog.
    crash::handle_exception(caught([] { raise_value_error_elsewhere("first"); }));
    EXPECT_EQ(watcher.seen().size(), 2u);

    // After a restart the first occurrence shows again.
    crash::reset_for_tests();
    crash::handle_exception(caught([&] { raise_value_error("first"); }));
    EXPECT_EQ(watcher.seen().size(), 3u);
    EXPECT_EQ(watcher.seen()[2].title, "Unexpected Error");  // not installed: English
}

TEST_F(CrashTest, RecordOnlyLogsAndCountsButShowsAndSendsNothing) {
    crash::install([] { return std::string("en"); });
    crash::set_record_only(true);
    DialogWatcher watcher;
    LogCapture log;
    crash::handle_exception(caught([] { raise_value_error("on the GUI thread"); }));
    crash::handle_exception(caught([] { raise_value_error("on the GUI thread"); }));
    std::thread([] { crash::run_guarded([] { raise_value_error("on a worker"); }); }).join();
    // A dialog for the worker's error would have been queued before the worker ended.
    QApplication::processEvents();
    EXPECT_EQ(crash::captured_error_count(), 3);
    EXPECT_EQ(capture_lines(log).size(), 6u);
    EXPECT_TRUE(watcher.seen().empty());

    // Switched off, the same error shows its dialog: record-only remembered nothing.
    crash::set_record_only(false);
    crash::handle_exception(caught([] { raise_value_error("on the GUI thread"); }));
    EXPECT_EQ(watcher.seen().size(), 1u);
    EXPECT_EQ(crash::captured_error_count(), 4);
}

TEST_F(CrashTest, EmptyTraceLogsAnEmptyFrameList) {
    DialogWatcher watcher;
    LogCapture log;
    crash::handle_exception(std::make_exception_ptr(velmora::ValueError("no frames")), crash::Trace{});
    const auto lines = capture_lines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].message, "Frames [5df74602]: ");
    EXPECT_EQ(watcher.seen().size(), 1u);
}

TEST_F(CrashTest, WorkerErrorReachesTheDialogOnTheGuiThreadBeforeTheWorkersOwnSignal) {
    crash::install([] { return std::string("fr"); });
    DialogWatcher watcher(/*close_after_ms=*/100);
    std::atomic<bool> dialog_was_open{false};
    std::atomic<bool> error_delivered{false};
    std::string worker_name;
    std::thread worker([&] {
        worker_name = velmora::applog::current_thread_name();
        crash::handle_exception(caught([] { raise_value_error("worker failed"); }));
        // The worker's own queued error signal, after the capture.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                dialog_was_open = watcher.any_open();
                error_delivered = true;
            },
            Qt::QueuedConnection);
    });
    worker.join();
    ASSERT_TRUE(watcher.wait_for(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return error_delivered.load(); }, velmora::testing::EVENT_WAIT_MS));
    EXPECT_TRUE(dialog_was_open);
    const auto seen = watcher.seen();
    EXPECT_TRUE(seen[0].gui_thread);
    EXPECT_EQ(seen[0].title, "Erreur inattendue");
    EXPECT_NE(worker_name, "MainThread");
    EXPECT_NE(seen[0].report_text.find("\"thread\": \"" + worker_name + "\""), std::string::npos);
}

TEST_F(CrashTest, ErrorsEscapingSlotsAndThreadBodiesAreCaughtAndTheLoopGoesOn) {
    crash::install({});
    DialogWatcher watcher;
    QTimer::singleShot(0, [] { throw velmora::RuntimeError("from a timer"); });
    ASSERT_TRUE(watcher.wait_for(1));
    EXPECT_NE(watcher.seen()[0].report_text.find("RuntimeError: from a timer"), std::string::npos);

    bool later_timer_ran = false;
    QTimer::singleShot(0, [&] { later_timer_ran = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return later_timer_ran; }, velmora::testing::EVENT_WAIT_MS));

    std::thread([] { crash::run_guarded([] { throw velmora::IOError("from a thread body"); }); }).join();
    ASSERT_TRUE(watcher.wait_for(2));
    EXPECT_NE(watcher.seen()[1].report_text.find("IOError: from a thread body"), std::string::npos);
}

TEST_F(CrashTest, TestCrashRaisesOnABackgroundThreadOrOnTheCaller) {
    crash::install([] { return std::string("en"); });
    DialogWatcher watcher;
    crash::test_crash("thread");
    ASSERT_TRUE(watcher.wait_for(1));
    const std::string text = watcher.seen()[0].report_text;
    EXPECT_NE(text.find("\"exception\": \"ValueError: test crash from thread\""), std::string::npos);
    EXPECT_EQ(text.find("\"thread\": \"MainThread\""), std::string::npos);

    for (const char* kind : {"Thread", "1", "main"}) {
        try {
            crash::test_crash(kind);
            ADD_FAILURE() << "no error for " << kind;
        } catch (const velmora::ZeroDivisionError& e) {
            EXPECT_STREQ(e.what(), "test crash from main");
        }
    }
}

TEST_F(CrashTest, BeforeInstallOnlyTheGuiThreadShowsADialog) {
    DialogWatcher watcher;
    LogCapture log;
    const crash::Trace tb{"tests.crash:1"};
    const auto exc = std::make_exception_ptr(velmora::ValueError("early"));
    std::thread([&] { crash::handle_exception(exc, tb); }).join();
    // A dialog for it would have been queued before the thread ended.
    QApplication::processEvents();
    EXPECT_TRUE(watcher.seen().empty());
    EXPECT_EQ(capture_lines(log).size(), 2u);
    // The signature counts as reported: the GUI thread shows nothing for it either.
    crash::handle_exception(exc, tb);
    EXPECT_TRUE(watcher.seen().empty());
    EXPECT_EQ(capture_lines(log).size(), 4u);
}

TEST_F(CrashTest, FailingLanguageGetterShowsNoDialogAndReturns) {
    crash::install([]() -> std::string { throw velmora::RuntimeError("no language"); });
    DialogWatcher watcher;
    LogCapture log;
    crash::handle_exception(std::make_exception_ptr(velmora::ValueError("x")), crash::Trace{"a:1"});
    EXPECT_TRUE(watcher.seen().empty());
    EXPECT_EQ(capture_lines(log).size(), 2u);
}

TEST_F(CrashTest, SameSignatureOnManyThreadsAtOnceShowsOneDialog) {
    crash::install([] { return std::string("en"); });
    DialogWatcher watcher;
    LogCapture log;
    constexpr int THREADS = 8;
    std::barrier start(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            crash::handle_exception(std::make_exception_ptr(velmora::ValueError("race")),
                                    crash::Trace{"tests.race:1"});
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(watcher.wait_for(1));
    // Every dialog the threads asked for was queued before they ended.
    QApplication::processEvents();
    EXPECT_EQ(watcher.seen().size(), 1u);
    EXPECT_EQ(capture_lines(log).size(), 2u * THREADS);
}

TEST(CrashCaptureDeathTest, AnErrorEscapingAPlainThreadIsLoggedBeforeTheProcessEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            velmora::applog::setup_logging();
            crash::install([] { return std::string("en"); });
            std::thread([] { throw velmora::ValueError("escaped a thread"); }).join();
        },
        "Uncaught exception \\[[0-9a-f]{8}\\]: ValueError: escaped a thread");
}
