// The main window and controller of the program. One class whose methods are spread over
// the window's three areas, each in its own source file:
//   app_shell.cpp     construction, palette, closing, drag and drop, the test view of
//                     the window (debug_state, is_idle)
//   app_sections.cpp  the side panel's sections: input, adjustments (paper selector and
//                     step buttons), lens calibration, export, information
//   app_language.cpp  choosing, storing and switching the interface language
//   app_session.cpp   opening files and the session analysis, the session's controls,
//                     the scanner hand-over
//   app_session_frames.cpp      loading the current frame, navigation, per-frame
//                               settings and their reset
//   app_session_thumbnails.cpp  film-strip thumbnails, film densities, output histogram
//   app_session_scanner.cpp     the scanner import and the hand-over of its frames
//   app_session_tools.cpp       rotation and mirror, gate editing, roll mode, settings
//                               for all frames
//   app_session_welcome.cpp     deleting frames, the welcome state, the generation of
//                               processing runs
//   app_print.cpp     the debounced processing run, the print parameters of the GPU
//                     preview, zoom, lens correction of the preview
//   app_export.cpp    single and batch export, the export selectors
// Every modal question goes through `prompts()` (user_prompts.h). Everything runs on the
// GUI thread; the workers' results arrive queued.
#pragma once

#include <QGroupBox>
#include <QJsonObject>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QSettings>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "compute/print_params.h"
#include "functionalities/film.h"
#include "functionalities/lens_correction.h"
#include "functionalities/lens_params.h"
#include "misc/constants.h"
#include "velmora/user_prompts.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QSplitter;
class QTimer;
class QVBoxLayout;

namespace velmora::frames {
class FrameManager;
struct Frame;
}  // namespace velmora::frames
namespace velmora::viewer {
class ImageViewer;
}
namespace velmora::workers {
class FrameReadAhead;
class ImageLoaderThread;
class ProcessingThread;
struct ImageLoadParams;
struct ImageLoadResult;
}  // namespace velmora::workers
namespace velmora::gui {
class FadedPixmapLabel;
class FilmStripWidget;
class IconButton;
class InfoPanel;
class LensCalibrationPanel;
class OutputHistogramCanvas;
class QToggle;
class ResettableSlider;
class TitleBar;
class VelmoraControls;
}  // namespace velmora::gui

namespace velmora::app {

struct ProcessingParams;

class App : public QMainWindow {
    Q_OBJECT

public:
    // Builds the whole window in the stored or detected language, shows it maximised and
    // opens it to drops. Without a settings store it uses the default one of the
    // application's organisation and name; without prompts, the real dialogs.
    explicit App(std::unique_ptr<QSettings> settings = nullptr,
                 std::unique_ptr<UserPrompts> prompts = nullptr);
    ~App() override;

    UserPrompts& prompts() { return *_prompts; }

    // ---- Test view ------------------------------------------------------------------------
    // The window's state as the script driver dumps it: frames with their paths, errors
    // and settings, current index, status text and the last texts the status line showed,
    // title, language, enabled buttons, control positions, film strip, viewer flags, image
    // sizes and the counters below.
    QJsonObject debug_state() const;
    // No loader, arriving frame, worker, timer, deferred call or thumbnail batch is
    // pending.
    bool is_idle() const;
    int processing_run_count = 0;  // calls of process_image
    int param_push_count = 0;      // calls of _push_gl_params
    int thumbnail_batch_count = 0;   // batches of _refresh_thumbnails_in_batches run
    int thumbnail_render_count = 0;  // thumbnails rendered and stored

    // ---- Shell: language (app_language.cpp) -------------------------------------------------
    void detect_system_language();
    bool _load_language_preference();
    bool _save_language_preference();
    void apply_initial_language();
    // The information panel's choice, as its display name.
    void language_changed(const QString& language_text);
    // Re-translates every text; the status line says the language changed to the given
    // display name, or "ready" without one.
    void update_ui_language(const std::optional<QString>& language_display_name = std::nullopt);

