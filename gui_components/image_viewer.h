// The central image view of the main window. It shows the current frame in one of two
// ways inside a scroll area whose bars are never shown:
// - page 0 of `view_stack`: a label with the placeholder picture or a CPU pixmap made
//   from an already processed image (`set_image`);
// - page 1: an empty page whose size stands for the zoomed image, so that the scroll
//   bars span it, while the GPU canvas `grade_widget` lies over the viewport and prints
//   the uploaded negative itself (`upload_gl_image`, `set_gl_params`), showing only the
//   visible part.
// Over the viewport lie the gate overlay, the two gate buttons and the loading animation;
// below it the zoom bar and the status line. The viewer also keeps the screen's colour
// state: the display colour space, the matrix (or, for table-based display profiles, the
// 3-D table) the canvas corrects with, and the 8-bit conversion of the CPU path and the
// film strip's thumbnails (`apply_icc_profile_correction`).
//
// Sources: image_viewer.cpp (construction, gate controls, events), image_viewer_display.cpp
// (display paths), image_viewer_zoom.cpp (zoom, fit, scrolling), image_viewer_colour.cpp
// (display colour management). Everything runs on the GUI thread.
#pragma once

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <opencv2/core.hpp>

#include "compute/print_params.h"
#include "functionalities/film.h"
#include "gui_components/elided_label.h"
#include "misc/constants.h"

class QHBoxLayout;
class QLabel;
class QMovie;
class QPushButton;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class QWindow;

namespace velmora::compute {
class ImageGradeWidget;
}
namespace velmora::overlays {
class GateOverlay;
}

namespace velmora::viewer {

// The error of a zoom step on the CPU path while the full image's size is unknown.
inline constexpr const char* ORIGINAL_DIMENSIONS_NOT_SET = "original dimensions not set";

// The logical size (width, height) in which an image of original_w x original_h pixels
// shows at zoom_factor on a screen of device pixel ratio dpr: each side times the zoom
// divided by dpr, rounded half to even. No checks: dpr 0 divides by zero.
std::pair<int, int> zoomed_logical_size(double original_w, double original_h, double zoom_factor,
                                        double dpr);

class ImageViewer : public QWidget {
    Q_OBJECT

public:
    explicit ImageViewer(QWidget* parent = nullptr, std::string language_code = "en");
    ~ImageViewer() override;

    // ---- Display paths ----------------------------------------------------------------
    // Shows the negative's preview (rows x cols x 3 float32) on the GPU canvas, fitted,
    // with the display correction; clears the freeze. Sizes: the full image the preview
    // stands for (kept when none). A preview larger than the GPU's textures is refused:
    // the canvas then shows no picture, and the status line leads with the refusal until
    // a preview is shown again or the viewer goes back to its placeholder.
    void upload_gl_image(const cv::Mat& image_rgb_float32,
                         std::optional<int> original_width = std::nullopt,
                         std::optional<int> original_height = std::nullopt);
    // Print parameters for the canvas; dropped while frozen.
    void set_gl_params(const compute::PrintParams& params = {});
    // Holds the canvas on its last image, parameters and view until the next upload.
    void freeze_gl();
    // Shows an already processed image (display-encoded Display P3 floats) on the CPU path;
    // emits no zoom change. Fails with ORIGINAL_DIMENSIONS_NOT_SET when zoomed without
    // known sizes.
    void set_image(const cv::Mat& image, std::optional<int> original_width = std::nullopt,
                   std::optional<int> original_height = std::nullopt);
    // Rebuilds the CPU pixmap from `current_image` (looking at the screen's colour space
    // again) and shows it fitted or zoomed; the placeholder without an image.
    void update_display();
    // The working image's width over the full-resolution width, as the main window
    // passes it; anything not above 0 (or none) stores 1.0.
    void set_source_scale(std::optional<double> scale);
    void set_original_dimensions(std::optional<int> width, std::optional<int> height);
    void load_placeholder();
    void display_placeholder();
    void update_language(const std::string& language_code);
    // Re-reads the device pixel ratio and the screen's colour space and redraws what
    // changed; runs 300 ms after the window's state or screen changed.
    void handle_screen_change();
    // Shows the message on the status line and adds it to `status_history`.
    void set_status(const QString& message);
    // The reason the last preview was refused, while the canvas shows none.
    const std::optional<std::string>& preview_refusal() const { return _preview_refusal; }
    void show_loading();
    void hide_loading();
    // Back to the empty state with the "ready" status; the freeze stays.
    void clear();

    // ---- Zoom, fit and scrolling ---------------------------------------------------------
    void apply_zoom();
    void fit_to_window();
    void set_full_size();
    void zoom_changed(int value);
    void zoom_increase();
    void zoom_decrease();
    void _set_zoom_factor(double factor);
    void _update_zoom_ui(int pct);
    void update_zoom_combo();
    void _emit_zoom_changed();
    // Device-pixel size (width, height) a preview needs for the current fit or zoom: at
    // least 1 on each side, however thin the image; (0, 0) for an image without pixels
    // or, in fit mode, a viewport without room.
    std::pair<int, int> get_needed_dimensions(int original_width, int original_height) const;
    // The shown percentage, "33%".
    QString get_current_zoom_percentage() const;
    std::pair<double, double> _get_scroll_ratio() const;
    void restore_scroll_position(double rel_x, double rel_y);
    void _restore_and_update_uv(double rel_x, double rel_y);
    // Pushes the visible part to the canvas and the image rectangle to the overlay.
    void _update_gl_uv();
    void _on_gl_scroll();

