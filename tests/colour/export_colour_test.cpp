// Export colour spaces: profiles, the conversion out of linear Display P3, the transfer
// curves and the integer samples written to files.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <QColorSpace>
#include <cmath>
#include <limits>

#include "gui_components/util.h"
#include "misc/errors.h"
#include "misc/paths.h"
#include "tests/support/icc_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::colour {
namespace {

using testing::AssetsFolder;

// The supported keys in table order. Loops over this list include display_p3, which the conversion
// passes through; tests that need a real conversion name their own keys.
const char* const KEYS[] = {"srgb", "display_p3", "adobe_rgb", "prophoto_rgb"};

// A single-pixel image in 32-bit floats. The values are stored as given, including ones outside 0
// to 1, so clipping seen in a result comes from the function under test.
cv::Mat pixel(float r, float g, float b) { return cv::Mat(1, 1, CV_32FC3, cv::Scalar(r, g, b)); }

// Checks both the error type and its exact text. Only ValueError is caught; another exception type
// leaves the helper and fails the calling test.
template <typename F>
void expect_value_error(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(ExportColour, TableAndDefault) {
    // Asserted first because the loop below indexes four entries. The comparison goes by position,
    // so it fixes the order of the table too.
    ASSERT_EQ(EXPORT_COLOR_SPACES.size(), 4u);
    const std::pair<const char*, const char*> expected[] = {
        {"srgb", "sRGB"}, {"display_p3", "Display P3"}, {"adobe_rgb", "Adobe RGB"}, {"prophoto_rgb", "ProPhoto RGB"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(EXPORT_COLOR_SPACES[i].key, expected[i].first);
        EXPECT_EQ(EXPORT_COLOR_SPACES[i].label, expected[i].second);
    }
    EXPECT_EQ(DEFAULT_EXPORT_COLOR_SPACE, "display_p3");
}

// Each entry point that takes a key must reject an unknown one with the same message, whichever is
// called first. The last check shows that keys are case-sensitive.
TEST(ExportColour, UnknownKeyFailsEverywhere) {
    const std::string message = "Unknown export color space: rec2020";
    const cv::Mat image = pixel(0.5f, 0.5f, 0.5f);
    expect_value_error([] { _validate_export_color_space("rec2020"); }, message);
    expect_value_error([] { get_export_icc_profile("rec2020"); }, message);
    expect_value_error([] { get_export_icc_profile("rec2020", true); }, message);
    expect_value_error([] { _export_primary_matrix("rec2020"); }, message);
    expect_value_error([&] { convert_linear_display_p3(image, "rec2020"); }, message);
    expect_value_error([&] { encode_export_transfer(image, "rec2020"); }, message);
    expect_value_error([&] { encode_export_transfer(image, "Display_P3"); },
                       "Unknown export color space: Display_P3");
}

// Parses each generated or bundled profile with two independent libraries, in its plain and linear
// form, so bytes that only one of them tolerates do not pass.
TEST(ExportColour, EveryProfileIsAcceptedByQtAndLittleCms) {
    for (const char* key : KEYS) {
        for (const bool linear : {false, true}) {
            SCOPED_TRACE(std::string(key) + (linear ? " linear" : " plain"));
            const QByteArray bytes = get_export_icc_profile(key, linear);
            const QColorSpace space = QColorSpace::fromIccProfile(bytes);
            ASSERT_TRUE(space.isValid());
            // Compares two booleans, so it also fails when a plain profile turns out to be linear,
            // not just when a linear one does not.
            EXPECT_EQ(space.transferFunction() == QColorSpace::TransferFunction::Linear, linear);
            cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size()));
            ASSERT_NE(profile, nullptr);
            EXPECT_EQ(cmsGetColorSpace(profile), cmsSigRgbData);
            cmsCloseProfile(profile);
            // Same bytes from the cache on the next request.
            EXPECT_EQ(get_export_icc_profile(key, linear), bytes);
        }
    }
    // For Display P3 both variants are the bundled files byte for byte, not profiles rebuilt from
    // their values.
    EXPECT_EQ(get_export_icc_profile("display_p3"), testing::shipped_asset("DisplayP3.icc"));
    EXPECT_EQ(get_export_icc_profile("display_p3", true), testing::shipped_asset("LinearDisplayP3.icc"));
    // Display P3 is left out because its linear form is a bundled file, already compared above.
    const std::pair<const char*, const char*> linear_names[] = {
        {"srgb", "Linear sRGB"}, {"adobe_rgb", "Linear Adobe RGB"}, {"prophoto_rgb", "Linear ProPhoto RGB"}};
    for (const auto& [key, name] : linear_names)
        EXPECT_EQ(QColorSpace::fromIccProfile(get_export_icc_profile(key, true)).description(),
                  QString::fromUtf8(name));
    EXPECT_EQ(QColorSpace::fromIccProfile(get_export_icc_profile("adobe_rgb")).primaries(),
              QColorSpace::Primaries::AdobeRgb);
    EXPECT_EQ(QColorSpace::fromIccProfile(get_export_icc_profile("prophoto_rgb")).primaries(),
              QColorSpace::Primaries::ProPhotoRgb);
}

// Walks one key through missing, damaged, empty and valid files. It needs an empty cache as well
// as an empty folder at the start: a profile cached earlier in the same process would be returned
// in place of the first error.
TEST(ExportColour, ProfilesAreCachedOnlyOnSuccess) {
    AssetsFolder folder;
    expect_value_error([] { get_export_icc_profile("display_p3"); },
                       "No valid ICC profile for export color space: display_p3");
    // The wording separates two cases: "Invalid" for bytes that were read but are not a profile,
    // "No valid" for a file that is missing or empty.
    folder.put("DisplayP3.icc", QByteArray("garbage that is no profile"));
    expect_value_error([] { get_export_icc_profile("display_p3"); },
                       "Invalid ICC profile for export color space: display_p3");
    folder.put("DisplayP3.icc", QByteArray());
    expect_value_error([] { get_export_icc_profile("display_p3"); },
                       "No valid ICC profile for export color space: display_p3");

    // Success after three failures with the same key shows that failures are not remembered.
    folder.put("DisplayP3.icc", testing::shipped_asset("DisplayP3.icc"));
    const QByteArray first = get_export_icc_profile("display_p3");
    EXPECT_EQ(first, testing::shipped_asset("DisplayP3.icc"));
    // With the file gone, equal bytes can come only from the cache.
    folder.remove("DisplayP3.icc");
    EXPECT_EQ(get_export_icc_profile("display_p3"), first);  // from the cache
    // The linear variant is a separate entry.
    expect_value_error([] { get_export_icc_profile("display_p3", true); },
                       "No valid ICC profile for export color space: display_p3");
}

// Each matrix takes linear RGB to the profile connection space, so multiplying it by (1, 1, 1)
// adds up its columns and gives the white point.
TEST(ExportColour, ColorantMatricesOfEverySpace) {
    for (const char* key : KEYS) {
        SCOPED_TRACE(key);
        const ColorantMatrix m = _export_primary_matrix(key);
        // A determinant close to zero would mean a matrix that cannot be inverted, and converting
        // into a space needs the inverse.
        EXPECT_GE(std::abs(cv::determinant(m)), 1e-12);
        // White of every profile is the D50 connection-space white.
        const cv::Vec3d white = m * cv::Vec3d(1, 1, 1);
        EXPECT_NEAR(white[0], 0.9642, 1e-3);
        EXPECT_NEAR(white[1], 1.0, 1e-3);
        EXPECT_NEAR(white[2], 0.8249, 1e-3);
    }
    // The matrix read from the sRGB profile has to agree with the constant in the code, within the
    // rounding of the values stored in a profile.
    const ColorantMatrix srgb = _export_primary_matrix("srgb");
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(srgb(r, c), SRGB_PRIMARY_MATRIX(r, c), 1e-3);
}

TEST(ExportColour, DisplayP3PassesThroughUntouched) {
    cv::Mat image(2, 3, CV_32FC3, cv::Scalar(1.2f, -0.1f, 0.5f));
    const cv::Mat out = convert_linear_display_p3(image, "display_p3");
    // The result shares the input's pixels, so a caller that writes to it changes the source image
    // as well. The other keys return a new buffer.
    EXPECT_EQ(out.data, image.data);
    EXPECT_EQ(out.type(), CV_32FC3);
    EXPECT_EQ(out.at<cv::Vec3f>(1, 2), cv::Vec3f(1.2f, -0.1f, 0.5f));
}

TEST(ExportColour, WhiteStaysWhiteAndPrimariesClip) {
    for (const char* key : KEYS) {
        SCOPED_TRACE(key);
        const cv::Vec3f white = convert_linear_display_p3(pixel(1, 1, 1), key).at<cv::Vec3f>(0, 0);
        for (int c = 0; c < 3; ++c) {
            // The matrices are rounded, so white may land slightly off 1. The second check is
            // strict because the result is clipped and must not exceed 1 even by a rounding error.
            EXPECT_NEAR(white[c], 1.0f, 2e-3);
            EXPECT_LE(white[c], 1.0f);
        }
        const cv::Vec3f black = convert_linear_display_p3(pixel(0, 0, 0), key).at<cv::Vec3f>(0, 0);
        EXPECT_EQ(black, cv::Vec3f(0, 0, 0));
    }
    // Display P3 green lies outside sRGB: red and blue would be negative and clip to 0.
    const cv::Vec3f green = convert_linear_display_p3(pixel(0, 1, 0), "srgb").at<cv::Vec3f>(0, 0);
    EXPECT_EQ(green[0], 0.0f);
    EXPECT_EQ(green[2], 0.0f);
    // Unclipped, green comes to about 1.04 in sRGB, so this channel is cut at the upper end while
    // the other two are cut at the lower.
    EXPECT_EQ(green[1], 1.0f);
    // ProPhoto holds it: every channel stays inside 0..1 without clipping.
    const cv::Vec3f wide = convert_linear_display_p3(pixel(0, 1, 0), "prophoto_rgb").at<cv::Vec3f>(0, 0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GT(wide[c], 0.0f);
        EXPECT_LT(wide[c], 1.0f);
    }
}

// The conversion agrees with Little CMS converting between the same two linear profiles.
TEST(ExportColour, ConversionMatchesLittleCms) {
    const QByteArray source = testing::shipped_asset("LinearDisplayP3.icc");
    // Moderate colours that stay inside sRGB, so the matrix is compared and not the clipping. For
    // (0.2, 0.6, 0.3), sRGB red is about 1.225 * 0.2 - 0.225 * 0.6 = 0.11, which is still
    // positive.
    const float colours[][3] = {{0.5f, 0.4f, 0.3f}, {0.2f, 0.6f, 0.3f}, {0.7f, 0.2f, 0.5f}, {0.05f, 0.05f, 0.1f}};
    for (const char* key : {"srgb", "adobe_rgb", "prophoto_rgb"}) {
        SCOPED_TRACE(key);
        const QByteArray target = get_export_icc_profile(key, true);
        cmsHPROFILE src = cmsOpenProfileFromMem(source.constData(), cmsUInt32Number(source.size()));
        cmsHPROFILE dst = cmsOpenProfileFromMem(target.constData(), cmsUInt32Number(target.size()));
        // Doubles and the no-optimisation flag keep Little CMS from substituting a less precise
        // shortcut, so the tolerance covers only differences between the two calculations.
        cmsHTRANSFORM t = cmsCreateTransform(src, TYPE_RGB_DBL, dst, TYPE_RGB_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
        ASSERT_NE(t, nullptr);
        for (const auto& c : colours) {
            const double in[3] = {c[0], c[1], c[2]};
            double expected[3];
            cmsDoTransform(t, in, expected, 1);
            const cv::Vec3f got = convert_linear_display_p3(pixel(c[0], c[1], c[2]), key).at<cv::Vec3f>(0, 0);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got[k], std::clamp(expected[k], 0.0, 1.0), 2e-3) << k;
        }
        // Little CMS handles have to be freed by hand. Each key opens two profiles and one
        // transform, and all three are released before the next key.
        cmsDeleteTransform(t);
        cmsCloseProfile(src);
        cmsCloseProfile(dst);
    }
}

TEST(ExportColour, ConversionTypesAndInputs) {
    cv::Mat f32(4, 5, CV_32FC3, cv::Scalar(0.25f, 0.5f, 0.75f));
    // A plain cv::Mat copy would share the pixels and change along with the input, so the
    // comparison below needs a deep copy.
    const cv::Mat before = f32.clone();
    const cv::Mat out = convert_linear_display_p3(f32, "adobe_rgb");
    EXPECT_EQ(out.type(), CV_32FC3);
    EXPECT_NE(out.data, f32.data);
    EXPECT_EQ(cv::norm(f32, before, cv::NORM_INF), 0.0);

    // 64-bit input stays 64-bit, and 8-bit input is widened to 64-bit as well; only 32-bit floats
    // keep the smaller type.
    const cv::Mat f64 = convert_linear_display_p3(cv::Mat(2, 2, CV_64FC3, cv::Scalar(0.5, 0.5, 0.5)), "srgb");
    EXPECT_EQ(f64.type(), CV_64FC3);
    const cv::Mat u8 = convert_linear_display_p3(cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 0, 0)), "srgb");
    EXPECT_EQ(u8.type(), CV_64FC3);

    // A band of rows (not continuous in memory) converts like the whole image does.
    cv::Mat wide(6, 8, CV_32FC3);
    cv::randu(wide, 0.0f, 1.0f);
    const cv::Mat whole = convert_linear_display_p3(wide, "prophoto_rgb");
    // Columns 2 to 5 of rows 1 to 3. Each row of the band is followed in memory by pixels outside
    // it, so code that treated the data as one continuous run would convert the wrong values from
    // the second row on. The difference must be exactly 0, since a pixel's result does not depend
    // on its position.
    const cv::Mat band = convert_linear_display_p3(wide(cv::Rect(2, 1, 4, 3)), "prophoto_rgb");
    EXPECT_EQ(cv::norm(band, whole(cv::Rect(2, 1, 4, 3)), cv::NORM_INF), 0.0);

    // One channel cannot be multiplied by a 3x3 matrix, so the image is rejected and not expanded.
    EXPECT_THROW(convert_linear_display_p3(cv::Mat(2, 2, CV_32FC1, cv::Scalar(0.5)), "srgb"), ValueError);
}

