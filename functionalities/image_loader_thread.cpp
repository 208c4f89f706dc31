/*
 * Loads one image on a worker thread and makes what the window needs of it: the working image,
 * previews, histogram image, density and film values. The work is split into decoding, host image
 * preparation and a finishing GPU stage, so that a read ahead can run the first two early and hold
 * back the last until a load takes it. The thread first asks the read ahead for its file, and does
 * itself only the stages that are still to be done. Parameters must be set before the thread
 * starts. Stopping is cooperative: an interruption request is seen through the cancel check that
 * the run installs.
 */
#include "functionalities/image_loader_thread.h"

#include <cxxabi.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "compute/device_image.h"
#include "compute/host_images.h"
#include "compute/image_buffer.h"
#include "compute/interface.h"
#include "compute/renderer.h"
#include "functionalities/decode_front.h"
#include "functionalities/file_kinds.h"
#include "functionalities/frame_read_ahead.h"
#include "functionalities/raw_io.h"
#include "misc/applog.h"
#include "misc/constants.h"
#include "misc/crash_handler.h"
#include "misc/errors.h"
#include "misc/memory.h"

namespace velmora::workers {
namespace {

const applog::Logger logger("functionalities.image_loader_thread");

// A signal that crosses threads is queued with a copy of its arguments, for which Qt must know
// their types. Each loader's constructor calls this, so the registration is guarded to run once.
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

}  // namespace

// Decides whether images made for one load can serve another. The film settings are left out on
// purpose, because a taken result gets its film values set anew. A new parameter that changes
// pixels must be compared here, or a load would be given stale images.
bool same_images(const ImageLoadParams& a, const ImageLoadParams& b) {
    return a.file_path == b.file_path && a.fast == b.fast && a.calibration_params == b.calibration_params &&
           a.lens_info == b.lens_info && a.view_width == b.view_width && a.view_height == b.view_height &&
           a.fit_mode == b.fit_mode && a.zoom_factor == b.zoom_factor &&
           a.device_pixel_ratio == b.device_pixel_ratio && a.rotation == b.rotation && a.flip == b.flip;
}

// The remainder keeps its sign in C++: a rotation of -1 gives -1, then 3 after the shift by 4,
// while -4 and 4 both count as unturned.
bool is_turned(const ImageLoadParams& p) { return ((p.rotation % 4) + 4) % 4 != 0 || p.flip; }

// Returns the preview's width and height in pixels. The original size is that of the image at
// hand, which may be a reduced decode; the source size is what the zoom factor refers to.
std::pair<int, int> _compute_needed_dims(int original_width, int original_height, double source_width,
                                         double source_height, int view_width, int view_height,
                                         bool fit_mode, double zoom_factor,
                                         double device_pixel_ratio) {
    if (fit_mode) {
        if (original_height == 0 || view_height == 0)
            throw ZeroDivisionError("cannot fit an image or a view without height");
        const double aspect = static_cast<double>(original_width) / original_height;
        double width, height;
        // A view wider than the image is limited by its height. An image of 6000 by 4000 (aspect
        // 1.5) in a view of 1200 by 600 gives 900 by 600, and 1800 by 1200 at a pixel ratio of 2.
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
    // Zooming never enlarges beyond the decoded pixels. For a 6000 by 4000 source decoded to 3000
    // by 2000, zoom 0.25 gives 1500 by 1000, while 0.5 or more gives the whole decoded image.
    if (width >= original_width || height >= original_height) return {original_width, original_height};
    return {width, height};
}

cv::Mat _create_preview(const cv::Mat& image, int needed_width, int needed_height) {
    // No copy is made here: the returned Mat shares its pixels with the input, so a caller that
    // wants to change it must copy it first.
    if (image.cols == needed_width && image.rows == needed_height) return image;
    // Area averaging is used only when both sides shrink; if one side stays equal or grows, the
    // resize is bilinear.
    if (needed_width < image.cols && needed_height < image.rows)
        return compute::downsample_area_on_host(image, needed_height, needed_width);
    return compute::bilinear_interpolation(image, needed_height, needed_width);
}

void _set_film_values(const ImageLoadParams& p, ImageLoadResult& r) {
    // The end iterator stands for having no stored values, whether batch values are off or lack
    // this path. The estimate then reads the density image, which must already be filled in.
    const auto entry = p.use_batch_params ? p.batch_per_image_params.find(p.file_path)
                                          : p.batch_per_image_params.end();
    if (entry != p.batch_per_image_params.end()) {
        r.d_min = entry->second.d_min;
        r.d_max = entry->second.d_max;
    } else {
        const film::FilmParameters estimate =
            film::estimate_film_parameters(r.density_image, {.border_percentage = p.border_percentage});
        r.d_min = estimate.d_min;
        r.d_max = estimate.d_max;
    }
}

// Estimates the most memory a load holds at once, so that a read ahead starts only if that fits.
std::uint64_t _load_peak_bytes(const ImageLoadParams& p, std::uint64_t file_bytes) {
    // The working image, at most; a turned frame's is turned into a second one.
    constexpr std::uint64_t FLOAT_PIXEL = 3 * sizeof(float);
    const std::uint64_t working =
        std::min<std::uint64_t>(decoding::decoded_pixels_at_most(p.file_path, file_bytes), MAX_PREVIEW_PIXELS) *
        FLOAT_PIXEL * (is_turned(p) ? 2 : 1);
    // The preview, its corrected copy, its density and its texture, at the view's size.
    const double view_pixels = std::max(0, p.view_width) * std::max(0, p.view_height) * p.device_pixel_ratio *
                               p.device_pixel_ratio;
    // Four images of 12 bytes a pixel: a view of 1000 by 800 at ratio 2 has 3.2 million pixels and
    // counts 153.6 million bytes, unless the pixel cap is lower.
    const std::uint64_t views =
        4 * static_cast<std::uint64_t>(std::min(view_pixels, static_cast<double>(MAX_PREVIEW_PIXELS))) * FLOAT_PIXEL;
    const std::uint64_t decode = decoding::fast_decode_peak_bytes(p.file_path, file_bytes);
    // The decode part is clamped so that the sum cannot wrap around to a small number, which would
    // let a read start without the memory for it.
    return std::min<std::uint64_t>(decode, UINT64_MAX - working - views) + working + views;
}

decoding::Decoded _decode_for_load(const ImageLoadParams& p) {
    logger.debug("Reading %s", p.file_path.c_str());
    const decoding::DecodeOptions options{.fast = p.fast, .tiff_max_pixels = MAX_PREVIEW_PIXELS};
    if (!p.fast) return decoding::decode_file(p.file_path, options);
    return decoding::decode_reduced(p.file_path, options, MAX_PREVIEW_PIXELS);
}

ImageLoadResult _prepare_images(const ImageLoadParams& p, decoding::Decoded decoded) {
    ImageLoadResult r;
    cv::Mat image = std::move(decoded.image);  // contiguous float32 from the decoding front
    const int H = image.rows, W = image.cols;
    const auto preview_of = [&](const cv::Mat& from) {
        const auto [needed_width, needed_height] = _compute_needed_dims(
            from.cols, from.rows, decoded.source_size.width, decoded.source_size.height, p.view_width,
            p.view_height, p.fit_mode, p.zoom_factor, p.device_pixel_ratio);
        return _create_preview(from, needed_width, needed_height);
    };
    cv::Mat preview = preview_of(image);
    // The preview may be the working image itself, and the result hands out both, so the corrected
    // image starts from a copy.
    cv::Mat corrected = compute::recycled_copy(preview);

    // Lens data with four empty names counts as none. The correction's options come from the
    // calibration alone; the lens data only decides whether it runs.
    if (p.lens_info && !is_empty(*p.lens_info) && p.calibration_params &&
        p.calibration_params->enabled) {
        lens::LensCorrectionResult lens_result =
            lens::apply_lens_correction(corrected, lens::options_from(*p.calibration_params));
        if (lens_result.applied) {
            corrected = std::move(lens_result.image);
            r.lens_correction_applied = true;
        }
    }

    const int histogram_width = std::min(HISTOGRAM_MAX_WIDTH, W);
    // The product is taken in 64 bits because it can exceed an int. The lower bound keeps one row
    // for a very wide, flat image.
    const int histogram_height = std::max(1, static_cast<int>(round_half_even(
        static_cast<double>(static_cast<std::int64_t>(H) * histogram_width) / W)));
    cv::Mat histogram = _create_preview(corrected, histogram_width, histogram_height);

    // A turned frame: the window turns the working image and its histogram image and
    // sizes the preview again from the turned image.
    if (is_turned(p)) {
        // The turned copy comes beside the working image until the copy is done.
        memory::require_available(p.file_path, static_cast<std::uint64_t>(H), static_cast<std::uint64_t>(W),
                                  compute::byte_size(image));
        image = compute::orient_on_host(image, p.rotation, p.flip);
        histogram = compute::orient_on_host(histogram, p.rotation, p.flip);
        preview = preview_of(image);
        corrected = compute::recycled_copy(preview);
    }

    // Read before the move below empties the Mat. These are the sizes after turning: a 3000 by
    // 2000 image turned once gives 2000 and 3000.
    r.original_width = image.cols;
    r.original_height = image.rows;
    r.input_image = std::move(image);
    r.input_image_preview = std::move(preview);
    r.corrected_preview = std::move(corrected);
    r.histogram_image = std::move(histogram);
    r.source_width = decoded.source_size.width;
    r.source_height = decoded.source_size.height;
    r.rotation = p.rotation;
    r.flip = p.flip;
    r.abs_file_path = p.file_path;
    return r;
}

// The GPU stage, kept apart so that a read ahead can delay it. The density is read back before the
// film values are set, since their estimate needs it.
void _finish_load(const ImageLoadParams& p, ImageLoadResult& r) {
    compute::DeviceImage on_device(r.corrected_preview);
    on_device.calculate_density();
    r.density_image = on_device.read();
    _set_film_values(p, r);
    // The window shows the preview on its GPU canvas: its texture is made here, so that
    // the GUI thread only takes it.
    compute::prepare_preview_texture(r.input_image_preview);
}

ImageLoaderThread::ImageLoaderThread(QObject* parent) : QThread(parent) { register_metatypes(); }

// Destroying a running QThread is fatal, so this asks for a stop and blocks until the run has
// ended.
ImageLoaderThread::~ImageLoaderThread() {
    if (isRunning()) {
        terminate();
        wait();
    }
}

// The run reads these without a lock, so they must be set before start and left alone while it
// runs.
void ImageLoaderThread::set_params(ImageLoadParams params) { _params = std::move(params); }

void ImageLoaderThread::set_read_ahead(std::shared_ptr<FrameReadAhead> read_ahead) {
    _read_ahead = std::move(read_ahead);
}

// Hides QThread's own terminate, which would kill the thread; this one only raises the flag that
// the cancel check polls.
void ImageLoaderThread::terminate() { requestInterruption(); }

std::optional<ImageLoadResult> ImageLoaderThread::load(const ImageLoadParams& p) {
    // A loader stopped before it began reads nothing, and leaves the read ahead, which
    // may be of the frame the user is heading to, to the load that follows.
    compute::throw_if_cancelled();
    std::optional<FrameReadAhead::Read> ahead;
    if (_read_ahead) ahead = _read_ahead->take(p);
    // A whole result has been through the GPU stage already. If only the decode was left, the
    // preparation below starts from it and the file is not read again.
    if (ahead && ahead->result) return std::move(ahead->result);
    compute::throw_if_cancelled();
    // The decode zone's own failures reach the user as their message, as does the
    // memory that the images made of the decode need.
    ImageLoadResult result;
    try {
        result = _prepare_images(p, ahead && ahead->decoded ? std::move(*ahead->decoded) : _decode_for_load(p));
    } catch (const std::exception& e) {
        const bool reported = dynamic_cast<const IOError*>(&e) || dynamic_cast<const ValueError*>(&e) ||
                              dynamic_cast<const quarnel::RawspeedError*>(&e) ||
                              dynamic_cast<const MemoryError*>(&e) ||
                              dynamic_cast<const std::bad_alloc*>(&e);
        // Other kinds of failure go on to the run's handler, as does any failure after a stop, so
        // that an abandoned load shows no message here.
        if (!reported || isInterruptionRequested()) throw;
        logger.log(applog::Level::ERROR, "Error loading image", crash::error_report(std::current_exception()));
        emit error(QString::fromStdString(e.what()));
        // The error signal has already been sent; the empty result keeps the run from also
        // emitting finished.
        return std::nullopt;
    }
    _finish_load(p, result);
    return result;
}

void ImageLoaderThread::run() {
    // Never killed mid-run: terminate() stops the run instead (see worker_support.h).
    setTerminationEnabled(false);
    // Makes the cancel checks of the compute code on this thread follow the interruption flag,
    // including the wait for a read ahead.
    const compute::ScopedCancelCheck cancel([this] { return isInterruptionRequested(); });
    try {
        if (!_params) throw RuntimeError("The image loader was started without parameters");
        std::optional<ImageLoadResult> result = load(*_params);
        // Checked again because a stop may come after the last cancel check, and the result is
        // then dropped.
        if (result && !isInterruptionRequested()) emit finished(*result);
    } catch (const abi::__forced_unwind&) {
        // The C library unwinds a cancelled or exiting thread with this exception and aborts the
        // process if it is swallowed, so it must be caught before the general handler and passed
        // on.
        throw;
    } catch (...) {
        report_internal_failure(std::current_exception(), isInterruptionRequested(),
                                [this](const QString& message) { emit error(message); });
    }
}

}  // namespace velmora::workers
