// Shared set-up of the scanner import tests: one QApplication on a 1920 x 1080 offscreen
// screen, HOME in a temporary folder, sheets written as TIFF files, windows built headless
// or not, canvases with a viewport of a chosen size, and frame files read back with
// libtiff.
#pragma once

#include <gtest/gtest.h>

#include <QSize>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "gui_components/scanner_import_window.h"
#include "gui_components/sheet_canvas.h"
#include "tests/support/scanned_sheets.h"
#include "tests/support/test_support.h"
#include "tests/support/widget_support.h"

namespace scanner_tests {

using velmora::scanner::Box;
using velmora::scanner::BoxList;
using velmora::scanner::ScannerImportWindow;
using velmora::scanner::Sheet;
using velmora::scanner::SheetCanvas;
namespace fs = std::filesystem;

// A float RGB image of one colour.
cv::Mat plain_image(int rows, int cols, cv::Scalar rgb);

using velmora::testing::write_sheet;
// A sheet of one colour.
void write_plain_sheet(const fs::path& path, int rows, int cols,
                       cv::Scalar rgb = cv::Scalar(0.5, 0.5, 0.5));

namespace strip = velmora::testing::scanned_strip;

// The window on the sheet files; headless as under QT_QPA_PLATFORM=offscreen, or as on a
// screen (shown maximised, progress dialogs, the Divide Strip question).
std::unique_ptr<ScannerImportWindow> open_window(const std::vector<fs::path>& sheets,
                                                 bool headless = true,
                                                 const std::string& language = "en");

// A shown canvas whose viewport is exactly `viewport` logical pixels.
std::unique_ptr<SheetCanvas> shown_canvas(QSize viewport);
void set_viewport_size(SheetCanvas& canvas, QSize viewport);
QPixmap blank_pixmap(int width, int height);

using velmora::testing::PrivateTemp;

// A frame file as libtiff reads it.
struct TiffFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 0;
    std::uint16_t samples = 0;
    std::uint16_t photometric = 0;
    std::uint16_t compression = 0;
    std::uint16_t planar = 0;
    bool has_icc = false;
    std::vector<std::uint16_t> data;  // interleaved RGB, row by row

    std::uint16_t at(int row, int col, int channel) const {
        return data[(static_cast<std::size_t>(row) * width + col) * 3 + channel];
    }
};
TiffFrame read_frame(const fs::path& path);

// File names of the paths, in order.
std::vector<std::string> names_of(const std::vector<std::string>& paths);

// Boxes compared to 1e-12 per field.
void expect_boxes(const BoxList& actual, const BoxList& expected);

}  // namespace scanner_tests
