/*
 * Follows a crash report through its JSON forms, the post to an address and the saved copy in the
 * log folder, first by direct calls and then through the dialog's buttons. Test servers answer
 * with a chosen status and keep the connections and requests they got, so a refused address can be
 * told from a failed send. The dialog gets its address through an environment variable. Saved
 * copies share one log folder, so tests that count them clear it first, and tests that remove the
 * folder put it back.
 */
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include <nlohmann/json.hpp>

#include "gui_components/i18n.h"
#include "misc/errors.h"
#include "tests/crash_reports/crash_fixture.h"
#include "tests/support/http_server.h"

namespace crash = velmora::crash;
namespace fs = std::filesystem;
using velmora::testing::EVENT_WAIT_MS;
using velmora::testing::HttpRequest;
using velmora::testing::LoopbackHttpServer;
using velmora::testing::ScopedEnv;

namespace {

crash::CrashReport sample_report() {
    crash::CrashReport r;
    r.app = "Velmora";
    r.version = "1.7.1";
    r.signature = "0123abcd";
    r.timestamp = "2025-01-02T03:04:05+01:00";
    r.os = "Linux";
    r.arch = "x86_64";
    r.runtime = "Qt 6";
    r.exception = "ValueError: é";
    r.cause = std::nullopt;
    r.frames = {"a:1", "b:2"};
    r.thread = "MainThread";
    r.log_tail = "line 😀\n";
    return r;
}

LoopbackHttpServer::Options server_options(int status, bool tls = false, bool any = false,
                                           std::string location = {}) {
    LoopbackHttpServer::Options options;
    options.status = status;
    options.tls = tls;
    options.listen_on_any = any;
    options.location = std::move(location);
    return options;
}

// Directory iteration has no set order, hence the sort. log_dir() creates the folder, so a call of
// this function also undoes an earlier removal of it.
std::vector<fs::path> saved_reports() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(crash_tests::log_dir()))
        if (entry.path().filename().string().rfind("crash-", 0) == 0) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

void remove_saved_reports() {
    for (const auto& path : saved_reports()) fs::remove(path);
}

// The threads of this process.
std::size_t thread_count() {
    // The kernel keeps one entry here for each live thread, so the count falls when a thread ends.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

std::string status_of(const crash::CrashReportDialog& dialog) {
    return dialog.status_label->text().toStdString();
}

}  // namespace

TEST(ReportForms, ViewBodyAndFileLayouts) {
    const auto report = sample_report();
    // The form for reading: two-space indents, é and the emoji left as they are, and the keys in
    // the order in which sample_report() sets them.
    EXPECT_EQ(crash::view_json(report),
              "{\n"
              "  \"app\": \"Velmora\",\n"
              "  \"version\": \"1.7.1\",\n"
              "  \"signature\": \"0123abcd\",\n"
              "  \"timestamp\": \"2025-01-02T03:04:05+01:00\",\n"
              "  \"os\": \"Linux\",\n"
              "  \"arch\": \"x86_64\",\n"
              "  \"runtime\": \"Qt 6\",\n"
              "  \"exception\": \"ValueError: é\",\n"
              "  \"cause\": null,\n"
              "  \"frames\": [\n"
              "    \"a:1\",\n"
              "    \"b:2\"\n"
              "  ],\n"
              "  \"thread\": \"MainThread\",\n"
              "  \"log_tail\": \"line 😀\\n\"\n"
              "}");
    // The form for sending has the same keys in the same order on one line, with everything
    // outside ASCII escaped: the emoji, U+1F600, becomes the pair d83d and de00.
    EXPECT_EQ(crash::body_json(report),
              "{\"app\": \"Velmora\", \"version\": \"1.7.1\", \"signature\": \"0123abcd\", "
              "\"timestamp\": \"2025-01-02T03:04:05+01:00\", \"os\": \"Linux\", \"arch\": "
              "\"x86_64\", \"runtime\": \"Qt 6\", \"exception\": \"ValueError: \\u00e9\", "
              "\"cause\": null, \"frames\": [\"a:1\", \"b:2\"], \"thread\": \"MainThread\", "
              "\"log_tail\": \"line \\ud83d\\ude00\\n\"}");
    // The saved form mixes the two: indented like the view, escaped like the body, and with no
    // newline after the last brace.
    const std::string file = crash::file_json(report);
    EXPECT_NE(file.find("\"exception\": \"ValueError: \\u00e9\",\n"), std::string::npos);
    EXPECT_EQ(file.back(), '}');

    // An empty list stays as [] on the line of its key, and a cause that is set becomes a string
    // where nullopt gave null.
    auto empty = report;
    empty.frames.clear();
    empty.cause = "KeyError";
    EXPECT_NE(crash::view_json(empty).find("  \"cause\": \"KeyError\",\n  \"frames\": [],\n"),
              std::string::npos);
}

