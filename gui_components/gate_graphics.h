// Drawing and hit-test primitives of a rectangle edited over an image: the frame boxes
// of the scanner import and the gate of the image viewer. Corner brackets, edge ticks,
// strokes over a dark halo, the eight resize handles, and the arithmetic both editors
// share to turn pixel rectangles into fractions of the image and back.
//
// Stateless; GUI thread only (the painter is the caller's). Nothing here checks, orders
// or rounds its arguments unless it says so.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>

#include <array>
#include <optional>
#include <string_view>

class QPainter;

namespace velmora::overlays {

// A rectangle in logical pixels of an overlay widget: left and right x, top and bottom y
// (origin top-left, y downwards).
struct PixelRect {
    double l = 0.0;
    double t = 0.0;
    double r = 0.0;
    double b = 0.0;
    bool operator==(const PixelRect&) const = default;
};

// Where the displayed image lies in an overlay's own pixels; reaches beyond the overlay
// when the view is zoomed in and scrolled.
struct ImageRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool operator==(const ImageRect&) const = default;
};

// A rectangle as fractions of an image rectangle's width (x, width) and height (y,
// height), origin at its top-left corner.
struct ImageFractions {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool operator==(const ImageFractions&) const = default;
};

inline const QColor GATE_WHITE{255, 255, 255, 235};       // brackets and ticks
inline const QColor GATE_WHITE_EDIT{255, 255, 255, 240};  // gate brackets while editing
inline const QColor GATE_EDGE{255, 255, 255, 120};        // thin outline
inline const QColor GATE_HALO_SOFT{0, 0, 0, 30};          // outer halo of every stroke
inline const QColor GATE_HALO_CRISP{0, 0, 0, 90};         // inner halo of every stroke
inline const QColor GATE_SCRIM{0, 0, 0, 110};             // outside the gate while editing

inline constexpr double BRACKET_W = 3.0;
inline constexpr double BRACKET_W_EDIT = 8.0;
inline constexpr double EDGE_W = 1.5;
inline constexpr double ARM_RATIO = 0.14;  // bracket arm per unit of the shorter side
inline constexpr double ARM_MIN = 16.0;
inline constexpr double ARM_MAX = 48.0;
inline constexpr double TICK_LEN = 24.0;

// Smallest width and height, in overlay pixels, that an edit leaves a rectangle where the
// image has room for it.
inline constexpr double MIN_EDIT_EXTENT = 4.0;

// Handle names hold the letters of the edges that the handle moves ("t", "b", "l",
// "r"), the vertical one first; a one-letter name is an edge handle.
struct Handle {
    std::string_view name;
    QPointF point;
};

inline bool is_edge_handle(std::string_view name) { return name.size() == 1; }

// The four corner brackets: per corner (top-left, top-right, bottom-left, bottom-right)
// one open L, vertical arm first towards the corner, then the horizontal arm away from
// it, both running into the rectangle. The arm is ARM_RATIO of the shorter side, held
// within ARM_MIN..ARM_MAX and not limited to half a side.
QPainterPath brackets_path(double l, double t, double r, double b);

// One TICK_LEN tick along each edge, centred on its midpoint: top, bottom, left, right.
QPainterPath edge_ticks_path(double l, double t, double r, double b);

// Strokes `path` three times on one centre line with round caps and joins: the soft halo
// 6 px wider, the crisp halo 2 px wider, then `color` at `width`. Leaves the last pen on
// the painter and touches nothing else; drawPath fills with the painter's brush, so the
// caller sets Qt::NoBrush.
void stroke_halo(QPainter& painter, const QPainterPath& path, double width, const QColor& color);

// The eight handles in their fixed order: "tl", "tr", "bl", "br", "t", "b", "l", "r".
// Midpoints are not rounded.
std::array<Handle, 8> handles(double l, double t, double r, double b);

// Name of the first handle, in handle order, whose point lies within `radius` of (x, y)
// on both axes (a square, boundary included); none when no handle is in reach. A corner
// in reach therefore wins over a nearer edge handle.
std::optional<std::string_view> hit_handle(double x, double y, double l, double t, double r,
                                           double b, double radius);

// ---- Editing arithmetic shared by the box and gate overlays --------------------------

// Pixel rectangle of a rectangle given as fractions of the image; not rounded.
PixelRect fractions_to_pixels(const ImageFractions& rect, const ImageRect& image);

// The commit rule of both editors. The corners come in any order; the edges are ordered,
// clamped into the image, then the right and bottom edges pushed out to MIN_EDIT_EXTENT
// but never past the image, so at the image's right or bottom border the result can be
// narrower or lower, down to zero. None when the image rectangle has no area.
std::optional<ImageFractions> commit_pixels(double l, double t, double r, double b,
                                            const ImageRect& image);

// The press rectangle slid by the pointer's offset from the press point, keeping its size
// and stopped at the image's edges; a rectangle larger than the image on an axis stays on
// the image's left or top edge.
PixelRect moved_rect(const PixelRect& press_rect, QPointF press, QPointF pointer,
                     const ImageRect& image);

// The press rectangle with every edge that `handle` names set to the pointer. The result
// may be inverted when an edge is dragged past the opposite one.
PixelRect handle_dragged_rect(const PixelRect& press_rect, std::string_view handle,
                              QPointF pointer);

// Rounded to whole pixels for drawing, an exact half to the even neighbour.
PixelRect rounded(const PixelRect& rect);

}  // namespace velmora::overlays
