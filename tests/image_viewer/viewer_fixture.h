// Shared set-up of the image viewer tests: the application (a 1920 x 1080 offscreen
// screen unless a run under Xvfb names xcb), a shown viewer with a viewport of a chosen
// size, the canvas's frames and uniform block, and a display profile handed to the
// viewer's lookup.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSize>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "compute/print_params.h"
#include "compute/renderer.h"
#include "gui_components/image_viewer.h"
#include "tests/support/widget_support.h"

namespace viewer_tests {

using velmora::compute::PrintParams;
using velmora::compute::ViewPair;
using velmora::viewer::ImageViewer;

constexpr int FRAME_WAIT_MS = velmora::testing::EVENT_WAIT_MS;

// Resizes the viewer until its viewport has exactly this size.
void set_viewport_size(ImageViewer& viewer, QSize viewport);

// A viewer shown as its own window, its viewport `viewport` logical pixels.
std::unique_ptr<ImageViewer> shown_viewer(QSize viewport, const std::string& language = "en");

// Waits for the canvas's next successful draw.
bool next_frame(ImageViewer& viewer);
// Waits until the canvas has no draw pending (the draws asked for so far are done).
bool canvas_settled(ImageViewer& viewer);

// What the canvas's renderer was last given, read from its uniform block.
struct CanvasState {
    ViewPair offset;
    ViewPair scale;
    cv::Matx33f matrix;  // rows of the matrix from linear Display P3 to the display
    bool table_in_force;
    float overall_brightness;
};
CanvasState canvas_state(const ImageViewer& viewer);

// Makes the display-profile lookup answer with a "data" record of these bytes (none:
// no profile) while it lives.
class InjectedDisplayProfile {
public:
    explicit InjectedDisplayProfile(std::optional<QByteArray> bytes);
    ~InjectedDisplayProfile();
    InjectedDisplayProfile(const InjectedDisplayProfile&) = delete;
    InjectedDisplayProfile& operator=(const InjectedDisplayProfile&) = delete;
    void set(std::optional<QByteArray> bytes);

private:
    std::shared_ptr<std::optional<QByteArray>> _bytes;
};

}  // namespace viewer_tests