TEST(Delivery, OnePostWithBothHeadersAndTheOneLineBody) {
    LoopbackHttpServer server;
    const auto report = sample_report();
    crash::post_report(report, server.url(), "abcdefghijklmnopqr");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/crash-report");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(request.headers.at("x-velmora-key"), "abcdefghijklmnopqr");
    // An Expect header would have the client wait for an interim answer before it sends the body.
    EXPECT_EQ(request.headers.count("expect"), 0u);
    EXPECT_EQ(request.body, crash::body_json(report));
    EXPECT_EQ(request.body.find('\n'), std::string::npos);
    // The unsigned type matters: where plain char is signed, a byte such as 0xC3 would be negative
    // and pass the comparison.
    for (unsigned char c : request.body) EXPECT_LT(c, 0x80);
    // ordered_json keeps the keys in the order of the text. Plain nlohmann::json sorts them, and
    // "app" would then come first whatever order was sent.
    const auto parsed = nlohmann::ordered_json::parse(request.body);
    EXPECT_EQ(parsed.begin().key(), "app");
    EXPECT_EQ(parsed["exception"], "ValueError: é");

    // An empty token leaves its header out.
    crash::post_report(report, server.url(), "");
    // The server still holds the first post, so the second is at index 1 and must have arrived
    // before it is looked up.
    ASSERT_TRUE(server.wait_for_requests(2));
    EXPECT_EQ(server.requests()[1].headers.count("x-velmora-key"), 0u);
}

TEST(Delivery, RefusedAddressesAndAnswers) {
    const auto report = sample_report();
    {
        // A bad answer gives a RuntimeError, while an address refused beforehand gives a
        // ValueError, as the last block shows.
        LoopbackHttpServer failing(server_options(500));
        EXPECT_THROW(crash::post_report(report, failing.url(), ""), velmora::RuntimeError);
        EXPECT_EQ(failing.requests().size(), 1u);  // no second attempt
    }
    {
        // Certificate verification stays on: a self-signed server gets no request.
        LoopbackHttpServer tls(server_options(200, true));
        try {
            crash::post_report(report, tls.url(), "k");
            ADD_FAILURE() << "sent to a self-signed server";
        } catch (const velmora::RuntimeError& e) {
            // The text tells a failed verification from other RuntimeErrors, such as a connection
            // that was not accepted.
            EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
        }
        // The connection is made and then given up in the TLS handshake, so the server counts it
        // but sees no request.
        EXPECT_GE(tls.connections(), 1);
        EXPECT_TRUE(tls.requests().empty());
    }
    {
        // A redirect is an answer outside 200..299 and is not followed.
        LoopbackHttpServer target;
        // A 307 asks the client to repeat the same method and body at the new location, so
        // following it would hand the report to a second server.
        LoopbackHttpServer redirecting(server_options(307, false, false, target.url()));
        EXPECT_THROW(crash::post_report(report, redirecting.url(), ""), velmora::RuntimeError);
        EXPECT_EQ(target.connections(), 0);
    }
    {
        // Plain http to a host that is not loopback is refused before any connection.
        LoopbackHttpServer any(server_options(200, false, true));
        // This server listens on all interfaces and could be reached through 0.0.0.0. A count of
        // no connections therefore shows that the address was refused, not that nobody was there
        // to answer.
        const std::string port = std::to_string(any.port());
        const std::vector<std::string> refused = {
            "http://0.0.0.0:" + port + "/api/crash-report", "http://example.invalid/api/crash-report",
            "ftp://127.0.0.1:" + port + "/", "127.0.0.1:" + port, "", "not a url"};
        for (const std::string& url : refused)
            EXPECT_THROW(crash::post_report(report, url, ""), velmora::ValueError) << url;
        EXPECT_EQ(any.connections(), 0);
        // Loopback in its other spellings is accepted.
        const std::vector<std::string> loopback = {"http://localhost:" + port + "/",
                                                   "http://[::ffff:127.0.0.1]:" + port + "/"};
        for (const std::string& url : loopback)
            EXPECT_NO_THROW(crash::post_report(report, url, "")) << url;
        EXPECT_EQ(any.requests().size(), 2u);
    }
}