// Converting to sRGB also needs the Display P3 matrix, as the source side. Both ways of losing it
// give the same message, and only the attached cause tells them apart.
TEST(ExportColour, MissingDisplayP3ColorantsAreReported) {
    {
        AssetsFolder folder;  // no DisplayP3.icc: the failure is kept as the cause
        try {
            convert_linear_display_p3(pixel(0.5f, 0.5f, 0.5f), "srgb");
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), "Bundled Display P3 ICC profile has invalid colorants");
            EXPECT_TRUE(e.cause());
        }
        // The pass-through key does not need the matrix, so it works even with an empty assets
        // folder.
        EXPECT_EQ(convert_linear_display_p3(pixel(2, 2, 2), "display_p3").at<cv::Vec3f>(0, 0),
                  cv::Vec3f(2, 2, 2));
    }
    {
        AssetsFolder folder;  // a profile without colorant tags: no cause
        // The file loads as a profile, so no earlier error exists to attach; the colorants are
        // simply absent from it.
        folder.put("DisplayP3.icc", testing::make_table_based_profile());
        try {
            convert_linear_display_p3(pixel(0.5f, 0.5f, 0.5f), "srgb");
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), "Bundled Display P3 ICC profile has invalid colorants");
            EXPECT_FALSE(e.cause());
        }
    }
}

