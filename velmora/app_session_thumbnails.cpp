// The film strip's thumbnails, rendered from each frame's small source and stored
// settings (never from the preview, so any frame can be rendered at any time); the film
// densities the current frame prints with; the output histogram.
#include "velmora/app.h"

#include <cstdio>
#include <exception>
#include <numeric>

#include "compute/device_image.h"
#include "functionalities/frame_manager.h"
#include "functionalities/straighten.h"
#include "gui_components/film_strip.h"
#include "gui_components/gui_components.h"
#include "misc/crash_handler.h"
#include "velmora/app_internal.h"
#include "velmora/processing_params.h"

namespace velmora::app {
namespace {

// Frames rendered per turn of the event loop, so painting and input go on between
// batches of a long roll.
constexpr std::size_t THUMBNAIL_BATCH = 8;

}  // namespace

void App::_refresh_thumbnail(int index) {
    if (index < 0 || index >= frame_manager->count()) return;
    const frames::Frame& frame = frame_manager->frame_at(index);
    if (!frame.thumb_source) return;
    try {
        const frames::FrameParams& params = frames::settings_of(frame);
        // Crop in source orientation, then turn and mirror as the viewer shows the frame.
        const cv::Mat shown = straighten::oriented_source(film::crop_to_gate(*frame.thumb_source, params.gate),
                                                          params.rotation, params.flip);
        compute::PrintParams print =
            _processing_params_from_frame(frame, frame_manager->calibration_params()).print;
        const double chroma = print.chroma;
        print.chroma = 1.0;
        compute::DeviceImage road(shown);
        road.simulate_print(print);
        if (chroma != 1.0) road.apply_chroma_adjustment(chroma);
        road.apply_gamma_correction();
        cv::Mat thumbnail = road.read();
        ++thumbnail_render_count;
        frame_manager->set_thumbnail(index, std::move(thumbnail));
    } catch (...) {
        // The frame keeps its previous picture; the rest of the roll is still rendered.
        std::fprintf(stderr, "Thumbnail of frame %d failed: %s\n", index,
                     crash::error_report(std::current_exception()).c_str());
    }
}

void App::_refresh_all_thumbnails() {
    std::vector<int> indices(static_cast<std::size_t>(frame_manager->count()));
    std::iota(indices.begin(), indices.end(), 0);
    _refresh_thumbnails_in_batches(std::move(indices));
}

void App::_refresh_thumbnails_in_batches(std::vector<int> indices, std::size_t start) {
    if (start >= indices.size()) return;
    ++thumbnail_batch_count;
    const std::size_t end = std::min(start + THUMBNAIL_BATCH, indices.size());
    for (std::size_t i = start; i < end; ++i) _refresh_thumbnail(indices[i]);
    if (end < indices.size())
        _defer(0, [this, indices = std::move(indices), end] { _refresh_thumbnails_in_batches(indices, end); });
}

void App::_on_thumbnail_changed(int index) {
    const frames::Frame& frame = frame_manager->frame_at(index);
    if (frame.thumbnail) film_strip->set_thumbnail(index, _thumbnail_to_pixmap(*frame.thumbnail));
}

QPixmap App::_thumbnail_to_pixmap(const cv::Mat& arr) const {
    // The strip keeps the viewer's display conversion for its owner's thumbnails.
    return gui::thumbnail_pixmap_from_array(arr, film_strip->icc_convert(), image_viewer->device_pixel_ratio);
}

// ---- Film densities and the output histogram ------------------------------------------------

std::pair<film::DensityTriple, film::DensityTriple> App::get_density_values() const {
    // In roll mode the frame's settings already hold the roll's values.
    if (const frames::Frame* frame = frame_manager->current()) {
        const frames::FrameParams& params = frames::settings_of(*frame);
        return {params.d_min, params.d_max};
    }
    return {estimated_d_min, estimated_d_max};
}

void App::update_output_histogram(const std::optional<cv::Mat>& output_image, const Gate& gate) {
    output_histogram_canvas->update_output_histogram(output_image.value_or(cv::Mat()), gate);
}

}  // namespace velmora::app
