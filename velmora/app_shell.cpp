// The main window's frame: construction, palette, closing, drag and drop, and the view
// of its state that tests and the script driver read.
#include "velmora/app.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QJsonArray>
#include <QLabel>
#include <QMimeData>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

#include "functionalities/frame_manager.h"
#include "functionalities/frame_read_ahead.h"
#include "functionalities/image_loader_thread.h"
#include "functionalities/processing_thread.h"
#include "gui_components/film_strip.h"
#include "gui_components/gui_components.h"
#include "gui_components/i18n.h"
#include "gui_components/icon_button.h"
#include "gui_components/qtoggle.h"
#include "gui_components/widget_helpers.h"
#include "misc/crash_handler.h"
#include "velmora/app_internal.h"
#include "velmora/input_files.h"
#include "velmora/thread_registry.h"

namespace velmora::app {
namespace {

const applog::Logger& logger = app_logger();

constexpr int MIN_WIDTH = 1200;
constexpr int MIN_HEIGHT = 800;
// Set as both minimum and maximum width of the side panel, so at the minimum window width of 1200
// the viewer column is left a little under 800 once the splitter handle is taken off.
constexpr int SIDE_PANEL_WIDTH = 400;

// Closing: how long each worker is given.
constexpr int CLOSE_PROCESSING_WAIT_MS = 1000;
// The loader is first given 2000 ms to end by itself. Only one that outlasts them is terminated,
// and it then gets a further 200 ms to be gone.
constexpr int CLOSE_LOADER_WAIT_MS = 2000;
constexpr int CLOSE_LOADER_AFTER_TERMINATE_MS = 200;
constexpr int CLOSE_REGISTERED_WAIT_MS = 500;

// Call it only from inside a catch block: outside one std::current_exception() is null and there
// is no error to report.
void log_error_with_details(const char* message) {
    logger.log(applog::Level::ERROR, message, crash::error_report(std::current_exception()));
}

// No text becomes JSON null, while an empty string stays an empty string, so a reader can tell the
// two apart.
QJsonValue optional_text(const std::optional<std::string>& text) {
    return text ? QJsonValue(QString::fromStdString(*text)) : QJsonValue();
}

QJsonArray triple(const film::DensityTriple& values) {
    return {values[0], values[1], values[2]};
}

// The arrow keys step through the roll, and a button holding the keyboard focus would
// spend them on moving the focus to its neighbours: the buttons of an area take the
// focus by Tab only, never by a click.
void take_focus_by_tab_only(QWidget* area) {
    // findChildren searches the whole subtree, nested containers included, but finds only buttons
    // that exist at the time of the call. A button added to the area later keeps its own focus
    // policy.
    for (QAbstractButton* button : area->findChildren<QAbstractButton*>()) button->setFocusPolicy(Qt::TabFocus);
}

QJsonArray gate_array(const Gate& gate) { return {gate.x, gate.y, gate.width, gate.height}; }

// Width comes before height, the reverse of the matrix's row and column order: an image of 600
// rows and 900 columns gives [900, 600]. A missing image and an empty matrix both give null.
QJsonValue image_size(const std::optional<cv::Mat>& image) {
    if (!image || image->empty()) return {};
    return QJsonArray{image->cols, image->rows};
}

// Writes out the settings stored with a frame, not what the controls show at the moment.
// debug_state reports the control values separately, so the two can be compared.
QJsonObject frame_settings(const frames::FrameParams& p) {
    return {{"brightness", p.brightness},
            {"contrast", p.contrast},
            {"chroma", p.chroma},
            {"paper_model", QString::fromStdString(p.paper_model)},
            {"cyan", p.cyan},
            {"magenta", p.magenta},
            {"yellow", p.yellow},
            {"d_min", triple(p.d_min)},
            {"d_max", triple(p.d_max)},
            {"gate", gate_array(p.gate)},
            {"rotation", p.rotation},
            {"flip", p.flip}};
}

}  // namespace

// Builds the whole window in a fixed order: language, widgets, panel sections, processing worker,
// frame manager, signal connections, and last the translation and the first showing. A null
// settings store or null prompts selects the default QSettings or the dialog prompts; objects
// passed in become the window's own.
App::App(std::unique_ptr<QSettings> settings_store, std::unique_ptr<UserPrompts> prompts)
    : QMainWindow(nullptr),
      settings(settings_store ? std::move(settings_store) : std::make_unique<QSettings>()),
      _prompts(prompts ? std::move(prompts) : std::make_unique<DialogPrompts>()) {
    // The system draws no frame: the title bar moves, minimises, maximises and closes.
    setWindowFlags(Qt::FramelessWindowHint);

    // Every widget below is built in the interface language, so it is settled first.
    current_language_code = "en";
    // The system language is consulted only when no preference could be loaded. The "en" set
    // before it stays in force if neither step changes the code.
    if (!_load_language_preference()) detect_system_language();

    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    const QString icon = gui::asset_path("icon.png");
    if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));
    _set_palette();

    updating_processed_image = false;
    _read_ahead = std::make_shared<workers::FrameReadAhead>();
    // Created without a parent, like most widgets below. The layouts and the splitter reparent
    // what is added to them, and setCentralWidget hands this container to the window, so the whole
    // tree is deleted with it.
    container = new QWidget;
    container_layout = new QVBoxLayout(container);
    container_layout->setContentsMargins(0, 0, 0, 0);
    container_layout->setSpacing(0);
    title_bar = new gui::TitleBar(this, current_language_code);
    container_layout->addWidget(title_bar);

    // Single shot: one start leads to at most one timeout, and a start while it is still running
    // begins the wait anew, so a burst of starts ends in one process_image call. is_idle counts a
    // running timer as work still to come.
    update_timer = new QTimer(this);
    update_timer->setSingleShot(true);
    processing_scheduled = false;

    main_widget = new QWidget;
    main_layout = new QHBoxLayout(main_widget);
    main_layout->setContentsMargins(0, 0, 0, 0);
    container_layout->addWidget(main_widget);
    setCentralWidget(container);

    splitter = new QSplitter(Qt::Horizontal);
    splitter->setFrameShape(QFrame::NoFrame);
    main_layout->addWidget(splitter);

    // The strip shows its thumbnails through the viewer's display correction.
    image_viewer = new viewer::ImageViewer(nullptr, current_language_code);
    // The lambda copies the viewer's pointer, so the viewer has to be created before the strip,
    // and the strip may not call the lambda once the viewer is deleted.
    film_strip = new gui::FilmStripWidget(
        nullptr, current_language_code,
        [viewer = image_viewer](const QImage& image) { return viewer->apply_icc_profile_correction(image); });
    // A hidden widget takes no room in its layout, so the viewer has the full height of the column
    // until the strip is shown.
    film_strip->hide();

    control_panel_container = new QWidget;
    // Equal minimum and maximum fix the width: dragging the splitter cannot resize the panel, and
    // a wider window gives all the extra room to the viewer column.
    control_panel_container->setMinimumWidth(SIDE_PANEL_WIDTH);
    control_panel_container->setMaximumWidth(SIDE_PANEL_WIDTH);
    scroll_area = new QScrollArea;
    scroll_area->setWidgetResizable(true);
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Only the bar is hidden. A panel taller than the window can still be scrolled with the wheel.
    scroll_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_area->setFrameShape(QFrame::NoFrame);
    control_panel = new QWidget;
    control_layout = new QVBoxLayout(control_panel);
    control_layout->setSpacing(10);
    scroll_area->setWidget(control_panel);
    auto* panel_layout = new QVBoxLayout(control_panel_container);
    panel_layout->setContentsMargins(0, 0, 0, 0);
    panel_layout->addWidget(scroll_area);

    auto* viewer_column = new QWidget;
    auto* viewer_layout = new QVBoxLayout(viewer_column);
    viewer_layout->setContentsMargins(0, 0, 0, 0);
    viewer_layout->setSpacing(0);
    // Stretch 1 against the strip's 0: the viewer takes the spare height, and the strip keeps to
    // the height it asks for.
    viewer_layout->addWidget(image_viewer, 1);
    viewer_layout->addWidget(film_strip, 0);
    splitter->addWidget(viewer_column);
    splitter->addWidget(control_panel_container);

    groupboxes.clear();
    lens_info.reset();
    lens_correction_applied = false;
    original_width = 0;
    original_height = 0;

    // The builders run before the worker, the images and the frame manager exist; they
    // use them only in handlers.
    setup_input_section();
    setup_parameters_section();
    setup_calibration_section();
    setup_export_section();
    setup_info_section();
    // Added after the sections so that the spare height collects at the bottom, instead of being
    // spread between the items above it.
    control_layout->addStretch();
    // This has to follow the section builders, because the helper changes only buttons that are
    // already in the tree.
    take_focus_by_tab_only(title_bar);
    take_focus_by_tab_only(control_panel);
    // A click in the panel that no control takes gives the focus back to the window,
    // instead of handing it to the panel's scroll area, which scrolls by arrows.
    scroll_area->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);

    _adopt_processing_thread(new workers::ProcessingThread);

    input_image.reset();
    input_image_preview.reset();
    histogram_image.reset();
    processed_image.reset();
    density_image.reset();
    corrected_preview.reset();
    lens_correction_applied = false;

    // Created before the connections below, which need it as their sender. debug_state also uses
    // the pointer without a check, so it must not be called before this point.
    frame_manager = new frames::FrameManager(this);
    _applying_frame = false;
    _loaded_fast = false;
    current_input_file_path.reset();
    _nav_origin_index.reset();
    _scanner_temp_dir.reset();
    _scanner_frame_sheets.clear();

    // Passing the window as the context object ties each of these connections to its lifetime: Qt
    // drops them when the window is destroyed, so no lambda runs with a dead `this`.
    connect(update_timer, &QTimer::timeout, this, guarded_slot([this] { process_image(); }));
    connect(frame_manager, &frames::FrameManager::session_changed, this,
            guarded_slot([this] { _on_session_changed(); }));
    // Keeps the strip's selection in step whatever made the frame current; set_current
    // never reports back, so this does not lead into _switch_to_frame.
    connect(frame_manager, &frames::FrameManager::current_changed, this,
            guarded_slot<int>([this](int index) { film_strip->set_current(index); }));
    connect(frame_manager, &frames::FrameManager::thumbnail_changed, this,
            guarded_slot<int>([this](int index) { _on_thumbnail_changed(index); }));
    // The opposite direction to current_changed above: a choice made in the strip asks for the
    // switch, while a change of the current frame only moves the strip's selection.
    connect(film_strip, &gui::FilmStripWidget::frame_selected, this,
            guarded_slot<int>([this](int index) { _switch_to_frame(index); }));
    connect(image_viewer, &viewer::ImageViewer::gate_changed, this,
            guarded_slot<Gate>([this](Gate gate) { _on_gate_changed(gate); }));
    connect(image_viewer, &viewer::ImageViewer::gate_edit_finished, this,
            guarded_slot([this] { _on_gate_edit_finished(); }));
    connect(image_viewer, &viewer::ImageViewer::gate_apply_to_all, this,
            guarded_slot([this] { _on_gate_apply_to_all(); }));

    estimated_d_min = {0.0f, 0.0f, 0.0f};
    estimated_d_max = {1.0f, 1.0f, 1.0f};

    apply_initial_language();
    // Only now: zoom changes while the window is built and translated are not reported.
    connect(image_viewer, &viewer::ImageViewer::zoom_level_changed, this,
            guarded_slot([this] { on_zoom_changed(); }));

    // The window shows itself, so whoever constructs it does not have to call show(). The minimum
    // size set above matters once the user leaves the maximised state.
    showMaximized();
    setAcceptDrops(true);
    // The arrow keys reach the window until a control that uses them takes the focus.
    setFocus(Qt::OtherFocusReason);
}

