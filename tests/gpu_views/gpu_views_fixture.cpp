/*
 * Sets up an offscreen Qt application for the tests and reduces pictures to 8-bit arrays that can
 * be compared. A preview passes through draw and then rgb_codes, while float prints pass through
 * to_codes; max_difference then takes two such arrays.
 */
#include "tests/gpu_views/gpu_views_fixture.h"

#include <cmath>
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "compute/interface.h"
#include "compute/offscreen_surface.h"
#include "tests/support/synthetic_negative.h"
#include "tests/support/test_support.h"

namespace gpu_views_tests {
namespace {

using namespace velmora;

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        velmora::testing::use_temporary_home();
        // Must precede the application, which picks its platform when constructed; the 0 keeps a
        // value already set.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        velmora::testing::make_test_application<QApplication>("test_gpu_views");
    }
};

// Registered during static initialization, before the tests run; googletest owns and deletes the
// object.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);


}  // namespace

cv::Mat print_on_compute_path(const cv::Mat& negative, const PrintParams& p) {
    return compute::simulate_print(negative, p);
}

cv::Mat to_codes(const cv::Mat& values) {
    cv::Mat codes(values.rows, values.cols, CV_8UC3);
    for (int y = 0; y < values.rows; ++y)
        for (int x = 0; x < values.cols; ++x)
            for (int c = 0; c < 3; ++c) {
                float v = values.at<cv::Vec3f>(y, x)[c];
                // Clamping would let NaN through, since its comparisons are all false.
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
    // Copied row by row because QImage pads scan lines to 4 bytes: 5 pixels fill 15 of 16.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(codes.ptr(y), rgb.constScanLine(y), static_cast<std::size_t>(rgb.width()) * 3);
    return codes;
}

int max_difference(const cv::Mat& a, const cv::Mat& b) {
    EXPECT_EQ(a.size(), b.size());
    // EXPECT_EQ does not stop the function, and absdiff would throw on unequal sizes.
    if (a.size() != b.size()) return 255;
    cv::Mat diff;
    // One channel each, as minMaxLoc needs for locating extremes.
    cv::absdiff(a.reshape(1), b.reshape(1), diff);
    double most = 0;
    cv::minMaxLoc(diff, nullptr, &most);
    return static_cast<int>(most);
}

}  // namespace gpu_views_tests
