// Density, the sRGB curve and its inverse, chroma, and what the compute front does with
// its arguments (normal form, shapes, output buffers).
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "compute/interface.h"
#include "misc/errors.h"
#include "tests/compute/compute_test_util.h"

namespace velmora::compute {
namespace {

using testing::at;
using testing::bit_identical;
using testing::DispatchLog;

TEST(Density, IsMinusLog10AndFiniteForEveryInput) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The columns are used by index below: 0 to 3 and 10 have exact answers, while 4, 5, 6, 8 and
    // 9 must share the densest value. Columns 7 and 11, infinity and a value near the float
    // maximum, need only give something finite.
    const std::vector<float> values{1.0f, 0.1f, 0.01f, 0.5f, 0.0f, -0.5f, nan, inf, -inf,
                                    1e-30f, 4.0f, 3.4e38f};
    cv::Mat image(1, static_cast<int>(values.size()), CV_32FC1);
    for (std::size_t i = 0; i < values.size(); ++i) image.at<float>(0, static_cast<int>(i)) = values[i];
    cv::Mat rgb;
    // A plain single-channel Mat has two dimensions and would be refused, so the row is merged
    // into three equal channels.
    cv::merge(std::vector<cv::Mat>{image, image, image}, rgb);
    const cv::Mat d = calculate_density(rgb);
    EXPECT_TRUE(testing::all_finite(d));
    EXPECT_NEAR(at(d, 0, 0, 0), 0.0f, 1e-6);
    EXPECT_NEAR(at(d, 0, 1, 1), 1.0f, 1e-6);
    EXPECT_NEAR(at(d, 0, 2, 2), 2.0f, 1e-6);
    EXPECT_NEAR(at(d, 0, 3, 0), 0.30103f, 1e-6);
    // Light above 1 gives a negative density, -log10(4), so the result is not cut off at zero.
    EXPECT_NEAR(at(d, 0, 10, 0), -0.60206f, 1e-6);
    // No light at all, or none to speak of, is the densest film there is.
    const float densest = at(d, 0, 4, 0);
    EXPECT_GE(densest, at(d, 0, 2, 0));
    // Exact equality holds because negative, NaN and tiny inputs must all end at one floor.
    // Without it, 1e-30 would give a density of 30, unlike zero.
    for (int x : {5, 6, 8, 9}) EXPECT_EQ(at(d, 0, x, 0), densest) << "column " << x;
}

TEST(Density, ClearerFilmIsLessDense) {
    const cv::Mat ramp = testing::make_image(1, 200, 3, [](int, int x, int) {
        // The exponent runs from -4 to about 0.08, so the light goes from 0.0001 to about 1.2.
        // Each step lowers the density by 0.0205, far more than float rounding.
        return static_cast<float>(std::pow(10.0, -4.0 + x * 0.0205));
    });
    const cv::Mat d = calculate_density(ramp);
    // The comparison is strict, so an input floor reaching into the ramp would fail, since two
    // neighbours held at it would tie.
    for (int x = 1; x < 200; ++x)
        for (int c = 0; c < 3; ++c) ASSERT_LT(at(d, 0, x, c), at(d, 0, x - 1, c)) << x;
}

TEST(GammaCorrection, IsTheSrgbCurveAndItsInverse) {
    // Values of the published sRGB curve.
    struct Pair {
        float linear, encoded;
    };
    // The inputs 0.001 and 0.0031308 lie on the straight part of the curve, where the encoded
    // value is 12.92 times the linear one; 0.18 and 0.5 lie on the power part.
    const Pair pairs[] = {{0.0f, 0.0f},           {0.0031308f, 0.0404499f}, {0.001f, 0.01292f},
                          {0.18f, 0.4613561f},     {0.5f, 0.7353570f},       {1.0f, 1.0f},
                          {0.21404114f, 0.5f}};
    cv::Mat linear(1, 7, CV_32FC3), encoded(1, 7, CV_32FC3);
    for (int i = 0; i < 7; ++i) {
        linear.at<cv::Vec3f>(0, i) = cv::Vec3f::all(pairs[i].linear);
        encoded.at<cv::Vec3f>(0, i) = cv::Vec3f::all(pairs[i].encoded);
    }
    const cv::Mat enc = apply_gamma_correction(linear);
    // The inverse is fed the table's encoded values, not the result of the forward call, so an
    // error shared by both directions cannot cancel out.
    const cv::Mat dec = apply_gamma_correction_inverse(encoded);
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(at(enc, 0, i, 1), pairs[i].encoded, 2e-6) << pairs[i].linear;
        EXPECT_NEAR(at(dec, 0, i, 2), pairs[i].linear, 2e-6) << pairs[i].encoded;
    }
}

