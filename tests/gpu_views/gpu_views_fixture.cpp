#include "tests/gpu_views/gpu_views_fixture.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <gtest/gtest.h>

#include "compute/interface.h"
#include "compute/offscreen_surface.h"
#include "gui_components/util.h"
#include "tests/support/synthetic_negative.h"
#include "tests/support/test_support.h"

namespace gpu_views_tests {
namespace {

using namespace velmora;

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        velmora::testing::use_temporary_home();
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        velmora::testing::make_test_application<QApplication>("test_gpu_views");
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);


}  // namespace

cv::Mat test_negative(int columns, int rows) {
    const velmora::testing::FilmModel film;
    cv::Mat linear = velmora::testing::make_negative_ramp(columns, rows, film);
    // The third quarter: the ramp through colour filters whose hue turns along the rows
    // and whose strength grows downwards, on the same film.
    const int first = rows / 2, last = rows * 3 / 4;
    for (int y = first; y < last; ++y)
        for (int x = 0; x < columns; ++x)
            for (int c = 0; c < 3; ++c) {
                const double strength = (y - first + 1.0) / (last - first);
                const double hue = 2.0 * M_PI * (static_cast<double>(x) / columns + c / 3.0);
                const double filter = -0.6 * strength * (0.5 + 0.5 * std::cos(hue));
                const double density = velmora::testing::ramp_density(x, columns, c, film) +
                                       film.gamma[c] * filter;
                linear.at<cv::Vec3f>(y, x)[c] = static_cast<float>(std::pow(10.0, -density));
            }
    // The last quarter: random values, neighbours unlike each other.
    cv::Mat noise = linear.rowRange(last, rows);
    cv::RNG rng(13);
    rng.fill(noise, cv::RNG::UNIFORM, 0.02, 0.9);
    return velmora::testing::srgb_encoded(linear);
}

std::pair<Triple, Triple> film_densities(const cv::Mat& negative) {
    const compute::FilmParameters film =
        compute::estimate_film_parameters(compute::calculate_density(negative), std::nullopt, 1, 99);
    return {compute::to_triple(film.d_min), compute::to_triple(film.d_max)};
}

PrintParams params_for(const Controls& k, const cv::Mat& negative) {
    PrintParams p;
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

cv::Mat print_on_compute_path(const cv::Mat& negative, const PrintParams& p) {
    return compute::simulate_print(negative, p);
}

cv::Mat to_codes(const cv::Mat& values) {
    cv::Mat codes(values.rows, values.cols, CV_8UC3);
    for (int y = 0; y < values.rows; ++y)
        for (int x = 0; x < values.cols; ++x)
            for (int c = 0; c < 3; ++c) {
                float v = values.at<cv::Vec3f>(y, x)[c];
                if (std::isnan(v)) v = 0.0f;
                v = std::clamp(v, 0.0f, 1.0f);
                codes.at<cv::Vec3b>(y, x)[c] = static_cast<std::uint8_t>(std::lrint(v * 255.0f));
            }
    return codes;
}

QImage draw(compute::FilmRenderer& renderer, int width, int height, WGPUTextureFormat format) {
    compute::OffscreenSurface surface;
    surface.configure(format);
    renderer.render(surface.current_texture(width, height));
    return surface.read_back();
}

cv::Mat rgb_codes(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    cv::Mat codes(rgb.height(), rgb.width(), CV_8UC3);
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(codes.ptr(y), rgb.constScanLine(y), static_cast<std::size_t>(rgb.width()) * 3);
    return codes;
}

int max_difference(const cv::Mat& a, const cv::Mat& b) {
    EXPECT_EQ(a.size(), b.size());
    if (a.size() != b.size()) return 255;
    cv::Mat diff;
    cv::absdiff(a.reshape(1), b.reshape(1), diff);
    double most = 0;
    cv::minMaxLoc(diff, nullptr, &most);
    return static_cast<int>(most);
}

ChildRun run_self(const std::string& test_filter,
                  const std::vector<std::pair<std::string, std::string>>& environment,
                  bool under_xvfb) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv;
    if (under_xvfb) argv = {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1920x1080x24"};
    argv.push_back(self);
    argv.push_back("--gtest_filter=" + test_filter);
    std::vector<std::pair<std::string, std::optional<std::string>>> env(environment.begin(),
                                                                       environment.end());
    const velmora::testing::CommandResult result = velmora::testing::run_program(argv, env);
    return {result.exit_code, result.out + result.err};
}

}  // namespace gpu_views_tests
