// Shared set-up of the overlay tests: one QApplication (offscreen unless the environment
// names another platform), a shown window that hosts an overlay over a widget recording
// what reaches it, mouse gestures sent through the window as the platform sends them,
// and pixel probes of grabbed pictures.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <memory>
#include <vector>

#include "gui_components/gate_graphics.h"
#include "tests/support/widget_support.h"

namespace overlays_tests {

// Counts the mouse presses and records the keys that reach it (events that an overlay
// above it lets through or passes on).
class Surface : public QWidget {
public:
    Surface();
    int presses = 0;
    std::vector<int> keys;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// A shown, active top-level Surface of 400 × 300 with the overlay over all of it.
template <typename Overlay>
struct Hosted {
    std::unique_ptr<Surface> surface;
    Overlay* overlay = nullptr;
};

// Shows the surface with its overlay child and waits until the window is exposed and
// active; fails the test otherwise.
void show_and_activate(Surface& surface, QWidget& overlay);

template <typename Overlay>
Hosted<Overlay> hosted() {
    Hosted<Overlay> h{std::make_unique<Surface>(), nullptr};
    h.overlay = new Overlay(h.surface.get());
    h.overlay->setGeometry(0, 0, 400, 300);
    show_and_activate(*h.surface, *h.overlay);
    return h;
}

// Mouse gestures sent through the window (tests/support/widget_support.h).
using velmora::testing::click;
using velmora::testing::drag;
using velmora::testing::move;
using velmora::testing::press;
using velmora::testing::release;

// What the widget shows, with logical-pixel probes (device pixel ratio applied).
QImage grab_image(QWidget& widget);
QColor pixel(const QImage& image, double x, double y);
// True when the colour is near-white and nearly opaque, as a bracket's core is.
bool near_white(const QColor& colour);

// The pixel rectangle expected within 1e-9 of the actual one.
void expect_px(const velmora::overlays::PixelRect& actual,
               const velmora::overlays::PixelRect& expected);

}  // namespace overlays_tests
