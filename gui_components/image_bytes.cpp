/*
 * Checks the float buffer, then has its samples stored straight into a new image's memory.
 */
#include "gui_components/image_bytes.h"

#include "gui_components/util.h"
#include "misc/errors.h"

namespace velmora::gui {

QImage rgb888_from_float(const cv::Mat& rgb, bool inverted) {
    if (rgb.channels() != 3 || (rgb.depth() != CV_32F && rgb.depth() != CV_64F) || rgb.dims != 2)
        throw ValueError("An RGB image must hold 3 channels of 32- or 64-bit floats");
    if (rgb.rows == 0 || rgb.cols == 0) return {};
    QImage out(rgb.cols, rgb.rows, QImage::Format_RGB888);
    if (out.isNull()) throw MemoryError("Could not allocate the 8-bit image");
    // The row stride must be passed: QImage pads rows to four bytes, so 5 pixels take 16 bytes,
    // not 15.
    cv::Mat bytes(rgb.rows, rgb.cols, CV_8UC3, out.bits(), static_cast<std::size_t>(out.bytesPerLine()));
    colour::store_export_samples(inverted ? cv::Mat(cv::Scalar::all(1.0) - rgb) : rgb, bytes);
    return out;
}

}  // namespace velmora::gui
