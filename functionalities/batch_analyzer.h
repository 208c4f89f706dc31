// Loading any input file for analysis, and the analysis of a session's files on a
// worker thread: film densities, density image, thumbnail source and first thumbnail.
#pragma once

#include <atomic>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QMetaType>
#include <QString>
#include <QThread>
#include <opencv2/core.hpp>

#include "functionalities/batch_result.h"
#include "functionalities/decode_front.h"
#include "functionalities/lens_params.h"
#include "functionalities/worker_support.h"
#include "misc/constants.h"

namespace velmora::workers {

// Pixel count above which an analysis image is reduced (and a TIFF is decimated while
// it is read in fast mode).
inline constexpr std::int64_t PREVIEW_MAX_PIXELS = ANALYSIS_PREVIEW_MAX_PIXELS;
// Longest side of a thumbnail source.
inline constexpr int THUMB_MAX_PX = THUMB_SOURCE_MAX_PX;

// Any input file the program takes (camera raw, TIFF, JPEG) as a contiguous float32
// rows x columns x 3 RGB image. Chosen by the lower-cased extension: raw files through
// read_raw, TIFF files through read_tiff (with `fast` decimated to PREVIEW_MAX_PIXELS),
// JPEG files decoded whole (by content) and linearised with the inverse gamma kernel.
// Grey and grey-plus-alpha images are widened to three channels, further channels
// dropped. ValueError "Unsupported format: <ext>" for any other extension, "Could not
// read <path>" for a JPEG that does not decode; the readers' errors pass unchanged.
cv::Mat _load_image(const std::string& path, bool fast = false);
// The same file as its reader leaves it (decoding::decode_samples), with the same errors:
// what the analysis reduces as it converts it.
decoding::DecodedSamples _load_samples(const std::string& path, bool fast = false);
// A file as _load_image reads it in fast mode (a TIFF decimated to PREVIEW_MAX_PIXELS
// while it is read), with its errors, but a JPEG file, which that decodes whole, within
// the same budget too (decoding::reduced_jpeg_image): what a preview of the file holds.
cv::Mat _load_preview(const std::string& path);
// The image the analysis measures: the file's fast load reduced to PREVIEW_MAX_PIXELS
// (decoding::decode_reduced: never held whole as floats), with its full size.
decoding::Decoded _analysis_image(const std::string& path);

// How many files a BatchAnalyzer decodes and measures at once: one core is left to the
// run and the window.
int _decode_concurrency();

// Analyses files in input order on its own thread, each file's decode and measurement
// made ahead on threads of their own (_decode_concurrency() files at once, as the free
// memory allows), the records reported one after the other. Signals are emitted on the
// analyzer's thread (queued to receivers elsewhere); for each file either file_done or
// file_error, then progress; finished always last, with the records of the analysed
// files in input order. A failure of one file is that file's file_error only.
class BatchAnalyzer : public QThread {
    Q_OBJECT

public:
    explicit BatchAnalyzer(std::vector<std::string> file_paths,
                           double border_percentage = DEFAULT_BORDER_PERCENTAGE,
                           std::optional<lens::LensCorrectionParams> calibration_params = std::nullopt,
                           QObject* parent = nullptr);
    // Stops a run that is still going (as terminate() does) and waits for it to return.
    ~BatchAnalyzer() override;

    // Ends the run before the next file; the file being analysed is finished first and
    // finished is still emitted. The analyses of later files end at once. Returns at
    // once; any thread.
    void stop();

    // Takes the place of QThread::terminate: a stop that also cancels the current file's
    // decode, or its GPU work at its next dispatch. That file then makes no signal;
    // finished still comes last. Never kills the thread.
    void terminate();

    const std::vector<std::string>& file_paths() const { return _file_paths; }
    double border_percentage() const { return _border_percentage; }

signals:
    void progress(int done, int total);
    void file_done(const QString& path, const velmora::workers::BatchFileResult& result);
    void file_error(const QString& path, const QString& message);
    // Hides QThread::finished for the analyzer's users; connect &QThread::finished for
    // the end of the thread itself (deleteLater).
    void finished(const std::vector<velmora::workers::BatchFileResult>& results);

protected:
    void run() override;

private:
    // Of the file's image at the analysis's size.
    BatchFileResult analyse(const std::string& path, cv::Mat image) const;

    const std::vector<std::string> _file_paths;
    const double _border_percentage;
    const std::optional<lens::LensCorrectionParams> _calibration_params;
    std::atomic<bool> _abort{false};
    std::atomic<bool> _cancel_gpu{false};
    // The files' GPU work one at a time (the device has one queue): each file's finds the
    // device buffers the one before let go of, while the host work of the others goes on.
    mutable std::mutex _gpu_turn;
};

}  // namespace velmora::workers

Q_DECLARE_METATYPE(velmora::workers::BatchFileResult)
Q_DECLARE_METATYPE(std::vector<velmora::workers::BatchFileResult>)
