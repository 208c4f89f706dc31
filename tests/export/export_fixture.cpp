/*
 * Reads finished exports back for the tests and supplies the images and settings that go into
 * them. Pixels come back through libtiff directly, while tags and the ICC profile come from
 * command-line tools run by tool_output. Failures are recorded as test failures instead of thrown,
 * so a helper still returns what it has and the caller's own checks go on.
 */
#include "tests/export/export_fixture.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "tests/support/test_support.h"

namespace export_tests {

std::string tool_output(const std::vector<std::string>& argv) {
    const velmora::testing::CommandResult result = velmora::testing::run_program(argv);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; after a
    // failure the caller still gets whatever was printed.
    EXPECT_EQ(result.exit_code, 0) << argv[0] << ": " << result.err;
    return result.out;
}

cv::Mat read_tiff_samples(const std::filesystem::path& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return {};
    }
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // Each row takes three 16-bit samples per pixel, so a 240-pixel row is 1440 bytes.
    cv::Mat samples(static_cast<int>(height), static_cast<int>(width), CV_16UC3);
    for (std::uint32_t row = 0; row < height; ++row)
        if (TIFFReadScanline(tif, samples.ptr(static_cast<int>(row)), row, 0) < 0) {
            ADD_FAILURE() << "libtiff cannot read row " << row << " of " << path;
            break;
        }
    TIFFClose(tif);
    return samples;
}

std::set<int> tiff_tags(const std::filesystem::path& path) {
    std::set<int> tags;
    std::istringstream lines(tool_output({"/usr/bin/tiffdump", path.string()}));
    // Matches an entry line such as "ImageWidth (256) SHORT (3) 1<240>" and captures 256; lines
    // without a number, type and type number in that form are skipped.
    const std::regex entry(R"(^\S.* \((\d+)\) [A-Z0-9]+ \(\d+\) )");
    std::smatch match;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, match, entry)) tags.insert(std::stoi(match[1]));
    return tags;
}

std::string embedded_icc_profile(const std::filesystem::path& path) {
    return tool_output({"/usr/bin/exiftool", "-b", "-ICC_Profile", path.string()});
}

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so sorting is what lets callers compare whole
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

cv::Mat negative_samples(int rows, int cols, int channels, int depth) {
    const double full = depth == CV_8U ? 255.0 : depth == CV_16U ? 65535.0 : 1.0;
    cv::Mat out(rows, cols, CV_MAKETYPE(depth, channels));
    cv::Mat values(rows, cols, CV_64FC(channels));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            for (int c = 0; c < channels; ++c)
                // Between the densest film (0.08) and the clear base (0.8), every
                // pixel its own.
                values.ptr<double>(y)[x * channels + c] =
                    0.08 + 0.72 * ((x * 7 + y * 13 + c * 29) % 997) / 996.0 * (c == 2 ? 0.8 : 1.0);
    // Scales from fractions to the depth's full range, rounding for integer depths: 0.08 becomes
    // 5243 in 16 bits. The third channel stops at 0.08 + 0.72 * 0.8 = 0.656.
    values.convertTo(out, out.type(), full);
    return out;
}

velmora::app::ProcessingParams print_params() {
    velmora::frames::FrameParams settings;
    settings.contrast = 20;
    settings.cyan = 15;
    settings.magenta = -10;
    settings.chroma = 30;
    settings.d_min = {0.1f, 0.1f, 0.2f};
    settings.d_max = {1.1f, 1.1f, 1.2f};
    // No lens correction is set; a test that needs one fills it in on its own copy.
    return {velmora::app::print_params_of(settings), std::nullopt};
}

}  // namespace export_tests
