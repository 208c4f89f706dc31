/*
 * Turns a float sheet image into a pixmap for display, and logs a caught sheet failure as one
 * error entry whose message and report both come from the exception.
 */
#include "gui_components/scanner_sheet.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gui_components/image_bytes.h"
#include "misc/applog.h"
#include "misc/crash_handler.h"
#include "misc/errors.h"

namespace velmora::scanner {
namespace {

const applog::Logger logger("gui_components.scanner_sheet");

}  // namespace

QPixmap _pixmap_from_float(const cv::Mat& img, bool positive) {
    // The type covers depth and channel count together, so an empty default Mat is refused too.
    if (img.type() != CV_32FC3) throw ValueError("A sheet preview must be float RGB");
    return QPixmap::fromImage(gui::rgb888_from_float(img, positive));
}

void report_sheet_error(const std::string& what, const std::exception_ptr& error) {
    logger.log(applog::Level::ERROR, what + ": " + crash::error_message(error), crash::error_report(error));
}

}  // namespace velmora::scanner