// Most of these results are compared exactly, so they depend on the curves being evaluated in
// 32-bit floats. Doing the arithmetic in 64-bit and narrowing at the end would change the last
// digit of some values.
TEST(ExportColour, TransferCurvesIn32BitFloats) {
    struct Case {
        const char* key;
        float in;
        float expected;
    };
    // For sRGB and Display P3, 1.055f - 0.055f rounds to the largest float below 1, hence
    // 0.99999994. Inputs of 1.5 and -0.5 give the same results as 1 and 0 because clipping comes
    // first. 0.0031308 itself still belongs to the straight segment, and for ProPhoto that segment
    // gives 16 / 512 = 0.03125 and 16 * 0.001 = 0.016.
    const Case cases[] = {
        {"srgb", 1.0f, 0.99999994f},
        {"display_p3", 1.0f, 0.99999994f},
        {"adobe_rgb", 1.0f, 1.0f},
        {"prophoto_rgb", 1.0f, 1.0f},
        {"srgb", 1.5f, 0.99999994f},
        {"adobe_rgb", 1.5f, 1.0f},
        {"srgb", -0.5f, 0.0f},
        {"display_p3", 0.0f, 0.0f},
        {"adobe_rgb", -0.5f, 0.0f},
        {"prophoto_rgb", -0.5f, 0.0f},
        {"srgb", 0.0031308f, 12.92f * 0.0031308f},
        {"display_p3", 0.0031308f, 12.92f * 0.0031308f},
        {"prophoto_rgb", 1.0f / 512.0f, 0.03125f},
        {"prophoto_rgb", 0.001f, 0.016f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.in));
        const cv::Mat out = encode_export_transfer(pixel(c.in, c.in, c.in), c.key);
        ASSERT_EQ(out.type(), CV_32FC3);
        EXPECT_EQ(out.at<cv::Vec3f>(0, 0)[1], c.expected);
    }
    EXPECT_NEAR(encode_export_transfer(pixel(0.5f, 0.5f, 0.5f), "adobe_rgb").at<cv::Vec3f>(0, 0)[0], 0.7297f, 1e-4);
    EXPECT_NEAR(encode_export_transfer(pixel(0.5f, 0.5f, 0.5f), "srgb").at<cv::Vec3f>(0, 0)[0], 0.7354f, 1e-4);
    EXPECT_NEAR(encode_export_transfer(pixel(0.5f, 0.5f, 0.5f), "prophoto_rgb").at<cv::Vec3f>(0, 0)[0],
                std::pow(0.5, 1 / 1.8), 1e-6);
    // Just above each threshold the power segment takes over.
    const float above = std::nextafter(0.0031308f, 1.0f);
    const float srgb_above = encode_export_transfer(pixel(above, above, above), "srgb").at<cv::Vec3f>(0, 0)[0];
    // Compared exactly, so the expected value uses float constants and an exponent narrowed to
    // float, as the 32-bit path does.
    EXPECT_EQ(srgb_above, 1.055f * std::pow(above, float(1 / 2.4)) - 0.055f);
}

