// The sRGB transfer curve both raw paths end with.
#include <gtest/gtest.h>

#include <cmath>

#include "functionalities/raw_io.h"

using velmora::decoding::_linear_to_srgb;

// Inputs up to 0.0031308 are multiplied by 12.92, so -0.1 gives -1.292 with no clamp at zero;
// above that the power curve applies, and 0.5 gives about 0.7354.
TEST(LinearToSrgb, Float32ValuesOnBothBranches) {
    struct Case {
        float in, out, tolerance;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f},
        {0.0031308f, 0.04044994f, 1e-8f},  // the comparison includes equality
        {0.5f, 0.735357f, 1e-6f},
        {1.0f, std::nextafter(1.0f, 0.0f), 0.0f},  // 0.99999994, just below one
        {2.0f, 1.35326f, 1e-5f},                   // nothing is clipped
        {-0.1f, -1.292f, 1e-6f},
    };
    cv::Mat in(1, static_cast<int>(std::size(cases)), CV_32F);
    for (int i = 0; i < in.cols; ++i) in.at<float>(0, i) = cases[i].in;
    const cv::Mat out = _linear_to_srgb(in);
    ASSERT_EQ(out.type(), CV_32F);
    for (int i = 0; i < in.cols; ++i)
        EXPECT_NEAR(out.at<float>(0, i), cases[i].out, cases[i].tolerance) << "input " << cases[i].in;
}

TEST(LinearToSrgb, KeepsShapeAndLeavesTheInputAlone) {
    cv::Mat in(3, 4, CV_32FC3, cv::Scalar(0.25f, 0.001f, 0.9f));
    // The clone must be deep: copying a cv::Mat shares its pixels, so a change made in place would
    // show on both sides and pass.
    const cv::Mat copy = in.clone();
    const cv::Mat out = _linear_to_srgb(in);
    EXPECT_EQ(out.size(), in.size());
    EXPECT_EQ(out.type(), CV_32FC3);
    EXPECT_EQ(cv::norm(in, copy, cv::NORM_INF), 0.0);
    // 0.001 lies on the linear branch, so the expected value is a plain product.
    EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(2, 3)[1], 12.92f * 0.001f);
}