TEST(Delivery, AddressComesFromTheEnvironmentEvenWhenEmpty) {
    {
        ScopedEnv env("VELMORA_CRASH_URL", std::nullopt);
        EXPECT_EQ(crash::report_url(), crash::CRASH_REPORT_URL);
    }
    // Set but empty is not the same as unset: the empty text wins over the built-in address, and
    // send_report then refuses it. That also gives the dialog tests a send that fails without a
    // server.
    ScopedEnv env("VELMORA_CRASH_URL", "");
    EXPECT_EQ(crash::report_url(), "");
    EXPECT_THROW(crash::send_report(sample_report()), velmora::ValueError);
    // No address or token of the maker is built in.
    EXPECT_TRUE(crash::APP_KEY.empty());
    EXPECT_TRUE(crash::CRASH_REPORT_URL.empty() ||
                crash::CRASH_REPORT_URL.rfind("https://", 0) == 0);
}

TEST(SavedCopy, NewOwnerOnlyFilesThatNeverReplaceEachOther) {
    remove_saved_reports();
    const auto report = sample_report();
    const fs::path first = crash::save_report_fallback(report);
    // Two saves in a row can fall within the same second, so the time alone may not keep the names
    // apart. The optional number before .json in the pattern below allows for that.
    const fs::path second = crash::save_report_fallback(report);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.parent_path(), crash_tests::log_dir());
    EXPECT_TRUE(std::regex_match(first.filename().string(),
                                 std::regex(R"(crash-\d{8}-\d{6}(-\d+)?\.json)")));
    EXPECT_EQ(velmora::testing::read_file(first), crash::file_json(report));
    EXPECT_EQ(velmora::testing::read_file(second), crash::file_json(report));
    struct stat st {};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    // The mask drops the file type from st_mode. What remains must be read and write for the owner
    // and nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    remove_saved_reports();

    // The log folder is never created here.
    const fs::path folder = crash_tests::log_dir();
    fs::remove_all(folder);
    EXPECT_THROW(crash::save_report_fallback(report), velmora::IOError);
    EXPECT_FALSE(fs::exists(folder));
    // Puts the folder back for the tests that run later in this process.
    crash_tests::log_dir();
}

// Clears the saved reports on both sides of each test, because a copy left behind would be counted
// as the next test's own.
class CrashDialogTest : public ::testing::Test {
protected:
    void SetUp() override { remove_saved_reports(); }
    void TearDown() override { remove_saved_reports(); }
};

