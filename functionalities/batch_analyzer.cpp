#include "functionalities/batch_analyzer.h"

#include <cxxabi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "compute/cancel.h"
#include "compute/device.h"
#include "compute/device_image.h"
#include "compute/host_images.h"
#include "compute/interface.h"
#include "functionalities/decode_front.h"
#include "functionalities/film.h"
#include "functionalities/lens_correction.h"
#include "gui_components/util_paper.h"
#include "misc/crash_handler.h"
#include "misc/errors.h"
#include "misc/file_names.h"
#include "misc/memory.h"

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


// The analyses of a run's files, each on one of a few threads of their own, in input
// order and ahead of the run, which takes their records one after the other and reports
// them: each file is decoded fast and reduced to the analysis's size (_analysis_image)
// and measured there, so that what one file waits for (its decoder, the GPU, which
// serves one at a time) leaves the cores to the others.
// At most _decode_concurrency() analyses run at once, and up to WAITING_PER_DECODE times
// as many finished records wait (each with images of the analysis's size): only files up
// to that many after the one the run needs next are started, so that the cores stay busy
// while the run goes from file to file. A file
// after that one starts only while the free memory covers its estimated peak with those
// of the decodes still running; the one the run needs always starts. A JPEG file is
// decoded whole however small the analysis's image, and its samples are held until they
// are reduced: the JPEG files decoded ahead hold at most JPEG_AHEAD_BYTES of samples
// together, by estimates of JPEG_PRIOR_BYTES a byte of the file (a strongly compressed
// scan) until the run's JPEG decodes tell how many they take.
class AnalysesAhead {
public:
    static constexpr std::size_t WAITING_PER_DECODE = 4;
    static constexpr std::uint64_t JPEG_AHEAD_BYTES = std::uint64_t{1} << 30;
    static constexpr double JPEG_PRIOR_BYTES = decoding::JPEG_PRIOR_PIXELS_PER_BYTE * 3;  // three samples a pixel
    // The measurement of a file's analysis image.
    using Analyse = std::function<BatchFileResult(const std::string& path, cv::Mat image)>;

    // `stop`: a stop request, which ends the analyses of the files after the one the run
    // needs; `cancel`: a stop that ends every analysis.
    AnalysesAhead(const std::vector<std::string>& paths, Analyse analyse, const std::atomic<bool>& stop,
                  const std::atomic<bool>& cancel)
        : paths_(paths), analyse_(std::move(analyse)), stop_(stop), cancel_(cancel), slots_(paths.size()) {
        const std::size_t count = std::min(paths.size(), static_cast<std::size_t>(_decode_concurrency()));
        window_ = WAITING_PER_DECODE * count;
        peaks_.reserve(paths.size());
        for (const std::string& path : paths) {
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(path, error);
            peaks_.push_back(decoding::fast_decode_peak_bytes(path, error ? 0 : size));
            file_bytes_.push_back(error ? 0 : size);
        }
        try {
            for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
        } catch (...) {
            end();
            throw;
        }
    }

    ~AnalysesAhead() { end(); }

    AnalysesAhead(const AnalysesAhead&) = delete;
    AnalysesAhead& operator=(const AnalysesAhead&) = delete;

    // The run needs `index` next. Set before the caller looks for a stop request: an
    // analysis ahead that a stop has ended then always belongs to a file the run does
    // not reach.
    void advance_to(std::size_t index) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            current_ = index;
        }
        changed_.notify_all();
    }

    // The file's record once analysed; its analysis's exception raised again.
    BatchFileResult take(std::size_t index) {
        Slot slot;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            changed_.wait(hold, [&] { return slots_[index].done; });
            slot = std::move(slots_[index]);
            slots_[index] = Slot{};
        }
        if (slot.error) std::rethrow_exception(slot.error);
        return std::move(*slot.result);
    }

    // Ends every analysis still running (a decode within the decoder client's poll
    // interval, its decoder's process group with it; GPU work at its next dispatch) and
    // waits for the threads.
    void end() {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        for (std::thread& worker : workers_)
            if (worker.joinable()) worker.join();
    }

