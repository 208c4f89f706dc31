// Negative scans as the main window opens them, written by the tests: a 16-bit RGB TIFF
// with an orange film-base border and a marker near one corner that shows any
// orientation mistake, the same scan as grey, four-sample TIFF and JPEG files, a raw
// negative as a DNG, a corrupt TIFF, and two files of one name in two folders.
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include <opencv2/core.hpp>

namespace velmora::testing {

// A scan of a negative, float32 RGB in 0..1 (sRGB-encoded transmittance, as a scanner
// hands it over), `width` x `height` pixels:
// - a border of clear film, the orange base, 6 % of each side;
// - inside it a scene whose density ramps from thin (left) to dense (right), all layers
//   raised by `exposure` (a density; frames of one roll differ by it);
// - the marker, a patch dense in the red layer only (it prints red), at 12..17 % of the
//   width and 12..19.5 % of the height from the top-left corner: inside DEFAULT_GATE and
//   SCANNER_GATE alike, so every thumbnail, preview and print shows it, and too small
//   (under 1 % of the gated area) to move the film measurement.
cv::Mat marked_negative(int width = 600, int height = 400, double exposure = 0.0);

// marked_negative as a 16-bit RGB TIFF.
void write_marked_negative(const std::filesystem::path& path, int width = 600, int height = 400,
                           double exposure = 0.0);
// Its green layer as a 16-bit grey TIFF.
void write_grey_negative(const std::filesystem::path& path, int width = 600, int height = 400);
// With a fourth sample (alpha, opaque) as a 16-bit RGBA TIFF.
void write_four_sample_negative(const std::filesystem::path& path, int width = 600,
                                int height = 400);
// As an 8-bit JPEG file.
void write_jpeg_negative(const std::filesystem::path& path, int width = 600, int height = 400);
// A camera raw negative: a Bayer DNG of 240 x 360 sites, a ramp from the film base
// (left) to dense (right), all values scaled by 1 - `shift` (frames of one roll differ
// by it).
void write_negative_dng(const std::filesystem::path& path, double shift = 0.0);
// A file that starts like a TIFF and holds nothing readable ("bad.tif" in the tests).
void write_corrupt_tiff(const std::filesystem::path& path);
// Two marked negatives of one file name, in the folders "a" and "b" of `folder` (made
// when missing), of different exposure; their paths, "a" first.
std::array<std::filesystem::path, 2> write_same_name_pair(const std::filesystem::path& folder,
                                                          const std::string& name);

// Which corner of an image the marker lies nearest to, whatever the image went through
// (a negative, its print, a thumbnail; turned, mirrored, cropped to a gate, resized):
// the pixels whose redness (red minus the mean of green and blue) is farthest from the
// image's median redness mark it.
enum class Corner { TopLeft, TopRight, BottomRight, BottomLeft };
Corner marker_corner(const cv::Mat& rgb);
const char* corner_name(Corner corner);

}  // namespace velmora::testing
