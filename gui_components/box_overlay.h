// The editor of the frame boxes of one scanned sheet: a transparent widget laid over the
// sheet view on which the user draws, selects, moves, resizes (eight handles) and deletes
// boxes. Edits are reported only when a gesture ends (mouse release) and on deletion.
#pragma once

#include <QColor>
#include <QWidget>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "functionalities/straighten.h"
#include "gui_components/gate_graphics.h"

class QPainter;

namespace velmora::overlays {

inline const QColor BADGE_AMBER{"#D98A2B"};  // badge text
inline const QColor BADGE_BG{0, 0, 0, 150};  // badge background

class BoxOverlay : public QWidget {
    Q_OBJECT
public:
    // A frame box: fractions of the image rectangle, as the scanner import keeps them.
    using Box = straighten::FrameBox;
    using BoxList = std::vector<Box>;

    // Grab radius of the handles, in overlay pixels (`_HANDLE`).
    static constexpr double HANDLE_RADIUS = 9.0;

    explicit BoxOverlay(QWidget* parent = nullptr);

    // Boxes and numbers are copied; `numbers` gives the badge of box i at index i and may
    // be shorter than the boxes. A selection that falls off the end becomes -1 silently.
    void update_state(const BoxList& boxes, std::optional<ImageRect> img_rect,
                      std::optional<std::vector<int>> numbers = std::nullopt);
    void set_boxes(const BoxList& boxes);
    void set_numbers(std::optional<std::vector<int>> numbers);
    // Any index outside the boxes means none (-1); emits selection_changed on a change.
    void set_selected(int index);
    // Width-to-height ratio in overlay pixels for drawing and corner drags; zero or none
    // clears the lock.
    void set_aspect_lock(std::optional<double> ratio);
    int selected_index() const { return _selected; }
    const BoxList& boxes() const { return _boxes; }

    // Geometry, in overlay pixels; all but _aspect_corner need an image rectangle.
    PixelRect _box_px(const Box& box) const;
    // The box that two opposite corners (any order) give under the commit rule; the zero
    // box when the image rectangle has no area.
    Box _commit(double l, double t, double r, double b) const;
    // The smallest rectangle of the locked ratio anchored at (fx, fy) that opens towards
    // and reaches (x, y): (fx, fy, far x, far y), not ordered, not clamped.
    PixelRect _aspect_corner(double fx, double fy, double x, double y) const;
    // The last box in order whose rectangle contains the point, edges included.
    std::optional<int> _hit_box(double x, double y) const;
    // The rectangle that gesture `action` gives for the pointer, from the press rectangle.
    PixelRect _apply_action(std::string_view action, const PixelRect& press_rect, double x,
                            double y) const;
    // Badge text of box i: its entry of the numbers when there is one, else i + 1.
    QString _badge_label(int index) const;

signals:
    void boxes_changed(velmora::overlays::BoxOverlay::BoxList boxes);
    void selection_changed(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _clamp_selected();
    void _start_gesture(QMouseEvent* event);
    void _delete_selected();
    void _paint();
    void _draw_badge(QPainter& painter, double l, double t, int index) const;

    BoxList _boxes;
    std::optional<ImageRect> _img_rect;
    std::optional<std::vector<int>> _numbers;
    int _selected = -1;
    std::optional<double> _aspect;
    // The gesture under way: "move", "draw" or a handle name; none between gestures.
    std::optional<std::string> _action;
    QPointF _press_point;  // `_press`
    PixelRect _press_rect;
};

}  // namespace velmora::overlays
