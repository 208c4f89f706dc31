// The image viewer's editor of the shown frame's gate, lying over the viewport. Outside
// edit mode it only draws the gate's corner brackets and is transparent for the mouse;
// in edit mode it darkens everything outside the gate and lets the left button draw,
// move or resize (eight handles) the gate. The gate is in display orientation, relative
// to the displayed image.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "functionalities/film.h"
#include "gui_components/gate_graphics.h"
#include "misc/constants.h"

namespace velmora::overlays {

class GateOverlay : public QWidget {
    Q_OBJECT
public:
    // Grab radius of the handles, in overlay pixels (`_HANDLE`).
    static constexpr double HANDLE_RADIUS = 9.0;

    explicit GateOverlay(QWidget* parent);

    // The gate and where the displayed image lies in the overlay; emits nothing.
    void update_state(const Gate& gate, const ImageRect& img_rect);
    void set_gate(const Gate& gate);
    // Leaving edit mode drops a gesture under way without reporting it.
    void set_edit_mode(bool on);

    const Gate& gate() const { return _gate; }
    bool edit_mode() const { return _edit; }

    // The gate's pixel rectangle (unrounded); none without an image rectangle.
    std::optional<PixelRect> _rect_px() const;
    // Stores the gate that a pixel rectangle gives under the commit rule; keeps the gate
    // when the image rectangle has no area.
    void _commit_gate_from_px(double l, double t, double r, double b);

signals:
    // The gate at the end of every gesture, also when it did not change.
    void gate_changed(velmora::Gate gate);
    // Return, Enter or Escape in edit mode. Escape keeps the gate as it is.
    void edit_finished();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _start_gesture(QMouseEvent* event);
    void _drag(QMouseEvent* event);
    void _paint();

    Gate _gate = film::FULL_GATE;
    std::optional<ImageRect> _img_rect;
    bool _edit = false;
    // The gesture under way: "move", "draw" or a handle name; none when idle.
    std::optional<std::string> _action;
    QPointF _press_point;  // `_press`
    PixelRect _press_rect;
};

}  // namespace velmora::overlays
