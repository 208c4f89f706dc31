// Synthetic colour negatives for tests: a grey scene ramp photographed on a simple film
// model, as a scanner or decoder would hand it over.
#pragma once

#include <array>
#include <filesystem>
#include <utility>

#include <opencv2/core.hpp>

#include "compute/print_params.h"

namespace velmora::testing {

// Film: per-channel density = base_c + gamma_c * log10(E / E_min) for a scene exposure
// E in [E_min, E_max]: the darkest scene part leaves clear film (the orange base), the
// brightest the densest film. log10(E_max / E_min) = exposure_range.
struct FilmModel {
    std::array<double, 3> base{0.25, 0.55, 0.80};   // orange mask: blue densest
    std::array<double, 3> gamma{0.55, 0.60, 0.65};  // each layer its own contrast
    double exposure_range = 2.0;                    // log10 of the scene's contrast
};

// rows x columns x 3 float32 transmittance (10^-density, linear light) of a left-to-right
// ramp of log exposure: column 0 the darkest scene part, the last column the brightest.
cv::Mat make_negative_ramp(int columns, int rows, const FilmModel& film = {});

// The film density of a column of that ramp.
double ramp_density(int column, int columns, int channel, const FilmModel& film = {});

// The sRGB transfer curve (IEC 61966-2-1), for building encoded inputs.
double srgb_encode(double linear);
// A float image with every value sRGB-encoded.
cv::Mat srgb_encoded(const cv::Mat& linear);

// A synthetic negative as the decoders hand it over (sRGB-encoded): in its upper half a
// left-to-right grey ramp photographed on a film with an orange base, in the third
// quarter the same ramp through colour filters, in the last quarter random values.
cv::Mat test_negative(int columns, int rows);

// Film densities of a negative, measured as the program measures them.
std::pair<Triple, Triple> film_densities(const cv::Mat& negative);

// The print parameters of the paper and control positions, for the film densities of
// the negative's grey ramp.
struct Controls {
    const char* paper = "neutral";
    double contrast = 0, cyan = 0, magenta = 0, yellow = 0, brightness = 0, chroma = 0;
};
compute::PrintParams params_for(const Controls& controls, const cv::Mat& negative);

// Writes an RGB float image (values 0..1) as a 16-bit RGB TIFF.
void write_rgb16_tiff(const std::filesystem::path& path, const cv::Mat& rgb);
// Reads a 16-bit RGB TIFF as float32 RGB scaled to 0..1.
cv::Mat read_rgb16_tiff(const std::filesystem::path& path);

}  // namespace velmora::testing
