// Float RGB images as 8-bit images for the screen: the one conversion that thumbnails,
// sheet previews and processed images go through.
#pragma once

#include <QImage>
#include <opencv2/core.hpp>

namespace velmora::gui {

// A Format_RGB888 image of the buffer's size that owns its pixels. Each sample (1 - v
// when `inverted`) becomes a byte as NaN -> 0, clamped to 0..1, times 255 in the
// buffer's own precision, truncated toward zero: 0.5 gives 127, 1.0 gives 255. Any row
// layout of the source is accepted. A buffer without rows or columns gives a null image.
// ValueError for anything but 3-channel 32- or 64-bit floats.
QImage rgb888_from_float(const cv::Mat& rgb, bool inverted = false);

}  // namespace velmora::gui
