#include "compute/film_estimate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "compute/image_buffer.h"
#include "misc/errors.h"

namespace velmora::compute {
namespace {

constexpr float FLOOR = 0.0001f;  // least d_min, and least gap between d_min and d_max
constexpr float WEIGHT = 0.5f;

// Ascending order with every NaN after every number. A function object, not a
// function's address, so that the selection inlines it: the same comparisons, in the
// same order, give the same picks.
constexpr auto nan_last_less = [](float a, float b) { return !std::isnan(a) && (std::isnan(b) || a < b); };

std::size_t percentile_index(double percentile, std::size_t n) {
    return static_cast<std::size_t>(percentile * static_cast<double>(n) / 100.0);
}

float nan_max(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::nanf("");
    return std::max(a, b);
}

}  // namespace

FilmParameters estimate_film_parameters(const cv::Mat& inner_region_in,
                                        const std::optional<cv::Mat>& downsampled_image,
                                        double /*percentile_min*/, double /*percentile_max*/,
                                        const std::string& method) {
    // Float32 pixels are read where they lie, row by row (a crop of a two-dimensional
    // image has gaps between its rows only); anything else is laid out anew first.
    const bool rows_readable = inner_region_in.depth() == CV_32F &&
                               (inner_region_in.dims == 2 || is_normal_form(inner_region_in));
    const cv::Mat region = rows_readable ? inner_region_in : ensure_contiguous(inner_region_in);
    if (downsampled_image) (void)ensure_contiguous(*downsampled_image);
    const Shape shape = shape_of(region);
    if (shape.size() < 3)
        throw IndexError("density region has " + std::to_string(shape.size()) +
                         " dimensions; the estimate needs a channel axis");
    if (shape.size() > 3)
        throw ValueError("density region must have 3 dimensions, got " +
                         std::to_string(shape.size()));
    const auto channels = static_cast<std::size_t>(shape[2]);
    if (channels != 3)
        throw ValueError("film parameters need a density image of three channels, got " +
                         std::to_string(channels));
    const auto n = static_cast<std::size_t>(shape[0] * shape[1]);
    if (n == 0) throw IndexError("the density region holds no values to measure");

    const std::size_t i_lo = percentile_index(1.0, n);
    const std::size_t i_mid = percentile_index(50.0, n);
    const std::size_t i_hi = percentile_index(99.0, n);
    const auto rows = static_cast<int>(shape[0]);
    const auto columns = static_cast<std::size_t>(shape[1]);
    DensityTriple lo{}, mid{}, hi{};
    // The channels side by side, each through the same steps on its own copy of its
    // values, so that each picks the very values it would alone.
    cv::parallel_for_(cv::Range(0, static_cast<int>(channels)), [&](const cv::Range& range) {
        std::vector<float> values(n);
        for (int c = range.start; c < range.end; ++c) {
            float* out = values.data();
            for (int y = 0; y < rows; ++y) {
                const float* row = region.ptr<float>(y);
                for (std::size_t x = 0; x < columns; ++x) *out++ = row[x * channels + c];
            }
            const auto pick = [&](std::size_t index) {
                std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                                 values.end(), nan_last_less);
                return values[index];
            };
            lo[c] = pick(i_lo);
            mid[c] = pick(i_mid);
            hi[c] = pick(i_hi);
        }
    });

    for (float& v : lo)
        if (!std::isnan(v)) v = std::max(v, FLOOR);
    float spread = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) spread += hi[c] - lo[c];
    const float r = spread / static_cast<float>(channels);

    FilmParameters result;
    for (std::size_t c = 0; c < channels; ++c) {
        const float a = mid[c] - WEIGHT * r;
        const float b = mid[c] + WEIGHT * r;
        if (method == "dynamic_range") {
            result.d_min[c] = a;
            result.d_max[c] = b;
        } else if (method == "hybrid") {
            result.d_min[c] = WEIGHT * lo[c] + WEIGHT * a;
            result.d_max[c] = WEIGHT * hi[c] + WEIGHT * b;
        } else {
            result.d_min[c] = lo[c];
            result.d_max[c] = hi[c];
        }
        result.d_max[c] = nan_max(result.d_max[c], result.d_min[c] + FLOOR);
    }
    return result;
}

}  // namespace velmora::compute
