#include "functionalities/image_loader_thread.h"

#include <cxxabi.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "compute/interface.h"
#include "functionalities/decode_front.h"
#include "functionalities/raw_io.h"
#include "misc/applog.h"
#include "misc/constants.h"
#include "misc/crash_handler.h"
#include "misc/errors.h"

namespace velmora::workers {
namespace {

const applog::Logger logger("functionalities.image_loader_thread");

void register_metatypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_image_metatype();
        qRegisterMetaType<ImageLoadResult>("velmora::workers::ImageLoadResult");
    });
}

// A preview side of a very thin image that truncates to nothing keeps one pixel.
int at_least_one(double side) { return std::max(1, static_cast<int>(side)); }

bool is_empty(const lens::LensInfo& info) {
    return info.camera_make.empty() && info.camera_model.empty() && info.lens_make.empty() &&
           info.lens_model.empty();
}

// The decode zone: the file as a working image of three channels, capped in fast mode,
// and the full size of the file's image.
decoding::Decoded decode(const ImageLoadParams& p) {
    decoding::Decoded decoded =
        decoding::decode_file(p.file_path, {.fast = p.fast, .tiff_max_pixels = MAX_PREVIEW_PIXELS});
    // Channels come first: the cap then never meets a grey or four-channel image, and
    // averaging commutes with repeating or dropping channels.
    if (p.fast) decoded.image = _cap_preview_size(decoded.image);
    return decoded;
}

}  // namespace

cv::Mat _cap_preview_size(const cv::Mat& image) {
    const auto [height, width] = reduced_size(image.rows, image.cols, MAX_PREVIEW_PIXELS);
    if (height == image.rows && width == image.cols) return image;
    return compute::downsample_area(image, height, width);
}

std::pair<int, int> _compute_needed_dims(int original_width, int original_height, double source_width,
                                         double source_height, int view_width, int view_height,
                                         bool fit_mode, double zoom_factor,
                                         double device_pixel_ratio) {
    if (fit_mode) {
        if (original_height == 0 || view_height == 0)
            throw ZeroDivisionError("cannot fit an image or a view without height");
        const double aspect = static_cast<double>(original_width) / original_height;
        double width, height;
        if (static_cast<double>(view_width) / view_height > aspect) {
            width = static_cast<int>(view_height * aspect);
            height = view_height;
        } else {
            width = view_width;
            height = static_cast<int>(view_width / aspect);
        }
        return {at_least_one(width * device_pixel_ratio), at_least_one(height * device_pixel_ratio)};
    }
    const int width = at_least_one(source_width * zoom_factor);
    const int height = at_least_one(source_height * zoom_factor);
    if (width >= original_width || height >= original_height) return {original_width, original_height};
    return {width, height};
}

cv::Mat _create_preview(const cv::Mat& image, int needed_width, int needed_height) {
    if (image.cols == needed_width && image.rows == needed_height) return image;
    if (needed_width < image.cols && needed_height < image.rows)
        return compute::downsample_area(image, needed_height, needed_width);
    return compute::bilinear_interpolation(image, needed_height, needed_width);
}

ImageLoaderThread::ImageLoaderThread(QObject* parent) : QThread(parent) { register_metatypes(); }

ImageLoaderThread::~ImageLoaderThread() {
    if (isRunning()) {
        terminate();
        wait();
    }
}

void ImageLoaderThread::set_params(ImageLoadParams params) { _params = std::move(params); }

void ImageLoaderThread::terminate() { requestInterruption(); }

std::optional<ImageLoadResult> ImageLoaderThread::load(const ImageLoadParams& p) {
    // The decode zone's own failures reach the user as their message.
    decoding::Decoded decoded;
    try {
        decoded = decode(p);
    } catch (const std::exception& e) {
        const bool reported = dynamic_cast<const IOError*>(&e) || dynamic_cast<const ValueError*>(&e) ||
                              dynamic_cast<const quarnel::RawspeedError*>(&e) ||
                              dynamic_cast<const MemoryError*>(&e) ||
                              dynamic_cast<const std::bad_alloc*>(&e);
        if (!reported || isInterruptionRequested()) throw;
        logger.log(applog::Level::ERROR, "Error loading image", crash::error_report(std::current_exception()));
        emit error(QString::fromStdString(e.what()));
        return std::nullopt;
    }

    ImageLoadResult r;
    cv::Mat image = std::move(decoded.image);  // contiguous float32 from the decoding front
    const int H = image.rows, W = image.cols;

    const auto [needed_width, needed_height] = _compute_needed_dims(
        W, H, decoded.source_size.width, decoded.source_size.height, p.view_width, p.view_height,
        p.fit_mode, p.zoom_factor, p.device_pixel_ratio);
    cv::Mat preview = _create_preview(image, needed_width, needed_height);
    cv::Mat corrected = preview.clone();

    if (p.lens_info && !is_empty(*p.lens_info) && p.calibration_params &&
        p.calibration_params->enabled) {
        lens::LensCorrectionResult lens_result =
            lens::apply_lens_correction(corrected, lens::options_from(*p.calibration_params));
        if (lens_result.applied) {
            corrected = std::move(lens_result.image);
            r.lens_correction_applied = true;
        }
    }

    cv::Mat density = compute::calculate_density(corrected);

    const auto entry = p.use_batch_params ? p.batch_per_image_params.find(p.file_path)
                                          : p.batch_per_image_params.end();
    if (entry != p.batch_per_image_params.end()) {
        r.d_min = entry->second.d_min;
        r.d_max = entry->second.d_max;
    } else {
        const film::FilmParameters estimate =
            film::estimate_film_parameters(density, {.border_percentage = p.border_percentage});
        r.d_min = estimate.d_min;
        r.d_max = estimate.d_max;
    }

    const int histogram_width = std::min(HISTOGRAM_MAX_WIDTH, W);
    const int histogram_height = std::max(1, static_cast<int>(round_half_even(
        static_cast<double>(static_cast<std::int64_t>(H) * histogram_width) / W)));
    cv::Mat histogram = _create_preview(corrected, histogram_width, histogram_height);

    r.input_image = std::move(image);
    r.input_image_preview = std::move(preview);
    r.corrected_preview = std::move(corrected);
    r.density_image = std::move(density);
    r.histogram_image = std::move(histogram);
    r.original_width = W;
    r.original_height = H;
    r.source_width = decoded.source_size.width;
    r.source_height = decoded.source_size.height;
    r.abs_file_path = p.file_path;
    return r;
}

void ImageLoaderThread::run() {
    // Never killed mid-run: terminate() stops the run instead (see worker_support.h).
    setTerminationEnabled(false);
    const compute::ScopedCancelCheck cancel([this] { return isInterruptionRequested(); });
    try {
        if (!_params) throw RuntimeError("The image loader was started without parameters");
        std::optional<ImageLoadResult> result = load(*_params);
        if (result && !isInterruptionRequested()) emit finished(*result);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        report_internal_failure(std::current_exception(), isInterruptionRequested(),
                                [this](const QString& message) { emit error(message); });
    }
}

}  // namespace velmora::workers
