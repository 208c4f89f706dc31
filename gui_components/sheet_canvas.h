// The scanner import's sheet view: the current sheet's pixmap in a scroll area without
// visible bars, the frame-box editor laid over the viewport, and a zoom bar below (minus,
// slider 10..100 %, plus, percentage, Fit to Window). Fit mode follows the viewport;
// Ctrl or Meta with the wheel zooms around the pointer, the wheel scrolls (Shift:
// sideways), the middle button pans.
//
// The canvas keeps no edit of its own: the overlay's edits go out as boxes_changed, and
// the owner hands the boxes back through set_boxes.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui_components/box_overlay.h"
#include "gui_components/scanner_sheet.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QWheelEvent;

namespace velmora::scanner {

class SheetCanvas : public QWidget {
    Q_OBJECT
public:
    explicit SheetCanvas(QWidget* parent = nullptr, std::string language_code = "en");

    // A new sheet image, or none (nothing shown, no boxes; scale and zoom bar stay). In
    // fit mode the scale is fitted first; the overlay is re-synced either way.
    void set_pixmap(std::optional<QPixmap> pixmap);
    // The boxes in the owner's order and the badge number of each (none: index + 1).
    void set_boxes(const BoxList& boxes, std::optional<std::vector<int>> numbers = std::nullopt);
    // Forwards to the overlay; a change comes back as selection_changed.
    void set_selected(int index);
    // Width over height in image pixels for drawing and corner drags; none or 0: no lock.
    void set_aspect_lock(std::optional<double> ratio);

    // Zoom and pan.
    void fit_to_window();
    // `factor` is the new scale itself; with an anchor (viewport point) the image point
    // under it stays there. Leaves fit mode.
    void set_zoom(double factor, std::optional<QPoint> anchor = std::nullopt);
    void zoom_in();
    void zoom_out();

    // Where the image lies in the viewport (logical pixels, unrounded); none without a
    // pixmap.
    std::optional<overlays::ImageRect> _img_rect() const;
    void _render();
    void _sync_overlay();
    void _sync_overlay_geometry();
    void _apply_fit_scale();
    int _current_pct() const;
    void _update_zoom_ui();
    void _on_slider(int value);
    void _set_scale(double scale, std::optional<QPoint> anchor = std::nullopt);
    void _handle_wheel(QWheelEvent* event);
    QPushButton* _round_button(std::string_view icon_name, std::function<void()> callback);

    bool eventFilter(QObject* obj, QEvent* event) override;

    std::string language_code;
    std::optional<QPixmap> _pixmap;
    double _scale = 1.0;   // logical pixels per pixmap pixel
    bool _fit = true;
    std::optional<QPoint> _pan_last;  // global pointer position during a middle-button pan
    BoxList _boxes;
    std::optional<std::vector<int>> _numbers;

    QScrollArea* scroll_area = nullptr;
    QLabel* image_label = nullptr;
    overlays::BoxOverlay* box_overlay = nullptr;
    QPushButton* zoom_minus = nullptr;
    QSlider* zoom_slider = nullptr;
    QPushButton* zoom_plus = nullptr;
    QLabel* zoom_value = nullptr;
    QPushButton* fit_button = nullptr;

signals:
    void boxes_changed(velmora::scanner::BoxList boxes);
    void selection_changed(int index);

private:
    bool _filter(QObject* obj, QEvent* event);
};

}  // namespace velmora::scanner
