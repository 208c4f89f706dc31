#include "gui_components/scanner_sheet.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "gui_components/image_bytes.h"
#include "misc/crash_handler.h"
#include "misc/errors.h"

namespace velmora::scanner {

QPixmap _pixmap_from_float(const cv::Mat& img, bool positive) {
    if (img.type() != CV_32FC3) throw ValueError("A sheet preview must be float RGB");
    return QPixmap::fromImage(gui::rgb888_from_float(img, positive));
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