// The orderly stop of the workers belongs to closeEvent and is not repeated here.
App::~App() = default;

// Starts from the application's palette and replaces only the roles named here, so the others,
// such as the highlight colours, stay as the application has them.
void App::_set_palette() {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, QColor(60, 60, 60));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(50, 50, 50));
    palette.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, QColor(70, 70, 70));
    palette.setColor(QPalette::ButtonText, Qt::white);
    const QColor disabled(120, 120, 120);
    // The disabled colours have to come after the general ones: setColor without a colour group
    // writes all groups, Disabled included, and would turn an earlier grey back to white.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
    setPalette(palette);
}

// Looks the key up in the language current at the time of the call. A text already placed in a
// widget does not follow a later language change; it has to be fetched and set again.
QString App::_text(const char* key) const {
    return QString::fromStdString(i18n::tr(key, current_language_code));
}

// ---- Closing ----------------------------------------------------------------------------

void App::closeEvent(QCloseEvent* event) {
    // A failure while stopping the workers is logged and goes no further, so the temporary folder
    // is still removed and the base class still handles the event.
    try {
        // The workers come before the folder's removal, so that a loader reading a frame from it
        // has had its chance to end first.
        _stop_workers_for_close();
    } catch (...) {
        log_error_with_details("Error during thread cleanup");
    }
    // The folder is ours only when it is a scanner import's; anything else is left alone.
    remove_temp_dir(_scanner_temp_dir);
    QMainWindow::closeEvent(event);
}

