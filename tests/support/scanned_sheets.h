// Scanned sheets as the scanner import opens them, written by the tests: 16-bit RGB TIFF
// files of a float drawing, and a flatbed scan of a strip of six frames laid on the glass
// a little skewed; and a temporary folder of its own for the folders an import makes.
#pragma once

#include <filesystem>
#include <vector>

#include <opencv2/core.hpp>

#include "functionalities/straighten.h"
#include "tests/support/test_support.h"

namespace velmora::testing {

// Writes the float RGB image (values 0..1) as a 16-bit RGB TIFF sheet.
void write_sheet(const std::filesystem::path& path, const cv::Mat& rgb);

// A flatbed scan: a strip of six frames of distinct colours, each with a 1-pixel white
// border, on a light film base; the whole drawing turned +2.0 degrees about the centre.
// Straightened by -2.0 degrees, BOX divided into six gives the six frames, each CELL_W x
// CELL_H with its border INSET pixels inside. At a larger `scale` every length (the
// border's width too) is that many times longer; BOX stays the same.
namespace scanned_strip {
inline constexpr int SHEET_W = 1600;
inline constexpr int SHEET_H = 1000;
inline constexpr int X = 200;
inline constexpr int Y = 350;
inline constexpr int CELL_W = 200;
inline constexpr int CELL_H = 300;
inline constexpr int INSET = 20;  // frame edge inside its cell
inline const cv::Scalar FRAME_COLOURS[6] = {{0.30, 0.05, 0.05}, {0.05, 0.30, 0.05},
                                            {0.05, 0.05, 0.30}, {0.30, 0.30, 0.05},
                                            {0.30, 0.05, 0.30}, {0.05, 0.30, 0.30}};
cv::Mat skewed_sheet(int scale = 1);
// The same strip scanned sideways and face down: skewed_sheet mirrored left to right,
// then turned a quarter to the left. Turned right and mirrored back, it is skewed_sheet.
cv::Mat sideways_face_down_sheet(int scale = 1);
// The box around the strip, as fractions of the sheet.
inline constexpr straighten::FrameBox BOX{double(X) / SHEET_W, double(Y) / SHEET_H,
                                          6.0 * CELL_W / SHEET_W, double(CELL_H) / SHEET_H};
}  // namespace scanned_strip

// The system's temporary folder pointed at a fresh folder for the scope, so that the
// import folders a test makes can be found and counted.
class PrivateTemp {
public:
    PrivateTemp();
    const std::filesystem::path& path() const { return _dir.path(); }
    // The velmora_scan_ folders in it.
    std::vector<std::filesystem::path> import_folders() const;

private:
    TempDir _dir;
    ScopedEnv _env;
};

}  // namespace velmora::testing
