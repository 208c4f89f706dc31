/*
 * Lets the user draw, move, resize and delete boxes over a displayed image, and paints them. Boxes
 * are stored as fractions of the image; _box_px turns them into widget pixels for hit tests,
 * gestures and painting, and _commit turns the edited rectangle back. A press settles the action,
 * the press point and the press rectangle, moves recompute the selected box from these, and the
 * release announces the result. Edits need an image rectangle, set through update_state(). The
 * selection is an index into the box list, with -1 for none.
 */
#include "gui_components/box_overlay.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <exception>

#include "misc/crash_handler.h"

namespace velmora::overlays {
namespace {

// An aspect-locked rectangle (fixed corner first) drawn in from its far corner, its ratio
// kept, until it lies inside the image: clamping each edge on its own would give the
// ratio up at the image's border.
PixelRect held_inside(const PixelRect& locked, const ImageRect& image) {
    // With an image of 100 x 100 at the origin, a fixed corner at (80, 50) and a far corner at
    // (140, 80), the box is 60 x 30 but has only 20 pixels of room to the right. The scale is 20 /
    // 60, so the far corner moves to (100, 60) and the ratio stays 2 to 1.
    const double fx = std::clamp(locked.l, image.x, image.x + image.width);
    const double fy = std::clamp(locked.t, image.y, image.y + image.height);
    const double w = std::abs(locked.r - locked.l), h = std::abs(locked.b - locked.t);
    // A box without width or height has no ratio to keep, and would divide by zero below.
    if (w <= 0.0 || h <= 0.0) return {fx, fy, fx, fy};
    // Room is measured from the fixed corner towards the side the box extends to, so boxes drawn
    // left or up are limited by the left or top edge.
    const double room_x = locked.r >= locked.l ? image.x + image.width - fx : fx - image.x;
    const double room_y = locked.b >= locked.t ? image.y + image.height - fy : fy - image.y;
    const double scale = std::min({1.0, room_x / w, room_y / h});
    const double sx = locked.r >= locked.l ? 1.0 : -1.0, sy = locked.b >= locked.t ? 1.0 : -1.0;
    return {fx, fy, fx + sx * w * scale, fy + sy * h * scale};
}

}  // namespace

BoxOverlay::BoxOverlay(QWidget* parent) : QWidget(parent) {
    // Without a background of its own, the overlay leaves what lies beneath it visible around the
    // boxes.
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    // A click gives the overlay the keyboard focus that Delete and Backspace need.
    setFocusPolicy(Qt::StrongFocus);
}

// The selection stays on the same index if the new list still has it. Otherwise it is dropped
// without selection_changed, so the caller has to allow for that itself.
void BoxOverlay::update_state(const BoxList& boxes, std::optional<ImageRect> img_rect,
                              std::optional<std::vector<int>> numbers) {
    _boxes = boxes;
    _img_rect = img_rect;
    _numbers = std::move(numbers);
    _clamp_selected();
    update();
}

void BoxOverlay::set_boxes(const BoxList& boxes) {
    _boxes = boxes;
    _clamp_selected();
    update();
}

void BoxOverlay::set_numbers(std::optional<std::vector<int>> numbers) {
    _numbers = std::move(numbers);
    update();
}

// An index outside the list means no selection. The signal goes out only on a change, so a
// receiver that sets the same index again does not start a loop.
void BoxOverlay::set_selected(int index) {
    if (index < 0 || index >= static_cast<int>(_boxes.size())) index = -1;
    if (index != _selected) {
        _selected = index;
        emit selection_changed(index);
    }
    update();
}

void BoxOverlay::set_aspect_lock(std::optional<double> ratio) {
    // _aspect_corner divides by the ratio, so 0 switches the lock off. Existing boxes keep their
    // shape until they are next drawn or resized.
    _aspect = (ratio && *ratio != 0.0) ? ratio : std::nullopt;
    update();
}

void BoxOverlay::_clamp_selected() {
    if (_selected >= static_cast<int>(_boxes.size())) _selected = -1;
}

// ---- Geometry ---------------------------------------------------------------------------

PixelRect BoxOverlay::_box_px(const Box& box) const {
    // value() throws when there is no image rectangle; the event handlers catch that.
    return fractions_to_pixels({box.x, box.y, box.width, box.height}, _img_rect.value());
}

BoxOverlay::Box BoxOverlay::_commit(double l, double t, double r, double b) const {
    const auto f = commit_pixels(l, t, r, b, _img_rect.value());
    // When the pixels yield no box, a default one takes its place, so the list keeps its length
    // and the selected index stays valid.
    if (!f) return Box{};
    return Box{f->x, f->y, f->width, f->height};
}

// The ratio is width over height, and the larger of the two fitting boxes is taken so that it
// reaches the pointer on both axes. With a ratio of 1.5 and a pointer 30 right and 40 up, 1.5 * 40
// = 60 exceeds 30, so the box becomes 60 wide and 40 high, extending right and up.
PixelRect BoxOverlay::_aspect_corner(double fx, double fy, double x, double y) const {
    const double a = _aspect.value();
    const double dx = x - fx;
    const double dy = y - fy;
    double w, h;
    if (std::abs(dx) >= a * std::abs(dy)) {
        w = std::abs(dx);
        h = std::abs(dx) / a;
    } else {
        h = std::abs(dy);
        w = a * std::abs(dy);
    }
    const double sx = dx >= 0.0 ? 1.0 : -1.0;
    const double sy = dy >= 0.0 ? 1.0 : -1.0;
    return {fx, fy, fx + sx * w, fy + sy * h};
}

std::optional<int> BoxOverlay::_hit_box(double x, double y) const {
    // Runs backwards because later boxes are painted over earlier ones, so the topmost box under
    // the pointer is found first.
    for (int i = static_cast<int>(_boxes.size()) - 1; i >= 0; --i) {
        const PixelRect px = _box_px(_boxes[i]);
        if (px.l <= x && x <= px.r && px.t <= y && y <= px.b) return i;
    }
    return std::nullopt;
}

// Works from the rectangle at the press and not from the last move's result, so rounding and
// clamping do not add up during a drag. Besides "move" and "draw" the action is a handle's name,
// whose letters tell which sides follow the pointer.
PixelRect BoxOverlay::_apply_action(std::string_view action, const PixelRect& press_rect,
                                    double x, double y) const {
    const double px = _press_point.x();
    const double py = _press_point.y();
    if (action == "move") return moved_rect(press_rect, _press_point, {x, y}, _img_rect.value());
    if (action == "draw")
        return _aspect ? held_inside(_aspect_corner(px, py, x, y), _img_rect.value()) : PixelRect{px, py, x, y};
    if (_aspect) {
        // The corner opposite the grabbed one stays where it was.
        const double fx = action.find('l') != std::string_view::npos ? press_rect.r : press_rect.l;
        const double fy = action.find('t') != std::string_view::npos ? press_rect.b : press_rect.t;
        return held_inside(_aspect_corner(fx, fy, x, y), _img_rect.value());
    }
    return handle_dragged_rect(press_rect, action, {x, y});
}

// Boxes beyond the end of the given numbers, such as one just drawn, show their position counted
// from 1.
QString BoxOverlay::_badge_label(int index) const {
    if (_numbers && index < static_cast<int>(_numbers->size()))
        return QString::number((*_numbers)[index]);
    return QString::number(index + 1);
}

// ---- Gestures ---------------------------------------------------------------------------

void BoxOverlay::mousePressEvent(QMouseEvent* event) {
    try {
        _start_gesture(event);
    } catch (...) {
        // Exceptions must not pass into Qt's event loop. The gesture is dropped as well, so that
        // later moves do not act on a half-set state.
        _action.reset();
        crash::handle_exception(std::current_exception());
    }
}

void BoxOverlay::_start_gesture(QMouseEvent* event) {
    if (!_img_rect || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPointF pos = event->position();
    const double x = pos.x();
    const double y = pos.y();

    // The selected box's handles come first, even where another box lies over them.
    if (_selected >= 0) {
        const PixelRect px = _box_px(_boxes[_selected]);
        auto handle = hit_handle(x, y, px.l, px.t, px.r, px.b, HANDLE_RADIUS);
        // Under an aspect lock only corners resize.
        if (handle && _aspect && is_edge_handle(*handle)) handle.reset();
        if (handle) {
            _action = std::string(*handle);
            _press_point = pos;
            _press_rect = px;
            return;
        }
    }

    // Receivers may push new boxes while a signal is delivered: the gesture state is
    // settled before each emission and nothing refers into _boxes across it.
    if (const auto hit = _hit_box(x, y)) {
        _action = "move";
        _press_point = pos;
        _press_rect = _box_px(_boxes[*hit]);
        // Pressing the box that is already selected starts a move without announcing the selection
        // again.
        if (*hit != _selected) {
            _selected = *hit;
            emit selection_changed(*hit);
        }
        update();
        return;
    }

    // The new box starts without extent at the pointer and grows with the moves. It is stored at
    // once because the move handler edits the selected entry of the list.
    _boxes.push_back(_commit(x, y, x, y));
    _selected = static_cast<int>(_boxes.size()) - 1;
    _action = "draw";
    _press_point = pos;
    _press_rect = _box_px(_boxes.back());
    emit selection_changed(_selected);
    update();
}

void BoxOverlay::mouseMoveEvent(QMouseEvent* event) {
    try {
        if (!_action || _selected < 0) {
            event->ignore();
            return;
        }
        const QPointF pos = event->position();
        const PixelRect rect = _apply_action(*_action, _press_rect, pos.x(), pos.y());
        // Only the overlay's own list follows the drag; receivers hear of it through boxes_changed
        // at the release.
        _boxes.at(_selected) = _commit(rect.l, rect.t, rect.r, rect.b);
        update();
    } catch (...) {
        _action.reset();
        crash::handle_exception(std::current_exception());
    }
}

void BoxOverlay::mouseReleaseEvent(QMouseEvent* event) {
    try {
        // Any button's release ends the gesture under way.
        if (!_action) {
            event->ignore();
            return;
        }
        // The gesture ends before the signal, so a receiver that causes further mouse events
        // cannot continue it.
        _action.reset();
        emit boxes_changed(_boxes);
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

void BoxOverlay::keyPressEvent(QKeyEvent* event) {
    try {
        const int key = event->key();
        if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && _selected >= 0) {
            _delete_selected();
            event->accept();
            return;
        }
        // Other keys go to the base class, which leaves them unaccepted so that a parent can use
        // them.
        QWidget::keyPressEvent(event);
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

void BoxOverlay::_delete_selected() {
    const int index = _selected;
    _boxes.erase(_boxes.begin() + index);
    // The other boxes keep their badge numbers.
    if (_numbers && index < static_cast<int>(_numbers->size()))
        _numbers->erase(_numbers->begin() + index);
    // The next box takes the selection, or the previous one if the last was deleted. Of three
    // boxes, deleting index 1 leaves 1 selected and deleting index 2 selects 1; deleting the only
    // box gives -1.
    _selected = std::min(index, static_cast<int>(_boxes.size()) - 1);
    // A gesture under way edited the deleted box; its press rectangle must not be applied
    // to the box that took the selection.
    _action.reset();
    emit selection_changed(_selected);
    emit boxes_changed(_boxes);
    update();
}

// ---- Painting ---------------------------------------------------------------------------

void BoxOverlay::paintEvent(QPaintEvent*) {
    try {
        _paint();
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

void BoxOverlay::_paint() {
    if (!_img_rect || _boxes.empty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < static_cast<int>(_boxes.size()); ++i) {
        // Drawn on whole pixels; the hit tests keep the unrounded rectangle.
        const auto [l, t, r, b] = rounded(_box_px(_boxes[i]));
        if (i == _selected) {
            QPainterPath outline;
            outline.addRect(l, t, r - l, b - t);
            stroke_halo(painter, outline, EDGE_W, GATE_EDGE);
            // Ticks mark the edge handles, which only work without an aspect lock.
            if (!_aspect) stroke_halo(painter, edge_ticks_path(l, t, r, b), BRACKET_W_EDIT, GATE_WHITE);
            stroke_halo(painter, brackets_path(l, t, r, b), BRACKET_W_EDIT, GATE_WHITE);
        } else {
            stroke_halo(painter, brackets_path(l, t, r, b), BRACKET_W, GATE_WHITE);
        }
        _draw_badge(painter, l, t, i);
    }
}

void BoxOverlay::_draw_badge(QPainter& painter, double l, double t, int index) const {
    const QString label = _badge_label(index);
    painter.save();
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    // Measured after the bold font is set, since bold text is wider. The 8 pixels added to each
    // dimension leave 4 on every side of the centred label: a text of 20 x 14 gets a badge of 28 x
    // 22.
    const QFontMetrics metrics = painter.fontMetrics();
    const QRectF badge(l + 2.0, t + 2.0, metrics.horizontalAdvance(label) + 8.0,
                       metrics.height() + 8.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(BADGE_BG);
    painter.drawRoundedRect(badge, 4.0, 4.0);
    painter.setPen(BADGE_AMBER);
    painter.drawText(badge, Qt::AlignCenter, label);
    painter.restore();
}

}  // namespace velmora::overlays
