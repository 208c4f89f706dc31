// Gate arithmetic between source and display orientation, and the film-base estimate
// of a frame's density image.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "compute/film_estimate.h"
#include "misc/constants.h"

namespace velmora::film {

using compute::DensityTriple;
using compute::FilmParameters;

// The whole image: no border.
inline constexpr Gate FULL_GATE{0.0, 0.0, 1.0, 1.0};

// The part of `image` inside `gate`, sharing its storage; `image` itself for FULL_GATE.
// Every non-empty image keeps at least one row and one column; an empty image gives an
// empty view. ValueError when a gate product is not finite.
cv::Mat crop_to_gate(const cv::Mat& image, const Gate& gate);

// A gate carried from the stored (source) orientation to the shown one: `rotation`
// clockwise quarter turns (any integer, taken modulo 4), then the mirror when `flip`.
Gate gate_to_display(const Gate& gate, int rotation, bool flip);
// The inverse of gate_to_display for the same rotation and flip.
Gate gate_to_source(const Gate& gate, int rotation, bool flip);

// The density image cut to the gate, as contiguous 32-bit floats. Shares the input's
// storage when the crop already is such a buffer, otherwise a converted copy.
cv::Mat gated_density(const cv::Mat& density_image, const Gate& gate);

struct EstimateOptions {
    // Handed to the compute estimate, which uses fixed percentiles; they don't change
    // the result.
    double percentile_min = 1.0;
    double percentile_max = 99.0;
    // Per cent of each side left out of the measurement, limited to 0..25.
    double border_percentage = DEFAULT_BORDER_PERCENTAGE;
    // "hybrid", "dynamic_range" or anything else for the plain percentile estimate.
    std::string method = "hybrid";
};

// Measures a density image (rows × columns × 3): an image above
// ANALYSIS_PREVIEW_MAX_PIXELS is first reduced (on the host) to its analysis_size, the
// border is left out, the rest is measured. Usual call:
// estimate_film_parameters(density, {.border_percentage = 0.0}).
FilmParameters estimate_film_parameters(const cv::Mat& density_image,
                                        const EstimateOptions& options = {});

// The border per side that the session's analysis leaves out of a frame opened with the
// centred `gate` (10 per cent for DEFAULT_GATE): the analysis measures the whole density
// image with this border, so whatever measures "as the frame opened" passes it too.
double analysis_border_percentage(const Gate& gate);

// The size (width, height) a density image of height x width pixels is reduced to before
// it is measured: about ANALYSIS_PREVIEW_MAX_PIXELS pixels, each side at least 100;
// none when it has no more pixels than that.
std::optional<cv::Size> analysis_size(std::int64_t height, std::int64_t width);

// The measurement of a density image that needs no further reduction (one already of
// its analysis size): the border left out, the rest measured.
FilmParameters estimate_film_parameters_of_analysis(const cv::Mat& analysis,
                                                    const EstimateOptions& options = {});

// A frame's printing film values, as handed to the image loader per path.
using DensityLookup = std::map<std::string, FilmParameters>;

}  // namespace velmora::film
