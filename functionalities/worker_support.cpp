/*
 * Fits images to a pixel budget and gives worker threads their common handling of signal types and
 * internal failures. reduced_within takes its target from reduced_size, which rounds through
 * round_half_even.
 */
#include "functionalities/worker_support.h"

#include <cmath>
#include <mutex>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "compute/host_images.h"
#include "compute/interface.h"
#include "misc/applog.h"
#include "misc/constants.h"
#include "misc/crash_handler.h"
#include "misc/errors.h"

namespace velmora::workers {

// For 4000 x 6000 and a budget of 6000000 the ratio is 0.25, so s is 0.5 and the result 2000 x
// 3000. The 64-bit sides keep the product from overflowing an int.
std::pair<int, int> reduced_size(std::int64_t height, std::int64_t width, std::int64_t max_pixels) {
    if (height * width <= max_pixels) return {static_cast<int>(height), static_cast<int>(width)};
    const double s = std::sqrt(static_cast<double>(max_pixels) /
                               (static_cast<double>(height) * static_cast<double>(width)));
    return {static_cast<int>(round_half_even(static_cast<double>(height) * s)),
            static_cast<int>(round_half_even(static_cast<double>(width) * s))};
}

// An image that already fits comes back sharing its pixels with the argument, so writing to the
// result would change both.
cv::Mat reduced_within(const cv::Mat& image, std::int64_t max_pixels) {
    const auto [height, width] = reduced_size(image.rows, image.cols, max_pixels);
    if (height == image.rows && width == image.cols) return image;
    return compute::downsample_area_on_host(image, height, width);
}

double round_half_even(double value) {
    // nearbyint follows the rounding mode, which is round-to-nearest-even unless changed.
    return std::nearbyint(value);
}

void register_image_metatype() {
    static std::once_flag once;
    std::call_once(once, [] { qRegisterMetaType<cv::Mat>("cv::Mat"); });
}

void report_internal_failure(const std::exception_ptr& error, bool stop_requested,
                             const std::function<void(const QString&)>& emit_error) {
    if (stop_requested) return;
    // The capture comes before the signal, so the failure is recorded even if emitting throws.
    crash::handle_exception(error);
    try {
        emit_error(QString::fromStdString(ERROR_INTERNAL));
    } catch (...) {
        // Nothing may leave a thread body.
    }
}

}  // namespace velmora::workers
