// The information panel: texts and the language selector, and the issue report: the
// address it opens, what it removes from the log, the preview and its cancel, the
// clipboard branch, and the https-only rule for every address it opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QUrl>

#include "gui_components/external_links.h"
#include "gui_components/i18n.h"
#include "gui_components/icon_button.h"
#include "gui_components/info_panel.h"
#include "misc/applog.h"
#include "misc/constants.h"
#include "misc/paths.h"
#include "misc/redaction.h"
#include "misc/text.h"
#include "tests/side_panels/side_panels_fixture.h"
#include "tests/support/test_support.h"

namespace side_panels_tests {
namespace {

using namespace velmora::gui;
namespace vt = velmora::testing;
using vt::ModalScript;

// Fixes the return type to std::string, so callers may compare, concatenate or bind the
// translation to a reference without an include of their own.
std::string tr(const char* key, const char* code) {
    return velmora::i18n::tr(key, code);
}

// Form decoding: '+' is a blank, %XX a byte.
std::string form_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            // Two hex digits become one byte: "%5B" gives 0x5B, which is '['. A multi-byte UTF-8
            // character comes back byte by byte, and std::stoi throws if the two characters are
            // not hex at all.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Steps over the two digits; the loop's own increment passes the percent sign. A
            // percent sign with fewer than two characters behind it fails the length test above
            // and is copied as it stands.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The title and body of a prefilled address, decoded.
struct Prefilled {
    std::string title, body;
};
// Uses EXPECT rather than ASSERT because a function that returns a value cannot hold a fatal
// assertion. The caller therefore carries on with whatever was cut out, and the failure is
// reported beside its own.
Prefilled read_address(const std::string& address) {
    const std::string head = std::string(velmora::ISSUE_TRACKER_URL) + "?title=";
    EXPECT_EQ(address.rfind(head, 0), 0u) << address.substr(0, 120);
    // Searching for the literal separator is enough, because form encoding writes an '&' inside
    // the title as %26.
    const std::size_t body_at = address.find("&body=");
    EXPECT_NE(body_at, std::string::npos);
    return {form_decode(address.substr(head.size(), body_at - head.size())),
            form_decode(address.substr(body_at + 6))};
}

// The log inside a body made from the English template.
std::string log_in_body(const std::string& body) {
    // tr() above returns by value; binding the result to a const reference keeps the temporary
    // alive until the function ends.
    const std::string& template_text = tr("issue_body_template", "en");
    const std::size_t field = template_text.find("{logs}");
    const std::string before = template_text.substr(0, field);
    const std::string after = template_text.substr(field + 6);
    EXPECT_EQ(body.rfind(before, 0), 0u);
    // The size test comes first for two reasons: it stops the two halves of the template from
    // matching overlapping text, and it keeps the subtraction in compare() from wrapping round on
    // a short body.
    EXPECT_TRUE(body.size() >= before.size() + after.size() &&
                body.compare(body.size() - after.size(), after.size(), after) == 0);
    return body.substr(before.size(), body.size() - before.size() - after.size());
}

// Records a user would rather not publish, among ordinary ones at the end of the log.
std::string private_records() {
    // The check below asks for the temporary home again and searches for it in the output, so it
    // proves something as long as both calls name the same directory.
    const std::string home = vt::use_temporary_home().string();
    return "12:00:01,000 INFO loader [Main] opened " + home +
           "/Pictures/roll 7/f01.tif\n"
           "12:00:01,100 DEBUG http [Main] x-velmora-key: Zq81pX0wYv\n"
           "12:00:01,200 INFO prefs [Main] signed in as jane.doe@example.com\n"
           "12:00:01,300 INFO viewer [Main] last record\n";
}

// The same records as they may go out.
const std::string CLEANED_PRIVATE_RECORDS =
    "12:00:01,000 INFO loader [Main] opened ~/Pictures/roll 7/f01.tif\n"
    "12:00:01,100 DEBUG http [Main] x-velmora-key: [redacted]\n"
    "12:00:01,200 INFO prefs [Main] signed in as [email]\n"
    "12:00:01,300 INFO viewer [Main] last record\n";

// The text ends with the cleaned records, and nothing private is left anywhere in it.
void expect_private_records_cleaned(const std::string& text) {
    // On failure the last 400 characters are printed, or the whole text if it is shorter; without
    // the minimum the subtraction would wrap and substr() would throw.
    EXPECT_TRUE(text.ends_with(CLEANED_PRIVATE_RECORDS))
        << text.substr(text.size() - std::min<std::size_t>(text.size(), 400));
    // These searches cover the whole text, not just its end, so a private value that survives
    // further up is found too.
    EXPECT_EQ(text.find(vt::use_temporary_home().string()), std::string::npos);
    EXPECT_EQ(text.find("Zq81pX0wYv"), std::string::npos);
    EXPECT_EQ(text.find("jane.doe"), std::string::npos);
}

TEST(InfoPanel, TextsLanguageSelectorAndItsSilentUpdates) {
    vt::Host host;
    // The host is the panel's parent and deletes it, so the raw pointer stays good until the host
    // goes out of scope at the end of the test.
    auto* panel = new InfoPanel(&host, "fr");
    EXPECT_EQ(panel->title(), "Information");
    EXPECT_EQ(panel->language_label->text(), "Langue");
    EXPECT_EQ(panel->report_button->toolTip(), QString::fromUtf8("Signaler un problème"));
    EXPECT_EQ(panel->version_label->text(), QString::fromStdString("v" + velmora::APP_VERSION));
    // The constructor's language sets the texts but not the selector, which stays on its first
    // entry until set_language() or a choice moves it.
    EXPECT_EQ(panel->language_selector->currentText(), "English");
    QStringList names;
    for (int i = 0; i < panel->language_selector->count(); ++i)
        names << panel->language_selector->itemText(i);
    EXPECT_EQ(names,
              (QStringList{"English", QString::fromUtf8("简体中文"), QString::fromUtf8("繁體中文"),
                           QString::fromUtf8("Français"), "Deutsch", QString::fromUtf8("日本語")}));
    EXPECT_EQ(panel->report_button->size(), QSize(28, 28));
    EXPECT_FALSE(panel->report_button->icon().isNull());
    vt::show_and_wait(&host);

    // The spy starts after construction, so the counts below cover the changes made from here on.
    QSignalSpy changed(panel, &InfoPanel::language_changed);
    panel->language_selector->setCurrentText("Deutsch");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "Deutsch");
    // A choice in the selector is merely announced. The panel keeps its French texts until
    // somebody answers the signal with update_language(), as the next step does by hand.
    EXPECT_EQ(panel->language_code(), "fr");
    EXPECT_EQ(panel->language_label->text(), "Langue");

