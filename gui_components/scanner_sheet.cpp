#include "gui_components/scanner_sheet.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "misc/crash_handler.h"
#include "misc/errors.h"

namespace velmora::scanner {

QPixmap _pixmap_from_float(const cv::Mat& img, bool positive) {
    if (img.type() != CV_32FC3) throw ValueError("A sheet preview must be float RGB");
    const int rows = img.rows;
    const int cols = img.cols;
    const std::size_t row_bytes = static_cast<std::size_t>(cols) * 3;
    std::vector<std::uint8_t> bytes(row_bytes * static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        const float* in = img.ptr<float>(r);
        std::uint8_t* out = bytes.data() + row_bytes * static_cast<std::size_t>(r);
        for (std::size_t i = 0; i < row_bytes; ++i) {
            float v = positive ? 1.0f - in[i] : in[i];
            if (std::isnan(v)) v = 0.0f;
            v = std::clamp(v, 0.0f, 1.0f);
            out[i] = static_cast<std::uint8_t>(v * 255.0f);
        }
    }
    // Rows are packed (3 x width bytes, not padded to 4): the image must be told so.
    const QImage view(bytes.data(), cols, rows, static_cast<qsizetype>(row_bytes),
                      QImage::Format_RGB888);
    return QPixmap::fromImage(view);
}

void report_sheet_error(const std::string& what, const std::exception_ptr& error,
                        std::source_location caught_at) {
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown error";
    }
    std::string report = what + ": " + crash::class_name(error) + ": " + message + "\n";
    for (const std::string& frame : crash::trace_of(error, caught_at)) report += "  at " + frame + "\n";
    std::cerr << report << std::flush;
}

}  // namespace velmora::scanner
