/*
 * Builds the information box and carries out an issue report. A click on the report button reads
 * the tail of the log, redacts it and, depending on the language code, either copies it to the
 * clipboard or builds a prefilled address that is opened after a preview is accepted. The free
 * functions do the encoding and shortening without any widget. The slots catch exceptions
 * themselves and pass them to the crash handler, because an exception must not travel through Qt's
 * signal dispatch.
 */
#include "gui_components/info_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "gui_components/external_links.h"
#include "gui_components/i18n.h"
#include "gui_components/icon_button.h"
#include "gui_components/look.h"
#include "gui_components/wheel_passthrough.h"
#include "misc/applog.h"
#include "misc/constants.h"
#include "misc/crash_handler.h"
#include "misc/paths.h"
#include "misc/redaction.h"

namespace velmora::gui {
namespace {

constexpr std::string_view LOGS_FIELD = "{logs}";

bool is_unreserved(unsigned char c) {
    // Plain ASCII ranges do not depend on the C locale, as std::isalnum does.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-' || c == '~';
}

std::string fill_logs(std::string_view body_template, const std::string& log) {
    std::string body(body_template);
    // The first field alone is filled, and the search ends before the log goes in, so a "{logs}"
    // inside the log stays as it is. A template without the field gives a body without the log.
    if (const std::size_t at = body.find(LOGS_FIELD); at != std::string::npos)
        body.replace(at, LOGS_FIELD.size(), log);
    return body;
}

}  // namespace

std::string form_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Reserves for the worst case, three characters per byte, so that appending never reallocates.
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would index before the start
        // of HEX. As unsigned values the two bytes of "é" become %C3%A9.
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

IssueAddress build_issue_address(std::string_view tracker_url, std::string_view title,
                                 std::string_view body_template, std::string log) {
    const std::string head = std::string(tracker_url) + "?title=" + form_encode(title) + "&body=";
    // A pass that goes on removes at least the line break itself, so the loop ends. The oldest
    // lines go first and the newest survive.
    while (true) {
        std::string body = fill_logs(body_template, log);
        // The limit is tested on the encoded text, where a line break counts as three characters.
        // A long log without a break is returned whole, even above the limit.
        std::string address = head + form_encode(body);
        const std::size_t first_break = log.find('\n');
        // The log's first line is, as a rule, the partial line at which the tail began.
        if (address.size() <= MAX_ISSUE_URL || first_break == std::string::npos)
            return {std::move(log), std::move(body), std::move(address)};
        log.erase(0, first_break + 1);
    }
}

// ---- Preview ----------------------------------------------------------------------------

IssuePreviewDialog::IssuePreviewDialog(const QString& outgoing_text,
                                       const std::string& language_code, QWidget* parent)
    : QDialog(parent) {
    auto qtr = [&](const char* key) {
        return QString::fromStdString(i18n::tr(key, language_code));
    };
    setWindowTitle(qtr("report_issue_tooltip"));
    setModal(true);
    setMinimumWidth(560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    message_label = new QLabel(qtr("issue_preview_message"), this);
    message_label->setTextFormat(Qt::PlainText);
    message_label->setWordWrap(true);
    layout->addWidget(message_label);

    text_view = new QPlainTextEdit(this);
    text_view->setReadOnly(true);
    text_view->setMinimumHeight(280);
    text_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text_view->setPlainText(outgoing_text);
    layout->addWidget(text_view);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    confirm_button = new QPushButton(qtr("confirm"), this);
    confirm_button->setMinimumHeight(28);
    buttons->addWidget(confirm_button);
    cancel_button = new QPushButton(qtr("cancel"), this);
    cancel_button->setMinimumHeight(28);
    // Cancelling is what Return does: going on takes a deliberate click.
    cancel_button->setDefault(true);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);
    connect(confirm_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

// ---- Panel ------------------------------------------------------------------------------

InfoPanel::InfoPanel(QWidget* parent, std::string language_code)
    : QGroupBox(parent), _language_code(std::move(language_code)) {
    setTitle(_text("information"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(15, 15, 15, 15);

    auto* language_row = new QHBoxLayout;
    language_row->setSpacing(10);
    language_label = new QLabel(_text("language"));
    language_label->setTextFormat(Qt::PlainText);
    language_row->addWidget(language_label);
    language_selector = new QComboBox;
    pass_wheel_to_parent(language_selector);
    language_selector->setMinimumHeight(28);
    for (const i18n::Language& language : i18n::LANGUAGE_CODES)
        language_selector->addItem(
            QString::fromUtf8(language.name.data(), static_cast<qsizetype>(language.name.size())));
    // The selector starts on English whatever code the constructor was given; set_language moves
    // it to another language.
    language_selector->setCurrentText(QString::fromUtf8(i18n::LANGUAGE_ENGLISH.data()));
    // Connected only now: building the panel announces nothing.
    connect(language_selector, &QComboBox::currentTextChanged, this,
            &InfoPanel::_on_language_changed);
    language_row->addWidget(language_selector);
    layout->addLayout(language_row);

    auto* about_row = new QHBoxLayout;
    about_row->setSpacing(10);
    version_label = new QLabel(_text("version"));
    version_label->setTextFormat(Qt::PlainText);
    about_row->addWidget(version_label);
    // The maker line is the program's own rich text; its links go through the https check.
    author_label = new QLabel(_text("copyright"));
    author_label->setTextFormat(Qt::RichText);
    // With this off, the label emits linkActivated on a click instead of opening the link itself.
    author_label->setOpenExternalLinks(false);
    author_label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(author_label, &QLabel::linkActivated, this, &InfoPanel::_on_link_activated);
    about_row->addWidget(author_label);
    about_row->addStretch();
    report_button = new IconButton;
    report_button->setFixedSize(28, 28);
    const QString icon_path =
        QString::fromStdString((paths::assets_dir() / REPORT_PICTURE).string());
    // Without the picture the button still works and keeps its tooltip.
    if (QFileInfo::exists(icon_path)) {
        report_button->setIcon(QIcon(icon_path));
        report_button->setIconSize(QSize(18, 18));
    }
    report_button->setToolTip(_text("report_issue_tooltip"));
    report_button->setStyleSheet(QString::fromLatin1(CIRCULAR_BUTTON_QSS));
    connect(report_button, &QPushButton::clicked, this, &InfoPanel::_report_issue);
    about_row->addWidget(report_button);
    layout->addLayout(about_row);
}

QString InfoPanel::_text(const char* key) const {
    return QString::fromStdString(i18n::tr(key, _language_code));
}

void InfoPanel::_on_language_changed(const QString& text) {
    try {
        // Directly connected slots run inside this emit, so an exception from the owner's language
        // switch arrives here as well.
        emit language_changed(text);
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

void InfoPanel::update_language(const std::string& language_code) {
    _language_code = language_code;
    setTitle(_text("information"));
    language_label->setText(_text("language"));
    version_label->setText(_text("version"));
    author_label->setText(_text("copyright"));
    report_button->setToolTip(_text("report_issue_tooltip"));
}

void InfoPanel::set_language(const std::string& language_code) {
    // Without the blocker the selector would announce the program's own change as a user's choice,
    // and the owner would answer it again.
    const QSignalBlocker blocker(language_selector);
    if (const auto name = i18n::language_name_for_code(language_code))
        language_selector->setCurrentText(
            QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size())));
}

void InfoPanel::_on_link_activated(const QString& link) {
    try {
        open_https_url(QUrl(link));
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

void InfoPanel::_report_issue() {
    try {
        if (_language_code == "zh_CN" || _language_code == "zh_TW")
            _report_through_clipboard();
        else
            _report_through_address();
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

void InfoPanel::_report_through_clipboard() {
    // Redacted before it reaches the clipboard, from where the text can be pasted anywhere. No
    // size limit is passed, as this log does not have to fit into an address.
    const std::string log = redaction::redact_for_report(applog::read_log_tail());
    QApplication::clipboard()->setText(QString::fromStdString(log));
    // The box is modal: the page opens after the user has read that the log is on the clipboard.
    QMessageBox::information(this, _text("report_issue_tooltip"), _text("logs_copied_notice"));
    open_https_url(QUrl(QString::fromLatin1(
        SECOND_ISSUE_TRACKER_URL.data(), static_cast<qsizetype>(SECOND_ISSUE_TRACKER_URL.size()))));
}

void InfoPanel::_report_through_address() {
    const std::string title = i18n::tr("issue_title", _language_code);
    // Redaction comes before the shortening, so the length is measured on the text that is sent.
    const IssueAddress issue = build_issue_address(
        ISSUE_TRACKER_URL, title, i18n::tr("issue_body_template", _language_code),
        redaction::redact_for_report(applog::read_log_tail(ISSUE_LOG_BYTES)));
    // Shows issue.body, the body after shortening, so the preview matches what the address
    // carries.
    IssuePreviewDialog preview(QString::fromStdString(title + "\n\n" + issue.body), _language_code,
                               this);
    if (preview.exec() != QDialog::Accepted) return;
    // The address is percent-encoded already and is parsed as such; as plain text its escapes
    // could be read differently.
    open_https_url(QUrl::fromEncoded(QByteArray::fromStdString(issue.address), QUrl::StrictMode));
}

}  // namespace velmora::gui
