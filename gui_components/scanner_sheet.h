// What the scanner import's window and sheet canvas share: the frame box and sheet
// records, the format presets and the display pixmap of a float image.
#pragma once

#include <QPixmap>
#include <QString>

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "functionalities/straighten.h"

namespace velmora::scanner {

// A frame box as fractions of the shown sheet (turned, mirrored, straightened; the
// straightening keeps the size), origin top-left. Documented fields x, y, w, h are x, y,
// width, height here. Never changed once made: every edit makes new boxes.
using Box = straighten::FrameBox;
using BoxList = std::vector<Box>;

// One scanned sheet. `preview` is the sheet as stored, reduced as workers::_load_preview
// reads it (float32 RGB; a TIFF or JPEG sheet within the analysis budget); the
// full-resolution image is read again only by the import. `rotation` counts clockwise
// quarter turns (0..3) applied first, `flip` mirrors left-right after it, `angle` turns the
// result about its centre (degrees, positive anticlockwise on screen).
struct Sheet {
    std::string path;
    cv::Mat preview;
    int rotation = 0;
    bool flip = false;
    double angle = 0.0;
    std::string preset = "free";
    BoxList boxes;
};

struct FormatPreset {
    std::string_view key;
    // Shown as it stands, or the translation key of the label when `translated`.
    std::string_view label;
    bool translated;
    // Frame width over height in pixels of the shown sheet; none: no aspect lock.
    std::optional<double> aspect;
};

// In the order the format selector lists them.
inline constexpr std::array<FormatPreset, 10> PRESETS{{
    {"free", "format_free", true, std::nullopt},
    {"35mm", "35mm 3:2", false, 1.5},
    {"half", "Half-frame", false, 0.75},
    {"645", "6\u00d74.5", false, 4.0 / 3.0},
    {"6x6", "6\u00d76", false, 1.0},
    {"6x7", "6\u00d77", false, 1.25},
    {"6x9", "6\u00d79", false, 1.5},
    {"6x12", "6\u00d712", false, 2.0},
    {"xpan", "XPan", false, 2.708},
    {"custom", "format_custom", true, std::nullopt},
}};

// A pixmap of a float RGB image (rows x cols x 3), one pixel per image pixel, device
// pixel ratio 1: each sample inverted (1 - v) when `positive`, NaN taken as 0, clipped to
// 0..1, times 255 and truncated.
QPixmap _pixmap_from_float(const cv::Mat& img, bool positive = false);

// A sheet that could not be loaded or cut is logged as an error, "<what>: <reason>" with
// the error's class and where it was raised, so that the log file (and an issue report
// made of it) holds it; the user is not asked.
void report_sheet_error(const std::string& what, const std::exception_ptr& error);

}  // namespace velmora::scanner
