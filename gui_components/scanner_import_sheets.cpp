// The import window's sheet list: the file chooser, loading the sheets, stepping through
// them, removing one, and bringing the canvas, tools, title and position label in line
// with the shown sheet.
#include "gui_components/scanner_import_window.h"

#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "functionalities/batch_analyzer.h"
#include "gui_components/i18n.h"
#include "misc/file_names.h"

namespace velmora::scanner {

// Holds the loaded sheets in a vector with _current as the index of the shown one, and -1 once the
// last has been removed. Loading keeps a preview for each sheet, from which the canvas picture is
// rendered. Stepping and removing set _current and then call _show_current, which brings canvas,
// tools, title, navigation and frame list in line with that sheet. The other window code reaches
// the shown sheet through _current_sheet and has to allow for a null result.
QWidget* ScannerImportWindow::_build_sheets_group() {
    auto* group = new QGroupBox(_text("sheets"));
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(15, 15, 15, 15);
    column->setSpacing(10);
    auto* row = new QHBoxLayout();
    prev_sheet_btn = _nav_button(QStringLiteral("\u2039"), [this] { _prev_sheet(); });
    sheet_pos_label = new QLabel();
    sheet_pos_label->setTextFormat(Qt::PlainText);  // it shows a file name
    sheet_pos_label->setAlignment(Qt::AlignCenter);
    next_sheet_btn = _nav_button(QStringLiteral("\u203A"), [this] { _next_sheet(); });
    remove_sheet_btn =
        _icon_button("delete.png", [this] { _remove_current_sheet(); }, _text("remove_sheet"));
    row->addWidget(prev_sheet_btn);
    row->addWidget(sheet_pos_label, 1);
    row->addWidget(next_sheet_btn);
    row->addWidget(remove_sheet_btn);
    column->addLayout(row);
    return group;
}

std::vector<std::string> ScannerImportWindow::pick_sheet_files(QWidget* parent,
                                                               const std::string& language_code) {
    // A cancelled dialog gives an empty list, and so an empty result.
    const QStringList chosen = QFileDialog::getOpenFileNames(
        parent, QString::fromStdString(i18n::tr("add_sheet", language_code)), QString(),
        QStringLiteral("Scanner files (*.tif *.tiff *.fff);;All files (*)"));
    std::vector<std::string> paths;
    // Paths are kept in the system's file name encoding; _update_sheet_nav reverses this with
    // decodeName before showing a name.
    for (const QString& path : chosen) paths.push_back(QFile::encodeName(path).toStdString());
    return paths;
}

void ScannerImportWindow::_add_paths(const std::vector<std::string>& paths) {
    // Noted before the loop, which fills _sheets; it decides below whether a first sheet has to be
    // shown.
    const bool had_none = _sheets.empty();
    std::unique_ptr<QProgressDialog> progress;
    if (!_headless && paths.size() > 1) {
        // A null cancel text: no cancel button, loading always runs through.
        progress = std::make_unique<QProgressDialog>(_text("add_sheet"), QString(), 0,
                                                     static_cast<int>(paths.size()), this);
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(0);
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (progress) progress->setValue(static_cast<int>(i));
        try {
            // The sheet joins the list only after its preview has loaded, so a file that fails
            // leaves no half-filled entry. The failure is reported and the loop goes on with the
            // next path.
            Sheet sheet;
            sheet.path = paths[i];
            sheet.preview = workers::_load_preview(paths[i]);
            _sheets.push_back(std::move(sheet));
        } catch (...) {
            report_sheet_error("Could not load sheet " + paths[i], std::current_exception());
        }
    }
    if (progress) progress->close();
    // The first sheets loaded bring up sheet 0. Later ones leave the shown sheet in place and just
    // renew the position label and buttons, as the count and the way forward may have changed.
    if (had_none && !_sheets.empty())
        _go_to_sheet(0);
    else
        _update_sheet_nav();
}

// Does not check the index itself; the callers pass one that exists.
void ScannerImportWindow::_go_to_sheet(int index) {
    _current = index;
    _show_current(true);
}

void ScannerImportWindow::_prev_sheet() {
    if (_current > 0) _go_to_sheet(_current - 1);
}

void ScannerImportWindow::_next_sheet() {
    // The size is cast before 1 is subtracted, as an unsigned 0 - 1 would wrap to a huge number.
    // With no sheets the test is -1 < -1, which is false.
    if (_current < static_cast<int>(_sheets.size()) - 1) _go_to_sheet(_current + 1);
}

void ScannerImportWindow::_remove_current_sheet() {
    if (!_current_sheet()) return;
    _sheets.erase(_sheets.begin() + _current);
    // The following sheet moves up into the freed index and is shown next. Of three sheets,
    // removing index 1 stays at 1, removing index 2 steps back to 1, and removing a sole sheet
    // gives -1.
    _current = _sheets.empty() ? -1 : std::min(_current, static_cast<int>(_sheets.size()) - 1);
    _show_current(true);
    _refresh_totals();
}

// The pointer leads into the vector, so it must not be kept across adding or removing sheets.
Sheet* ScannerImportWindow::_current_sheet() {
    if (_current < 0 || _current >= static_cast<int>(_sheets.size())) return nullptr;
    return &_sheets[static_cast<std::size_t>(_current)];
}

void ScannerImportWindow::_update_sheet_nav() {
    const int count = static_cast<int>(_sheets.size());
    const Sheet* sheet = _current_sheet();
    if (sheet) {
        // The file name is filled in last, so a name that itself contains "%1" is not taken for a
        // placeholder.
        sheet_pos_label->setText(
            QStringLiteral("%1/%2  %3")
                .arg(_current + 1)
                .arg(count)
                .arg(QFile::decodeName(QByteArray::fromStdString(file_names::file_name(sheet->path)))));
    } else {
        sheet_pos_label->setText(QStringLiteral("\u2014"));
    }
    prev_sheet_btn->setEnabled(sheet && _current > 0);
    next_sheet_btn->setEnabled(sheet && _current < count - 1);
    remove_sheet_btn->setEnabled(sheet != nullptr);
}

void ScannerImportWindow::_update_title() {
    QString title = _text("scanner_window_title");
    if (_current_sheet()) {
        title += QStringLiteral("  \u00B7  ");
        title += QString::fromStdString(
            i18n::fill_numbered(i18n::tr("sheet_n_of_m", language_code),
                                {std::to_string(_current + 1), std::to_string(_sheets.size())}));
    }
    _title_label->setText(title);
}

void ScannerImportWindow::_show_current(bool reset_view) {
    Sheet* sheet = _current_sheet();
    if (!sheet) {
        canvas->set_pixmap(std::nullopt);
        // Not blocked, so the list may report row -1, which _on_frame_row ignores.
        frame_list->clear();
        _order.clear();
        _update_title();
        _update_sheet_nav();
        return;
    }
    // Looked up with find, so a preset key without an entry means no aspect lock and adds nothing
    // to the map.
    const auto aspect = _preset_aspect.find(sheet->preset);
    canvas->set_aspect_lock(aspect == _preset_aspect.end() ? std::nullopt : aspect->second);
    _push_boxes_to_canvas(*sheet);
    canvas->set_pixmap(_render_sheet_pixmap(*sheet));
    if (reset_view) canvas->fit_to_window();
    _sync_tools_to_sheet(*sheet);
    _update_title();
    _update_sheet_nav();
    // Comes after the boxes were pushed, because the list reads the current selection from the
    // canvas.
    _rebuild_frame_list(*sheet);
}

}  // namespace velmora::scanner
