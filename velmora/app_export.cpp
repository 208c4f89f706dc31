// Export: the current frame to a chosen file, or every frame of the roll into a chosen
// folder, each from its full-resolution source and its stored settings; and the export
// section's format and colour-space choice.
//
// Nothing is replaced without the user's word: before anything is written, each file of
// the single export that exists is confirmed, and the batch export asks once what to do
// with all the files its frames would write that exist; a file that exists and was not
// part of that answer, and a file that is a source of the session, are refused
// outright, and so is every file in the scanner import's temporary folder, which goes
// with its roll. The writers replace a file only with a complete new one.
#include "velmora/app.h"

#include <QApplication>
#include <QComboBox>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "quarnel/_quarnel/api.h"
#include "functionalities/batch_analyzer.h"
#include "functionalities/frame_manager.h"
#include "functionalities/tiff_io.h"
#include "gui_components/batch_results_dialog.h"
#include "gui_components/gui_components.h"
#include "gui_components/i18n.h"
#include "gui_components/util.h"
#include "gui_components/widget_helpers.h"
#include "misc/errors.h"
#include "velmora/app_internal.h"
#include "velmora/export_targets.h"
#include "velmora/export_writers.h"
#include "velmora/processing_params.h"

namespace velmora::app {
namespace {

const applog::Logger& logger = app_logger();

// The batch export's report names at most this many files.
constexpr std::size_t LISTED_FILES = 10;

// The export dialogs and the batch export's messages are English in every language.
const QString SELECT_FOLDER = QStringLiteral("Select Output Folder");
const QString NO_BATCH = QStringLiteral("No batch loaded.");
const QString REPLACE_FILE = QStringLiteral("Replace File");
const QString FILES_EXIST = QStringLiteral("Files Already Exist");
const QString COMPLETED_WITH_ERRORS = QStringLiteral("Export completed with errors");

QString dialog_filter(std::string_view format_type) {
    return format_type == FORMAT_TIFF ? QStringLiteral("TIFF files (*.tif *.tiff);;All files (*.*)")
                                      : QStringLiteral("JPEG files (*.jpg *.jpeg);;All files (*.*)");
}

// Any file other than a TIFF is decoded again in full.
decoding::DecodedSamples full_resolution(const std::string& path) { return workers::_load_samples(path, false); }

// The errors an export reports as such: the file system's, invalid values (a refused
// target among them), a source refused for want of memory and the raw decoder's.
// Anything else is an internal error.
bool reported_export_error(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const IOError&) {
        return true;
    } catch (const ValueError&) {
        return true;
    } catch (const MemoryError&) {
        return true;
    } catch (const quarnel::RawspeedError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The target with its before file, or without one.
ExportTarget with_before_file(ExportTarget target, bool with_before) {
    if (!with_before) target.before.reset();
    return target;
}

// Lines of a list, the first LISTED_FILES of them, then how many more there are.
QString listed(const std::vector<std::string>& lines) {
    QStringList shown;
    for (std::size_t i = 0; i < std::min(lines.size(), LISTED_FILES); ++i)
        shown << QString::fromStdString(lines[i]);
    QString text = shown.join(QLatin1Char('\n'));
    if (lines.size() > LISTED_FILES)
        text += QStringLiteral("\n\u2026and %1 more").arg(lines.size() - LISTED_FILES);
    return text;
}

}  // namespace

// ---- Format and colour space ----------------------------------------------------------------------

std::string App::get_format_type_from_selector() const {
    // Whatever language the selector's texts are in.
    const QString current = format_selector->currentText();
    for (const i18n::Language& language : i18n::LANGUAGE_CODES)
        if (current == QString::fromStdString(i18n::tr("linear_tiff", language.code)))
            return std::string(FORMAT_TIFF);
    return std::string(FORMAT_JPEG);
}

std::string App::get_export_color_space_from_selector() const {
    const std::string key = color_space_selector->currentData().toString().toStdString();
    const bool known = std::any_of(colour::EXPORT_COLOR_SPACES.begin(), colour::EXPORT_COLOR_SPACES.end(),
                                   [&key](const colour::ExportColorSpace& space) { return space.key == key; });
    return known ? key : colour::DEFAULT_EXPORT_COLOR_SPACE;
}

// ---- Processing parameters ------------------------------------------------------------------------

ProcessingParams App::_get_current_processing_params() {
    _sync_current_frame_params();
    return _processing_params_from_frame(*frame_manager->current(), frame_manager->calibration_params());
}

std::vector<std::string> App::_export_protected_sources() const {
    std::vector<std::string> sources = frame_manager->paths();
    if (current_input_file_path) sources.push_back(*current_input_file_path);
    return sources;
}

// ---- Single export -----------------------------------------------------------------------------------

void App::export_image() {
    // The image on hand must be the current frame's: while another frame arrives the
    // settings and the source would belong to different frames.
    if (_refused_unless_frame_ready("error_no_processed_image")) return;
    const std::string format_type = get_format_type_from_selector();
    const std::string color_space = get_export_color_space_from_selector();
    const std::string source = current_input_file_path.value_or("");
    const std::string proposal = proposed_export_path(source, format_type, _sheet_of_frame(source));
    const QString chosen =
        prompts().save_file(this, QStringLiteral("Export %1 File").arg(QString::fromStdString(format_type)),
                            QString::fromStdString(proposal), dialog_filter(format_type));
    if (chosen.isEmpty()) return;

    const auto report_failure = [this](const std::exception_ptr& error) {
        if (!reported_export_error(error)) {
            image_viewer->set_status(_text("error_internal"));
            return;
        }
        logger.log(applog::Level::ERROR, "Error exporting image", crash::error_report(error));
        image_viewer->set_status(_text("error_exporting_image") + QLatin1Char(' ') +
                                 QString::fromStdString(i18n::message_text(
                                     crash::error_message(error), current_language_code)));
    };

    // Every file of the export, the appended extension and the before file included, is
    // known before anything is written.
    const ExportTarget target = single_export_target(chosen.toStdString(), format_type, export_before_wanted());
    try {
        refuse_import_folder(std::filesystem::path(target.processed).parent_path().string(), _scanner_temp_dir);
        refuse_source_targets(target, _export_protected_sources());
    } catch (...) {
        report_failure(std::current_exception());
        return;
    }
    for (const std::string& file : existing_files({target})) {
        const QString question = QStringLiteral("\"%1\" already exists.\nDo you want to replace it?")
                                     .arg(QString::fromStdString(file));
        // Declining is cancelling: nothing written, nothing said.
        if (prompts().question(this, REPLACE_FILE, question, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) != QMessageBox::Yes)
            return;
    }

    try {
        image_viewer->set_status(_text("processing_full_resolution"));
        const ProcessingParams p = _get_current_processing_params();
        const frames::FrameParams& settings = frames::settings_of(*frame_manager->current());
        decoding::SampleArray source;
        double scale = 1.0;
        int rotation = 0;
        bool flip = false;
        if (_loaded_fast && current_input_file_path && !current_input_file_path->empty()) {
            std::tie(source, scale) = decoding::open_source_native(
                *current_input_file_path, full_resolution,
                export_bytes_per_pixel(p, target.before.has_value(), format_type));
            rotation = settings.rotation;
            flip = settings.flip;
        } else {
            // The image on hand is already shown turned and mirrored.
            source = decoding::sample_array_of(*input_image);
        }
        export_frame(std::move(source), scale, rotation, flip, p, target, format_type, color_space);
        image_viewer->set_status(_text("exported_to") + QLatin1Char(' ') + QString::fromStdString(target.processed));
    } catch (...) {
        report_failure(std::current_exception());
    }
}

// ---- Batch export ------------------------------------------------------------------------------------

void App::export_all() {
    if (_exporting) return;
    if (!frame_manager->has_session()) {
        image_viewer->set_status(NO_BATCH);
        return;
    }
    const std::string format_type = get_format_type_from_selector();
    const std::string color_space = get_export_color_space_from_selector();
    const QString folder = prompts().choose_folder(this, SELECT_FOLDER, QString());
    if (folder.isEmpty()) return;
    try {
        refuse_import_folder(folder.toStdString(), _scanner_temp_dir);
    } catch (const ValueError& refused) {
        logger.warning("%s", refused.what());
        image_viewer->set_status(QString::fromStdString(refused.what()));
        return;
    }

    _sync_current_frame_params();
    // What the run works with is fixed now: the frames as they are, and the lens
    // correction as it is, whatever changes while it runs.
    const std::optional<lens::LensCorrectionParams> calibration = frame_manager->calibration_params();
    std::vector<frames::Frame> frames;
    for (int i = 0; i < frame_manager->count(); ++i) frames.push_back(frame_manager->frame_at(i));
    const int total = static_cast<int>(frames.size());

    // A frame is named at its turn, once its source has opened for reading, so that a
    // frame that fails before takes no name from the frames after it. The question about
    // existing files comes before the run all the same, about the names the frames
    // would take if every source that opens as a file also decodes.
    std::vector<std::string> expected_to_open;
    for (const frames::Frame& frame : frames) {
        try {
            check_source_opens(frame.path);
            expected_to_open.push_back(frame.filename);
        } catch (...) {
            // Fails again, and is reported, when its turn comes.
        }
    }
    // Each name comes with its before file, named as the run will name it; the question
    // is about the files the run writes as EXPORT_BEFORE reads now.
    const bool before_asked = export_before_wanted();
    const std::vector<std::string> sources = _export_protected_sources();
    std::vector<ExportTarget> writable;
    for (const ExportTarget& target :
         plan_batch_export(folder.toStdString(), expected_to_open, format_type, /*with_before=*/true)) {
        const ExportTarget asked = with_before_file(target, before_asked);
        try {
            refuse_source_targets(asked, sources);
            writable.push_back(asked);
        } catch (const ValueError&) {
            // Refused again, and reported, when its turn comes.
        }
    }
    const std::vector<std::string> existing = existing_files(writable);
    // The files the user's answer covers: only these may be replaced or skipped.
    const std::set<std::string> answered(existing.begin(), existing.end());
    bool skip_existing = false;
    if (!existing.empty()) {
        const QString question = QStringLiteral("%1 of the files to export exist already in %2:\n%3")
                                     .arg(existing.size())
                                     .arg(folder, listed(existing));
        switch (prompts().existing_files(this, FILES_EXIST, question)) {
            case ExistingFilesChoice::cancel: return;
            case ExistingFilesChoice::skip_existing: skip_existing = true; break;
            case ExistingFilesChoice::replace_all: break;
        }
    }

    // Whether the before file is written is read again for every frame.
    BatchExportNames names(folder.toStdString(), format_type, /*with_before=*/true);
    int exported = 0;
    int skipped = 0;
    std::vector<std::string> failures;
    gui::ExportProgressDialog dialog(this, current_language_code);
    {
        const gui::FlagScope exporting(_exporting);  // cleared however the loop ends
        dialog.set_total(total);
        dialog.show();
        for (int i = 0; i < total; ++i) {
            dialog.on_progress(i + 1, total);
            QApplication::processEvents();
            // A Cancel clicked while the previous frame was written takes effect here.
            if (dialog.cancelled) break;
            const frames::Frame& frame = frames[static_cast<std::size_t>(i)];
            try {
                check_source_opens(frame.path);
                const bool with_before = export_before_wanted();
                const ProcessingParams p = _processing_params_from_frame(frame, calibration);
                auto [source, scale] = decoding::open_source_native(
                    frame.path, full_resolution, export_bytes_per_pixel(p, with_before, format_type));
                const ExportTarget target = with_before_file(names.next(frame.filename), with_before);
                refuse_source_targets(target, sources);
                // A file that exists is replaced or skipped as the user answered; one the
                // answer did not cover (a before file first wanted during the run, a file
                // made meanwhile) is not replaced unasked.
                const std::vector<std::string> present = existing_files({target});
                const auto was_asked = [&answered](const std::string& file) { return answered.contains(file); };
                if (skip_existing && std::any_of(present.begin(), present.end(), was_asked)) {
                    ++skipped;
                    continue;
                }
                if (const auto unasked = std::find_if_not(present.begin(), present.end(), was_asked);
                    unasked != present.end())
                    throw ValueError("Refusing to replace a file that was not asked about: " + *unasked);
                const frames::FrameParams& settings = frames::settings_of(frame);
                export_frame(std::move(source), scale, settings.rotation, settings.flip, p, target, format_type,
                             color_space);
                ++exported;
            } catch (...) {
                const std::exception_ptr error = std::current_exception();
                failures.push_back(frame.filename + ": " + crash::error_message(error));
                logger.log(applog::Level::ERROR, applog::format("Error exporting %s", frame.path.c_str()),
                           crash::error_report(error));
            }
        }
    }
    const bool cancelled = dialog.cancelled;
    dialog.close();

    if (cancelled) {
        image_viewer->set_status(QString::fromStdString(i18n::fill_numbered(
            i18n::tr("export_cancelled", current_language_code), {std::to_string(exported), std::to_string(total)})));
        return;
    }
    const QString skipped_note =
        skipped ? QStringLiteral("%1 skipped: their files exist already.").arg(skipped) : QString();
    if (!failures.empty()) {
        QString text = QStringLiteral("Exported %1 / %2 images.\n\n").arg(exported).arg(total);
        if (skipped) text += skipped_note + QStringLiteral("\n\n");
        text += QStringLiteral("Failed files:\n") + listed(failures);
        prompts().warning(this, COMPLETED_WITH_ERRORS, text);
        return;
    }
    QString status = QStringLiteral("Exported %1 images to %2").arg(exported).arg(folder);
    if (skipped) status += QStringLiteral("; ") + skipped_note;
    image_viewer->set_status(status);
}

}  // namespace velmora::app
