// velmora-probe export with a lens calibration: the export corrects the lens as the
// program's does with its correction switch on, at any size alike.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "tests/export/export_fixture.h"
#include "tests/support/synthetic_negative.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using export_tests::read_tiff_samples;
namespace fs = std::filesystem;

const std::vector<std::string> WIDE_ANGLE{
    "--camera-make", "Canon", "--camera-model", "Canon EOS 5D Mark II", "--lens-make", "Canon",
    "--lens-model", "Canon EF 16-35mm f/2.8L II USM", "--focal", "16", "--aperture", "2.8"};

// A negative of soft tones crossed by clear lines `width` pixels wide every `step` pixels.
cv::Mat grid_negative(int columns, int rows, int step, int width) {
    cv::Mat image = testing::srgb_encoded(testing::make_negative_ramp(columns, rows));
    for (int x = 0; x < columns; x += step) image.colRange(x, x + width).setTo(cv::Scalar::all(0.9));
    for (int y = 0; y < rows; y += step) image.rowRange(y, y + width).setTo(cv::Scalar::all(0.9));
    return image;
}

testing::CommandResult probe_export(const fs::path& in, const fs::path& out,
                                    const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv{"velmora-probe", "export", in.string(), out.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    return testing::run_program(argv);
}

// Mean absolute difference of two prints over a rectangle, in fractions of full scale.
double mean_difference(const cv::Mat& a, const cv::Mat& b, const cv::Rect& area) {
    cv::Mat difference;
    cv::absdiff(a(area), b(area), difference);
    const cv::Scalar mean = cv::mean(difference);
    return (mean[0] + mean[1] + mean[2]) / 3.0 / 65535.0;
}

TEST(ProbeLensExport, TheCalibrationCorrectsTheExportAlikeAtEverySize) {
    testing::TempDir dir;
    const cv::Mat negative = grid_negative(1200, 800, 100, 8);
    cv::Mat reduced_negative;
    cv::resize(negative, reduced_negative, cv::Size(600, 400), 0, 0, cv::INTER_AREA);
    testing::write_rgb16_tiff(dir / "large.tif", negative);
    testing::write_rgb16_tiff(dir / "small.tif", reduced_negative);

    const testing::CommandResult plain = probe_export(dir / "large.tif", dir / "plain.tif");
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    const testing::CommandResult large = probe_export(dir / "large.tif", dir / "large_out.tif", WIDE_ANGLE);
    ASSERT_EQ(large.exit_code, 0) << large.err;
    const testing::CommandResult small = probe_export(dir / "small.tif", dir / "small_out.tif", WIDE_ANGLE);
    ASSERT_EQ(small.exit_code, 0) << small.err;

    // A 16 mm lens bends and darkens the edges, which the correction undoes; the centre
    // stays (the left edge, dark in the print, shows less).
    const cv::Mat uncorrected = read_tiff_samples(dir / "plain.tif");
    const cv::Mat corrected = read_tiff_samples(dir / "large_out.tif");
    ASSERT_EQ(corrected.size(), uncorrected.size());
    EXPECT_GT(mean_difference(corrected, uncorrected, cv::Rect(1080, 0, 120, 800)), 0.1);
    EXPECT_GT(mean_difference(corrected, uncorrected, cv::Rect(0, 0, 1200, 80)), 0.1);
    EXPECT_LT(mean_difference(corrected, uncorrected, cv::Rect(560, 360, 80, 80)), 0.02);

    // Corrected and then reduced, or reduced and then corrected: the same picture.
    cv::Mat reduced;
    cv::resize(corrected, reduced, cv::Size(600, 400), 0, 0, cv::INTER_AREA);
    const cv::Mat corrected_small = read_tiff_samples(dir / "small_out.tif");
    EXPECT_LT(mean_difference(reduced, corrected_small, cv::Rect(30, 20, 540, 360)), 0.01);
}

TEST(ProbeLensExport, AnIncompleteCalibrationIsRefused) {
    testing::TempDir dir;
    testing::write_rgb16_tiff(dir / "negative.tif", grid_negative(120, 80, 20, 2));
    const testing::CommandResult result =
        probe_export(dir / "negative.tif", dir / "out.tif", {"--camera-make", "Canon", "--focal", "16"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("a lens correction needs --camera-make, --camera-model, --lens-make, "
                              "--lens-model and --focal"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(dir / "out.tif"));
}

}  // namespace
}  // namespace velmora