    // ---- Shell: side panel (app_sections.cpp) ----------------------------------------------
    void setup_input_section();
    void setup_parameters_section();
    void setup_calibration_section();
    void setup_export_section();
    void setup_info_section();
    // Item text of a paper key: translated for "none" and "neutral", the paper's own name
    // otherwise. KeyError for any other key.
    QString _paper_model_label(const std::string& key, const std::string& lang) const;
    std::string selected_paper_key() const;
    // Emits the selector's change as usual; ValueError for a key outside the list.
    void _set_paper_selector_key(const std::string& key);
    void paper_model_changed(int index);
    void brightness_increase();
    void brightness_decrease();
    void contrast_increase();
    void contrast_decrease();
    void chroma_increase();
    void chroma_decrease();
    // A 28 x 28 round step button; a missing icon is logged and leaves it without one.
    gui::IconButton* _create_circular_button(const std::string& icon_name,
                                             std::function<void()> callback);

    // ---- Session (app_session.cpp) ---------------------------------------------------------
    void import_image();
    void _import_paths(const std::vector<std::string>& file_paths);
    // True when the paths became the new session.
    bool load_session(const std::vector<std::string>& paths,
                      const std::optional<std::string>& temp_dir = std::nullopt,
                      const Gate& gate = DEFAULT_GATE);
    void _on_session_changed();
    void _on_thumbnail_changed(int index);
    void _switch_to_frame(int index);
    void batch_prev();
    void batch_next();
    void _sync_current_frame_params();
    // `shown_rotation` and `shown_flip`: the orientation the working image has already
    // (a load turns the frame for the window); the image is turned from there to the
    // frame's.
    void _apply_frame_to_ui(const frames::Frame& frame, int shown_rotation = 0, bool shown_flip = false);
    void reset_image();
    void reset_parameters();
    void delete_current_frame();
    void _teardown_to_welcome();
    void open_scanner();
    // `sheets`: the sheet file each frame of `paths` was cut from, by the frame's path.
    void _import_scanner_result(const std::vector<std::string>& paths,
                                const std::map<std::string, std::string>& sheets,
                                const std::optional<std::string>& temp_dir);
    // The scanned sheet the frame file was cut from, for a frame of the scanner import
    // on screen; empty for any other file.
    std::string _sheet_of_frame(const std::string& path) const;
    void rotate_left();
    void rotate_right();
    void horizontal_flip();
    void apply_rotate_flip_to_all();
    void select_gate_toggled(bool checked);
    void _on_gate_changed(const Gate& gate);
    void _on_gate_edit_finished();
    void _on_gate_apply_to_all();
    void roll_analysis_toggled(bool checked);
    void _set_roll_toggle_checked(bool checked);
    void _apply_roll_on(double inset);
    void _after_roll_change();
    void copy_settings_to_all();
    void apply_adjustments_to_all();
    void load_image_from_path(const std::string& file_path, bool show_loading = true);
    // The load of a frame's file as the viewer shows it now, turned as the frame is.
    workers::ImageLoadParams _load_request(const std::string& path, const frames::Frame* frame) const;
    // Reads the frame the next step will most likely ask for (the next one in the
    // direction of the last step) while the window waits.
    void _read_ahead_of_current();
    void _on_image_loaded(const workers::ImageLoadResult& result);
    void _on_image_load_error(const QString& error_msg);
    // An image loader whose result must never reach the window, still running or not:
    // cut off from the window and no longer its child, it is kept until it has finished
    // (thread_registry.h), so that it never goes while it runs, not even with the window.
    // A running one is asked to stop, and the next loader starts once it has ended.
    void _let_go_of_loader(workers::ImageLoaderThread* loader);
    // The current load let go of (and the window's loader none): nothing it sends reaches
    // the window any more.
    void _let_go_of_current_load();
    // Whether `loader` is the window's current one; what another sends is dropped.
    bool _is_current_loader(const QPointer<workers::ImageLoaderThread>& loader) const;
    // Starts the current loader on a later turn of the event loop, once no loader let go
    // of still runs and no frame switch is showing its loading indicator: keys that come
    // faster than reads read only the frame they end on, one read at a time.
    void _start_loader_soon();
    void _start_waiting_loader();
    // A loader asked for and not yet ended, started or not.
    bool _loading() const;
    std::optional<cv::Mat> create_preview_image(const std::optional<cv::Mat>& image,
                                                std::optional<int> needed_width = std::nullopt,
                                                std::optional<int> needed_height = std::nullopt);
    void _refresh_thumbnail(int index);
    void _refresh_all_thumbnails();
    QPixmap _thumbnail_to_pixmap(const cv::Mat& arr) const;
    // Renders the frames at these indices, eight per turn of the event loop: the first
    // eight inside the call, each further eight from a zero-delay timer. Indices that are
    // no longer in the roll when their batch runs are skipped.
    void _refresh_thumbnails_in_batches(std::vector<int> indices, std::size_t start = 0);
    std::pair<film::DensityTriple, film::DensityTriple> get_density_values() const;
    void update_output_histogram(const std::optional<cv::Mat>& output_image,
                                 const Gate& gate = film::FULL_GATE);