TEST(ExportColour, EncodingTypesAndInputs) {
    // One value inside the range and one beyond each end, so clipping done in place would show up
    // as a changed input.
    cv::Mat f32(3, 3, CV_32FC3, cv::Scalar(0.2f, 1.3f, -0.4f));
    const cv::Mat before = f32.clone();
    EXPECT_EQ(encode_export_transfer(f32, "srgb").type(), CV_32FC3);
    EXPECT_EQ(cv::norm(f32, before, cv::NORM_INF), 0.0);  // input unchanged

    const cv::Mat f64 = encode_export_transfer(cv::Mat(1, 1, CV_64FC3, cv::Scalar(1.0, 0.5, 0.0)), "srgb");
    EXPECT_EQ(f64.type(), CV_64FC3);
    // Written as a subtraction because the 64-bit result may also miss 1.0 by a rounding step; the
    // same expression rounds the same way.
    EXPECT_EQ(f64.at<cv::Vec3d>(0, 0)[0], 1.055 - 0.055);  // computed in 64-bit

    // An integer image clips to 0 and 1 first and encodes in 32-bit floats.
    const cv::Mat u8 = encode_export_transfer(cv::Mat(1, 1, CV_8UC3, cv::Scalar(200, 1, 0)), "adobe_rgb");
    EXPECT_EQ(u8.type(), CV_32FC3);
    // Integer values are not divided by 255: 200 and 1 both clip to 1, and only 0 stays 0.
    EXPECT_EQ(u8.at<cv::Vec3f>(0, 0), cv::Vec3f(1, 1, 0));
}

