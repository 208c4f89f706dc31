// The film-parameter estimate: a frame's film-base density and maximum density per
// channel, from order statistics of its densities. Runs on the CPU; no GPU work.
#pragma once

#include <array>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "misc/constants.h"

namespace velmora::compute {

// One 32-bit float per colour channel (red, green, blue): film densities.
using DensityTriple = std::array<float, 3>;

// A frame's film parameters: the one record of the pair of film densities, measured or
// stored.
struct FilmParameters {
    DensityTriple d_min{};  // film-base density
    DensityTriple d_max{};  // maximum density, at least d_min + 0.0001 when measured
    bool operator==(const FilmParameters&) const = default;
};

// Densities in the form the print parameters hold them.
inline Triple to_triple(const DensityTriple& densities) {
    return {densities[0], densities[1], densities[2]};
}

// Per channel, the values at the 1st, 50th and 99th percentile positions
// (trunc(p * n / 100) of the ascending values, NaN ranked highest) give lo (floored at
// 0.0001), mid and hi; r is the mean over the channels of hi - lo.
//   "dynamic_range": mid -/+ r / 2 (every channel the same width)
//   "hybrid":        the mean of that and the independent estimate
//   anything else ("independent", the default): lo and hi
// Then d_max is raised to at least d_min + 0.0001. `downsampled_image` is only brought
// into normal form, and the two percentiles are accepted but not read: the estimate
// always uses 1, 50 and 99. IndexError for a region without a channel axis or without
// values, ValueError for one without exactly three channels.
FilmParameters estimate_film_parameters(const cv::Mat& inner_region,
                                        const std::optional<cv::Mat>& downsampled_image,
                                        double percentile_min, double percentile_max,
                                        const std::string& method = "independent");

}  // namespace velmora::compute