// Runs on the window's thread and blocks it, which is why the waits have limits: up to 1000 ms for
// processing, then up to 2000 and 200 ms for the loader, then the registered threads. Processing
// and loader each have their own try block, so that a failure in one does not cost the other its
// turn.
void App::_stop_workers_for_close() {
    _read_ahead->end();
    try {
        if (processing_thread && processing_thread->isRunning()) {
            processing_thread->stop();
            // The result of the wait is not looked at: after 1000 ms the close moves on, whether
            // or not the run has ended.
            processing_thread->wait(CLOSE_PROCESSING_WAIT_MS);
            // With a null receiver and a null slot, disconnect removes every connection of that
            // signal, whichever object made it.
            disconnect(processing_thread.data(), &workers::ProcessingThread::finished, nullptr, nullptr);
            disconnect(processing_thread.data(), &workers::ProcessingThread::error, nullptr, nullptr);
        }
    } catch (...) {
        log_error_with_details("Error during thread cleanup");
    }

    try {
        // One still waiting to start never will.
        if (_image_loader && !_image_loader->isRunning() && !_image_loader->isFinished()) _let_go_of_current_load();
        // The pointer is tested again because letting go of a load that had not started gives it
        // up, and there may be nothing left to wait for.
        if (_image_loader && _image_loader->isRunning()) {
            // A result finished while we wait must not reach the closing window.
            disconnect(_image_loader.data(), &workers::ImageLoaderThread::finished, nullptr, nullptr);
            disconnect(_image_loader.data(), &workers::ImageLoaderThread::error, nullptr, nullptr);
            if (!_image_loader->wait(CLOSE_LOADER_WAIT_MS)) {
                // terminate() can stop a thread at any point, without running destructors or
                // releasing locks, so it is kept for a loader that has used up its wait. It need
                // not take effect at once, hence the second, shorter wait.
                _image_loader->terminate();
                _image_loader->wait(CLOSE_LOADER_AFTER_TERMINATE_MS);
            }
            // Still running: it must not go with the window. The exit step waits for it.
            // Not the window's any more, so a second close does not let go of it again.
            if (_image_loader->isRunning()) _let_go_of_current_load();
        }
    } catch (...) {
        log_error_with_details("Error during image-loader cleanup");
    }

    // Comes after the window's own two workers have been dealt with. It stands outside the try
    // blocks above, so an exception from here is caught and logged by closeEvent.
    stop_registered_threads(CLOSE_REGISTERED_WAIT_MS);
    release_finished_threads();
}