    panel->update_language("de");
    EXPECT_EQ(panel->language_label->text(), "Sprache");
    EXPECT_EQ(panel->report_button->toolTip(), "Problem melden");
    EXPECT_EQ(panel->author_label->text(), QString::fromStdString(tr("copyright", "de")));
    EXPECT_EQ(panel->language_selector->currentText(), "Deutsch");

    panel->set_language("ja");
    EXPECT_EQ(panel->language_selector->currentText(), QString::fromUtf8("日本語"));
    // An unknown code leaves the selection where it was instead of falling back to the first
    // entry.
    panel->set_language("xx");
    EXPECT_EQ(panel->language_selector->currentText(), QString::fromUtf8("日本語"));
    // Still the one signal from the choice of "Deutsch": neither update_language() nor the two
    // set_language() calls announced anything. Otherwise a program that answers the signal by
    // setting the language could call itself in a circle.
    EXPECT_EQ(changed.count(), 1);
    panel->language_selector->setCurrentIndex(0);
    // A direct change is announced again, which shows that set_language() did not leave the
    // selector's signals blocked.
    EXPECT_EQ(changed.count(), 2);

    // The wheel never changes the language; it scrolls the enclosing panel.
    vt::send_wheel(panel->language_selector, QPoint(10, 10), QPoint(0, -120));
    // A downward notch of -120 would move an ordinary combo box on to its next entry. Starting
    // from index 0 leaves room for that move, so a failure would show.
    EXPECT_EQ(panel->language_selector->currentIndex(), 0);
    EXPECT_EQ(host.wheel_events, 1);

