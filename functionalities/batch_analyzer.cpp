#include "functionalities/batch_analyzer.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>

#include "compute/device_image.h"
#include "compute/interface.h"
#include "functionalities/decode_front.h"
#include "functionalities/film.h"
#include "functionalities/lens_correction.h"
#include "gui_components/util_paper.h"
#include "misc/crash_handler.h"
#include "misc/errors.h"
#include "misc/file_names.h"

namespace velmora::workers {
namespace {

void register_metatypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_image_metatype();
        qRegisterMetaType<BatchFileResult>("velmora::workers::BatchFileResult");
        qRegisterMetaType<std::vector<BatchFileResult>>(
            "std::vector<velmora::workers::BatchFileResult>");
    });
}

}  // namespace

cv::Mat _load_image(const std::string& path, bool fast) {
    return decoding::decode_file(path, {.fast = fast,
                                        .tiff_max_pixels = PREVIEW_MAX_PIXELS,
                                        .unsupported_format = "Unsupported format: ",
                                        .unreadable_jpeg = "Could not read " + path})
        .image;
}

BatchAnalyzer::BatchAnalyzer(std::vector<std::string> file_paths, double border_percentage,
                             std::optional<lens::LensCorrectionParams> calibration_params,
                             QObject* parent)
    : QThread(parent),
      _file_paths(std::move(file_paths)),
      _border_percentage(border_percentage),
      _calibration_params(std::move(calibration_params)) {
    register_metatypes();
}

BatchAnalyzer::~BatchAnalyzer() {
    if (isRunning()) {
        terminate();
        wait();
    }
}

void BatchAnalyzer::stop() {
    _abort = true;
    requestInterruption();
}

void BatchAnalyzer::terminate() {
    _cancel_gpu = true;
    stop();
}

BatchFileResult BatchAnalyzer::analyse(const std::string& path) const {
    cv::Mat image = _load_image(path, true);

    const auto [height, width] = reduced_size(image.rows, image.cols, PREVIEW_MAX_PIXELS);
    if (height != image.rows || width != image.cols)
        image = compute::downsample_area(image, height, width);

    if (_calibration_params && _calibration_params->enabled) {
        lens::LensCorrectionResult corrected = lens::apply_lens_correction(
            compute::ensure_contiguous(image), lens::options_from(*_calibration_params));
        if (corrected.applied) image = corrected.image;
    }

    // The image goes to the GPU once, for its densities and its thumbnail's reduction
    // (made first: the densities take the image's place there).
    image = compute::ensure_contiguous(image);
    compute::DeviceImage on_device(image);
    const int longest = std::max(image.rows, image.cols);
    std::optional<compute::DeviceImage> reduced;
    if (longest > THUMB_MAX_PX && !image.empty()) {
        const double t = static_cast<double>(THUMB_MAX_PX) / longest;
        // A side of a very thin image that rounds to nothing keeps one pixel.
        reduced = on_device.downsample_area(std::max(1, static_cast<int>(round_half_even(image.rows * t))),
                                            std::max(1, static_cast<int>(round_half_even(image.cols * t))));
    }
    on_device.calculate_density();
    cv::Mat density = on_device.read();
    const film::FilmParameters estimate =
        film::estimate_film_parameters(density, {.border_percentage = _border_percentage});
    cv::Mat thumb_source = reduced ? reduced->read() : image;

    cv::Mat crop = thumb_source;
    if (_border_percentage > 0) {
        const int th = thumb_source.rows, tw = thumb_source.cols;
        const int by = static_cast<int>(th * _border_percentage / 100.0);
        const int bx = static_cast<int>(tw * _border_percentage / 100.0);
        crop = thumb_source(cv::Range(by, th - by), cv::Range(bx, tw - bx));
    }

    compute::PrintParams print;
    colour::apply_paper(colour::get_paper_render_params("neutral", 0), print);
    print.d_min = compute::to_triple(estimate.d_min);
    print.d_max = compute::to_triple(estimate.d_max);
    compute::DeviceImage road(crop);
    road.simulate_print(print);
    road.apply_gamma_correction();
    cv::Mat thumbnail = road.read();

    BatchFileResult result;
    result.path = path;
    result.filename = file_names::file_name(path);
    result.d_min = estimate.d_min;
    result.d_max = estimate.d_max;
    result.density = std::move(density);
    result.thumb_source = std::move(thumb_source);
    result.thumbnail = std::move(thumbnail);
    return result;
}

void BatchAnalyzer::run() {
    // Never killed mid-run: terminate() stops the run instead (see worker_support.h).
    setTerminationEnabled(false);
    const compute::ScopedCancelCheck cancel([this] { return _cancel_gpu.load(); });
    try {
        std::vector<BatchFileResult> results;
        const int total = static_cast<int>(_file_paths.size());
        for (int i = 0; i < total; ++i) {
            if (_abort || isInterruptionRequested()) break;
            const std::string& path = _file_paths[static_cast<std::size_t>(i)];
            const QString qpath = QString::fromStdString(path);
            try {
                BatchFileResult result = analyse(path);
                results.push_back(result);
                emit file_done(qpath, result);
            } catch (const abi::__forced_unwind&) {
                throw;
            } catch (...) {
                // After terminate() the file's failure is its cancelled GPU work: dropped.
                if (_cancel_gpu) break;
                const std::exception_ptr error = std::current_exception();
                const std::string report =
                    "Error analysing " + path + ":\n" + crash::error_report(error) + "\n";
                std::fputs(report.c_str(), stderr);
                emit file_error(qpath, QString::fromStdString(crash::error_message(error)));
            }
            emit progress(i + 1, total);
        }
        emit finished(results);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

}  // namespace velmora::workers