// ---- Drag and drop -----------------------------------------------------------------------

void App::dragEnterEvent(QDragEnterEvent* event) {
    // One supported local file is enough to accept the drag; dropEvent filters out the rest.
    // toLocalFile is empty for a URL that is not a local file, and such a URL is passed over. If
    // the event is left unaccepted, Qt sends this window no move or drop for the drag.
    crash::run_guarded([event] {
        const QMimeData* data = event->mimeData();
        if (!data || !data->hasUrls()) return;
        for (const QUrl& url : data->urls()) {
            const QString path = url.toLocalFile();
            if (!path.isEmpty() && is_supported_input(path.toStdString())) {
                event->acceptProposedAction();
                return;
            }
        }
    });
}

// Testing for URLs is enough here: moves arrive only after dragEnterEvent has accepted the drag,
// which means it has already found a supported file. The paths are not examined again for each
// move of the pointer.
void App::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// Takes only the supported local files out of the drop. Missing data or a drop without such files
// gives an empty list: nothing is imported, yet the drop is accepted.
void App::dropEvent(QDropEvent* event) {
    // A failed import leaves the drop unaccepted.
    crash::run_guarded([this, event] {
        const QMimeData* data = event->mimeData();
        const std::vector<std::string> paths =
            data ? supported_local_files(data->urls()) : std::vector<std::string>{};
        if (!paths.empty()) _import_paths(paths);
        event->acceptProposedAction();
    });
}

