// velmora-probe analyze, as the integration tests drive it.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "tests/support/test_support.h"
#include "tests/workers/workers_fixture.h"

using namespace workers_tests;
namespace fx = velmora::testing;

// Runs the analyze command once over two readable negatives and a name that is never written to
// disk, then checks the exit code, the printed lines in argument order and the thumbnails in the
// output folder, so one bad input must not stop the files after it.
TEST(ProbeAnalyze, PrintsEachFilesDensitiesOrErrorAndWritesTheThumbnails) {
    fx::TempDir dir;
    write_negative_tiff(dir / "roll_01.tif", 120, 180);
    write_negative_tiff(dir / "roll_02.tif", 90, 60);
    const fx::CommandResult run = fx::run_program(
        {"velmora-probe", "analyze", (dir / "out").string(), (dir / "roll_01.tif").string(),
         (dir / "notes.png").string(), (dir / "roll_02.tif").string()});
    EXPECT_EQ(run.exit_code, 1) << run.err;  // one file failed
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> out;
        std::size_t start = 0;
        // Only text ended by a newline becomes a line; an unterminated tail is dropped, so the
        // count below also requires the last line to be ended.
        for (std::size_t nl; (nl = run.out.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(run.out.substr(start, nl - start));
        return out;
    }();
    ASSERT_EQ(lines.size(), 3u) << run.out << run.err;
    EXPECT_EQ(lines[0].rfind("roll_01.tif: d_min ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" d_max "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "notes.png: error: Unsupported format: .png");
    EXPECT_EQ(lines[2].rfind("roll_02.tif: d_min ", 0), 0u) << lines[2];

    // First thumbnails: the thumbnail source (longer side 240, or the image itself) less
    // the default border of 10 per cent.
    const cv::Mat first = cv::imread((dir / "out" / "roll_01.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.type(), CV_8UC3);
    EXPECT_EQ(first.size(), cv::Size(144, 96));  // 120 x 180 less 12 and 18 on each side
    const cv::Mat second = cv::imread((dir / "out" / "roll_02.png").string(), cv::IMREAD_UNCHANGED);
    // Size is width by height: 60 less 6 on each side, 90 less 9.
    EXPECT_EQ(second.size(), cv::Size(48, 72));
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "notes.png"));
}
