// JPEG files go to the JPEG decoder only: other content under a JPEG name is refused,
// and so is a header claiming more pixels than the file's data can hold. The decoder
// program reads every file as OpenCV's image decoder did before it: the same pixels,
// the same turns, the same failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include <jpeglib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "compute/interface.h"
#include "functionalities/decode_front.h"
#include "functionalities/decoder_client.h"
#include "functionalities/jpeg_reader.h"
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

// OpenCV's reading of the file, as the program read JPEG files before: RGB, or nothing.
cv::Mat opencv_rgb(const std::string& bytes) {
    const cv::Mat bgr = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
    if (bgr.empty()) return {};
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

// A JPEG of four-component pixels (CMYK, or YCCK as Adobe's programs store it).
std::string four_component_jpeg(int rows, int cols, J_COLOR_SPACE stored) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(cols);
    cinfo.image_height = static_cast<JDIMENSION>(rows);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, stored);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(cols) * 4);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x)
            for (int k = 0; k < 4; ++k) row[x * 4 + k] = static_cast<unsigned char>((x * 37 + y * 11 + k * 60) % 256);
        JSAMPROW rows_out[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows_out, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// An APP1 segment of EXIF data whose first directory holds these 12-byte entries, little
// endian, put after the file's start of image.
std::string with_exif_entries(const std::string& jpeg, const std::vector<std::array<std::uint32_t, 4>>& entries) {
    std::string tiff = std::string("II*\0\x08\0\0\0", 8);
    const auto put16 = [&](std::uint32_t v) { tiff += static_cast<char>(v & 0xff), tiff += static_cast<char>(v >> 8 & 0xff); };
    const auto put32 = [&](std::uint32_t v) { put16(v & 0xffff), put16(v >> 16); };
    put16(static_cast<std::uint32_t>(entries.size()));
    for (const auto& [tag, type, count, value] : entries) {
        put16(tag);
        put16(type);
        put32(count);
        put32(value);
    }
    put32(0);
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = payload.size() + 2;
    const std::string segment = std::string("\xff\xe1") + static_cast<char>(length >> 8) +
                                static_cast<char>(length & 0xff) + payload;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

}  // namespace

TEST(ReadJpeg, EveryFileReadsAsOpenCVReadIt) {
    fx::TempDir dir;
    const cv::Mat bgr = colour_bgr8(37, 53);
    const auto encoded = [&](const cv::Mat& image, std::vector<int> parameters = {}) {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", image, bytes, parameters);
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string baseline = encoded(bgr);
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    std::vector<std::pair<std::string, std::string>> files{
        {"baseline", baseline},
        {"grey", encoded(grey)},
        {"progressive", encoded(bgr, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"restart markers", encoded(bgr, {cv::IMWRITE_JPEG_RST_INTERVAL, 2})},
        {"CMYK", four_component_jpeg(19, 23, JCS_CMYK)},
        {"YCCK", four_component_jpeg(19, 23, JCS_YCCK)},
        // Cut short: in its header, in its scan, before its end marker.
        {"cut in the header", baseline.substr(0, 200)},
        {"cut in the scan", baseline.substr(0, baseline.size() * 2 / 3)},
        {"cut before the end", baseline.substr(0, baseline.size() - 2)},
        {"cut progressive", encoded(bgr, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}).substr(0, baseline.size() / 2)},
    };
    // Every orientation the EXIF data can state, and some it reads oddly: an entry it
    // cannot read before the orientation ends the reading, one after it does not, and
    // only the first orientation counts.
    constexpr std::uint32_t SHORT = 3, ASCII = 2, LONG = 4;
    for (std::uint32_t o = 0; o <= 9; ++o)
        files.emplace_back("orientation " + std::to_string(o), with_exif_entries(baseline, {{0x112, SHORT, 1, o}}));
    files.emplace_back("a make past the data, then the orientation",
                       with_exif_entries(baseline, {{0x10f, ASCII, 100, 5000}, {0x112, SHORT, 1, 6}}));
    files.emplace_back("the orientation, then a make past the data",
                       with_exif_entries(baseline, {{0x112, SHORT, 1, 6}, {0x10f, ASCII, 100, 5000}}));
    files.emplace_back("two orientations", with_exif_entries(baseline, {{0x112, SHORT, 1, 8}, {0x112, SHORT, 1, 3}}));
    files.emplace_back("a resolution past the data, then the orientation",
                       with_exif_entries(baseline, {{0x11a, LONG, 1, 0xfffffff0}, {0x112, SHORT, 1, 5}}));
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        const auto path = dir / "x.jpg";
        fx::write_file(path, bytes);
        const cv::Mat expected = opencv_rgb(bytes);
        if (expected.empty()) {
            EXPECT_EQ(error_of(path), UNREADABLE);
            continue;
        }
        const cv::Mat rgb = read_jpeg_rgb8(path.string(), UNREADABLE);
        ASSERT_EQ(rgb.size(), expected.size());
        ASSERT_EQ(rgb.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(rgb, expected, cv::NORM_INF), 0.0);
    }
}

// The orientation OpenCV's reader finds in EXIF data of any shape, without a file.
TEST(ReadJpeg, TheOrientationIsReadAsOpenCVReadsIt) {
    const auto exif = [](std::string bytes) { return exif_orientation(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); };
    const std::string entry = std::string("\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00", 12);
    const std::string intel = std::string("II*\0\x08\0\0\0\x01\0", 10) + entry;
    EXPECT_EQ(exif(intel), 6);
    EXPECT_EQ(exif(""), 0);
    EXPECT_EQ(exif(intel.substr(0, 19)), 0);  // the value past the data
    // Motorola order, and the order mark of neither, read as Motorola's.
    const std::string moto = std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x03\0\0", 22);
    EXPECT_EQ(exif(moto), 3);
    EXPECT_EQ(exif("IM" + moto.substr(2)), 3);
    EXPECT_EQ(exif("II" + moto.substr(2)), 0);  // no tag mark in Intel's order
}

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

// The working image of a JPEG file is looked up from its 8-bit samples: the values of
// the display curve's inverse kernel run over the samples divided by 255, bit for bit,
// wherever each value lies in the image.
TEST(ReadJpeg, TheWorkingImageHoldsTheInverseKernelsValues) {
    fx::TempDir dir;
    cv::Mat every_value(64, 48, CV_8UC3);
    for (int y = 0; y < every_value.rows; ++y)
        for (int x = 0; x < every_value.cols; ++x)
            for (int c = 0; c < 3; ++c)
                every_value.at<cv::Vec3b>(y, x)[c] = static_cast<std::uint8_t>((y * 48 + x) * 3 + c * 85);
    const std::string path = (dir / "values.jpg").string();
    ASSERT_TRUE(cv::imwrite(path, every_value, {cv::IMWRITE_JPEG_QUALITY, 100}));
    const cv::Mat rgb = read_jpeg_rgb8(path, "unreadable");
    cv::Mat scaled(rgb.rows, rgb.cols, CV_32FC3);
    for (std::size_t i = 0; i < rgb.total() * 3; ++i) scaled.ptr<float>()[i] = static_cast<float>(rgb.data[i]) / 255.0f;
    const cv::Mat expected = compute::apply_gamma_correction_inverse(scaled);
    const cv::Mat linear = read_jpeg(path, "unreadable");
    ASSERT_EQ(linear.size(), expected.size());
    EXPECT_EQ(std::memcmp(linear.data, expected.data, expected.total() * expected.elemSize()), 0);
    const SampleArray samples = read_jpeg_samples(path, "unreadable");
    EXPECT_EQ(samples.type, SampleType::U8);
    ASSERT_TRUE(samples.values);
    EXPECT_EQ(samples.values->size(), 256u);
}

// A reduced read is libjpeg's scaled decoding at the largest of 1/8, 1/4 and 1/2 that
// keeps the pixels asked for, as OpenCV's reduced reading gives it (the same pixels,
// the same turn); the whole image when no reduction keeps them.
TEST(ReadJpeg, AReducedReadIsTheScaledDecodeThatKeepsThePixelsAskedFor) {
    fx::TempDir dir;
    std::vector<uchar> bytes;
    cv::imencode(".jpg", colour_bgr8(80, 120), bytes);
    const std::string plain(bytes.begin(), bytes.end());
    const std::string turned = with_exif_entries(plain, {{0x112, 3, 1, 6}});  // a quarter turn
    struct Case {
        const char* file;
        std::uint64_t least_pixels;
        int reduction;
    };
    const Case cases[] = {
        {"plain", 0, 1},    {"plain", 9600, 1}, {"plain", 2401, 1}, {"plain", 2400, 2},
        {"plain", 601, 2},  {"plain", 600, 4},  {"plain", 150, 8},  {"plain", 1, 8},
        {"turned", 600, 4}, {"turned", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", at least " + std::to_string(c.least_pixels));
        const std::string& file = c.file == std::string("plain") ? plain : turned;
        const auto path = dir / "x.jpg";
        fx::write_file(path, file);
        const int flag = c.reduction == 8   ? cv::IMREAD_REDUCED_COLOR_8
                         : c.reduction == 4 ? cv::IMREAD_REDUCED_COLOR_4
                         : c.reduction == 2 ? cv::IMREAD_REDUCED_COLOR_2
                                            : cv::IMREAD_COLOR;
        cv::Mat expected;
        cv::cvtColor(cv::imdecode(std::vector<uchar>(file.begin(), file.end()), flag), expected, cv::COLOR_BGR2RGB);
        const cv::Mat rgb = read_jpeg_rgb8(path.string(), UNREADABLE, c.least_pixels);
        ASSERT_EQ(rgb.size(), expected.size());
        EXPECT_EQ(cv::norm(rgb, expected, cv::NORM_INF), 0.0);
    }
}

