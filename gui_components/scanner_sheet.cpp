#include "gui_components/scanner_sheet.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <vector>

#include "gui_components/image_bytes.h"
#include "misc/crash_handler.h"
#include "misc/errors.h"
#include "misc/paths.h"

namespace velmora::scanner {

int rounded_int(double value) {
    if (std::isnan(value)) return 0;
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    return static_cast<int>(std::nearbyint(std::clamp(value, low, high)));
}

QString _asset(std::string_view name) {
    return QString::fromStdString((paths::assets_dir() / std::string(name)).string());
}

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