TEST(GammaCorrection, InverseUndoesItAcrossTheRange) {
    const cv::Mat ramp = testing::make_image(
        4, 256, 3, [](int y, int x, int c) { return (y * 256 + x) / 1023.0f + c * 1e-4f; });
    // The ramp holds 1024 steps from 0 to 1, with small channel offsets that carry its end to
    // 1.0002. Steps 0 to 3 fall on the straight part of the curve, so both branches and the join
    // between them are crossed.
    const cv::Mat back = apply_gamma_correction_inverse(apply_gamma_correction(ramp));
    double worst = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(double(at(back, y, x, c)) - at(ramp, y, x, c)));
    EXPECT_LT(worst, 2e-6);
}

// Luminance of linear Display P3 worked out from its primaries and white point.
std::array<double, 3> p3_luminance_weights() {
    // The rows are the x, y chromaticities of red, green, blue and the white point, in that order.
    const double xy[4][2] = {{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {0.3127, 0.3290}};
    cv::Matx33d primaries;
    // Each column is a primary's XYZ at Y = 1: X = x / y and Z = (1 - x - y) / y. Red gives X =
    // 0.68 / 0.32 = 2.125 and Z = 0.
    for (int c = 0; c < 3; ++c) {
        primaries(0, c) = xy[c][0] / xy[c][1];
        primaries(1, c) = 1.0;
        primaries(2, c) = (1 - xy[c][0] - xy[c][1]) / xy[c][1];
    }
    const cv::Vec3d white(xy[3][0] / xy[3][1], 1.0, (1 - xy[3][0] - xy[3][1]) / xy[3][1]);
    // The solution is how much of each primary adds up to white. The middle row of the matrix is
    // all ones and white has Y = 1, so the three weights sum to 1; they are about 0.229, 0.692 and
    // 0.079.
    const cv::Vec3d s = primaries.inv() * white;
    return {s[0], s[1], s[2]};  // Y of each primary is 1 times its scale
}

TEST(Chroma, OneIsBitIdenticalZeroIsTheGreyOfEqualLuminance) {
    // The range reaches below 0 and above 1, so a kernel that clamped its input or output would
    // break the linear relations checked below.
    const cv::Mat image = testing::random_image(9, 11, 3, -0.3f, 1.4f);
    // Exact equality is required because taking the luminance away and adding it back could change
    // the last bits even at a factor of 1.
    EXPECT_TRUE(bit_identical(apply_chroma_adjustment(image, 1.0), image));

    const auto w = p3_luminance_weights();
    const cv::Mat grey = apply_chroma_adjustment(image, 0.0);
    const cv::Mat vivid = apply_chroma_adjustment(image, 2.0);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 11; ++x) {
            const double lum = w[0] * at(image, y, x, 0) + w[1] * at(image, y, x, 1) +
                               w[2] * at(image, y, x, 2);
            // The three channels of a grey must agree exactly; only their distance from the
            // luminance worked out here in double has a tolerance.
            EXPECT_EQ(at(grey, y, x, 0), at(grey, y, x, 1));
            EXPECT_EQ(at(grey, y, x, 1), at(grey, y, x, 2));
            EXPECT_NEAR(at(grey, y, x, 0), lum, 1e-5);
            const double vivid_lum = w[0] * at(vivid, y, x, 0) + w[1] * at(vivid, y, x, 1) +
                                     w[2] * at(vivid, y, x, 2);
            EXPECT_NEAR(vivid_lum, lum, 1e-5);
            // The factor scales the distance from the luminance: at 2, a channel of 0.8 in a pixel
            // of luminance 0.5 becomes 1.1. The luminance itself must not move.
            EXPECT_NEAR(at(vivid, y, x, 0) - lum, 2.0 * (at(image, y, x, 0) - lum), 1e-5);
        }
}

TEST(ComputeFront, NormalFormInputIsReadInPlaceOthersAreConverted) {
    const cv::Mat image = testing::random_image(5, 6, 3, 0.01f, 1.0f);
    const cv::Mat before = image.clone();
    // The same data pointer shows that float input with contiguous rows is not copied.
    EXPECT_EQ(ensure_contiguous(image).data, image.data);
    const cv::Mat d = calculate_density(image);
    EXPECT_NE(d.data, image.data);
    EXPECT_TRUE(bit_identical(image, before));

    cv::Mat as_double, as_u16;
    image.convertTo(as_double, CV_64FC3);
    // Every float survives the trip through double unchanged, so the converted input must give the
    // same bits.
    EXPECT_TRUE(bit_identical(calculate_density(as_double), d));
    // Integer samples keep their values: 65535 is a value of 65535, not 1.0.
    const cv::Mat samples(2, 2, CV_16UC3, cv::Scalar(65535, 1000, 1));
    const cv::Mat sd = calculate_density(samples);
    // Had the samples been scaled to 0..1, 65535 would give a density of 0 here instead of about
    // -4.82.
    EXPECT_NEAR(at(sd, 0, 0, 0), -std::log10(65535.0), 1e-5);
    EXPECT_NEAR(at(sd, 1, 1, 1), -3.0, 1e-5);
    EXPECT_NEAR(at(sd, 1, 0, 2), 0.0, 1e-6);

    // A crop is not contiguous: it gives what its contiguous copy gives.
    const cv::Mat big = testing::random_image(12, 14, 3, 0.01f, 1.0f);
    const cv::Mat crop = big(cv::Rect(3, 2, 6, 5));
    // The crop's rows remain 14 pixels apart although each is 6 wide. If the crop were contiguous,
    // the comparisons below would prove nothing about row strides.
    ASSERT_FALSE(crop.isContinuous());
    EXPECT_TRUE(bit_identical(flip_horizontal(crop), flip_horizontal(crop.clone())));
    EXPECT_TRUE(bit_identical(rotate_90_clockwise(crop), rotate_90_clockwise(crop.clone())));
}

