// Helpers of the print and export tests: the main window of the main window tests (its
// fixture is shared), rolls of negatives opened as the user opens them, and what the
// window shows.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QImage>

#include <opencv2/core.hpp>

#include "tests/main_window/main_window_fixture.h"
#include "tests/support/negative_scans.h"

namespace print_export_tests {

namespace fs = std::filesystem;
using main_window_tests::age_pending_run;
using main_window_tests::App;
using main_window_tests::LOAD_TIMEOUT_MS;
using main_window_tests::open_window;
using main_window_tests::status;
using main_window_tests::wait_idle;
using main_window_tests::Window;
using main_window_tests::write_negatives;
using velmora::testing::TempDir;

// Opens the files as the user does (open button, dialog answered) and waits until the
// first frame is shown and its first processing run has delivered.
void open_roll(Window& window, const std::vector<fs::path>& files);

// The window as the user sees it: the X server's picture under X11, else the window
// drawn into an image.
QImage window_picture(App& app);

// The mean colour (red, green, blue) of the image area in a picture of the window: the
// middle half of the viewer's viewport in each direction, which a fitted landscape
// negative covers.
cv::Scalar image_area_mean(const App& app, const QImage& picture);

}  // namespace print_export_tests
