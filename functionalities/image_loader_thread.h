// The one-shot worker that loads the current frame: its working image, a preview sized
// to the view, the preview's density image, its film densities and a small image for
// the output histogram.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QMetaType>
#include <QString>
#include <QThread>
#include <opencv2/core.hpp>

#include "functionalities/film.h"
#include "functionalities/tiff_io.h"
#include "functionalities/lens_correction.h"
#include "functionalities/lens_params.h"
#include "functionalities/worker_support.h"

namespace velmora::workers {

// What a load hands over. Two fields may share one buffer (input_image_preview is
// input_image when the view needs the working size; histogram_image is
// corrected_preview when their sizes agree): copy before changing one in place. A load
// asked to turn the frame (rotation, flip) hands over input_image, its preview, the
// preview's density and histogram_image in the frame's display orientation, each exactly
// as turning the source orientation's and then sizing the preview again gives them.
struct ImageLoadResult {
    cv::Mat input_image;          // the decoded file, capped in fast mode, float32 x 3
    cv::Mat input_image_preview;  // input_image at the size the view needs
    cv::Mat corrected_preview;    // its own copy of the preview, lens-corrected when asked
    cv::Mat density_image;        // density of corrected_preview
    cv::Mat histogram_image;      // corrected_preview at most 800 pixels wide
    bool lens_correction_applied = false;
    film::DensityTriple d_min{};
    film::DensityTriple d_max{};
    int original_width = 0;   // of input_image
    int original_height = 0;
    int source_width = 0;     // of the file's full image, as the decoder reports it
    int source_height = 0;
    int rotation = 0;  // the orientation the images were turned to (as asked)
    bool flip = false;
    std::string abs_file_path;  // the requested path, unchanged
};

// The inputs of a load.
struct ImageLoadParams {
    std::string file_path;
    bool fast = true;
    double border_percentage = 0.0;
    film::DensityLookup batch_per_image_params{};
    bool use_batch_params = false;
    std::optional<lens::LensCorrectionParams> calibration_params{};
    std::optional<lens::LensInfo> lens_info{};
    int view_width = 0;
    int view_height = 0;
    bool fit_mode = true;
    double zoom_factor = 1.0;
    double device_pixel_ratio = 1.0;
    // The frame's display orientation: clockwise quarter turns, then a mirror. Not with
    // lens data: a turned frame is not lens-corrected here.
    int rotation = 0;
    bool flip = false;
};

// Whether two requests make the same images: all but the film values (border and session
// table), which _set_film_values gives a result of either.
bool same_images(const ImageLoadParams& a, const ImageLoadParams& b);
// Whether a load turns or mirrors its frame.
bool is_turned(const ImageLoadParams& params);

// Width of the histogram image at most.
inline constexpr int HISTOGRAM_MAX_WIDTH = 800;

// What a load of the file holds at its peak, as far as the file's size tells before any
// of it is read (file_kinds.h): the fast decode, a working image of at most
// MAX_PREVIEW_PIXELS float pixels (two for a turned frame), and the images at the view's
// size. The load itself weighs the working image again once the decoder has said how
// large it is.
std::uint64_t _load_peak_bytes(const ImageLoadParams& params, std::uint64_t file_bytes);

// (width, height) the view needs: in fit mode the working image fitted into the view
// area times the device pixel ratio (possibly larger than the image); in zoom mode the
// source size times the zoom, or the working size when that is not smaller. Each side
// is at least 1, however thin the image. ZeroDivisionError in fit mode for a view or
// image without height. The loader and the viewer both size previews with it; the
// viewer knows the source size only as the working size over its scale, hence fractional.
std::pair<int, int> _compute_needed_dims(int original_width, int original_height, double source_width,
                                         double source_height, int view_width, int view_height,
                                         bool fit_mode, double zoom_factor,
                                         double device_pixel_ratio);

// The image at exactly that size: itself when it has it, area-averaged when both sides
// shrink, bilinear otherwise.
cv::Mat _create_preview(const cv::Mat& image, int needed_width, int needed_height);

// The two halves of a load, on the calling thread. The decode: the file as a working
// image, capped in fast mode (decoding::decode_reduced: no float image of a JPEG file's
// full size is made), with its full size; the reader's errors pass unchanged.
decoding::Decoded _decode_for_load(const ImageLoadParams& params);
// The rest, from the decoded file, in two parts: on the host, the preview, its copy to
// correct, the histogram image and the orientation; then, on the GPU, the preview's
// density and film values and the preview's texture (a read ahead's waits for the load
// that takes it: the window's GPU work comes first).
ImageLoadResult _prepare_images(const ImageLoadParams& params, decoding::Decoded decoded);
void _finish_load(const ImageLoadParams& params, ImageLoadResult& result);
// A result's film values for the request: its file's in the session table when asked to
// take them from there, else those measured on its density image.
void _set_film_values(const ImageLoadParams& params, ImageLoadResult& result);

class FrameReadAhead;

// Loads one file per start. Exactly one of finished and error per run, as its last act.
// Errors while the file is decoded (file system, value, raw decoder, memory) come as
// their message; any other failure goes to the crash capture and error carries
// ERROR_INTERNAL. terminate() and the destruction of a running loader cancel the load
// at its next GPU dispatch (or let it end), and it then emits nothing.
class ImageLoaderThread : public QThread {
    Q_OBJECT

public:
    explicit ImageLoaderThread(QObject* parent = nullptr);
    // Waits for a running load, which it first asks to stop as terminate() does.
    ~ImageLoaderThread() override;

    // Replaces the inputs of the next run. GUI thread, before start.
    void set_params(ImageLoadParams params);
    // The reads ahead that the run looks at first: the read of its file, finished or
    // not, serves it, and a read of any other file ends. GUI thread, before start.
    void set_read_ahead(std::shared_ptr<FrameReadAhead> read_ahead);

    // Takes the place of QThread::terminate: asks the run to end, which it does at its
    // next GPU dispatch (or at its end), emitting nothing. Never kills the thread.
    void terminate();

    const std::optional<ImageLoadParams>& params() const { return _params; }

signals:
    // Hides QThread::finished for the loader's users; connect &QThread::finished for
    // the end of the thread itself (deleteLater).
    void finished(const velmora::workers::ImageLoadResult& result);
    void error(const QString& message);

protected:
    void run() override;

private:
    // The record, or nothing when the decode zone reported its failure by error.
    std::optional<ImageLoadResult> load(const ImageLoadParams& params);

    std::optional<ImageLoadParams> _params;
    std::shared_ptr<FrameReadAhead> _read_ahead;
};

}  // namespace velmora::workers

Q_DECLARE_METATYPE(velmora::workers::ImageLoadResult)
