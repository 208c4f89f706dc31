/*
 * Draws a synthetic film negative from layer densities and writes it in the formats the tests
 * open, then finds its marker again in whatever image comes back. The TIFF and JPEG writers all
 * start from marked_negative and differ only in channels and depth, while the DNG has a scene of
 * its own. Images stay float RGB until the last step before writing. The drawing and marker_corner
 * depend on each other: the marker must remain the strongest departure in redness for the corner
 * to be found.
 */
#include "tests/support/negative_scans.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/dng_writer.h"
#include "tests/support/synthetic_negative.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"

namespace velmora::testing {
namespace {

// All of these are fractions of the width or height. The marker starts at 0.12, well inside the
// 0.06 border, so the two never overlap. At 600 x 400 it covers columns 72 to 101 and rows 48 to
// 77, a patch of 30 x 30 pixels.
constexpr double BORDER = 0.06;
constexpr double MARKER_LEFT = 0.12, MARKER_RIGHT = 0.17;
constexpr double MARKER_TOP = 0.12, MARKER_BOTTOM = 0.195;
constexpr double MARKER_RED_DENSITY = 1.5;

cv::Mat to_16bit(const cv::Mat& image) {
    cv::Mat out;
    image.convertTo(out, CV_MAKETYPE(CV_16U, image.channels()), 65535.0);
    return out;
}

}  // namespace

cv::Mat marked_negative(int width, int height, double exposure) {
    const FilmModel film;
    cv::Mat image(height, width, CV_32FC3);
    for (int y = 0; y < height; ++y) {
        // Sampling at pixel centres keeps the layout symmetric and in the same proportions at any
        // size.
        const double fy = (y + 0.5) / height;
        for (int x = 0; x < width; ++x) {
            const double fx = (x + 0.5) / width;
            const bool border = fx < BORDER || fx > 1.0 - BORDER || fy < BORDER || fy > 1.0 - BORDER;
            const bool marker = fx >= MARKER_LEFT && fx < MARKER_RIGHT && fy >= MARKER_TOP && fy < MARKER_BOTTOM;
            const double scene = 0.2 + fx;  // log exposure of the scene
            cv::Vec3f& pixel = image.at<cv::Vec3f>(y, x);
            for (int c = 0; c < 3; ++c) {
                double density = film.base[static_cast<std::size_t>(c)];
                // The border keeps the bare base density, so exposure changes the picture but not
                // the film base. Exposure is added after gamma, which raises the three layers by
                // the same amount.
                if (!border) density += film.gamma[static_cast<std::size_t>(c)] * scene + exposure;
                if (marker && c == 0) density += MARKER_RED_DENSITY;
                // Density becomes transmittance as 10^-density before encoding. The marker's extra
                // 1.5 therefore cuts linear red to about 3 % of its surroundings.
                pixel[c] = static_cast<float>(srgb_encode(std::pow(10.0, -density)));
            }
        }
    }
    return image;
}

void write_marked_negative(const std::filesystem::path& path, int width, int height, double exposure) {
    write_tiff(path, to_16bit(marked_negative(width, height, exposure)));
}

void write_grey_negative(const std::filesystem::path& path, int width, int height) {
    cv::Mat layers[3];
    cv::split(marked_negative(width, height), layers);
    write_tiff(path, to_16bit(layers[1]));
}

void write_four_sample_negative(const std::filesystem::path& path, int width, int height) {
    cv::Mat rgba;
    // The added alpha is 1.0 for float images, which to_16bit turns into 65535.
    cv::cvtColor(marked_negative(width, height), rgba, cv::COLOR_RGB2RGBA);
    write_tiff(path, to_16bit(rgba));
}

void write_jpeg_negative(const std::filesystem::path& path, int width, int height) {
    cv::Mat bgr, bytes;
    // OpenCV's imwrite expects blue first, unlike write_tiff, which is given RGB. Without the swap
    // the orange base would be stored as blue.
    cv::cvtColor(marked_negative(width, height), bgr, cv::COLOR_RGB2BGR);
    bgr.convertTo(bytes, CV_8UC3, 255.0);
    if (!cv::imwrite(path.string(), bytes)) throw std::runtime_error("cannot write " + path.string());
}

void write_negative_dng(const std::filesystem::path& path, double shift) {
    cv::Mat scene(240, 360, CV_32FC3);
    for (int y = 0; y < scene.rows; ++y)
        for (int x = 0; x < scene.cols; ++x) {
            const float t = static_cast<float>(x) / static_cast<float>(scene.cols);
            // Falls from (0.75, 0.5, 0.3) at the left towards (0.25, 0.15, 0.1) at the right. A
            // shift of 0.1 scales the left red to 0.675.
            scene.at<cv::Vec3f>(y, x) = cv::Vec3f(0.75f - 0.5f * t, 0.5f - 0.35f * t, 0.3f - 0.2f * t) *
                                        static_cast<float>(1.0 - shift);
        }
    const DngOptions options;
    // The mosaic and the file must share one set of options, or the recorded levels and gains
    // would not match the samples.
    write_cfa_dng(path, make_mosaic(scene, options.cfa, gains_of(options), options.black, options.white), options);
}

void write_corrupt_tiff(const std::filesystem::path& path) {
    // A little-endian TIFF header whose first directory lies far beyond the file's end.
    write_file(path, std::string("II*\0\xff\xff\xff\x0f", 8) + std::string(64, '\x5a'));
}

// The second file is 0.15 denser, so a mix-up of the two equal names shows in the pixels.
std::array<std::filesystem::path, 2> write_same_name_pair(const std::filesystem::path& folder,
                                                          const std::string& name) {
    const std::array<std::filesystem::path, 2> paths{folder / "a" / name, folder / "b" / name};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::filesystem::create_directories(paths[i].parent_path());
        write_marked_negative(paths[i], 600, 400, 0.15 * static_cast<double>(i));
    }
    return paths;
}

