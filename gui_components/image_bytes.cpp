#include "gui_components/image_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "misc/errors.h"

namespace velmora::gui {
namespace {

template <typename T>
void fill_rows(const cv::Mat& rgb, bool inverted, QImage& out) {
    const std::size_t samples = static_cast<std::size_t>(rgb.cols) * 3;
    for (int y = 0; y < rgb.rows; ++y) {
        const T* in = rgb.ptr<T>(y);
        std::uint8_t* row = out.scanLine(y);
        for (std::size_t i = 0; i < samples; ++i) {
            T v = inverted ? T(1) - in[i] : in[i];
            if (std::isnan(v)) v = T(0);
            v = std::clamp(v, T(0), T(1));
            row[i] = static_cast<std::uint8_t>(v * T(255));
        }
    }
}

}  // namespace

QImage rgb888_from_float(const cv::Mat& rgb, bool inverted) {
    if (rgb.channels() != 3 || (rgb.depth() != CV_32F && rgb.depth() != CV_64F) || rgb.dims != 2)
        throw ValueError("An RGB image must hold 3 channels of 32- or 64-bit floats");
    if (rgb.rows == 0 || rgb.cols == 0) return {};
    QImage out(rgb.cols, rgb.rows, QImage::Format_RGB888);
    if (out.isNull()) throw MemoryError("Could not allocate the 8-bit image");
    if (rgb.depth() == CV_32F)
        fill_rows<float>(rgb, inverted, out);
    else
        fill_rows<double>(rgb, inverted, out);
    return out;
}

}  // namespace velmora::gui
