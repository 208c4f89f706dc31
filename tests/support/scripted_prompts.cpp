/*
 * Stands in for the dialogs, so tests run without anyone to click. A prompt first notes its call
 * in _asked, then takes the front of its own answer queue; warning has nothing to return and only
 * notes. A test fills the queues beforehand and can read the calls in order later.
 * import_with_layout works on the real scanner window and can serve as a scripted answer for it.
 */
#include "tests/support/scripted_prompts.h"

#include <QDialog>
#include <QPushButton>

#include <utility>

#include "gui_components/i18n.h"
#include "gui_components/scanner_import_window.h"

namespace velmora::testing {
namespace {

// The next answer of a queue, or the cancelled one.
template <typename T>
T next_or(std::deque<T>& answers, T cancelled) {
    // An exhausted queue acts like a user who cancels, so an unexpected prompt neither blocks nor
    // throws. It still shows up in _asked.
    if (answers.empty()) return cancelled;
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

}  // namespace

QStringList ScriptedPrompts::open_files(QWidget*, const QString& title, const QString&,
                                        const QString& filter) {
    _asked.push_back({"open_files", title, filter});
    return next_or(open_files_answers, QStringList());
}

QString ScriptedPrompts::save_file(QWidget*, const QString& title, const QString& proposed_path,
                                   const QString&) {
    _asked.push_back({"save_file", title, proposed_path});
    return next_or(save_file_answers, QString());
}

QString ScriptedPrompts::choose_folder(QWidget*, const QString& title, const QString&) {
    _asked.push_back({"choose_folder", title, {}});
    return next_or(folder_answers, QString());
}

QMessageBox::StandardButton ScriptedPrompts::question(QWidget*, const QString& title,
                                                      const QString& text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton) {
    _asked.push_back({"question", title, text});
    // Uses Cancel only where the question offers it, and otherwise No, so a reply is never a
    // Cancel button the dialog lacks.
    const QMessageBox::StandardButton cancelled =
        buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel : QMessageBox::No;
    return next_or(question_answers, cancelled);
}

void ScriptedPrompts::warning(QWidget*, const QString& title, const QString& text) {
    _asked.push_back({"warning", title, text});
}

app::ExistingFilesChoice ScriptedPrompts::existing_files(QWidget*, const QString& title,
                                                         const QString& text) {
    _asked.push_back({"existing_files", title, text});
    return next_or(existing_files_answers, app::ExistingFilesChoice::cancel);
}

std::optional<double> ScriptedPrompts::roll_inset(QWidget*, const std::string&, double preset) {
    _asked.push_back({"roll_inset", {}, QString::number(preset)});
    // A queued empty optional has the same result as an empty queue, but uses up one answer.
    return next_or(roll_inset_answers, std::optional<double>());
}

std::optional<gui::CopySettingsSelection> ScriptedPrompts::copy_groups(QWidget*, const std::string&) {
    _asked.push_back({"copy_groups", {}, {}});
    return next_or(copy_group_answers, std::optional<gui::CopySettingsSelection>());
}

std::vector<std::string> ScriptedPrompts::scanner_sheets(QWidget*, const std::string&) {
    _asked.push_back({"scanner_sheets", {}, {}});
    return next_or(scanner_sheet_answers, std::vector<std::string>());
}

bool ScriptedPrompts::scanner_import(scanner::ScannerImportWindow& window) {
    _asked.push_back({"scanner_import", {}, {}});
    const QString title = QString::fromStdString(i18n::tr("scanner_window_title", window.language_code));
    // Sends the window's own warnings into the same record. The function stays on the window after
    // this call, so this object must outlive any further use of it; the title is copied for the
    // same reason.
    window.warning_prompt = [this, &window, title](const QString& text) { warning(&window, title, text); };
    const auto answer =
        next_or(scanner_import_answers, std::function<bool(scanner::ScannerImportWindow&)>());
    // Without a scripted answer, or with an empty function queued, the import counts as cancelled
    // and no controls are operated.
    return answer ? answer(window) : false;
}

// Applies the layout through the window's controls, orientation first and boxes afterwards.
// Division addresses box 0, so the boxes have to be in place by then. An absent angle or division
// leaves that setting alone. The result is true only if the import accepted the dialog.
bool import_with_layout(scanner::ScannerImportWindow& window, const ScannerLayout& layout) {
    for (int i = 0; i < layout.turns; ++i) window.rot_right_btn->click();
    if (layout.mirror) window.flip_btn->click();
    if (layout.angle) window.set_straighten_angle(*layout.angle);
    window.add_boxes(layout.boxes);
    if (layout.divide) window.divide_box(0, *layout.divide);
    window.on_import();
    return window.result() == QDialog::Accepted;
}

}  // namespace velmora::testing