private:
    struct Slot {
        bool done = false;
        std::optional<BatchFileResult> result;
        std::exception_ptr error;
    };

    // Under the lock.
    bool may_start(std::size_t index) const {
        if (index >= paths_.size()) return false;
        const std::size_t current = current_;
        if (current == NONE) return false;
        if (index == current) return true;
        if (index > current + window_ || stop_) return false;
        if (decoding::is_jpeg_file(paths_[index])) {
            double ahead = jpeg_samples(index);
            for (const std::size_t other : jpeg_in_flight_)
                if (other != current) ahead += jpeg_samples(other);
            if (ahead > static_cast<double>(JPEG_AHEAD_BYTES)) return false;
        }
        return memory::fits(static_cast<std::uint64_t>(std::min<unsigned __int128>(in_flight_ + peaks_[index], UINT64_MAX)));
    }

    // The samples a JPEG file's decode holds, as estimated now. Under the lock.
    double jpeg_samples(std::size_t index) const {
        return static_cast<double>(file_bytes_[index]) * jpeg_bytes_per_file_byte_;
    }

    // Asked by the decoder client's wait, on the decoding thread. The stop request is
    // read before the file the analysis needs (see advance_to).
    bool cancelled(std::size_t index) const {
        if (cancel_ || ending_) return true;
        return stop_ && index != current_;
    }

    void work() {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                changed_.wait(hold, [&] { return ending_ || may_start(next_); });
                if (ending_) return;
                index = next_++;
                in_flight_ += peaks_[index];
                if (decoding::is_jpeg_file(paths_[index])) jpeg_in_flight_.insert(index);
            }
            Slot slot;
            slot.done = true;
            bool decoded = false;
            // The decode's peak is over once its image is reduced: the next decodes may
            // start while this file is measured.
            const auto decode_over = [&](std::optional<double> samples_per_file_byte) {
                decoded = true;
                {
                    const std::lock_guard<std::mutex> hold(mutex_);
                    in_flight_ -= peaks_[index];
                    if (jpeg_in_flight_.erase(index) && samples_per_file_byte) {
                        // The first JPEG decode replaces the estimate; later ones only raise it.
                        jpeg_bytes_per_file_byte_ = jpeg_decoded_
                                                        ? std::max(jpeg_bytes_per_file_byte_, *samples_per_file_byte)
                                                        : *samples_per_file_byte;
                        jpeg_decoded_ = true;
                    }
                }
                changed_.notify_all();
            };
            {
                const compute::ScopedCancelCheck check([this, index] { return cancelled(index); });
                try {
                    compute::throw_if_cancelled();
                    decoding::Decoded read = _analysis_image(paths_[index]);
                    // A JPEG file's 8-bit RGB samples, of its own size.
                    decode_over(file_bytes_[index] > 0
                                    ? std::optional<double>(static_cast<double>(read.source_size.height) *
                                                            read.source_size.width * 3 /
                                                            static_cast<double>(file_bytes_[index]))
                                    : std::nullopt);
                    slot.result = analyse_(paths_[index], std::move(read.image));
                } catch (...) {
                    slot.error = std::current_exception();
                }
            }
            if (!decoded) decode_over(std::nullopt);
            {
                const std::lock_guard<std::mutex> hold(mutex_);
                slots_[index] = std::move(slot);
            }
            changed_.notify_all();
        }
    }

    const std::vector<std::string>& paths_;
    const Analyse analyse_;
    const std::atomic<bool>& stop_;
    const std::atomic<bool>& cancel_;
    std::vector<std::uint64_t> peaks_;
    std::vector<std::uint64_t> file_bytes_;
    std::set<std::size_t> jpeg_in_flight_;       // the JPEG files being decoded
    double jpeg_bytes_per_file_byte_ = JPEG_PRIOR_BYTES;
    bool jpeg_decoded_ = false;                  // a JPEG decode of the run has told its size
    std::size_t window_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;      // a decode ended, the analysis moved on, or the end
    static constexpr std::size_t NONE = SIZE_MAX;
    std::atomic<std::size_t> current_{NONE};  // the file the analysis needs next
    std::atomic<bool> ending_{false};
    std::size_t next_ = 0;                 // the next file to decode
    unsigned __int128 in_flight_ = 0;      // the estimated peaks of the decodes running
    std::vector<Slot> slots_;
    std::vector<std::thread> workers_;
};

}  // namespace

