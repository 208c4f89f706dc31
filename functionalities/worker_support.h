// What the three worker threads share: image sizes under a pixel budget and the image type's registration for queued signals.
//
// How the workers end: none is ever killed mid-run. Their run bodies switch off
// QThread's termination, so a QThread::terminate reaching them is deferred to the end of
// the run, and each worker's own terminate() asks the run to stop instead. A stop that
// cancels GPU work does so between dispatches (compute/cancel.h), so a stopping worker
// never holds the device lock; the destructors wait for a running body to return.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include <QMetaType>
#include <QString>
#include <opencv2/core.hpp>

namespace velmora::workers {

// Height and width of an h x w image scaled by sqrt(max_pixels / (h * w)) when it has
// more than max_pixels pixels, each side rounded to the nearest whole number (halves to
// the even neighbour); the size itself otherwise.
std::pair<int, int> reduced_size(std::int64_t height, std::int64_t width, std::int64_t max_pixels);
// A float image area-reduced on the host's cores to reduced_size, or the image itself
// when it has no more than max_pixels pixels.
cv::Mat reduced_within(const cv::Mat& image, std::int64_t max_pixels);

// Nearest whole number, halves to the even neighbour.
double round_half_even(double value);

// What a worker does with an internal failure of its run: hands it to the crash capture
// and sends ERROR_INTERNAL through emit_error; a failure that follows a stop request
// (the cancelled GPU work among them) is dropped instead.
void report_internal_failure(const std::exception_ptr& error, bool stop_requested,
                             const std::function<void(const QString&)>& emit_error);

// Registers the image type for queued signals (idempotent).
void register_image_metatype();

}  // namespace velmora::workers

Q_DECLARE_METATYPE(cv::Mat)
