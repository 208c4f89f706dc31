// The side panel's "Information" box: the interface-language selector, the version line,
// the maker's line with its links, and a round button that reports an issue.
//
// The panel never switches the language itself: it announces the user's choice with
// language_changed, and the owner answers with update_language and set_language.
//
// A report opens the maker's issue tracker on a new issue prefilled with a title and the
// tail of the log. The log leaves the computer only as the user saw it: the home folder
// becomes "~", anything shaped like a key, token or e-mail address is removed, and the
// outgoing text is shown first with the choice to cancel. For the two Chinese languages
// the (equally cleaned) log goes to the clipboard instead and a second tracker's
// new-issue page opens. Addresses are opened only as https://.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velmora::gui {

class IconButton;

// The longest prefilled address opened with its log whole (documented name: _MAX_URL).
inline constexpr std::size_t MAX_ISSUE_URL = 7500;
inline constexpr std::int64_t ISSUE_LOG_BYTES = 6000;
inline constexpr const char* REPORT_PICTURE = "bug.png";

// application/x-www-form-urlencoded of UTF-8 text: letters, digits and "_.-~" kept, a
// blank as '+', every other byte as %XX (upper-case hexadecimal).
std::string form_encode(std::string_view text);

// A prefilled new issue: the body (the template's "{logs}" filled with the log) and the
// address: tracker_url, '?', "title=" and "body=" form-encoded and joined by '&'. While
// the address is longer than MAX_ISSUE_URL characters and the log still holds a line
// break, the log's first line is dropped; the log kept is returned too.
struct IssueAddress {
    std::string log;
    std::string body;
    std::string address;
};
IssueAddress build_issue_address(std::string_view tracker_url, std::string_view title,
                                 std::string_view body_template, std::string log);

// Shows the text of a report before it goes out; accepted means "go on".
class IssuePreviewDialog : public QDialog {
    Q_OBJECT

public:
    IssuePreviewDialog(const QString& outgoing_text, const std::string& language_code,
                       QWidget* parent = nullptr);

    QLabel* message_label = nullptr;
    QPlainTextEdit* text_view = nullptr;
    QPushButton* confirm_button = nullptr;
    QPushButton* cancel_button = nullptr;
};

class InfoPanel : public QGroupBox {
    Q_OBJECT

public:
    explicit InfoPanel(QWidget* parent = nullptr, std::string language_code = "en");

    // The panel's texts in the language; the selector keeps its selection.
    void update_language(const std::string& language_code);
    // Shows the language in the selector without announcing it; a code outside the six
    // changes nothing.
    void set_language(const std::string& language_code);

    const std::string& language_code() const { return _language_code; }

    QLabel* language_label = nullptr;
    QComboBox* language_selector = nullptr;
    QLabel* version_label = nullptr;
    QLabel* author_label = nullptr;
    IconButton* report_button = nullptr;

signals:
    // The display name the user chose in the selector ("Français", ...).
    void language_changed(const QString& display_name);

private:
    void _on_language_changed(const QString& text);
    void _report_issue();
    void _report_through_clipboard();
    void _report_through_address();
    void _on_link_activated(const QString& link);
    QString _text(const char* key) const;

    std::string _language_code;
};

}  // namespace velmora::gui
