/*
 * Turns gates, rectangles given as fractions of an image, into pixel crops, carries them between
 * stored and shown orientation, and prepares density images for measuring.
 * estimate_film_parameters reduces an image that is too large, then passes it to
 * estimate_film_parameters_of_analysis, which cuts the border and calls the compute module. No
 * function keeps anything between calls.
 */
#include "functionalities/film.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "compute/host_images.h"
#include "compute/interface.h"
#include "misc/applog.h"
#include "misc/errors.h"

namespace velmora::film {
namespace {

const applog::Logger logger("functionalities.film");

// The remainder takes the sign of `rotation`, so 4 is added before the second one: -1 gives -1,
// then 3.
int quarter_turns(int rotation) { return ((rotation % 4) + 4) % 4; }

// A gate product rounded to a pixel position, halves to the even neighbour.
double rounded_position(double product) {
    // Without this check the clamps in kept_span would turn NaN or infinity into an ordinary edge
    // position.
    if (!std::isfinite(product))
        throw ValueError("Gate value is not a finite number: cannot convert to a pixel position");
    return std::nearbyint(product);
}

// First and one-past-last index of the kept span along an axis of `size` pixels.
cv::Range kept_span(double start, double length, int size) {
    const double n = size;
    // The start stops at the last pixel and the end lies at least one past it, so a span is never
    // empty: start 1.0 and length 0 on 100 pixels give 99 to 100.
    const double lo = std::max(0.0, std::min(n - 1.0, rounded_position(start * n)));
    const double hi = std::max(lo + 1.0, std::min(n, rounded_position((start + length) * n)));
    return {static_cast<int>(lo), static_cast<int>(hi)};
}

}  // namespace

cv::Mat crop_to_gate(const cv::Mat& image, const Gate& gate) {
    if (gate == FULL_GATE) return image;
    const cv::Range cols = kept_span(gate.x, gate.width, image.cols);
    const cv::Range rows = kept_span(gate.y, gate.height, image.rows);
    // For a side of 0 pixels kept_span still gives 0 to 1, which lies outside the image. Tested
    // after the spans, so a gate that is not finite throws for an empty image too.
    if (image.rows <= 0 || image.cols <= 0) return image;  // nothing to keep: an empty view
    return image(rows, cols);
}

Gate gate_to_display(const Gate& gate, int rotation, bool flip) {
    Gate g = gate;
    // In a clockwise turn the bottom edge becomes the left one, and width and height swap: {0.1,
    // 0.2, 0.5, 0.3} becomes {0.5, 0.1, 0.3, 0.5}.
    for (int i = quarter_turns(rotation); i > 0; --i)
        g = Gate{(1.0 - g.y) - g.height, g.x, g.height, g.width};
    if (flip) g.x = (1.0 - g.x) - g.width;
    return g;
}

Gate gate_to_source(const Gate& gate, int rotation, bool flip) {
    Gate g = gate;
    // The mirror was applied last, so it is undone first.
    if (flip) g.x = (1.0 - g.x) - g.width;
    // Turned back by counter-clockwise quarter turns, not by 4 - r clockwise ones: the
    // two differ in the last bit.
    for (int i = quarter_turns(rotation); i > 0; --i)
        g = Gate{g.y, (1.0 - g.x) - g.width, g.height, g.width};
    return g;
}

cv::Mat gated_density(const cv::Mat& density_image, const Gate& gate) {
    return compute::ensure_contiguous(crop_to_gate(density_image, gate));
}

double analysis_border_percentage(const Gate& gate) { return gate.x * 100.0; }

std::optional<cv::Size> analysis_size(std::int64_t height, std::int64_t width) {
    const std::int64_t pixels = height * width;
    // An empty image also returns here, before the division by `pixels`.
    if (pixels <= ANALYSIS_PREVIEW_MAX_PIXELS) return std::nullopt;
    // The root spreads the reduction over both sides: four times the limit gives 0.5, half of each
    // side.
    const double s = std::sqrt(static_cast<double>(ANALYSIS_PREVIEW_MAX_PIXELS) /
                               static_cast<double>(pixels));
    // Each side keeps at least 100 pixels on its own, even where that lengthens it.
    const auto h2 = std::max<std::int64_t>(static_cast<std::int64_t>(static_cast<double>(height) * s), 100);
    const auto w2 = std::max<std::int64_t>(static_cast<std::int64_t>(static_cast<double>(width) * s), 100);
    return cv::Size(static_cast<int>(w2), static_cast<int>(h2));
}

FilmParameters estimate_film_parameters(const cv::Mat& density_image, const EstimateOptions& options) {
    // OpenCV gives such a matrix -1 rows and -1 columns, whose product of 1 would pass as a small
    // image.
    if (density_image.dims > 2)
        throw ValueError("density image must have rows, columns and a channel axis");
    const std::optional<cv::Size> reduced = analysis_size(density_image.rows, density_image.cols);
    if (!reduced) return estimate_film_parameters_of_analysis(density_image, options);
    logger.debug("Downsampling from %dx%d to %dx%d for parameter estimation", density_image.cols,
                 density_image.rows, reduced->width, reduced->height);
    return estimate_film_parameters_of_analysis(
        compute::downsample_area_on_host(density_image, reduced->height, reduced->width), options);
}

FilmParameters estimate_film_parameters_of_analysis(const cv::Mat& analysis,
                                                    const EstimateOptions& options) {
    // At most a quarter goes from each side, so the ranges below cannot cross.
    const double b = std::max(0.0, std::min(25.0, options.border_percentage));
    const int h = analysis.rows;
    const int w = analysis.cols;
    cv::Mat inner = analysis;
    if (b > 0 && h > 0 && w > 0) {
        const auto t = static_cast<int>(static_cast<double>(h) * b / 100.0);
        const auto l = static_cast<int>(static_cast<double>(w) * b / 100.0);
        inner = analysis(cv::Range(t, h - t), cv::Range(l, w - l));
    }
    // `inner` is a view into `analysis`, with gaps between its rows once columns are cut.
    return compute::estimate_film_parameters(inner,
                                             compute::ensure_contiguous(analysis),
                                             options.percentile_min, options.percentile_max,
                                             options.method);
}

}  // namespace velmora::film