// Samples are limited to 0..1 and then scaled. The order matters, because converting NaN, infinity
// or an out-of-range float to an integer type is undefined in C++.
TEST(ExportColour, IntegerSamplesAreClampedBeforeConversion) {
    cv::Mat image(1, 3, CV_32FC3);
    // Above the range goes to the maximum, below it to 0, and NaN also to 0.
    image.at<cv::Vec3f>(0, 0) = cv::Vec3f(1.2f, -0.1f, std::numeric_limits<float>::quiet_NaN());
    image.at<cv::Vec3f>(0, 1) = cv::Vec3f(1.0f, 0.5f, 0.0f);
    image.at<cv::Vec3f>(0, 2) = cv::Vec3f(std::numeric_limits<float>::infinity(), 0.9999999f, 1e-6f);

    const cv::Mat u16 = export_samples(image, CV_16U);
    ASSERT_EQ(u16.type(), CV_16UC3);
    EXPECT_EQ(u16.at<cv::Vec3w>(0, 0), cv::Vec3w(65535, 0, 0));
    // 0.5 * 65535 = 32767.5 becomes 32767; in 8 bits, 0.5 * 255 = 127.5 becomes 127.
    EXPECT_EQ(u16.at<cv::Vec3w>(0, 1), cv::Vec3w(65535, 32767, 0));  // truncated, not rounded
    // 0.9999999 * 65535 is about 65534.99, which truncates to 65534, so only 1.0 and above reach
    // full scale. 1e-6 gives about 0.07 and becomes 0.
    EXPECT_EQ(u16.at<cv::Vec3w>(0, 2), cv::Vec3w(65535, 65534, 0));

    const cv::Mat u8 = export_samples(image, CV_8U);
    EXPECT_EQ(u8.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(u8.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 127, 0));

    // Written straight into a band of rows of a larger array.
    cv::Mat target(4, 3, CV_16UC3, cv::Scalar(7, 7, 7));
    // rowRange excludes its end, so this is row 2 alone. The range shares memory with target,
    // which is how the samples arrive there; rows 1 and 3 keep their fill value of 7, so a write
    // outside the band would be noticed.
    store_export_samples(image, target.rowRange(2, 3));
    EXPECT_EQ(target.at<cv::Vec3w>(2, 1), cv::Vec3w(65535, 32767, 0));
    EXPECT_EQ(target.at<cv::Vec3w>(1, 1), cv::Vec3w(7, 7, 7));
    EXPECT_EQ(target.at<cv::Vec3w>(3, 1), cv::Vec3w(7, 7, 7));

    // The destination must have the same size as the image: one row of samples is neither repeated
    // nor stretched over two.
    EXPECT_THROW(store_export_samples(image, cv::Mat(2, 3, CV_16UC3)), ValueError);
    // A floating-point depth is refused because this step produces integer samples.
    EXPECT_THROW(export_samples(image, CV_32F), ValueError);
}

}  // namespace
}  // namespace velmora::colour
