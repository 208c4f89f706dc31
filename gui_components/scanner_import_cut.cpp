// The import: every box of every sheet cut from the full-resolution sheet, oriented and
// straightened as shown, and written as a 16-bit TIFF into a new private folder; and the
// frame total beside the import button.
#include "gui_components/scanner_import_window.h"

#include <QFile>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QStringList>

#include <memory>

#include "functionalities/batch_analyzer.h"
#include "gui_components/scanner_frames.h"
#include "misc/crash_handler.h"
#include "misc/file_names.h"

namespace velmora::scanner {

int ScannerImportWindow::_frame_total() const {
    int total = 0;
    for (const Sheet& sheet : _sheets) total += static_cast<int>(sheet.boxes.size());
    return total;
}

void ScannerImportWindow::_refresh_totals() {
    const int total = _frame_total();
    total_label->setText(_text("frames_total").replace(QStringLiteral("{}"), QString::number(total)));
    import_btn->setEnabled(total > 0);
}

void ScannerImportWindow::on_import() {
    try {
        if (_frame_total() == 0) return;
        // A retry starts clean: the frames of an attempt that stopped at an error are
        // neither handed over twice nor left behind at full resolution.
        result_paths.clear();
        result_sheets.clear();
        if (temp_dir) remove_import_folder(*temp_dir);
        temp_dir = make_import_folder();

        const std::vector<QString> failed = _cut_frames();
        const QString names = QStringList(failed.begin(), failed.end()).join(QLatin1Char('\n'));
        if (result_paths.empty()) {
            // Nothing to hand over: the empty folder goes, the window stays open.
            remove_import_folder(*temp_dir);
            temp_dir.reset();
            _warn(_text("no_frames_imported").replace(QStringLiteral("{}"), names));
            return;
        }
        if (!failed.empty()) _warn(_text("sheets_not_cut").replace(QStringLiteral("{}"), names));
        accept();
    } catch (...) {
        // The window stays open; the frames written so far stay in `temp_dir` until a
        // retry or the caller removes them.
        crash::handle_exception(std::current_exception());
    }
}

std::vector<QString> ScannerImportWindow::_cut_frames() {
    std::unique_ptr<QProgressDialog> progress;
    if (!_headless) {
        progress = std::make_unique<QProgressDialog>(_text("import_frames"), QString(), 0,
                                                     _frame_total(), this);
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(0);
    }
    FrameWriter writer(*temp_dir);
    std::vector<QString> failed;
    int written = 0;
    for (std::size_t n = 0; n < _sheets.size(); ++n) {
        const Sheet& sheet = _sheets[n];
        if (sheet.boxes.empty()) continue;
        // Decoded once for all its frames, and let go before the next sheet.
        cv::Mat oriented;
        try {
            oriented = straighten::oriented_source(workers::_load_image(sheet.path, /*fast=*/false),
                                                   sheet.rotation, sheet.flip);
        } catch (...) {
            report_sheet_error("Could not cut sheet " + sheet.path, std::current_exception());
            failed.push_back(QFile::decodeName(QByteArray::fromStdString(file_names::file_name(sheet.path))));
            continue;
        }
        const std::string stem = file_names::split_name(sheet.path).stem;
        const std::vector<int> order = straighten::reading_order(sheet.boxes);
        for (std::size_t r = 0; r < order.size(); ++r) {
            const cv::Mat frame = straighten::crop_box_straightened(
                oriented, sheet.angle, sheet.boxes[static_cast<std::size_t>(order[r])]);
            result_paths.push_back(writer.write(stem, static_cast<int>(n) + 1,
                                                static_cast<int>(r) + 1, frame_samples_u16(frame)));
            result_sheets[result_paths.back()] = sheet.path;
            ++written;
            if (progress) progress->setValue(written);
        }
    }
    if (progress) progress->close();
    return failed;
}

}  // namespace velmora::scanner