    // The current-frame guard. True when the working image, the controls and the current
    // frame's settings all belong to the current frame: a frame is current, none is
    // arriving (_applying_frame false, which also covers a new session until its first
    // frame is shown) and its image is loaded. Commands that act on "the current frame"
    // (turns, mirror, gate commits, export) refuse to run while it is false.
    bool _current_frame_ready() const;
    // A command on the current frame that is not ready is refused: the status line says
    // that the frame is still loading while one arrives, else the text of `no_image_key`.
    // True when refused.
    bool _refused_unless_frame_ready(const char* no_image_key);
    // One geometric step (a quarter turn or the mirror, compute/host_images.h) applied to the
    // working image and to the histogram image alike, so the output histogram always
    // measures the image as shown. Images without a value stay so.
    void _transform_working_images(const std::function<cv::Mat(const cv::Mat&)>& step);
    // The working image and the histogram image turned from one orientation to another
    // (clockwise quarter turns, then a mirror), as the quarter turns and mirrors that undo
    // the first and make the second would. Whether they were turned at all.
    bool _reorient_working_images(int from_rotation, bool from_flip, int to_rotation, bool to_flip);
    // original_width and original_height from the working image, then the preview at the
    // size the view needs and its density image. Uploads nothing.
    // A view without room keeps the previous preview's scale, so the frame is never
    // resampled to nothing.
    void _rebuild_preview();
    // The frame's stored controls, labels, step buttons and gate overlay, with no control
    // handler running (nothing is stored, pushed or scheduled).
    void _show_frame_settings(const frames::Frame& frame);
    // The frames the arrow keys move to: the next one in `step`'s direction, wrapping
    // round, over those whose analysis failed (a click on their tile still tries them).
    void _step_through_roll(int step);
    // The end of a frame load that failed or could not start: back to the frame the
    // switch left when there is one (title included, the frozen canvas shown again, its
    // stored settings back on the controls and pushed, a processing run scheduled),
    // otherwise the window stays on the current frame without an image, its settings on
    // the controls. Leaves the status line to the caller.
    void _abandon_frame_load();
    // The current frame's images and file path dropped; the viewer shows its placeholder.
    void _clear_frame_images();
    // Runs the call after `delay_ms` on the GUI thread, guarded; is_idle() is false until
    // it has run unless it is `pending_work` false (it only ends a waiting time, as the
    // settle after a processed result does).
    void _defer(int delay_ms, std::function<void()> call, bool pending_work = true);
    // The viewer's gate edit mode. Leaving it gives the keyboard focus back to the window
    // when the viewer held it, so that the arrow keys step through the roll again.
    void _set_gate_edit_mode(bool on);

    // Processing runs are tagged with the generation of the window's picture they were
    // started in; loading another picture or tearing down to the welcome state begins a
    // new generation, so that a result of an earlier run that arrives afterwards is
    // dropped.
    // Starts processing_thread, tagged with the present generation.
    void _start_processing_run();
    // Whether the worker's result (or error) comes from a run of the present generation.
    bool _processing_result_is_current() const;
    // The welcome state's end of processing: the debounce timer and the worker stopped, a
    // new generation begun.
    void _stop_processing_for_welcome();

