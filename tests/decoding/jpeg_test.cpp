// JPEG files go to the JPEG decoder only: other content under a JPEG name is refused,
// and so is a header claiming more pixels than the file's data can hold.
#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "functionalities/decoder_client.h"
#include "functionalities/tiff_io.h"
#include "misc/errors.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"

using namespace velmora;
using namespace velmora::decoding;
namespace fx = velmora::testing;

namespace {

const std::string UNREADABLE = "Could not read the test's file";

std::string error_of(const std::filesystem::path& path) {
    try {
        read_jpeg_rgb8(path.string(), UNREADABLE);
    } catch (const ValueError& e) {
        return e.what();
    }
    return "(decoded)";
}

cv::Mat colour_bgr8(int rows, int cols) {
    cv::Mat bgr(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            bgr.at<cv::Vec3b>(y, x) = {static_cast<uchar>(10 + 3 * x), static_cast<uchar>(120 + y),
                                       static_cast<uchar>(250 - x - y)};
    return bgr;
}

}  // namespace

TEST(ReadJpeg, DecodesJpegDataToRgb) {
    fx::TempDir dir;
    ASSERT_TRUE(cv::imwrite((dir / "shot.jpg").string(), colour_bgr8(40, 60)));
    const cv::Mat rgb = read_jpeg_rgb8((dir / "shot.jpg").string(), UNREADABLE);
    cv::Mat expected;
    cv::cvtColor(cv::imread((dir / "shot.jpg").string()), expected, cv::COLOR_BGR2RGB);
    ASSERT_EQ(rgb.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(rgb, expected, cv::NORM_INF), 0.0);
}

TEST(ReadJpeg, OtherContentUnderAJpegNameIsRefused) {
    fx::TempDir dir;
    const cv::Mat bgr = colour_bgr8(9, 14);
    ASSERT_TRUE(cv::imwrite((dir / "tmp.png").string(), bgr));
    std::filesystem::rename(dir / "tmp.png", dir / "picture.jpg");
    fx::write_tiff(dir / "scan.JPEG", fx::pattern_image(9, 14, CV_8UC3));
    fx::write_file(dir / "empty.jpg", "");
    fx::write_file(dir / "two.jpg", "\xff\xd8");
    for (const char* name : {"picture.jpg", "scan.JPEG", "empty.jpg", "two.jpg"})
        EXPECT_EQ(error_of(dir / name), std::string("Could not read JPEG file ") + name + ": the file holds no JPEG image");
    // What cannot be read, or does not decode past the signature, gets the caller's text.
    fx::write_file(dir / "broken.jpg", "\xff\xd8\xff\xe0 not a header");
    EXPECT_EQ(error_of(dir / "broken.jpg"), UNREADABLE);
    EXPECT_EQ(error_of(dir / "missing.jpg"), UNREADABLE);
}

TEST(ReadJpeg, HeadersClaimingMoreThanTheDataCanHoldAreRefusedBeforeDecoding) {
    fx::TempDir dir;
    ASSERT_TRUE(cv::imwrite((dir / "shot.jpg").string(), colour_bgr8(8, 8)));
    std::string bytes = fx::read_file(dir / "shot.jpg");
    const std::size_t frame = bytes.find("\xff\xc0");
    ASSERT_NE(frame, std::string::npos);
    const auto claim = [&](unsigned height, unsigned width) {
        bytes[frame + 5] = static_cast<char>(height >> 8);
        bytes[frame + 6] = static_cast<char>(height & 0xff);
        bytes[frame + 7] = static_cast<char>(width >> 8);
        bytes[frame + 8] = static_cast<char>(width & 0xff);
        fx::write_file(dir / "claim.jpg", bytes);
        return error_of(dir / "claim.jpg");
    };
    // 60000 x 60000 x 3 bytes: a few hundred kilobytes of data could not hold them.
    EXPECT_EQ(claim(60000, 60000), "Could not read JPEG file claim.jpg: its header claims 60000 x 60000 pixels, "
                                   "more than its " + std::to_string(bytes.size()) + " bytes can hold");
    // Within the bound the decoder runs; the data it lacks decode as grey.
    const unsigned side = 800;
    ASSERT_LE(std::uint64_t{side} * side * 3, bytes.size() * MAX_EXPANSION);
    EXPECT_EQ(claim(side, side), "(decoded)");
}

TEST(ReadJpeg, TurnsAsTheExifOrientationSays) {
    fx::TempDir dir;
    const std::filesystem::path path = dir / "turned.jpg";
    fx::write_exif_jpeg(path, {{"Exif.Image.Orientation", "6", "Short"}}, 24, 16);  // a quarter turn
    const cv::Mat stored = cv::imread(path.string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    const cv::Mat rgb = read_jpeg_rgb8(path.string(), UNREADABLE);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(rgb.size(), cv::Size(stored.rows, stored.cols));
}
