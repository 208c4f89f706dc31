// The main window's questions answered from a script: tests and the script driver queue
// the answers and read what was asked.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "functionalities/straighten.h"
#include "velmora/user_prompts.h"

namespace velmora::testing {

class ScriptedPrompts : public app::UserPrompts {
public:
    // One question as it was asked.
    struct Asked {
        std::string kind;  // the method's name: "open_files", "question", "roll_inset", ...
        QString title;     // dialog title; empty for the program's own dialogs
        QString text;      // message text; a file dialog's filter or proposed path
    };

    // Answers, each used once, first in first out. A question without an answer gets
    // what cancelling gives: nothing chosen, Cancel (else No), a rejected dialog.
    std::deque<QStringList> open_files_answers;
    std::deque<QString> save_file_answers;
    std::deque<QString> folder_answers;
    std::deque<QMessageBox::StandardButton> question_answers;
    std::deque<app::ExistingFilesChoice> existing_files_answers;
    std::deque<std::optional<double>> roll_inset_answers;
    std::deque<std::optional<gui::CopySettingsSelection>> copy_group_answers;
    std::deque<std::vector<std::string>> scanner_sheet_answers;
    // Acts on the import window (box edits, on_import) and says whether it was accepted.
    // The window's warnings are recorded as "warning" questions with its title.
    std::deque<std::function<bool(scanner::ScannerImportWindow&)>> scanner_import_answers;

    const std::vector<Asked>& asked() const { return _asked; }

    QStringList open_files(QWidget* parent, const QString& title, const QString& directory,
                           const QString& filter) override;
    QString save_file(QWidget* parent, const QString& title, const QString& proposed_path,
                      const QString& filter) override;
    QString choose_folder(QWidget* parent, const QString& title, const QString& directory) override;
    QMessageBox::StandardButton question(QWidget* parent, const QString& title,
                                         const QString& text, QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    app::ExistingFilesChoice existing_files(QWidget* parent, const QString& title,
                                            const QString& text) override;
    std::optional<double> roll_inset(QWidget* parent, const std::string& language_code,
                                     double preset) override;
    std::optional<gui::CopySettingsSelection> copy_groups(QWidget* parent,
                                                          const std::string& language_code) override;
    std::vector<std::string> scanner_sheets(QWidget* parent,
                                            const std::string& language_code) override;
    bool scanner_import(scanner::ScannerImportWindow& window) override;

private:
    std::vector<Asked> _asked;
};

// A layout of the import window's shown sheet as a script gives it.
struct ScannerLayout {
    std::optional<double> angle;                     // straightening, degrees
    std::vector<straighten::FrameBox> boxes;          // fractions of the sheet
    std::optional<int> divide;                        // box 0 divided into this many frames
    int turns = 0;                                    // presses of the turn-right button
    bool mirror = false;                              // a press of the mirror button
};

// Lays the shown sheet out (its turns, then the mirror, the angle, the boxes and the
// division) and imports; true when the import accepted, as a scanner_import answer
// returns it.
bool import_with_layout(scanner::ScannerImportWindow& window, const ScannerLayout& layout);

}  // namespace velmora::testing