    // ---- Print (app_print.cpp) -------------------------------------------------------------
    void process_image();
    void update_image(const cv::Mat& processed_image);
    void _reset_updating_flag();
    void show_error(const QString& message);
    void _push_gl_params();
    // Slot of the three sliders; the value is not used.
    void update_params(int value = 0);
    // Slot of the three filter dials; both values are ignored.
    void velmora_changed(const QString& color_name = {}, double value = 0.0);
    void on_zoom_changed();
    void update_preview_for_current_zoom();
    void lens_correction_changed(const lens::LensCorrectionParams& params);
    void _upload_with_lens_correction();
    // Starts the debounced processing run after the interval unless one is pending.
    void _schedule_processing(int interval_ms);
    // The debounce of a control change: 50 ms while the GPU canvas shows the image,
    // else 150 ms.
    int _control_debounce_ms() const;
    // The print the controls give with the current film densities (get_density_values):
    // what the GPU preview and the processing run print with. For the same positions
    // and densities it equals the print of a frame's stored settings.
    compute::PrintParams _current_print_params() const;
    // Makes the worker processing_thread: its results go to update_image and
    // show_error, and it is listed in active_threads.
    void _adopt_processing_thread(workers::ProcessingThread* thread);

    // ---- Export (app_export.cpp) -----------------------------------------------------------
    void export_image();
    void export_all();
    // "TIFF" when the format selector shows the "linear_tiff" text of any language.
    std::string get_format_type_from_selector() const;
    std::string get_export_color_space_from_selector() const;
    // The current frame's processing parameters as the controls show them, stored into
    // the frame first.
    ProcessingParams _get_current_processing_params();
    // The files no export may write over: the image on screen and every frame's.
    std::vector<std::string> _export_protected_sources() const;

    // ---- Members, in the order the constructor sets them ---------------------------------------
    std::string current_language_code = "en";
    std::unique_ptr<QSettings> settings;
    bool updating_processed_image = false;
    QWidget* container = nullptr;
    QVBoxLayout* container_layout = nullptr;
    gui::TitleBar* title_bar = nullptr;
    QTimer* update_timer = nullptr;
    bool processing_scheduled = false;
    QWidget* main_widget = nullptr;
    QHBoxLayout* main_layout = nullptr;
    QSplitter* splitter = nullptr;
    viewer::ImageViewer* image_viewer = nullptr;
    gui::FilmStripWidget* film_strip = nullptr;
    QWidget* control_panel_container = nullptr;
    QScrollArea* scroll_area = nullptr;
    QWidget* control_panel = nullptr;
    QVBoxLayout* control_layout = nullptr;
    // Side-panel group boxes by title key, in panel order.
    std::vector<std::pair<std::string, QGroupBox*>> groupboxes;
    std::optional<lens::LensInfo> lens_info;
    bool lens_correction_applied = false;
    int original_width = 0;
    int original_height = 0;
    // Owned by the thread registry (thread_registry.h), which deletes it once finished.
    QPointer<workers::ProcessingThread> processing_thread;
    std::optional<cv::Mat> input_image;
    std::optional<cv::Mat> input_image_preview;
    std::optional<cv::Mat> histogram_image;
    std::optional<cv::Mat> processed_image;
    std::optional<cv::Mat> density_image;
    std::optional<cv::Mat> corrected_preview;
    frames::FrameManager* frame_manager = nullptr;
    bool _applying_frame = false;
    bool _loaded_fast = false;
    std::optional<std::string> current_input_file_path;
    std::optional<int> _nav_origin_index;
    std::optional<std::string> _scanner_temp_dir;
    // The session's frames cut from scanned sheets: the sheet's absolute path by the frame's.
    std::map<std::string, std::string> _scanner_frame_sheets;
    film::DensityTriple estimated_d_min{0.0f, 0.0f, 0.0f};
    film::DensityTriple estimated_d_max{1.0f, 1.0f, 1.0f};
    QPointer<workers::ImageLoaderThread> _image_loader;
    // Loaders let go of that still run: the next one waits for them.
    std::vector<QPointer<workers::ImageLoaderThread>> _loaders_ending;
    bool _loader_start_queued = false;
    // A frame switch's pass of the event loop for its loading indicator.
    bool _showing_loading = false;
    // Every loader takes the read of its file from here (frame_read_ahead.h).
    std::shared_ptr<workers::FrameReadAhead> _read_ahead;
    // Of the last step through the roll: +1 forward, -1 back.
    int _step_direction = 1;
    // The next frame's read starts at the canvas's next draw.
    bool _read_ahead_waits_for_draw = false;
    bool _exporting = false;
    bool _pending_lens_correction = false;
    int _deferred_calls = 0;  // _defer calls not yet run, but for the settle after a result
    unsigned _processing_generation = 0;
    unsigned _processing_run_generation = 0;  // of the run the worker was last started for