Corner marker_corner(const cv::Mat& rgb) {
    cv::Mat image;
    rgb.convertTo(image, CV_32FC3, rgb.depth() == CV_8U ? 1.0 / 255.0 : rgb.depth() == CV_16U ? 1.0 / 65535.0 : 1.0);
    // convertTo changes only the depth and keeps the source's channel count, so this still tests
    // what the caller passed.
    if (image.empty() || image.channels() != 3) throw std::invalid_argument("marker_corner: an RGB image");

    cv::Mat redness(image.size(), CV_32F);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3f& p = image.at<cv::Vec3f>(y, x);
            redness.at<float>(y, x) = p[0] - 0.5f * (p[1] + p[2]);
        }
    // A copy, because nth_element reorders its input and redness must keep its pixel positions for
    // the search below.
    std::vector<float> values(redness.begin<float>(), redness.end<float>());
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    const float median = values[values.size() / 2];
    // The absolute value makes one test serve both kinds of image: the marker is less red than the
    // rest in a negative and redder in its print.
    cv::Mat deviation = cv::abs(redness - median);
    double largest = 0.0;
    cv::minMaxLoc(deviation, nullptr, &largest);

    // The centre of the pixels that stand out by at least half the largest deviation.
    double sum_x = 0.0, sum_y = 0.0, count = 0.0;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            if (deviation.at<float>(y, x) >= 0.5 * largest) {
                sum_x += x;
                sum_y += y;
                count += 1.0;
            }
    // Pixel indices run from 0, so the middle is (cols - 1) / 2. In the 600-pixel scan the
    // marker's centre column is 86.5, left of 299.5; mirrored it is 512.5. The count cannot be
    // zero, as the largest deviation passes its own threshold. An image of one flat colour
    // averages to the exact middle and yields BottomRight.
    const bool left = sum_x / count < 0.5 * (image.cols - 1);
    const bool top = sum_y / count < 0.5 * (image.rows - 1);
    if (top) return left ? Corner::TopLeft : Corner::TopRight;
    return left ? Corner::BottomLeft : Corner::BottomRight;
}

const char* corner_name(Corner corner) {
    switch (corner) {
        case Corner::TopLeft: return "top left";
        case Corner::TopRight: return "top right";
        case Corner::BottomRight: return "bottom right";
        case Corner::BottomLeft: return "bottom left";
    }
    return "?";
}

}  // namespace velmora::testing
