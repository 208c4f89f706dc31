/*
 * Builds the paths, strokes and hit tests for a rectangle edited over an image, and converts that
 * rectangle between overlay pixels and fractions of the image. An edit is a round trip:
 * fractions_to_pixels gives the rectangle at the press, moved_rect or handle_dragged_rect derives
 * a new one from it and the pointer, and commit_pixels turns the result back into fractions.
 * Dragged rectangles may be inverted or reach past the image, because commit_pixels is the step
 * that orders and clamps them.
 */
#include "gui_components/gate_graphics.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velmora::overlays {

QPainterPath brackets_path(double l, double t, double r, double b) {
    // A shorter side of 100 gives 14, raised to 16; 300 gives 42; 400 gives 56, cut to 48. An
    // inverted rectangle has a negative side and gets ARM_MIN.
    const double arm = std::max(ARM_MIN, std::min(ARM_MAX, ARM_RATIO * std::min(r - l, b - t)));
    struct Corner {
        double x, y, sx, sy;
    };
    const Corner corners[] = {{l, t, +1, +1}, {r, t, -1, +1}, {l, b, +1, -1}, {r, b, -1, -1}};
    QPainterPath path;
    for (const Corner& c : corners) {
        path.moveTo(c.x, c.y + c.sy * arm);
        path.lineTo(c.x, c.y);
        path.lineTo(c.x + c.sx * arm, c.y);
    }
    return path;
}

QPainterPath edge_ticks_path(double l, double t, double r, double b) {
    const double half = TICK_LEN / 2.0;
    const double cx = (l + r) / 2.0;
    const double cy = (t + b) / 2.0;
    QPainterPath path;
    for (const double y : {t, b}) {
        path.moveTo(cx - half, y);
        path.lineTo(cx + half, y);
    }
    for (const double x : {l, r}) {
        path.moveTo(x, cy - half);
        path.lineTo(x, cy + half);
    }
    return path;
}

void stroke_halo(QPainter& painter, const QPainterPath& path, double width, const QColor& color) {
    const auto stroke = [&](const QColor& pen_color, double pen_width) {
        QPen pen(pen_color, pen_width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawPath(path);
    };
    // Widest first, since each stroke is painted over the middle of the one before. A width of 3
    // is drawn as 9, 5 and 3.
    stroke(GATE_HALO_SOFT, width + 6.0);
    stroke(GATE_HALO_CRISP, width + 2.0);
    stroke(color, width);
}

std::array<Handle, 8> handles(double l, double t, double r, double b) {
    const double mx = (l + r) / 2.0;
    const double my = (t + b) / 2.0;
    return {{{"tl", {l, t}},
             {"tr", {r, t}},
             {"bl", {l, b}},
             {"br", {r, b}},
             {"t", {mx, t}},
             {"b", {mx, b}},
             {"l", {l, my}},
             {"r", {r, my}}}};
}

std::optional<std::string_view> hit_handle(double x, double y, double l, double t, double r,
                                           double b, double radius) {
    // The returned name views a string literal, so it outlives the temporary array.
    for (const Handle& h : handles(l, t, r, b))
        if (std::abs(x - h.point.x()) <= radius && std::abs(y - h.point.y()) <= radius)
            return h.name;
    return std::nullopt;
}

PixelRect fractions_to_pixels(const ImageFractions& rect, const ImageRect& image) {
    const double l = image.x + rect.x * image.width;
    const double t = image.y + rect.y * image.height;
    return {l, t, l + rect.width * image.width, t + rect.height * image.height};
}

std::optional<ImageFractions> commit_pixels(double l, double t, double r, double b,
                                            const ImageRect& image) {
    const auto [ix, iy, iw, ih] = image;
    if (iw <= 0.0 || ih <= 0.0) return std::nullopt;
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    const auto clamp_x = [&](double v) { return std::max(ix, std::min(ix + iw, v)); };
    const auto clamp_y = [&](double v) { return std::max(iy, std::min(iy + ih, v)); };
    l = clamp_x(l);
    r = clamp_x(r);
    t = clamp_y(t);
    b = clamp_y(b);
    // The left edge stays put here: in an image from 0 to 100, an empty span at 50 becomes 50 to
    // 54, one at 98 only 98 to 100.
    if (r - l < MIN_EDIT_EXTENT) r = std::min(ix + iw, l + MIN_EDIT_EXTENT);
    if (b - t < MIN_EDIT_EXTENT) b = std::min(iy + ih, t + MIN_EDIT_EXTENT);
    return ImageFractions{(l - ix) / iw, (t - iy) / ih, (r - l) / iw, (b - t) / ih};
}

PixelRect moved_rect(const PixelRect& press_rect, QPointF press, QPointF pointer,
                     const ImageRect& image) {
    const double dx = pointer.x() - press.x();
    const double dy = pointer.y() - press.y();
    const double w = press_rect.r - press_rect.l;
    const double h = press_rect.b - press_rect.t;
    // max last: a rectangle larger than the image stays on its left or top edge.
    const double l = std::max(image.x, std::min(image.x + image.width - w, press_rect.l + dx));
    const double t = std::max(image.y, std::min(image.y + image.height - h, press_rect.t + dy));
    // Adding the size back keeps it whole at a border: 70 to 90 moved by 30 in an image from 0 to
    // 100 stops at 80 to 100.
    return {l, t, l + w, t + h};
}

PixelRect handle_dragged_rect(const PixelRect& press_rect, std::string_view handle,
                              QPointF pointer) {
    // Edges that the handle does not name keep their place from the press.
    PixelRect rect = press_rect;
    if (handle.find('l') != std::string_view::npos) rect.l = pointer.x();
    if (handle.find('r') != std::string_view::npos) rect.r = pointer.x();
    if (handle.find('t') != std::string_view::npos) rect.t = pointer.y();
    if (handle.find('b') != std::string_view::npos) rect.b = pointer.y();
    return rect;
}

PixelRect rounded(const PixelRect& rect) {
    // Each edge is rounded alone, so a size can change: 0.4 to 2.6 becomes 0 to 3.
    return {std::nearbyint(rect.l), std::nearbyint(rect.t), std::nearbyint(rect.r),
            std::nearbyint(rect.b)};
}

}  // namespace velmora::overlays