    // Input section.
    QPushButton* camera_button = nullptr;
    QPushButton* scanner_button = nullptr;
    QPushButton* reset_button = nullptr;
    gui::IconButton* delete_button = nullptr;
    QPushButton* rotate_left_button = nullptr;
    QPushButton* horizontal_flip_button = nullptr;
    QPushButton* rotate_right_button = nullptr;
    gui::IconButton* apply_rotate_flip_button = nullptr;
    gui::IconButton* select_gate_button = nullptr;
    gui::IconButton* copy_settings_button = nullptr;
    // Drawn at 40 % while the roll holds one frame or none.
    gui::FadedPixmapLabel* roll_icon_label = nullptr;
    gui::QToggle* roll_toggle = nullptr;

    // Adjustments section.
    QString circular_button_style;
    gui::OutputHistogramCanvas* output_histogram_canvas = nullptr;
    QLabel* paper_model_label = nullptr;
    QComboBox* paper_model_selector = nullptr;
    gui::IconButton* apply_adjustments_button = nullptr;
    QLabel* brightness_label_text = nullptr;
    QLabel* contrast_label_text = nullptr;
    QLabel* chroma_label_text = nullptr;
    gui::IconButton* brightness_minus_button = nullptr;
    gui::IconButton* brightness_plus_button = nullptr;
    gui::IconButton* contrast_minus_button = nullptr;
    gui::IconButton* contrast_plus_button = nullptr;
    gui::IconButton* chroma_minus_button = nullptr;
    gui::IconButton* chroma_plus_button = nullptr;
    gui::ResettableSlider* brightness_slider = nullptr;
    gui::ResettableSlider* contrast_slider = nullptr;
    gui::ResettableSlider* chroma_slider = nullptr;
    QLabel* brightness_label = nullptr;
    QLabel* contrast_label = nullptr;
    QLabel* chroma_label = nullptr;
    gui::VelmoraControls* cyan_control = nullptr;
    gui::VelmoraControls* magenta_control = nullptr;
    gui::VelmoraControls* yellow_control = nullptr;

    // Calibration, export and information sections.
    gui::LensCalibrationPanel* calibration_panel = nullptr;
    QLabel* format_label = nullptr;
    QComboBox* format_selector = nullptr;
    QLabel* color_space_label = nullptr;
    QComboBox* color_space_selector = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* export_all_button = nullptr;
    gui::InfoPanel* info_panel = nullptr;

protected:
    // Stops the workers that could still deliver into the window, deletes the scanner
    // import's folder, then closes; never refuses.
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // One step of the current frame's orientation, as the rotate and mirror buttons ask.
    enum class Reorientation { TurnLeft, TurnRight, Mirror };
    // The working image and the histogram image turned or mirrored, the frame's stored
    // orientation updated, and the gate overlay, preview, density image, GPU view, print
    // parameters, processing run and thumbnail rebuilt; the status says what was done.
    // Refused ("no image") unless the current frame is ready.
    void _reorient_current_frame(Reorientation step);
    // Film values of these frames measured again inside their gates, in order.
    void _reestimate_frames(const std::vector<int>& indices);
    // Every index of the roll but the current one, ascending.
    std::vector<int> _other_frame_indices() const;
    // The current frame's values of these FrameParams fields, as the controls show them,
    // copied to every other frame; a copied gate has their film values measured again;
    // then the thumbnails and the status line.
    void _copy_current_settings_to_all(const std::vector<std::string>& fields);

    void _set_palette();
    // The group box of a section, registered under its title key.
    QGroupBox* _add_group(const std::string& key);
    // A 32 x 32 side-panel button with its 24 x 24 icon and tooltip.
    void _dress_panel_button(QPushButton* button, const char* icon_name, const char* tooltip_key);
    // Moves the slider by `delta` within [lower, upper]; a change runs update_params.
    static void _step_slider(QSlider* slider, int delta, int lower, int upper);
    // Value labels and the step buttons' enabled states from the sliders.
    void _refresh_slider_rows();
    void _stop_workers_for_close();
    QString _text(const char* key) const;

    std::unique_ptr<UserPrompts> _prompts;
};

}  // namespace velmora::app
