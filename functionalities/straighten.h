// Geometry of scanned sheets: quarter turns and mirror, straightened crops of frame
// boxes, the reading order of a sheet's boxes and the division of a strip.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace velmora::straighten {

// A frame box: left, top, width, height. The scanner import uses fractions of the
// oriented sheet as shown straightened; the ordering and division take any one unit.
struct FrameBox {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool operator==(const FrameBox&) const = default;
};

// `image` turned `rotation` clockwise quarter turns (any integer, modulo 4), then
// mirrored left-right when `flip`. The input itself when nothing applies, otherwise a
// new buffer from the GPU kernels. Taken by value: an image handed over (a temporary)
// is let go after the first step, so that a sheet is held at most twice.
cv::Mat oriented_source(cv::Mat image, int rotation, bool flip);

// The box's window, in whole pixels, of the sheet turned about its centre (W/2, H/2)
// by `angle_deg` (positive turns the content counter-clockwise on screen), cut in one
// bicubic warp with replicated borders. Result: contiguous 32-bit floats, the image's
// channels, round(w·W) × round(h·H) pixels, each side at least 1. Not clipped.
cv::Mat crop_box_straightened(const cv::Mat& image, double angle_deg, const FrameBox& box_norm);

// Every index of `boxes` once, in reading order: rows top to bottom, left to right
// within a row; a box joins the last row while its centre height lies within half the
// median box height of that row's mean.
std::vector<int> reading_order(const std::vector<FrameBox>& boxes);

// The box cut into max(1, trunc(count)) equal pieces, left to right when `horizontal`,
// else top to bottom. ValueError when `count` is not a finite number.
std::vector<FrameBox> subdivide_strip(const FrameBox& box, double count, bool horizontal);

}  // namespace velmora::straighten