    // ---- Gate editing -----------------------------------------------------------------------
    // The gate in display orientation; emits nothing.
    void set_gate(const Gate& gate);
    void set_gate_edit_mode(bool on);
    void set_gate_apply_all_enabled(bool enabled);
    void _position_gate_buttons();
    void _on_overlay_gate_changed(const Gate& gate);
    // A round zoom-bar button whose click runs the callback (guarded).
    QPushButton* _create_icon_button(std::string_view icon_name, std::function<void()> callback);

    // ---- Display colour management --------------------------------------------------------
    // Computes the six colour members; never throws (falls back to sRGB, no correction).
    void setup_color_management();
    // The screen's colour space; stores the ICC data it came from. Never throws.
    QColorSpace get_display_color_space();
    // Linear Display P3 to the display's linear RGB (float32); throws on truncated data.
    cv::Matx33f _compute_display_matrix(const std::optional<QByteArray>& display_icc_bytes) const;
    // The 33^3 correction table for a profile without colorant tags, else none.
    std::optional<cv::Mat> _compute_display_lut(const std::optional<QByteArray>& display_icc_bytes,
                                                const cv::Matx33f& display_matrix) const;
    // An 8-bit RGB image of display-encoded Display P3 values, converted for the screen
    // when colour management is on (unchanged otherwise). Never throws.
    QImage apply_icc_profile_correction(QImage q_img) const;

    bool eventFilter(QObject* obj, QEvent* event) override;

    // ---- Children -----------------------------------------------------------------------
    QVBoxLayout* main_layout = nullptr;  // `layout`; renamed, QWidget::layout() exists
    QScrollArea* scroll_area = nullptr;
    QLabel* image_label = nullptr;
    QWidget* _gl_size_dummy = nullptr;
    QStackedWidget* view_stack = nullptr;
    compute::ImageGradeWidget* grade_widget = nullptr;
    QLabel* loading_label = nullptr;
    overlays::GateOverlay* _gate_overlay = nullptr;
    QPushButton* _gate_apply_button = nullptr;
    QPushButton* _gate_apply_all_button = nullptr;
    QMovie* _loading_movie = nullptr;  // none without "loading.gif"
    QHBoxLayout* bottom_controls = nullptr;
    QLabel* zoom_label = nullptr;
    QPushButton* zoom_minus_button = nullptr;
    QSlider* zoom_slider = nullptr;
    QPushButton* zoom_plus_button = nullptr;
    QLabel* zoom_value_label = nullptr;
    QPushButton* fit_button = nullptr;
    gui::ElidedLabel* status_bar = nullptr;
    // The last texts the status line showed, oldest first, ending with the one on show;
    // a text set again while it is on show counts once. Kept for the window's test view:
    // a later message may replace one before anybody has looked.
    std::deque<QString> status_history;
    QTimer* screen_change_timer = nullptr;

    // ---- State (the main window reads fit_mode, zoom_factor, device_pixel_ratio,
    // _gl_active, _gl_frozen and gate) ---------------------------------------------------
    std::string language_code;
    bool _gate_apply_all_enabled = false;
    std::optional<QPoint> _drag_last_pos;  // global position at the last step of a pan
    std::optional<QPixmap> pixmap;              // the CPU picture of `current_image`
    std::optional<cv::Mat> current_image;       // the image of the CPU path
    std::optional<QPixmap> placeholder_pixmap;
    double zoom_factor = 1.0;  // 0.1 .. 1.0; kept while fit mode is on
    bool fit_mode = true;
    double source_scale = 1.0;
    double device_pixel_ratio = 1.0;
    Gate gate = film::FULL_GATE;  // display orientation
    std::optional<int> original_width;
    std::optional<int> original_height;
    bool suppress_signals = false;  // no zoom_level_changed while set
    bool _gl_active = false;
    bool _gl_frozen = false;

    // Colour state (setup_color_management).
    bool color_management_enabled = false;
    QColorSpace source_color_space;
    QColorSpace display_color_space;
    std::optional<QByteArray> _display_icc_bytes;
    cv::Matx33f _display_matrix = cv::Matx33f::eye();
    std::optional<cv::Mat> _display_lut;

signals:
    // The zoom or fit was applied anew, or a frame was uploaded; read fit_mode,
    // zoom_factor and get_needed_dimensions.
    void zoom_level_changed();
    // A mouse edit of the gate ended; `gate` already holds it.
    void gate_changed(velmora::Gate gate);
    // Apply was clicked, or Return, Enter or Escape ended editing in the overlay.
    void gate_edit_finished();
    void gate_apply_to_all();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool _filter(QObject* obj, QEvent* event);
    // The viewer hears of its window's state and screen changes only through the window.
    void _follow_window();
    // The image rectangle and view mapping of the fitted image (upload and fit share it).
    struct FittedView {
        double x, y, width, height;
        double offset_u, offset_v, scale_u, scale_v;
    };
    FittedView _fitted_view() const;
    std::pair<int, int> _zoomed_size() const;
    void _push_display_correction();
    // The scaled CPU picture on the label, carrying the device pixel ratio.
    void _show_scaled(const QPixmap& source, double width, double height);
    // Page 0 never has a fixed size: one left by a zoom of the GPU page is released.
    void _release_page_size();
    // Runs after control has returned to the event loop, guarded.
    void _defer(std::function<void()> step);
    QString _text(std::string_view key) const;

    // The status line: the refusal of the preview first, while there is one.
    void _show_status();

    QString _status_message;
    std::optional<std::string> _preview_refusal;  // the refusal's English message
    QPointer<QWidget> _followed_window;
    QPointer<QWindow> _followed_handle;
};

}  // namespace velmora::viewer
