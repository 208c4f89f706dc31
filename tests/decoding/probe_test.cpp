// velmora-probe decode, as the integration tests drive it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "functionalities/tiff_io.h"
#include "tests/support/dng_writer.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"

using namespace velmora;
namespace fx = velmora::testing;

namespace {

// Runs the velmora-probe program and judges it from outside, by its exit status, its printed text
// and the TIFF it writes. The probe helper puts the program's name and the decode command before a
// test's arguments and joins both output streams, so a message is found on whichever stream it was
// printed. Tests of successful runs assert the status before they read the written file, which a
// failed run may not have left.
struct ProbeRun {
    int status = -1;
    std::string output;  // standard output, then standard error
};

ProbeRun probe(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"velmora-probe", "decode"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const fx::CommandResult run = fx::run_program(argv);
    return {run.exit_code, run.out + run.err};
}

}  // namespace

TEST(ProbeDecode, WritesTheWorkingImageOfADngAndATiff) {
    fx::TempDir dir;
    fx::write_patch_dng(dir / "a.dng", "GRBG");
    ProbeRun run = probe({(dir / "a.dng").string(), "--fast", (dir / "out.tif").string()});
    ASSERT_EQ(run.status, 0) << run.output;
    // Fast mode halves the 32 x 48 source. The printed shape puts rows first, while cv::Size(24,
    // 16) below puts the width first.
    EXPECT_NE(run.output.find("shape: 16 x 24 x 3"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("source size: 32 x 48"), std::string::npos) << run.output;
    const auto written = decoding::read_tiff((dir / "out.tif").string());
    EXPECT_EQ(written.image.type(), CV_32FC3);
    EXPECT_EQ(written.image.size(), cv::Size(24, 16));

    // A grey TIFF comes out as three equal channels.
    fx::write_tiff(dir / "grey.tif", fx::pattern_image(20, 30, CV_16UC1));
    run = probe({(dir / "grey.tif").string(), (dir / "grey_out.tif").string()});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("shape: 20 x 30 x 3"), std::string::npos) << run.output;
    const cv::Mat grey = decoding::read_tiff((dir / "grey_out.tif").string()).image;
    const cv::Vec3f px = grey.at<cv::Vec3f>(7, 11);
    EXPECT_EQ(px[0], px[1]);
    EXPECT_EQ(px[0], px[2]);
}

TEST(ProbeDecode, JpegFilesAreDecodedWholeAndLinearised) {
    fx::TempDir dir;
    ASSERT_TRUE(cv::imwrite((dir / "shot.JPG").string(), cv::Mat(20, 30, CV_8UC3, cv::Scalar(255, 255, 255))));
    const ProbeRun run = probe({(dir / "shot.JPG").string(), "--fast", (dir / "out.tif").string()});
    ASSERT_EQ(run.status, 0) << run.output;
    // With --fast the shape still equals the source size, so a JPEG file is not halved as the DNG
    // above is.
    EXPECT_NE(run.output.find("shape: 20 x 30 x 3"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("source size: 20 x 30"), std::string::npos) << run.output;
    const cv::Mat image = decoding::read_tiff((dir / "out.tif").string()).image;
    EXPECT_NEAR(image.at<cv::Vec3f>(10, 10)[1], 1.0f, 1e-5);  // white stays white when linearised
}

TEST(ProbeDecode, ErrorsPrintTheProgramsMessage) {
    fx::TempDir dir;
    fx::write_file(dir / "empty.nef", "");
    ProbeRun run = probe({(dir / "empty.nef").string(), (dir / "out.tif").string()});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("File is 0 bytes."), std::string::npos) << run.output;
    // No photo.png is ever written: the expected message names the format and not a missing file,
    // so the suffix has to be judged first.
    run = probe({(dir / "photo.png").string(), (dir / "out.tif").string()});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("Unsupported file format: .png"), std::string::npos) << run.output;
    // A JPEG file that does not decode, read while the table of the values of its samples
    // is still being made on a thread of its own: the program ends on the failure.
    fx::write_file(dir / "broken.jpg", "\xff\xd8\xff not a header");
    run = probe({(dir / "broken.jpg").string(), (dir / "out.tif").string()});
    // Exactly 1, where the checks above take any failure: destroying a std::thread that is still
    // joinable calls std::terminate, which would not be an orderly exit.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Could not read image file"), std::string::npos) << run.output;
}
