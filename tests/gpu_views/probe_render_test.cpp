// velmora-probe render: a negative scan loaded as the viewer loads it, drawn by the
// preview renderer into a view of the given size, shows the same print as
// velmora-probe print gives of the whole scan.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "compute/renderer.h"
#include "tests/gpu_views/gpu_views_fixture.h"
#include "tests/support/synthetic_negative.h"
#include "tests/support/test_support.h"

namespace gpu_views_tests {
namespace {

using namespace velmora;

// Options and values alternate. Both probe commands get the same list, so the two pictures can
// differ only in how they were made.
const std::vector<std::string> CONTROLS{"--paper", "e7",        "--contrast", "15", "--cyan",
                                        "10",      "--magenta", "-5",         "--yellow", "20",
                                        "--brightness", "5",    "--chroma",   "30"};

// Works on its own copy of the arguments: the program name goes in front and the controls behind,
// so {"print", in, out} becomes velmora-probe print in out --paper e7 and so on.
std::vector<std::string> probe(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "velmora-probe");
    arguments.insert(arguments.end(), CONTROLS.begin(), CONTROLS.end());
    return arguments;
}

TEST(ProbeRender, DrawsTheFittedPrintOfAScanWithBarsAround) {
    velmora::testing::TempDir dir;
    // In the 320 x 200 view the scan fits at min(320 / 320, 200 / 100) = 1, so no resampling blurs
    // the comparison, and (200 - 100) / 2 = 50 rows are left above and below.
    const int columns = 320, rows = 100;
    velmora::testing::write_rgb16_tiff(dir / "negative.tif", test_negative(columns, rows));
    const std::string negative = (dir / "negative.tif").string();

    const auto rendered = velmora::testing::run_program(
        probe({"render", negative, (dir / "preview.png").string(), "--width", "320", "--height", "200"}));
    ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
    // The reported size is that of the drawn image, 100 rows high, not of the 200-row view.
    EXPECT_NE(rendered.out.find("preview: 320 x 100"), std::string::npos) << rendered.out;
    const auto printed = velmora::testing::run_program(
        probe({"print", negative, (dir / "print.tif").string()}));
    ASSERT_EQ(printed.exit_code, 0) << printed.err;

    cv::Mat preview = cv::imread((dir / "preview.png").string(), cv::IMREAD_COLOR);
    ASSERT_EQ(preview.size(), cv::Size(320, 200));
    // OpenCV reads a PNG as BGR, while the print is read back as RGB.
    cv::cvtColor(preview, preview, cv::COLOR_BGR2RGB);
    // The scan fills the width; bars of the viewer's background above and below.
    const cv::Rect image_area(0, 50, columns, rows);
    // Painting the image area with the background level lets one test cover the whole picture:
    // whatever still differs lies in a bar. reshape(1) is needed because countNonZero takes a
    // single channel.
    cv::Mat bars = preview.clone();
    bars(image_area).setTo(cv::Scalar::all(compute::preview::BACKGROUND_LEVEL));
    EXPECT_EQ(cv::countNonZero(bars.reshape(1) != compute::preview::BACKGROUND_LEVEL), 0);
    // The print probe writes 16 bits of the same encoded values.
    const cv::Mat print = to_codes(velmora::testing::read_rgb16_tiff(dir / "print.tif"));
    // One 8-bit code of difference is allowed for rounding on the two paths.
    EXPECT_LE(max_difference(preview(image_area), print), 1);
}

TEST(ProbeRender, RefusesWhatItCannotDraw) {
    velmora::testing::TempDir dir;
    // The input itself is a valid scan, so each refusal comes from the argument under test.
    velmora::testing::write_rgb16_tiff(dir / "n.tif", velmora::testing::make_negative_ramp(8, 8));
    const std::string in = (dir / "n.tif").string(), out = (dir / "p.png").string();
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"render", in, out, "--width", "0", "--height", "10"},
             {"render", in, out, "--width", "ten"},
             {"render", in, out, "--height", "nan"},
             {"render", in, out, "--height", "20.5"},
             {"render", (dir / "missing.tif").string(), out},
             {"render", in}}) {
        const auto result = velmora::testing::run_program(probe(arguments));
        EXPECT_EQ(result.exit_code, 1) << arguments.back() << result.err;
        // All cases name the same output path, so a refused run must not leave even a partial file
        // there.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

}  // namespace
}  // namespace gpu_views_tests
