/*
 * Draws a gate over a displayed image and, in edit mode, turns mouse gestures into changes of it.
 * A press fixes the action, the press point and the press rectangle; moves during the gesture
 * compute a new rectangle from these and the pointer and commit it to _gate, and the release
 * reports the gate. The gate is stored as fractions, so it follows the image when update_state
 * brings another image rectangle. Until update_state has run once, nothing is drawn and no gesture
 * starts.
 */
#include "gui_components/gate_overlay.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <exception>

#include "misc/crash_handler.h"

namespace velmora::overlays {

GateOverlay::GateOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

void GateOverlay::update_state(const Gate& gate, const ImageRect& img_rect) {
    _gate = gate;
    _img_rect = img_rect;
    update();
}

void GateOverlay::set_gate(const Gate& gate) {
    _gate = gate;
    update();
}

void GateOverlay::set_edit_mode(bool on) {
    _edit = on;
    // The mouse handlers accept even the events they make no use of, so outside edit mode the
    // widget must be transparent for the mouse or the widgets beneath would get none.
    setAttribute(Qt::WA_TransparentForMouseEvents, !_edit);
    if (_edit) {
        setFocusPolicy(Qt::StrongFocus);
        raise();
        // keyPressEvent can end the editing only while the overlay has the keyboard focus.
        setFocus();
    } else {
        setFocusPolicy(Qt::NoFocus);
        // A later release then finds no action and emits nothing. What the drag has already
        // committed stays in _gate.
        _action.reset();
    }
    update();
}

std::optional<PixelRect> GateOverlay::_rect_px() const {
    if (!_img_rect) return std::nullopt;
    return fractions_to_pixels({_gate.x, _gate.y, _gate.width, _gate.height}, *_img_rect);
}

void GateOverlay::_commit_gate_from_px(double l, double t, double r, double b) {
    // value() throws without an image rectangle; a gesture gets here only after _start_gesture has
    // checked for one.
    const auto f = commit_pixels(l, t, r, b, _img_rect.value());
    if (!f) return;
    _gate = Gate{f->x, f->y, f->width, f->height};
    update();
}

// ---- Gestures ---------------------------------------------------------------------------
// In edit mode every mouse event over the viewport is the overlay's: none is passed on,
// so the viewer's drag-to-pan beneath never sees them.

void GateOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
    try {
        _start_gesture(event);
    } catch (...) {
        // Exceptions must not leave a Qt event handler. Dropping the action keeps later moves from
        // dragging with a half-set press state.
        _action.reset();
        crash::handle_exception(std::current_exception());
    }
}

void GateOverlay::_start_gesture(QMouseEvent* event) {
    if (!_edit || !_img_rect || event->button() != Qt::LeftButton) return;
    const QPointF pos = event->position();
    const double x = pos.x();
    const double y = pos.y();
    PixelRect px = _rect_px().value();
    // Handles first: within reach of one, a press inside the gate resizes.
    if (const auto handle = hit_handle(x, y, px.l, px.t, px.r, px.b, HANDLE_RADIUS)) {
        _action = std::string(*handle);
    } else if (px.l <= x && x <= px.r && px.t <= y && y <= px.b) {
        _action = "move";
    } else {
        _action = "draw";
        px = {x, y, x, y};
        // The old gate is replaced at the press, before any move: at x = 50 in an image from 0 to
        // 100 the new one spans 50 to 54.
        _commit_gate_from_px(x, y, x, y);
    }
    _press_point = pos;
    _press_rect = px;
}

void GateOverlay::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    try {
        _drag(event);
    } catch (...) {
        _action.reset();
        crash::handle_exception(std::current_exception());
    }
}

void GateOverlay::_drag(QMouseEvent* event) {
    if (!_action) return;
    const QPointF pos = event->position();
    PixelRect rect;
    // "draw" and "move" are matched as whole words before the handle branch, which looks for
    // single letters and would find the "r" in "draw".
    if (*_action == "draw")
        rect = {_press_point.x(), _press_point.y(), pos.x(), pos.y()};
    else if (*_action == "move")
        rect = moved_rect(_press_rect, _press_point, pos, _img_rect.value());
    else
        rect = handle_dragged_rect(_press_rect, *_action, pos);
    _commit_gate_from_px(rect.l, rect.t, rect.r, rect.b);
}

void GateOverlay::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    try {
        // Any button's release ends the gesture under way.
        if (!_action) return;
        // Cleared before the signal, so a slot called directly by it finds the overlay idle. The
        // gate is already committed; the release position is not read.
        _action.reset();
        emit gate_changed(_gate);
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

void GateOverlay::keyPressEvent(QKeyEvent* event) {
    try {
        const int key = event->key();
        if (_edit && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
            event->accept();
            // The signal leaves _edit as it is; the mode ends when set_edit_mode(false) is called.
            emit edit_finished();
            return;
        }
        QWidget::keyPressEvent(event);
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

// ---- Painting ---------------------------------------------------------------------------

void GateOverlay::paintEvent(QPaintEvent*) {
    try {
        _paint();
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

void GateOverlay::_paint() {
    const auto px = _rect_px();
    if (!px) return;
    // A full gate still gets its outline, ticks and brackets in edit mode.
    if (!_edit && _gate == film::FULL_GATE) return;
    // Drawn on whole pixels; the hit tests keep the unrounded rectangle.
    const auto [l, t, r, b] = rounded(*px);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    if (!_edit) {
        stroke_halo(painter, brackets_path(l, t, r, b), BRACKET_W, GATE_WHITE);
        return;
    }
    // Four bands that meet without overlapping; those with a negative size lie wholly
    // outside the overlay.
    const double w = width();
    const double h = height();
    // The scrim is translucent, so an overlap would show darker. For a 400 by 300 overlay and a
    // gate from (100, 50) to (300, 250), the top and bottom bands are 400 by 50, the side bands
    // 100 by 200.
    painter.fillRect(QRectF(0.0, 0.0, w, t), GATE_SCRIM);
    painter.fillRect(QRectF(0.0, b, w, h - b), GATE_SCRIM);
    painter.fillRect(QRectF(0.0, t, l, b - t), GATE_SCRIM);
    painter.fillRect(QRectF(r, t, w - r, b - t), GATE_SCRIM);
    QPainterPath outline;
    outline.addRect(l, t, r - l, b - t);
    stroke_halo(painter, outline, EDGE_W, GATE_EDGE);
    stroke_halo(painter, edge_ticks_path(l, t, r, b), BRACKET_W_EDIT, GATE_WHITE_EDIT);
    stroke_halo(painter, brackets_path(l, t, r, b), BRACKET_W_EDIT, GATE_WHITE_EDIT);
}

}  // namespace velmora::overlays
