// The film-parameter estimate: a frame's film-base density and maximum density per
// channel, from order statistics of its densities. Runs on the CPU; no GPU work.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velmora::compute {

struct FilmParameters {
    std::vector<float> d_min;  // film-base density, one value per channel
    std::vector<float> d_max;  // maximum density, at least d_min + 0.0001
};

// Per channel, the values at the 1st, 50th and 99th percentile positions
// (trunc(p * n / 100) of the ascending values, NaN ranked highest) give lo (floored at
// 0.0001), mid and hi; r is the mean over the channels of hi - lo.
//   "dynamic_range": mid -/+ r / 2 (every channel the same width)
//   "hybrid":        the mean of that and the independent estimate
//   anything else ("independent", the default): lo and hi
// Then d_max is raised to at least d_min + 0.0001. `downsampled_image` is only brought
// into normal form, and the two percentiles are accepted but not read: the estimate
// always uses 1, 50 and 99. IndexError for a region without a channel axis or without
// values.
FilmParameters estimate_film_parameters(const cv::Mat& inner_region,
                                        const std::optional<cv::Mat>& downsampled_image,
                                        double percentile_min, double percentile_max,
                                        const std::string& method = "independent");

}  // namespace velmora::compute
