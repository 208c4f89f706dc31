// Every modal question the main window asks goes through one interface: the program
// answers with the real dialogs (DialogPrompts); tests and the script driver put in a
// scripted set of answers that also records what was asked.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "gui_components/copy_settings_dialog.h"

class QWidget;

namespace velmora::scanner {
class ScannerImportWindow;
}

namespace velmora::app {

// The answer to a batch export whose files exist already: replace them all, leave the
// frames whose files exist unexported, or export nothing.
enum class ExistingFilesChoice { replace_all, skip_existing, cancel };

class UserPrompts {
public:
    virtual ~UserPrompts() = default;

    // The files chosen in a multi-file open dialog; empty when cancelled.
    virtual QStringList open_files(QWidget* parent, const QString& title,
                                   const QString& directory, const QString& filter) = 0;
    // The file name chosen in a save dialog; empty when cancelled. The dialog asks
    // nothing about an existing file: its caller confirms every file it would replace.
    virtual QString save_file(QWidget* parent, const QString& title, const QString& proposed_path,
                              const QString& filter) = 0;
    // The folder chosen in a folder dialog; empty when cancelled.
    virtual QString choose_folder(QWidget* parent, const QString& title,
                                  const QString& directory) = 0;
    // The button that answered a question box.
    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title,
                                                 const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton default_button) = 0;
    // A warning box (plain text); returns once it was closed.
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    // Asked once per batch export whose files exist already (plain text); closing the
    // box cancels.
    virtual ExistingFilesChoice existing_files(QWidget* parent, const QString& title,
                                               const QString& text) = 0;
    // The inset (percent) accepted in the roll-analysis dialog opened on `preset`; none
    // when rejected.
    virtual std::optional<double> roll_inset(QWidget* parent, const std::string& language_code,
                                             double preset) = 0;
    // The groups accepted in the copy-settings dialog; none when rejected.
    virtual std::optional<gui::CopySettingsSelection> copy_groups(
        QWidget* parent, const std::string& language_code) = 0;
    // The sheet files picked for a scanner import; empty when cancelled.
    virtual std::vector<std::string> scanner_sheets(QWidget* parent,
                                                    const std::string& language_code) = 0;
    // Runs the import window, built on its sheets; true when it ended accepted.
    virtual bool scanner_import(scanner::ScannerImportWindow& window) = 0;
};

// The real dialogs of Qt and of the program.
class DialogPrompts : public UserPrompts {
public:
    QStringList open_files(QWidget* parent, const QString& title, const QString& directory,
                           const QString& filter) override;
    QString save_file(QWidget* parent, const QString& title, const QString& proposed_path,
                      const QString& filter) override;
    QString choose_folder(QWidget* parent, const QString& title, const QString& directory) override;
    QMessageBox::StandardButton question(QWidget* parent, const QString& title,
                                         const QString& text, QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    ExistingFilesChoice existing_files(QWidget* parent, const QString& title,
                                       const QString& text) override;
    std::optional<double> roll_inset(QWidget* parent, const std::string& language_code,
                                     double preset) override;
    std::optional<gui::CopySettingsSelection> copy_groups(QWidget* parent,
                                                          const std::string& language_code) override;
    std::vector<std::string> scanner_sheets(QWidget* parent,
                                            const std::string& language_code) override;
    bool scanner_import(scanner::ScannerImportWindow& window) override;
};

}  // namespace velmora::app