    // Without its picture the button has no icon.
    vt::TempDir empty_assets;
    velmora::paths::set_assets_dir_for_tests(empty_assets.path());
    InfoPanel bare(nullptr, "en");
    // The override is set through a free function and outlives this test, so it is dropped as soon
    // as the panel has been built, before later tests look for their pictures.
    velmora::paths::set_assets_dir_for_tests(std::nullopt);
    EXPECT_TRUE(bare.report_button->icon().isNull());
}

TEST(IssueReport, TheLogGoesOutCleanedInWholeLinesEndingWithItsLastAfterThePreview) {
    // Both sizes overflow the address limit. The 100-line log is about 9 KB even before encoding,
    // against a limit of 7500 characters, and the 10000-line log is close to 1 MB.
    for (const int lines : {100, 10000}) {
        SCOPED_TRACE(lines);
        // private_records() adds four lines, so the log has exactly `lines` lines in total, with
        // the private ones last, where shortening from the top cannot remove them.
        write_log(log_lines(lines - 4) + private_records());
        InfoPanel panel(nullptr, "en");
        vt::UrlCapture browser;
        // The answer has to be in place before the click: the preview is modal, and the click does
        // not return until it is closed. The capture must exist by then as well, to receive the
        // address in place of a browser.
        ModalScript script({ModalScript::accept()});
        panel.report_button->click();

        // Fatal, because the next line indexes the list.
        ASSERT_EQ(browser.urls().size(), 1u);
        const QUrl& url = browser.urls()[0];
        EXPECT_EQ(url.scheme(), "https");
        const std::string address = url.toEncoded().toStdString();
        EXPECT_LE(address.size(), MAX_ISSUE_URL);
        // One of these records takes roughly 120 characters once encoded, so less than 150
        // characters of unused room means that no further record was dropped than necessary.
        EXPECT_GT(address.size(), MAX_ISSUE_URL - 150);  // one more line would not have fitted
        // Compared in encoded form, before any decoding of the test's own could hide a wrong
        // escape: the title "[Bug] " has to arrive as "%5BBug%5D+".
        EXPECT_EQ(
            address.rfind(std::string(velmora::ISSUE_TRACKER_URL) + "?title=%5BBug%5D+&body=", 0),
            0u);
        const Prefilled issue = read_address(address);
        EXPECT_EQ(issue.title, "[Bug] ");
        // Whole records from the top (the partial first line of the tail is gone), ending
        // with the log's own last records, cleaned.
        const std::string sent_log = log_in_body(issue.body);
        EXPECT_EQ(sent_log.rfind(
                      "2026-03-01 12:00:00,123 INFO    gui_components.viewer [MainThread] ", 0),
                  0u)
            << sent_log.substr(0, 100);
        // log_lines() numbers its records up to their count, so for 100 lines the last ordinary
        // record reads "(record 96/96)".
        const std::string last_record =
            "(record " + std::to_string(lines - 4) + "/" + std::to_string(lines - 4) + ")\n";
        EXPECT_TRUE(sent_log.ends_with(last_record + CLEANED_PRIVATE_RECORDS));
        expect_private_records_cleaned(sent_log);
        // The key consists of letters and digits, which form encoding leaves alone, so a plain
        // search of the undecoded address would find it.
        EXPECT_EQ(address.find("Zq81pX0wYv"), std::string::npos);

        // The user saw exactly that text first.
        ASSERT_EQ(script.shown().size(), 1u);
        EXPECT_EQ(script.shown()[0].class_name, "velmora::gui::IssuePreviewDialog");
        EXPECT_EQ(script.shown()[0].title, "Report an issue");
        // The expected text is rebuilt from the decoded address, not from the log, so the preview
        // is held to what really leaves the program.
        EXPECT_EQ(script.shown()[0].shown_text.toStdString(), issue.title + "\n\n" + issue.body);
    }
}

TEST(IssueReport, CancellingThePreviewOpensNothing) {
    write_log(log_lines(20));
    InfoPanel panel(nullptr, "de");
    vt::UrlCapture browser;
    ModalScript script({ModalScript::cancel()});
    panel.report_button->click();
    // Proves that the preview did appear; without this, a button that does nothing would pass the
    // test too.
    EXPECT_EQ(script.shown().size(), 1u);
    EXPECT_TRUE(browser.urls().empty());
}

TEST(IssueReport, ChineseLanguagesCopyTheCleanedLogAndOpenTheSecondTracker) {
    // About 200 KB, far more than the 16384 bytes that are copied, so the cut falls inside the
    // log.
    const std::string log = log_lines(2000) + private_records();
    write_log(log);
    InfoPanel panel(nullptr, "zh_TW");
    vt::UrlCapture browser;
    // Starts as true so that the check below also fails if the notice never appears and the
    // callback never runs.
    bool opened_before_the_notice_closed = true;
    // Runs while the notice is still open, which is the one moment at which the order of notice
    // and browser can be seen. press() yields a callback, applied here to the dialog at once.
    ModalScript script({[&](QWidget* dialog) {
        opened_before_the_notice_closed = !browser.urls().empty();
        ModalScript::press(QMessageBox::Ok)(dialog);
    }});
    panel.report_button->click();

    EXPECT_FALSE(opened_before_the_notice_closed);
    ASSERT_EQ(browser.urls().size(), 1u);
    EXPECT_EQ(browser.urls()[0],
              QUrl(QString::fromLatin1(velmora::SECOND_ISSUE_TRACKER_URL.data())));
    // The log travels by clipboard in this branch, so nothing of it may be in the address.
    EXPECT_FALSE(browser.urls()[0].hasQuery());
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(script.shown()[0].class_name, "QMessageBox");
    EXPECT_EQ(script.shown()[0].title, QString::fromUtf8("回報問題"));
    EXPECT_EQ(script.shown()[0].text,
              QString::fromUtf8("日誌已複製到剪貼簿，請貼到 Issue 描述中。"));

    // The last 16384 bytes of the log (from wherever they begin), cleaned.
    const std::string copied = QApplication::clipboard()->text().toStdString();
    expect_private_records_cleaned(copied);
    // A cut by byte count can land inside the three-byte arrow of a record, hence the replacing
    // decoder. The order matters: cut, decode, then redact, since redacting first would change the
    // length and move the cut.
    const std::string tail = velmora::text::decode_utf8_replace(log.substr(log.size() - 16384));
    EXPECT_EQ(copied, velmora::redaction::redact_for_report(tail));
}

TEST(IssueReport, AnUnknownLanguageTakesThePrefilledAddressInEnglish) {
    write_log("one line\n");
    InfoPanel panel(nullptr, "xx");
    vt::UrlCapture browser;
    ModalScript script({ModalScript::accept()});
    panel.report_button->click();
    ASSERT_EQ(browser.urls().size(), 1u);
    const Prefilled issue = read_address(browser.urls()[0].toEncoded().toStdString());
    EXPECT_EQ(issue.title, "[Bug] ");
    // The blank line before the closing fence comes from two line feeds, the log's own and the one
    // that follows {logs} in the template.
    EXPECT_EQ(issue.body, "## Describe the problem\n\n\n## Logs\n```\none line\n\n```\n");
}

TEST(IssueAddress, FormEncoding) {
    // The cases fix the characters that stay as they are (letters, digits and "-_.~"), the blank
    // as '+', and upper-case hex for each single byte: the two-byte 0xC3 0xA9 becomes "%C3%A9".
    const std::pair<const char*, const char*> cases[] = {
        {"[Bug] ", "%5BBug%5D+"},
        {"a-b_c.d~e09AZ", "a-b_c.d~e09AZ"},
        {"line\nnext", "line%0Anext"},
        {"100% +&=?#/", "100%25+%2B%26%3D%3F%23%2F"},
        {"\xc3\xa9\xe5\x95\x8f", "%C3%A9%E5%95%8F"},
        {"", ""},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(form_encode(text), encoded) << text;
}

TEST(IssueAddress, TheLogIsShortenedOnlyBeyondTheLimitAndOnlyAtLineBreaks) {
    const std::string tracker = "https://tracker.test/new";
    const std::string head = tracker + "?title=t&body=";
    // "first\n" encodes as "first%0A" (8 characters); the rest is letters.
    const std::size_t letters = MAX_ISSUE_URL - head.size() - 8;
    const std::string exact = "first\n" + std::string(letters, 'a');

    // An address of exactly the limit is still allowed, so nothing is dropped.
    const IssueAddress fits = build_issue_address(tracker, "t", "{logs}", exact);
    EXPECT_EQ(fits.address.size(), MAX_ISSUE_URL);
    EXPECT_EQ(fits.log, exact);

    const IssueAddress one_over = build_issue_address(tracker, "t", "{logs}", exact + "a");
    // One character too many costs the whole first line, not one character: the address falls from
    // 7501 to 7493.
    EXPECT_EQ(one_over.log, std::string(letters + 1, 'a'));
    EXPECT_EQ(one_over.address, head + one_over.log);

    // Lines go one at a time from the top, and a log without line breaks goes unshortened.
    // "<" and ">" take three characters each: with "x\n" dropped the address is 7500 long.
    const IssueAddress lines =
        build_issue_address(tracker, "t", "<{logs}>", "x\ny\n" + std::string(letters - 2, 'b'));
    // In full the address would be 7504 long: 6 for the brackets, 4 each for "x%0A" and "y%0A",
    // and two letters fewer. Dropping the first line saves 4 and lands exactly on the limit, so
    // "y\n" must stay.
    EXPECT_EQ(lines.log, "y\n" + std::string(letters - 2, 'b'));
    EXPECT_EQ(lines.address.size(), MAX_ISSUE_URL);
    EXPECT_EQ(lines.body, "<" + lines.log + ">");
    const IssueAddress single = build_issue_address(tracker, "t", "{logs}", std::string(8000, 'c'));
    // There is no line break to cut at, so the address is allowed to exceed the limit rather than
    // lose part of a line.
    EXPECT_EQ(single.address.size(), head.size() + 8000);
}

TEST(Links, OnlyHttpsAddressesReachTheBrowser) {
    vt::UrlCapture browser;
    // QUrl lowers the scheme, so the upper-case address passes. An https address without a host is
    // refused, as is one without a scheme.
    const std::pair<const char*, bool> cases[] = {
        {"https://kestrune.com", true},
        {"HTTPS://kestrune.com/eula", true},
        {"http://kestrune.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://kestrune.com/x", false},
        {"mailto:someone@kestrune.com", false},
        {"https:///no-host", false},
        {"//kestrune.com", false},
        {"", false},
    };
    std::size_t expected_opened = 0;
    for (const auto& [address, opens] : cases) {
        EXPECT_EQ(open_https_url(QUrl(QString::fromLatin1(address))), opens) << address;
        // Adds one for an address that opens and nothing for a refused one. Comparing the running
        // count after each case catches a refusal that returns false but still reaches the
        // browser.
        expected_opened += opens;
        EXPECT_EQ(browser.urls().size(), expected_opened) << address;
    }
}

TEST(Links, TheMakerLineHandsItsLinksToTheSameCheck) {
    InfoPanel panel(nullptr, "en");
    // With this property off, QLabel emits linkActivated instead of opening the link itself; if it
    // were on, the label would bypass the https check.
    EXPECT_FALSE(panel.author_label->openExternalLinks());
    EXPECT_EQ(panel.author_label->textFormat(), Qt::RichText);
    const QString text = panel.author_label->text();
    EXPECT_TRUE(text.contains(QString::fromLatin1(velmora::MAKER_WEB_SITE.data())));
    EXPECT_TRUE(text.contains(QString::fromLatin1(velmora::MAKER_LICENCE_PAGE.data())));

    vt::UrlCapture browser;
    // Emitting the signal by hand takes the place of a mouse click on the link. The file and http
    // addresses could not come from the label's own text, but must be refused all the same.
    emit panel.author_label->linkActivated(QString::fromLatin1(velmora::MAKER_LICENCE_PAGE.data()));
    emit panel.author_label->linkActivated("file:///etc/passwd");
    emit panel.author_label->linkActivated("http://kestrune.com");
    ASSERT_EQ(browser.urls().size(), 1u);
    EXPECT_EQ(browser.urls()[0], QUrl(QString::fromLatin1(velmora::MAKER_LICENCE_PAGE.data())));
}

}  // namespace
}  // namespace side_panels_tests
