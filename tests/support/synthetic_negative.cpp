#include "tests/support/synthetic_negative.h"

#include <cmath>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace velmora::testing {

double ramp_density(int column, int columns, int channel, const FilmModel& film) {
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
    float* v = out.ptr<float>();
    for (std::size_t i = 0; i < out.total() * out.channels(); ++i)
        v[i] = static_cast<float>(srgb_encode(v[i]));
    return out;
}

void write_rgb16_tiff(const std::filesystem::path& path, const cv::Mat& rgb) {
    cv::Mat bgr, out;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    bgr.convertTo(out, CV_16UC3, 65535.0);
    if (!cv::imwrite(path.string(), out)) throw std::runtime_error("cannot write " + path.string());
}

cv::Mat read_rgb16_tiff(const std::filesystem::path& path) {
    const cv::Mat raw = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
    if (raw.empty() || raw.type() != CV_16UC3)
        throw std::runtime_error("not a 16-bit RGB TIFF: " + path.string());
    cv::Mat rgb, out;
    cv::cvtColor(raw, rgb, cv::COLOR_BGR2RGB);
    rgb.convertTo(out, CV_32FC3, 1.0 / 65535.0);
    return out;
}

}  // namespace velmora::testing
