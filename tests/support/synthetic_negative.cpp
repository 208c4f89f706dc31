/*
 * Computes film negatives by formula and derives the print parameters that go with them. A grey
 * ramp is worked out as density and turned into linear transmittance; the sRGB encoding comes
 * last, after the coloured and random bands have been written over the ramp. The parameters are
 * measured on the upper half alone, so the rows test_negative leaves grey and the rows params_for
 * reads have to stay in step.
 */
#include "tests/support/synthetic_negative.h"

#include <cmath>
#include <stdexcept>
#include <tuple>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "compute/interface.h"
#include "gui_components/util.h"

namespace velmora::testing {

double ramp_density(int column, int columns, int channel, const FilmModel& film) {
    // A single column counts as the darkest, which also avoids dividing by zero. Column 2 of 5 on
    // the default film's channel 0 gives 0.25 + 0.55 * 2 * 0.5 = 0.80.
    const double t = columns > 1 ? static_cast<double>(column) / (columns - 1) : 0.0;
    return film.base[channel] + film.gamma[channel] * film.exposure_range * t;
}

cv::Mat make_negative_ramp(int columns, int rows, const FilmModel& film) {
    cv::Mat image(rows, columns, CV_32FC3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            for (int c = 0; c < 3; ++c)
                image.at<cv::Vec3f>(y, x)[c] =
                    static_cast<float>(std::pow(10.0, -ramp_density(x, columns, c, film)));
    return image;
}

double srgb_encode(double v) {
    if (v <= 0.0031308) return 12.92 * v;
    return 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

cv::Mat srgb_encoded(const cv::Mat& linear) {
    cv::Mat out = linear.clone();
    // The clone is continuous, so one pointer walks all rows and channels; the image must hold
    // 32-bit floats.
    float* v = out.ptr<float>();
    for (std::size_t i = 0; i < out.total() * out.channels(); ++i)
        v[i] = static_cast<float>(srgb_encode(v[i]));
    return out;
}

void write_rgb16_tiff(const std::filesystem::path& path, const cv::Mat& rgb) {
    cv::Mat bgr, out;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    // Scales 1.0 to 65535; the conversion clamps values outside 0 to 1.
    bgr.convertTo(out, CV_16UC3, 65535.0);
    if (!cv::imwrite(path.string(), out)) throw std::runtime_error("cannot write " + path.string());
}

cv::Mat read_rgb16_tiff(const std::filesystem::path& path) {
    // Without IMREAD_UNCHANGED OpenCV would reduce the image to 8 bits and the type check would
    // refuse it.
    const cv::Mat raw = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
    if (raw.empty() || raw.type() != CV_16UC3)
        throw std::runtime_error("not a 16-bit RGB TIFF: " + path.string());
    cv::Mat rgb, out;
    cv::cvtColor(raw, rgb, cv::COLOR_BGR2RGB);
    rgb.convertTo(out, CV_32FC3, 1.0 / 65535.0);
    return out;
}

cv::Mat test_negative(int columns, int rows) {
    const FilmModel film;
    cv::Mat linear = make_negative_ramp(columns, rows, film);
    // The third quarter: the ramp through colour filters whose hue turns along the rows
    // and whose strength grows downwards, on the same film.
    const int first = rows / 2, last = rows * 3 / 4;
    for (int y = first; y < last; ++y)
        for (int x = 0; x < columns; ++x)
            for (int c = 0; c < 3; ++c) {
                // With 8 rows the band is rows 4 and 5, at strengths 0.5 and 1.
                const double strength = (y - first + 1.0) / (last - first);
                const double hue = 2.0 * M_PI * (static_cast<double>(x) / columns + c / 3.0);
                // A change of log10 exposure between -0.6 * strength and 0, a third of a turn
                // apart between channels: at x = 0 and full strength channel 0 gets -0.6, the
                // other two -0.15.
                const double filter = -0.6 * strength * (0.5 + 0.5 * std::cos(hue));
                const double density = ramp_density(x, columns, c, film) +
                                       film.gamma[c] * filter;
                linear.at<cv::Vec3f>(y, x)[c] = static_cast<float>(std::pow(10.0, -density));
            }
    // The last quarter: random values, neighbours unlike each other.
    cv::Mat noise = linear.rowRange(last, rows);
    // noise shares its pixels with linear, so filling it changes the image; the fixed seed repeats
    // the same values in each run.
    cv::RNG rng(13);
    rng.fill(noise, cv::RNG::UNIFORM, 0.02, 0.9);
    return srgb_encoded(linear);
}

std::pair<Triple, Triple> film_densities(const cv::Mat& negative) {
    const compute::FilmParameters film =
        compute::estimate_film_parameters(compute::calculate_density(negative), std::nullopt, 1, 99);
    return {compute::to_triple(film.d_min), compute::to_triple(film.d_max)};
}

compute::PrintParams params_for(const Controls& k, const cv::Mat& negative) {
    compute::PrintParams p;
    // Goes first, so that the assignments below stand whatever the paper set in those fields.
    colour::apply_paper(colour::get_paper_render_params(k.paper, k.contrast), p);
    p.brightness = {colour::get_brightness_val_from_slider_val(k.cyan),
                    colour::get_brightness_val_from_slider_val(k.magenta),
                    colour::get_brightness_val_from_slider_val(k.yellow)};
    p.overall_brightness = colour::get_brightness_val_from_slider_val(k.brightness);
    // Measured on the grey ramp, as on a grey scale photographed with the roll.
    std::tie(p.d_min, p.d_max) = film_densities(negative.rowRange(0, negative.rows / 2).clone());
    p.chroma = colour::get_chroma_factor_from_slider_val(k.chroma);
    return p;
}

}  // namespace velmora::testing
