/*
 * Shows the modal dialogs behind the prompts interface and turns each outcome into a plain value
 * the caller can act on. Every call blocks in a nested event loop until the user answers, so other
 * GUI events can be handled before it returns. Question and warning boxes share one helper; the
 * file pickers go straight to Qt's static functions. The program's own dialogs are built on the
 * stack, run, and read before they are destroyed. Nothing is kept between calls.
 */
#include "velmora/user_prompts.h"

#include <QDialog>
#include <QFileDialog>
#include <QPushButton>

#include "gui_components/batch_results_dialog.h"
#include "gui_components/scanner_import_window.h"

namespace velmora::app {
namespace {

// Texts from outside (file names) reach message boxes as plain text only.
QMessageBox::StandardButton run_box(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton default_button) {
    QMessageBox box(icon, title, text, buttons, parent);
    // Qt's default format guesses from the content, so a name like "<b>a</b>.tif" could be shown
    // as bold "a" without its tags.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(default_button);
    // With standard buttons only, exec() returns the clicked button's value as an int, so the cast
    // restores the enum.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

QStringList DialogPrompts::open_files(QWidget* parent, const QString& title,
                                      const QString& directory, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, directory, filter);
}

QString DialogPrompts::save_file(QWidget* parent, const QString& title,
                                 const QString& proposed_path, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, proposed_path, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

QString DialogPrompts::choose_folder(QWidget* parent, const QString& title,
                                     const QString& directory) {
    return QFileDialog::getExistingDirectory(parent, title, directory);
}

QMessageBox::StandardButton DialogPrompts::question(QWidget* parent, const QString& title,
                                                    const QString& text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton default_button) {
    return run_box(QMessageBox::Question, parent, title, text, buttons, default_button);
}

void DialogPrompts::warning(QWidget* parent, const QString& title, const QString& text) {
    run_box(QMessageBox::Warning, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

ExistingFilesChoice DialogPrompts::existing_files(QWidget* parent, const QString& title,
                                                  const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* replace = box.addButton(QStringLiteral("Replace All"), QMessageBox::DestructiveRole);
    QPushButton* skip = box.addButton(QStringLiteral("Skip Existing"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(skip);
    box.setEscapeButton(cancel);
    // The return value is ignored because it does not identify custom buttons reliably; the
    // clicked pointer does. The box owns all three buttons, so the pointers hold until this method
    // returns.
    box.exec();
    if (box.clickedButton() == replace) return ExistingFilesChoice::replace_all;
    if (box.clickedButton() == skip) return ExistingFilesChoice::skip_existing;
    // Cancel, Escape and closing the box all end here, so files are replaced only after an
    // explicit click or key press on that button.
    return ExistingFilesChoice::cancel;
}

std::optional<double> DialogPrompts::roll_inset(QWidget* parent, const std::string& language_code,
                                                double preset) {
    gui::RollAnalysisDialog dialog(parent, language_code, preset);
    // An empty optional keeps rejection apart from an accepted inset of 0.0.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.selected_inset();
}

std::optional<gui::CopySettingsSelection> DialogPrompts::copy_groups(
    QWidget* parent, const std::string& language_code) {
    gui::CopySettingsDialog dialog(parent, language_code);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.selected();
}

std::vector<std::string> DialogPrompts::scanner_sheets(QWidget* parent,
                                                       const std::string& language_code) {
    return scanner::ScannerImportWindow::pick_sheet_files(parent, language_code);
}

bool DialogPrompts::scanner_import(scanner::ScannerImportWindow& window) {
    // The caller owns the window, so it still exists after this returns.
    return window.exec() == QDialog::Accepted;
}

}  // namespace velmora::app
