// The colours the decoding tests' patch fixtures (dng_writer.h) decode to.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <opencv2/core.hpp>

#include "functionalities/raw_io.h"
#include "tests/support/dng_writer.h"

namespace velmora::testing {

// A linear value encoded with the sRGB curve, as the working image holds it.
inline float srgb(float x) {
    cv::Mat m(1, 1, CV_32F, cv::Scalar(x));
    return decoding::_linear_to_srgb(m).at<float>(0, 0);
}

// Every patch's inner area holds the patch's colour; `scale` maps scene columns and
// rows to the image (0.5 for half-size results).
inline void expect_patches(const cv::Mat& image, double scale, float tolerance, const std::string& what) {
    ASSERT_EQ(image.type(), CV_32FC3) << what;
    ASSERT_TRUE(image.isContinuous()) << what;
    const auto patches = rgb_patches();
    for (std::size_t p = 0; p < patches.size(); ++p) {
        const int x0 = static_cast<int>((p * PATCH_WIDTH + 4) * scale);
        const int x1 = static_cast<int>(((p + 1) * PATCH_WIDTH - 4) * scale);
        const int y0 = static_cast<int>(4 * scale), y1 = static_cast<int>((PATCH_ROWS - 4) * scale);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(image.at<cv::Vec3f>(y, x)[k], srgb(patches[p][k]), tolerance)
                        << what << ": patch " << p << " at (" << y << ", " << x << ") channel " << k;
    }
}

}  // namespace velmora::testing
