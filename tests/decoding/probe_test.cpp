// velmora-probe decode, as the integration tests drive it.
#include <gtest/gtest.h>

#include <cstdio>

#include <opencv2/imgcodecs.hpp>

#include "functionalities/tiff_io.h"
#include "misc/paths.h"
#include "tests/support/dng_writer.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"

using namespace velmora;
namespace fx = velmora::testing;

namespace {

struct ProbeRun {
    int status = -1;
    std::string output;
};

ProbeRun probe(const std::string& arguments) {
    const std::string command =
        (paths::program_dir() / "velmora-probe").string() + " decode " + arguments + " 2>&1";
    ProbeRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    run.status = pclose(pipe);
    return run;
}

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace

TEST(ProbeDecode, WritesTheWorkingImageOfADngAndATiff) {
    fx::TempDir dir;
    fx::write_patch_dng(dir / "a.dng", "GRBG");
    ProbeRun run = probe(quoted(dir / "a.dng") + " --fast " + quoted(dir / "out.tif"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("shape: 16 x 24 x 3"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("source size: 32 x 48"), std::string::npos) << run.output;
    const auto written = decoding::read_tiff((dir / "out.tif").string());
    EXPECT_EQ(written.image.type(), CV_32FC3);
    EXPECT_EQ(written.image.size(), cv::Size(24, 16));

    // A grey TIFF comes out as three equal channels.
    fx::write_tiff(dir / "grey.tif", fx::pattern_image(20, 30, CV_16UC1));
    run = probe(quoted(dir / "grey.tif") + " " + quoted(dir / "grey_out.tif"));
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
    const ProbeRun run = probe(quoted(dir / "shot.JPG") + " --fast " + quoted(dir / "out.tif"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("shape: 20 x 30 x 3"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("source size: 20 x 30"), std::string::npos) << run.output;
    const cv::Mat image = decoding::read_tiff((dir / "out.tif").string()).image;
    EXPECT_NEAR(image.at<cv::Vec3f>(10, 10)[1], 1.0f, 1e-5);  // white stays white when linearised
}

TEST(ProbeDecode, ErrorsPrintTheProgramsMessage) {
    fx::TempDir dir;
    fx::write_file(dir / "empty.nef", "");
    ProbeRun run = probe(quoted(dir / "empty.nef") + " " + quoted(dir / "out.tif"));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("File is 0 bytes."), std::string::npos) << run.output;
    run = probe(quoted(dir / "photo.png") + " " + quoted(dir / "out.tif"));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("Unsupported file format: .png"), std::string::npos) << run.output;
}