int _decode_concurrency() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 2 ? static_cast<int>(cores - 1) : 1;
}

namespace {

decoding::DecodeOptions load_options(const std::string& path, bool fast) {
    return {.fast = fast,
            .tiff_max_pixels = PREVIEW_MAX_PIXELS,
            .unsupported_format = "Unsupported format: ",
            .unreadable_jpeg = "Could not read " + path};
}

}  // namespace

cv::Mat _load_image(const std::string& path, bool fast) {
    return decoding::decode_file(path, load_options(path, fast)).image;
}

cv::Mat _load_preview(const std::string& path) {
    if (!decoding::is_jpeg_file(path)) return _load_image(path, true);
    return decoding::reduced_jpeg_image(path, load_options(path, true).unreadable_jpeg, PREVIEW_MAX_PIXELS);
}

namespace {

decoding::DecodeOptions analysis_options(const std::string& path, bool fast) {
    decoding::DecodeOptions options = load_options(path, fast);
    // A compressed TIFF is decoded once for its analysis and its load.
    options.tiff_from_window_read = true;
    return options;
}

}  // namespace

decoding::DecodedSamples _load_samples(const std::string& path, bool fast) {
    return decoding::decode_samples(path, analysis_options(path, fast));
}

decoding::Decoded _analysis_image(const std::string& path) {
    return decoding::decode_reduced(path, analysis_options(path, true), PREVIEW_MAX_PIXELS);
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

BatchFileResult BatchAnalyzer::analyse(const std::string& path, cv::Mat image) const {
    if (_calibration_params && _calibration_params->enabled) {
        lens::LensCorrectionResult corrected =
            lens::apply_lens_correction(image, lens::options_from(*_calibration_params));
        if (corrected.applied) image = compute::ensure_contiguous(corrected.image);
    }

    const int rows = image.rows, cols = image.cols;
    const int longest = std::max(rows, cols);
    cv::Mat thumb_source = image;
    if (longest > THUMB_MAX_PX && rows > 0 && cols > 0) {
        const double t = static_cast<double>(THUMB_MAX_PX) / longest;
        // A side of a very thin image that rounds to nothing keeps one pixel.
        thumb_source = compute::downsample_area_on_host(image, std::max(1, static_cast<int>(round_half_even(rows * t))),
                                                        std::max(1, static_cast<int>(round_half_even(cols * t))));
    }
    cv::Mat density;
    {
        const std::lock_guard<std::mutex> turn(_gpu_turn);
        compute::DeviceImage on_device(image);
        on_device.calculate_density();
        density = on_device.read();
    }
    const film::FilmParameters estimate =
        film::estimate_film_parameters(density, {.border_percentage = _border_percentage});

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
    cv::Mat thumbnail;
    {
        const std::lock_guard<std::mutex> turn(_gpu_turn);
        compute::DeviceImage road(crop);
        road.simulate_print(print);
        road.apply_gamma_correction();
        thumbnail = road.read();
    }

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
        AnalysesAhead analyses(
            _file_paths, [this](const std::string& path, cv::Mat image) { return analyse(path, std::move(image)); },
            _abort, _cancel_gpu);
        for (int i = 0; i < total; ++i) {
            analyses.advance_to(static_cast<std::size_t>(i));
            if (_abort || isInterruptionRequested()) break;
            const std::string& path = _file_paths[static_cast<std::size_t>(i)];
            const QString qpath = QString::fromStdString(path);
            try {
                BatchFileResult result = analyses.take(static_cast<std::size_t>(i));
                // A record made ahead is the current file's only once terminate() has
                // not come meanwhile: that file then makes no signal.
                if (_cancel_gpu) break;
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
        // No decoder outlives the run.
        analyses.end();
        emit finished(results);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

}  // namespace velmora::workers
