// velmora-probe export: one negative through the program's export code, as a process.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cmath>
#include <regex>

#include "tests/export/export_fixture.h"
#include "tests/support/synthetic_negative.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"

namespace velmora {
namespace {

using export_tests::read_tiff_samples;
using export_tests::tool_output;
namespace fs = std::filesystem;

const int COLUMNS = 240, ROWS = 60;

testing::CommandResult probe(const std::vector<std::string>& args,
                             std::optional<std::string> export_before = std::nullopt) {
    std::vector<std::string> argv{"velmora-probe"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_program(argv, {{"EXPORT_BEFORE", export_before}});
}

std::string densities(const std::string& out) {
    std::smatch match;
    std::regex_search(out, match, std::regex("d_min: .*\nd_max: .*\n"));
    return match.str();
}

class ProbeExport : public ::testing::Test {
protected:
    void SetUp() override {
        // A scan stores the light it measured sRGB-encoded.
        testing::write_rgb16_tiff(negative, testing::srgb_encoded(testing::make_negative_ramp(COLUMNS, ROWS)));
    }
    testing::TempDir dir;
    const fs::path negative = dir / "negative.tif";
};

// The export prints what velmora-probe print prints: the same film densities measured
// the same way, the same print, here kept linear instead of display-encoded.
TEST_F(ProbeExport, PrintsTheNegativeAsThePrintProbeDoes) {
    const std::vector<std::string> controls{"--paper", "e7", "--contrast", "20", "--cyan", "15",
                                            "--magenta", "-10", "--chroma", "30"};
    std::vector<std::string> export_args{"export", negative.string(), (dir / "out.tif").string()};
    std::vector<std::string> print_args{"print", negative.string(), (dir / "print.tif").string()};
    export_args.insert(export_args.end(), controls.begin(), controls.end());
    print_args.insert(print_args.end(), controls.begin(), controls.end());
    const testing::CommandResult exported = probe(export_args);
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    EXPECT_NE(exported.out.find("wrote " + (dir / "out.tif").string() + "\n"), std::string::npos);
    const testing::CommandResult printed = probe(print_args);
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    EXPECT_EQ(densities(exported.out), densities(printed.out));
    ASSERT_FALSE(densities(exported.out).empty());

    const cv::Mat linear = read_tiff_samples(dir / "out.tif");
    const cv::Mat encoded = read_tiff_samples(dir / "print.tif");
    ASSERT_EQ(linear.size(), cv::Size(COLUMNS, ROWS));
    ASSERT_EQ(encoded.size(), linear.size());
    double worst = 0.0;
    for (int y = 0; y < ROWS; ++y)
        for (int x = 0; x < COLUMNS; ++x)
            for (int c = 0; c < 3; ++c) {
                const double v = linear.at<cv::Vec3w>(y, x)[c] / 65535.0;
                worst = std::max(worst, std::abs(testing::srgb_encode(v) - encoded.at<cv::Vec3w>(y, x)[c] / 65535.0));
            }
    EXPECT_LT(worst, 2e-3);
    EXPECT_NE(tool_output({"/usr/bin/tiffinfo", (dir / "out.tif").string()}).find("Compression Scheme: AdobeDeflate"),
              std::string::npos);
}

TEST_F(ProbeExport, JpegSecondFileAndRefusals) {
    const testing::CommandResult jpeg =
        probe({"export", negative.string(), (dir / "out").string(), "--format", "jpeg", "--space", "srgb"});
    ASSERT_EQ(jpeg.exit_code, 0) << jpeg.err;
    EXPECT_EQ(tool_output({"/usr/bin/identify", "-format", "%m %w %h", (dir / "out.jpg").string()}), "JPEG 240 60");

    // "True" asks for the unprinted second file, written by the whole-image path.
    const testing::CommandResult both = probe({"export", negative.string(), (dir / "both.tiff").string()}, "True");
    ASSERT_EQ(both.exit_code, 0) << both.err;
    EXPECT_EQ(read_tiff_samples(dir / "both_before.tiff").size(), cv::Size(COLUMNS, ROWS));
    const testing::CommandResult one = probe({"export", negative.string(), (dir / "one.tif").string()}, "true");
    ASSERT_EQ(one.exit_code, 0) << one.err;
    EXPECT_FALSE(fs::exists(dir / "one_before.tif"));

    const std::string before = testing::read_file(negative);
    const testing::CommandResult over = probe({"export", negative.string(), negative.string()});
    EXPECT_EQ(over.exit_code, 1);
    EXPECT_NE(over.err.find("Refusing to write over a source image: " + negative.string()), std::string::npos)
        << over.err;
    EXPECT_EQ(testing::read_file(negative), before);

    const testing::CommandResult format = probe({"export", negative.string(), "x.png", "--format", "png"});
    EXPECT_EQ(format.exit_code, 1);
    EXPECT_NE(format.err.find("--format takes tiff or jpeg, got png"), std::string::npos) << format.err;
}

// A JPEG export runs in row bands like the TIFF export: above what a tiny export takes,
// its peak memory is no more than half again the TIFF export's (a whole-image JPEG
// export takes about three times as much).
TEST_F(ProbeExport, JpegExportTakesAboutTheMemoryOfTheTiffExport) {
    const fs::path large = dir / "large.tif";
    testing::write_uniform_deflate_tiff(large, 3000, 4000, 4, {{9000, 20000, 30000}, {30000, 40000, 50000}});
    // Under the address sanitizer, its quarantine holds up to 256 MB of freed memory,
    // which a peak would count: the probes run without one.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const testing::EnvironmentChanges env{
        {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=0"}};
    const auto peak_kib = [&env](std::vector<std::string> args) {
        args.insert(args.begin(), "velmora-probe");
        const testing::CommandResult run = testing::run_program_measured(args, env);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return run.max_rss_kb;
    };
    const long tiny = peak_kib({"export", negative.string(), (dir / "small.tif").string()});
    const long tiff = peak_kib({"export", large.string(), (dir / "large_out.tif").string()}) - tiny;
    const long jpeg = peak_kib({"export", large.string(), (dir / "large_out.jpg").string(), "--format", "jpeg"}) - tiny;
    EXPECT_GT(tiny, 0);
    EXPECT_GT(tiff, 0);
    EXPECT_LE(jpeg, tiff * 3 / 2) << "above the tiny export's " << tiny << " KiB: TIFF export " << tiff
                                  << " KiB, JPEG export " << jpeg << " KiB";
    EXPECT_EQ(tool_output({"/usr/bin/identify", "-format", "%w %h", (dir / "large_out.jpg").string()}), "4000 3000");
}

}  // namespace
}  // namespace velmora
