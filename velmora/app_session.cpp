// The session: opening files and their analysis and the controls that follow the roll.
// The commands on the roll are in app_session_tools.cpp and app_session_welcome.cpp, the
// scanner hand-over in app_session_scanner.cpp.
#include "velmora/app.h"

#include <QSignalBlocker>
#include <QStringList>

#include <filesystem>
#include <map>

#include "functionalities/batch_analyzer.h"
#include "functionalities/frame_read_ahead.h"
#include "functionalities/decoder_client.h"
#include "functionalities/frame_manager.h"
#include "gui_components/batch_results_dialog.h"
#include "gui_components/faded_pixmap_label.h"
#include "gui_components/film_strip.h"
#include "gui_components/gui_components.h"
#include "gui_components/icon_button.h"
#include "gui_components/look.h"
#include "gui_components/qtoggle.h"
#include "misc/file_names.h"
#include "velmora/app_internal.h"
#include "velmora/input_files.h"

namespace velmora::app {
namespace {

const applog::Logger& logger = app_logger();

// The import messages are English in every interface language.
const QString IMPORT_TITLE = QStringLiteral("Import");
const QString IMPORT_CANCELED = QStringLiteral("Import canceled");
const QString NOTHING_ANALYZED =
    QStringLiteral("No images could be analyzed \u2014 keeping the current session.");
const QString SOME_NOT_ANALYZED = QStringLiteral("Some images could not be analyzed:");

}  // namespace

// ---- Opening files --------------------------------------------------------------------------

void App::import_image() {
    const QStringList chosen =
        prompts().open_files(this, QStringLiteral("Select Input File(s)"), QString(), open_files_filter());
    if (chosen.isEmpty()) return;
    std::vector<std::string> paths;
    for (const QString& path : chosen) paths.push_back(path.toStdString());
    _import_paths(paths);
}

void App::_import_paths(const std::vector<std::string>& file_paths) {
    std::vector<std::string> paths;
    for (const std::string& path : file_paths)
        paths.push_back(std::filesystem::absolute(path).lexically_normal().string());
    logger.info("Opening %zu file(s) as a new roll", paths.size());
    for (const std::string& path : paths) logger.debug("Opening %s", path.c_str());
    load_session(paths);
}

bool App::load_session(const std::vector<std::string>& paths,
                       const std::optional<std::string>& temp_dir, const Gate& gate) {
    // Declared before the dialog: its queued deliveries die with it, so a late result of
    // a cancelled analysis never reaches these.
    std::vector<workers::BatchFileResult> results;
    std::vector<std::pair<std::string, std::string>> failures;  // in the order reported

    gui::BatchResultsDialog dialog(this, current_language_code);
    dialog.set_total(static_cast<int>(paths.size()));
    // The roll opens on its first frame: the decode its analysis makes serves its load.
    // Every other way out of here (cancelled, nothing analysed, a failure) ends the hold.
    if (!paths.empty()) decoding::hold_decode_of(paths.front());
    struct HoldUntilLoad {
        bool handed_over = false;
        ~HoldUntilLoad() {
            if (!handed_over) decoding::drop_held_decode();
        }
    } hold;
    // What was read ahead belongs to the roll on screen, which this one may replace.
    _read_ahead->end();
    auto* analyzer = new workers::BatchAnalyzer(paths, film::analysis_border_percentage(gate), std::nullopt, this);
    connect(analyzer, &workers::BatchAnalyzer::progress, &dialog,
            guarded_slot<int, int>([&dialog](int done, int total) { dialog.on_progress(done, total); }));
    connect(analyzer, &workers::BatchAnalyzer::file_error, &dialog,
            guarded_slot<const QString&, const QString&>([&failures](const QString& path,
                                                                     const QString& message) {
                const std::string key = path.toStdString();
                for (auto& [known, text] : failures)
                    if (known == key) {
                        text = message.toStdString();
                        return;
                    }
                failures.emplace_back(key, message.toStdString());
            }));
    connect(analyzer, &workers::BatchAnalyzer::finished, &dialog,
            guarded_slot<const std::vector<workers::BatchFileResult>&>(
                [&results, &dialog](const std::vector<workers::BatchFileResult>& analysed) {
                    results.insert(results.end(), analysed.begin(), analysed.end());
                    dialog.on_finished();
                }));
    analyzer->start();
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (!accepted) analyzer->stop();
    // No time-out: the file under analysis is finished first.
    analyzer->wait();
    analyzer->deleteLater();
    if (!accepted) {
        logger.info("Session analysis cancelled");
        image_viewer->set_status(IMPORT_CANCELED);
        remove_temp_dir(temp_dir);
        return false;
    }

    // From here until the first frame is shown, the images on hand belong to the
    // previous session: nothing may act on "the current frame" meanwhile.
    const bool was_applying = _applying_frame;
    _applying_frame = true;
    const std::map<std::string, std::string> error_map(failures.begin(), failures.end());
    if (!frame_manager->load_session(paths, results, error_map, gate)) {
        _applying_frame = was_applying;
        logger.warning("No file of the new roll could be analysed");
        prompts().warning(this, IMPORT_TITLE, NOTHING_ANALYZED);
        remove_temp_dir(temp_dir);
        return false;
    }
    image_viewer->freeze_gl();
    logger.info("Session of %d frame(s), %zu failed", frame_manager->count(), failures.size());

    if (_scanner_temp_dir && _scanner_temp_dir != temp_dir) remove_temp_dir(_scanner_temp_dir);
    _scanner_temp_dir = temp_dir;
    _scanner_frame_sheets.clear();
    _nav_origin_index.reset();

    calibration_panel->blockSignals(true);
    calibration_panel->reset();
    calibration_panel->blockSignals(false);
    calibration_panel->set_enabled(false);

    if (!failures.empty()) {
        QString text = SOME_NOT_ANALYZED;
        for (const auto& [path, message] : failures)
            text += QLatin1Char('\n') + QString::fromStdString(file_names::file_name(path));
        prompts().warning(this, IMPORT_TITLE, text);
    }

    const std::string first = frame_manager->current()->path;
    title_bar->update_title_with_filename(QString::fromStdString(first));
    hold.handed_over = true;
    load_image_from_path(first);
    return true;
}

// ---- The controls that follow the roll --------------------------------------------------------

void App::_on_session_changed() {
    const int n = frame_manager->count();
    const bool roll = frame_manager->is_roll();

    film_strip->set_frame_count(n);
    for (int i = 0; i < n; ++i) {
        const frames::Frame& frame = frame_manager->frame_at(i);
        film_strip->set_filename(i, frame.filename);
        if (frame.load_error && !frame.load_error->empty())
            film_strip->set_error(i, *frame.load_error);
        else if (roll && frame.thumb_source)
            _refresh_thumbnail(i);  // the roll's film values differ from the analysis's
        else if (frame.thumbnail)
            film_strip->set_thumbnail(i, _thumbnail_to_pixmap(*frame.thumbnail));
    }
    film_strip->set_current(frame_manager->current_index());
    film_strip->setVisible(n >= 1);

    for (QWidget* batch_control : std::initializer_list<QWidget*>{
             export_all_button, copy_settings_button, apply_adjustments_button,
             apply_rotate_flip_button, roll_toggle})
        batch_control->setEnabled(n > 1);
    roll_icon_label->set_opacity(n > 1 ? 1.0 : gui::DISABLED_OPACITY);
    delete_button->setEnabled(n >= 1);
    select_gate_button->setEnabled(n >= 1 && !roll);
    image_viewer->set_gate_apply_all_enabled(n > 1);
    calibration_panel->set_enabled(n >= 1 && frame_manager->calibration_params().has_value());

    {
        const QSignalBlocker quiet(roll_toggle);
        roll_toggle->setChecked(frame_manager->roll_on);
    }
    {
        const QSignalBlocker quiet(select_gate_button);
        select_gate_button->setChecked(false);
    }
    _set_gate_edit_mode(false);
}

}  // namespace velmora::app