TEST(ComputeFront, TwoDimensionalImagesAreRefusedBeforeGpuWork) {
    const cv::Mat flat(4, 5, CV_32FC1, cv::Scalar(0.5));
    // The log opens before the first refused call, so the zero count at the end covers every call
    // in this test.
    DispatchLog log;
    for (const auto& op : std::vector<std::function<void()>>{
             [&] { calculate_density(flat); }, [&] { apply_gamma_correction(flat); },
             [&] { apply_gamma_correction_inverse(flat); },
             [&] { apply_chroma_adjustment(flat, 0.5); }, [&] { flip_horizontal(flat); },
             [&] { rotate_90_counterclockwise(flat); },
             [&] { simulate_print(flat, PrintParams{}); }})
        EXPECT_THROW(op(), ValueError);
    try {
        rotate_90_clockwise(flat);
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "image must have 3 dimensions (height, width, channels), got 2");
    }
    // The two resampling functions report the missing dimension as an IndexError, unlike the
    // ValueError of the functions above, and callers can tell them apart by type.
    EXPECT_THROW(downsample_area(flat, 2, 2), IndexError);
    EXPECT_THROW(bilinear_interpolation(flat, 2, 2), IndexError);
    EXPECT_EQ(log.count(), 0u);
}

TEST(SimulatePrint, FourChannelsAreRefusedPointwiseKernelsTakeThem) {
    const cv::Mat four = testing::random_image(3, 3, 4, 0.1f, 1.0f);
    DispatchLog log;
    try {
        simulate_print(four, PrintParams{});
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "tone kernels support at most 3 channels, got 4");
    }
    // The refusal must come before any dispatch. This also makes record 0 below belong to the
    // density call, as the same log stays open.
    EXPECT_EQ(log.count(), 0u);
    const cv::Mat d = calculate_density(four);
    // Word 3 of the density uniform carries the channel count.
    EXPECT_EQ(testing::word_i32(log.records().at(0).uniform, 3), 4);
    EXPECT_NEAR(at(d, 2, 2, 3), -std::log10(at(four, 2, 2, 3)), 1e-6);
}

TEST(SimulatePrint, OutputBuffers) {
    const cv::Mat negative = testing::random_image(6, 7, 3, 0.02f, 0.9f);
    PrintParams params;
    params.brightness = {1.1, 0.9, 1.0};
    params.overall_brightness = 1.1;
    params.model_type = PaperModel::Richards;
    params.alpha = 3.2;
    params.d_min = {0.05, 0.2, 0.4};
    params.d_max = {1.5, 1.7, 2.0};
    params.d_offset = 0.1397;
    // The optional holds a copy of the Mat header that shares its pixels, so what the print writes
    // is visible in the caller's own Mat.
    const auto print = [&](std::optional<cv::Mat> out) {
        return simulate_print(negative, params, out);
    };
    const cv::Mat base = print(std::nullopt);

    // The fill of -1 makes a pixel left unwritten show up in the comparison with the base print.
    cv::Mat target(6, 7, CV_32FC3, cv::Scalar::all(-1));
    const cv::Mat written = print(target);
    // A float buffer of the right shape is written directly and returned, with no second
    // allocation for the result.
    EXPECT_EQ(written.data, target.data);
    EXPECT_TRUE(bit_identical(target, base));

    cv::Mat wide(6, 7, CV_64FC3, cv::Scalar::all(-1));
    const cv::Mat fresh = print(wide);
    // The shape fits but the samples are doubles, so the print goes to a new float image and the
    // caller's buffer keeps its -1 fill.
    EXPECT_NE(fresh.data, wide.data);
    EXPECT_EQ(fresh.type(), CV_32FC3);
    EXPECT_TRUE(bit_identical(fresh, base));
    EXPECT_EQ(wide.at<cv::Vec3d>(3, 3)[1], -1.0);

    // A buffer that cannot hold the print is refused rather than overrun.
    cv::Mat small(2, 2, CV_32FC3);
    // The print needs 6 * 7 * 3 = 126 floats and this buffer holds 12.
    EXPECT_THROW(print(small), ValueError);
}

}  // namespace
}  // namespace velmora::compute