TEST_F(CrashDialogTest, ShowsTheWholeReportAndTranslatedTexts) {
    crash::CrashReportDialog dialog(sample_report(), "ja");
    EXPECT_EQ(dialog.windowTitle().toStdString(), velmora::i18n::tr("crash_dialog_title", "ja"));
    EXPECT_EQ(dialog.message_label->text().toStdString(),
              velmora::i18n::tr("crash_dialog_message", "ja"));
    EXPECT_EQ(dialog.report_view->toPlainText().toStdString(), crash::view_json(sample_report()));
    EXPECT_TRUE(dialog.report_view->isReadOnly());
    EXPECT_EQ(dialog.send_button->text().toStdString(), velmora::i18n::tr("crash_send", "ja"));
    EXPECT_TRUE(dialog.send_button->isDefault());
    // In plain text a path shown in the status cannot be taken for markup.
    EXPECT_EQ(dialog.status_label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(status_of(dialog).empty());
}

TEST_F(CrashDialogTest, SuccessfulSendThanksAndStaysOpen) {
    LoopbackHttpServer server;
    ScopedEnv env("VELMORA_CRASH_URL", server.url());
    crash::CrashReportDialog dialog(sample_report(), "en");
    dialog.show();
    dialog.send_button->click();
    // The click only starts the send. Its outcome arrives through the event loop, so this state
    // can be checked before qWaitFor runs the loop.
    EXPECT_FALSE(dialog.send_button->isEnabled());
    EXPECT_FALSE(dialog.dont_send_button->isEnabled());
    EXPECT_EQ(status_of(dialog), "Sending…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return status_of(dialog) != "Sending…"; }, EVENT_WAIT_MS));
    EXPECT_EQ(status_of(dialog), "Report sent. Thank you!");
    // Sending stays off after a success, so the same report cannot go out twice from this dialog.
    // The other button comes back as the way to close it.
    EXPECT_FALSE(dialog.send_button->isEnabled());
    EXPECT_TRUE(dialog.dont_send_button->isEnabled());
    EXPECT_EQ(dialog.dont_send_button->text().toStdString(), "Don't Send");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(saved_reports().empty());
}

TEST_F(CrashDialogTest, FailedSendSavesTheCopyAndNamesIt) {
    LoopbackHttpServer server(server_options(500));
    ScopedEnv env("VELMORA_CRASH_URL", server.url());
    crash::CrashReportDialog dialog(sample_report(), "de");
    dialog.show();
    dialog.send_button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.dont_send_button->isEnabled(); }, EVENT_WAIT_MS));
    const auto saved = saved_reports();
    ASSERT_EQ(saved.size(), 1u);
    const std::string status = status_of(dialog);
    // The sentence is spelled out instead of asking tr(), so the place of the path in it is
    // checked as well.
    EXPECT_EQ(status, "Der Bericht konnte nicht gesendet werden. Er wurde gespeichert unter:\n" +
                          saved[0].string());
    EXPECT_EQ(velmora::testing::read_file(saved[0]), crash::file_json(sample_report()));
    EXPECT_FALSE(dialog.send_button->isEnabled());
}

TEST_F(CrashDialogTest, NeitherSentNorSavedSaysSo) {
    ScopedEnv env("VELMORA_CRASH_URL", "");
    const fs::path folder = crash_tests::log_dir();
    // The empty address makes the send fail and the missing folder makes the save fail. Until the
    // outcome is in, nothing here may call log_dir() or saved_reports(), which would create the
    // folder again and let the save succeed.
    fs::remove_all(folder);
    crash::CrashReportDialog dialog(sample_report(), "fr");
    dialog.show();
    dialog.send_button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.dont_send_button->isEnabled(); }, EVENT_WAIT_MS));
    EXPECT_EQ(status_of(dialog), velmora::i18n::tr("crash_not_sent_not_saved", "fr"));
    crash_tests::log_dir();
}

TEST_F(CrashDialogTest, DontSendSendsAndSavesNothing) {
    LoopbackHttpServer server;
    ScopedEnv env("VELMORA_CRASH_URL", server.url());
    crash::CrashReportDialog dialog(sample_report(), "en");
    dialog.show();
    dialog.dont_send_button->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // A send would have begun with the click, saying so.
    EXPECT_TRUE(status_of(dialog).empty());
    // Connections are counted and not requests, so an attempt that broke off early would show too.
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(saved_reports().empty());
}

TEST_F(CrashDialogTest, ClosingWhileSendingLetsTheSendFinishAndSave) {
    // The 404 makes the send fail, so a saved file is the sign that the work went on after the
    // dialog was closed.
    LoopbackHttpServer server(server_options(404));
    ScopedEnv env("VELMORA_CRASH_URL", server.url());
    std::size_t threads = 0;
    {
        auto dialog = std::make_unique<crash::CrashReportDialog>(sample_report(), "en");
        dialog->show();
        // Taken before the click, so the sending thread is not in the count and its end can be
        // seen as a return to this number.
        threads = thread_count();
        dialog->send_button->click();
        // Both buttons are disabled during a send, but QDialog still turns Escape into a reject.
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        EXPECT_FALSE(dialog->isVisible());
    }  // the dialog is gone before the outcome arrives
    ASSERT_TRUE(QTest::qWaitFor([] { return !saved_reports().empty(); }, EVENT_WAIT_MS));
    // The sending thread has ended: its outcome is queued, and reaches no dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return thread_count() <= threads; }, EVENT_WAIT_MS));
    // Delivers what is still queued while the test is running; a handler that used the destroyed
    // dialog would fail here and not in some later test.
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requests().size(), 1u);
}