// ---- Test view ------------------------------------------------------------------------------

QJsonObject App::debug_state() const {
    // The state is gathered straight from the widgets and the frame manager, so this must be
    // called on the GUI thread and only on a fully built window.
    QJsonArray frames;
    for (int i = 0; i < frame_manager->count(); ++i) {
        const frames::Frame& frame = frame_manager->frame_at(i);
        QJsonObject entry{{"path", QString::fromStdString(frame.path)},
                          {"filename", QString::fromStdString(frame.filename)},
                          {"load_error", optional_text(frame.load_error)},
                          {"has_thumbnail", frame.thumbnail.has_value()}};
        // A frame without stored settings has no "settings" key at all, unlike "load_error", which
        // is present and null when there is no error.
        if (frame.params) entry.insert("settings", frame_settings(*frame.params));
        frames.append(entry);
    }

    // The names are the keys a reader of the state looks up, so renaming one breaks that reader.
    // Each pointer is used unchecked below and must be set by then. isEnabled is also false when a
    // parent of the widget is disabled.
    const std::vector<std::pair<const char*, const QWidget*>> named_buttons{
        {"camera", camera_button},
        {"scanner", scanner_button},
        {"reset", reset_button},
        {"delete", delete_button},
        {"rotate_left", rotate_left_button},
        {"horizontal_flip", horizontal_flip_button},
        {"rotate_right", rotate_right_button},
        {"apply_rotate_flip", apply_rotate_flip_button},
        {"select_gate", select_gate_button},
        {"copy_settings", copy_settings_button},
        {"roll", roll_toggle},
        {"apply_adjustments", apply_adjustments_button},
        {"brightness_minus", brightness_minus_button},
        {"brightness_plus", brightness_plus_button},
        {"contrast_minus", contrast_minus_button},
        {"contrast_plus", contrast_plus_button},
        {"chroma_minus", chroma_minus_button},
        {"chroma_plus", chroma_plus_button},
        {"export", export_button},
        {"export_all", export_all_button},
        {"calibration", calibration_panel},
    };
    QJsonObject buttons;
    for (const auto& [name, widget] : named_buttons) buttons.insert(name, widget->isEnabled());

    // The strip's rows are the leader, one per frame, then the tail.
    const int tile_count = std::max(0, film_strip->list_widget->count() - 2);
    // Rows count the leader, tiles do not: row 1 is tile 0. With three tiles, rows 1 to 3 give 0
    // to 2, while the leader (row 0), the tail (row 4) and no selection (row -1) all give null.
    const int current_row = film_strip->list_widget->currentRow();
    const QJsonValue current_tile = current_row >= 1 && current_row <= tile_count
                                        ? QJsonValue(current_row - 1)
                                        : QJsonValue();
    QJsonArray tile_tooltips;
    for (int row = 1; row <= tile_count; ++row)
        tile_tooltips.append(film_strip->list_widget->item(row)->toolTip());
    const std::pair<film::DensityTriple, film::DensityTriple> densities = get_density_values();
    QJsonArray status_history;
    for (const QString& text : image_viewer->status_history) status_history.append(text);
    // The keys written here are present in every state, with null standing for what does not
    // exist: current_index without a session, nav_origin_index when none is held, read_ahead
    // without a file, and the size of a missing image. The strip's "visible" is also false while
    // the window itself is not shown.
    return {
        {"title", title_bar->title_label->text()},
        {"status", image_viewer->status_bar->text()},
        {"status_history", status_history},
        {"language", QString::fromStdString(current_language_code)},
        {"current_index", frame_manager->has_session() ? QJsonValue(frame_manager->current_index())
                                                         : QJsonValue()},
        {"frames", frames},
        {"roll", QJsonObject{{"on", frame_manager->roll_on}, {"inset", frame_manager->roll_inset}}},
        {"buttons", buttons},
        {"checked", QJsonObject{{"select_gate", select_gate_button->isChecked()},
                                {"roll", roll_toggle->isChecked()}}},
        {"controls",
         QJsonObject{{"brightness", brightness_slider->value()},
                     {"contrast", contrast_slider->value()},
                     {"chroma", chroma_slider->value()},
                     {"cyan", cyan_control->slider->value()},
                     {"magenta", magenta_control->slider->value()},
                     {"yellow", yellow_control->slider->value()},
                     {"paper", QString::fromStdString(selected_paper_key())},
                     {"format", QString::fromStdString(get_format_type_from_selector())},
                     {"color_space", QString::fromStdString(get_export_color_space_from_selector())}}},
        {"film_strip", QJsonObject{{"visible", film_strip->isVisible()},
                                   {"tiles", tile_count},
                                   {"current", current_tile},
                                   {"tooltips", tile_tooltips}}},
        {"viewer", QJsonObject{{"gl_active", image_viewer->_gl_active},
                               {"gl_frozen", image_viewer->_gl_frozen},
                               {"fit_mode", image_viewer->fit_mode},
                               {"zoom_factor", image_viewer->zoom_factor},
                               {"gate", gate_array(image_viewer->gate)}}},
        {"images", QJsonObject{{"input", image_size(input_image)},
                               {"preview", image_size(input_image_preview)},
                               {"processed", image_size(processed_image)},
                               {"histogram", image_size(histogram_image)},
                               {"original", QJsonArray{original_width, original_height}}}},
        {"densities", QJsonObject{{"d_min", triple(densities.first)},
                                  {"d_max", triple(densities.second)}}},
        {"counters", QJsonObject{{"processing_runs", processing_run_count},
                                 {"param_pushes", param_push_count},
                                 {"thumbnail_batches", thumbnail_batch_count},
                                 {"thumbnail_renders", thumbnail_render_count}}},
        {"frame_switch", QJsonObject{{"applying_frame", _applying_frame},
                                     {"nav_origin_index", _nav_origin_index ? QJsonValue(*_nav_origin_index)
                                                                            : QJsonValue()}}},
        {"lens", QJsonObject{{"enabled", calibration_panel->correction_params().enabled},
                             {"camera_model", QString::fromStdString(calibration_panel->correction_params().camera_model)},
                             {"lens_model", QString::fromStdString(calibration_panel->correction_params().lens_model)}}},
        {"idle", is_idle()},
        {"read_ahead", _read_ahead->file() ? QJsonValue(QString::fromStdString(*_read_ahead->file())) : QJsonValue()},
    };
}

// Tells whether the window has finished everything asked of it. Running threads alone would not
// show that: a scheduled run, a started timer or a deferred call is work whose thread has not
// begun, so each is tested too. _deferred_calls has to come back to exactly 0, so code that raises
// it must lower it on every way out.
bool App::is_idle() const {
    const bool processing = processing_thread && processing_thread->isRunning();
    const bool loading = _loading();
    // A frame arriving is pending until its result or error has been taken, which comes
    // queued after the loader's thread has ended. A read ahead is not waited for: the
    // window shows what was asked, and the read only readies a step to come.
    return !processing && !loading && !_applying_frame && !processing_scheduled &&
           !update_timer->isActive() && _deferred_calls == 0;
}

}  // namespace velmora::app
