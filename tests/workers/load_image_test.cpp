// _load_image: every kind of input file, the channel fix, its two error messages and
// the readers' errors passing through.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include <opencv2/imgcodecs.hpp>

#include "compute/host_images.h"
#include "functionalities/batch_analyzer.h"
#include "functionalities/decode_front.h"
#include "functionalities/decoder_client.h"
#include "functionalities/decoder_transport.h"
#include "functionalities/raw_io.h"
#include "functionalities/tiff_io.h"
#include "functionalities/worker_support.h"
#include "misc/errors.h"
#include "misc/memory.h"
#include "quarnel/_quarnel/api.h"
#include "tests/support/dng_writer.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"
#include "tests/workers/workers_fixture.h"

using namespace velmora;
using workers::_load_image;
namespace fx = velmora::testing;

namespace {

double srgb_decode(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

void expect_working_image(const cv::Mat& image, const std::string& what) {
    EXPECT_EQ(image.type(), CV_32FC3) << what;
    EXPECT_TRUE(image.isContinuous()) << what;
}

bool identical(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// Distinct red, green and blue in every pixel, so a channel swap shows.
cv::Mat rgb_pattern_bgr8(int rows, int cols) {
    cv::Mat bgr(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            bgr.at<cv::Vec3b>(y, x) = {static_cast<uchar>(10 + x), static_cast<uchar>(120 + y),
                                       static_cast<uchar>(250 - x - y)};
    return bgr;
}

}  // namespace

TEST(LoadImage, RawFilesGoThroughTheRawReaderInBothModes) {
    fx::TempDir dir;
    const std::string path = (dir / "frame.DNG").string();
    fx::write_patch_dng(path, "RGGB");
    for (const bool fast : {true, false}) {
        const cv::Mat image = _load_image(path, fast);
        expect_working_image(image, fast ? "fast" : "full");
        EXPECT_TRUE(identical(image, decoding::read_raw(path, fast).image)) << fast;
    }
    EXPECT_EQ(_load_image(path, true).size(), cv::Size(fx::PATCH_WIDTH * 3 / 2, fx::PATCH_ROWS / 2));
}

TEST(LoadImage, TiffIsDecimatedToTheAnalysisBudgetOnlyInFastMode) {
    fx::TempDir dir;
    const std::string path = (dir / "scan.TIF").string();
    const cv::Mat stored = fx::pattern_image(1500, 2000, CV_16UC3);
    fx::write_tiff(path, stored);

    const cv::Mat fast = _load_image(path, true);
    expect_working_image(fast, "fast");
    ASSERT_EQ(fast.size(), cv::Size(1000, 750));  // 3,000,000 pixels: every second row and column
    const float scale = static_cast<float>(1.0 / 65535.0);
    for (const auto& [y, x] : {std::pair{0, 0}, {1, 1}, {749, 999}, {300, 517}})
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(fast.at<cv::Vec3f>(y, x)[k], stored.at<cv::Vec3w>(2 * y, 2 * x)[k] * scale);

    const cv::Mat full = _load_image(path);
    ASSERT_EQ(full.size(), cv::Size(2000, 1500));
    EXPECT_EQ(full.at<cv::Vec3f>(1499, 1999)[2], stored.at<cv::Vec3w>(1499, 1999)[2] * scale);

    // Exactly the budget is not decimated.
    const std::string square = (dir / "square.tiff").string();
    fx::write_tiff(square, cv::Mat(1000, 1000, CV_8UC3, cv::Scalar(1, 2, 3)));
    EXPECT_EQ(_load_image(square, true).size(), cv::Size(1000, 1000));
}

TEST(LoadImage, EveryChannelLayoutComesBackAsThreeChannels) {
    fx::TempDir dir;
    struct Case {
        const char* name;
        int type;
        std::function<cv::Vec3f(const cv::Mat& stored, int y, int x)> expected;
    };
    const float s = static_cast<float>(1.0 / 65535.0);
    const Case cases[] = {
        {"grey", CV_16UC1,
         [&](const cv::Mat& m, int y, int x) {
             const float v = m.at<std::uint16_t>(y, x) * s;
             return cv::Vec3f(v, v, v);
         }},
        {"grey_alpha", CV_16UC2,
         [&](const cv::Mat& m, int y, int x) {
             const float v = m.at<cv::Vec2w>(y, x)[0] * s;
             return cv::Vec3f(v, v, v);
         }},
        {"rgba", CV_16UC4,
         [&](const cv::Mat& m, int y, int x) {
             const cv::Vec4w p = m.at<cv::Vec4w>(y, x);
             return cv::Vec3f(p[0] * s, p[1] * s, p[2] * s);
         }},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / (std::string(c.name) + ".tif")).string();
        const cv::Mat stored = fx::pattern_image(12, 17, c.type);
        fx::write_tiff(path, stored);
        const cv::Mat image = _load_image(path, true);
        expect_working_image(image, c.name);
        ASSERT_EQ(image.size(), cv::Size(17, 12)) << c.name;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 17; ++x)
                ASSERT_EQ(image.at<cv::Vec3f>(y, x), c.expected(stored, y, x))
                    << c.name << " at " << y << ", " << x;
    }
}

TEST(LoadImage, JpegFilesAreScaledAndLinearisedWhateverTheMode) {
    fx::TempDir dir;
    // Any letter case of either extension; fast mode changes nothing.
    ASSERT_TRUE(cv::imwrite((dir / "shot.JPEG").string(), rgb_pattern_bgr8(40, 60)));
    const cv::Mat decoded = cv::imread((dir / "shot.JPEG").string());
    const cv::Mat jpeg = _load_image((dir / "shot.JPEG").string(), true);
    expect_working_image(jpeg, "jpeg");
    ASSERT_EQ(jpeg.size(), cv::Size(60, 40));
    for (int y = 0; y < 40; y += 7)
        for (int x = 0; x < 60; x += 11)
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(jpeg.at<cv::Vec3f>(y, x)[k], srgb_decode(decoded.at<cv::Vec3b>(y, x)[2 - k] / 255.0), 1e-5)
                    << y << ", " << x << ", " << k;  // RGB from BGR
    EXPECT_TRUE(identical(jpeg, _load_image((dir / "shot.JPEG").string(), false)));
}

TEST(LoadImage, FailuresCarryTheirMessages) {
    fx::TempDir dir;
    fx::write_file(dir / "notes", "text");
    fx::write_file(dir / ".jpg", "text");
    fx::write_file(dir / "picture.png", "text");
    fx::write_file(dir / "broken.jpg", "\xff\xd8\xff not a header");
    // A PNG under a JPEG name is not decoded as PNG.
    ASSERT_TRUE(cv::imwrite((dir / "tmp.png").string(), rgb_pattern_bgr8(9, 14)));
    std::filesystem::rename(dir / "tmp.png", dir / "picture.jpg");
    fx::write_file(dir / "empty.nef", "");
    struct Case {
        std::string path;
        std::string message;
    };
    const std::string missing_jpeg = (dir / "sub" / "frame.jpg").string();
    const Case cases[] = {
        {(dir / "picture.png").string(), "Unsupported format: .png"},
        {(dir / "notes").string(), "Unsupported format: "},
        {(dir / ".jpg").string(), "Unsupported format: "},
        {missing_jpeg, "Could not read " + missing_jpeg},
        {(dir / "broken.jpg").string(), "Could not read " + (dir / "broken.jpg").string()},
        {(dir / "picture.jpg").string(), "Could not read JPEG file picture.jpg: the file holds no JPEG image"},
    };
    for (const Case& c : cases) {
        try {
            _load_image(c.path, true);
            ADD_FAILURE() << c.path << " loaded";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.path;
        }
    }
    // The readers' own errors pass unchanged.
    EXPECT_THROW(_load_image((dir / "frame.tif").string()), FileNotFoundError);
    EXPECT_THROW(_load_image((dir / "empty.nef").string(), true), quarnel::RawspeedError);
}

// The export holds a JPEG file as its 8-bit samples with the values they stand for: a
// quarter of the float image's memory, the same floats.
TEST(LoadImage, ServesAsTheExportSourceLoader) {
    fx::TempDir dir;
    const std::string path = (dir / "shot.jpg").string();
    ASSERT_TRUE(cv::imwrite(path, rgb_pattern_bgr8(8, 12)));
    const auto [array, scale] =
        decoding::open_source_native(path, [](const std::string& p) { return workers::_load_samples(p); });
    EXPECT_EQ(array.channels, 3);
    EXPECT_EQ(array.type, decoding::SampleType::U8);
    EXPECT_EQ(array.rows, 8);
    ASSERT_TRUE(array.values);
    EXPECT_TRUE(identical(decoding::to_float(array, scale), _load_image(path)));
}

// A frame's analysis and its load decode a JPEG or compressed TIFF file once: the
// analysis's read (of the window's size for a TIFF, every s-th row and column of it kept)
// is what the load finds kept. A TIFF stored as it is read is mapped again, its decoder
// only parsing it. The analysis's samples are those of a read at its own size.
TEST(LoadImage, AFramesAnalysisAndLoadReadItOnce) {
    fx::TempDir dir;
    const cv::Mat scan = fx::pattern_image(1300, 900, CV_16UC3);  // above the analysis's size
    fx::TiffWriteOptions deflate;
    deflate.deflate = true;
    fx::write_tiff(dir / "deflate.tif", scan, deflate);
    fx::write_tiff(dir / "plain.tif", scan);
    ASSERT_TRUE(cv::imwrite((dir / "shot.jpg").string(), rgb_pattern_bgr8(40, 60)));
    decoding::keep_recent_decodes(true);
    for (const auto& [name, decoded_once] :
         {std::pair{"deflate.tif", true}, std::pair{"plain.tif", false}, std::pair{"shot.jpg", true}}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        const decoding::DecodedSamples analysed = workers::_load_samples(path, true);
        {
            // A decoder started for the file now crashes.
            const fx::ScopedEnv crash(decoder_transport::CRASH_VARIABLE, name);
            EXPECT_EQ(fx::error_of([&] { decoding::decode_file(path, {.fast = true}); }),
                      decoded_once ? "(no error)" : std::string("The TIFF decoder stopped on ") + name + ": it crashed (SIGSEGV)");
        }
        decoding::keep_recent_decodes(false);
        const decoding::DecodedSamples own = decoding::decode_samples(
            path, {.fast = true, .tiff_max_pixels = workers::PREVIEW_MAX_PIXELS, .unreadable_jpeg = "Could not read " + path});
        decoding::keep_recent_decodes(true);
        EXPECT_EQ(analysed.source_size, own.source_size);
        EXPECT_TRUE(identical(decoding::to_float(analysed.samples, analysed.scale), decoding::to_float(own.samples, own.scale)));
    }
    decoding::keep_recent_decodes(false);
}

// A load's working image under a pixel budget: a TIFF or JPEG file's samples reduced as
// they are converted, a raw file's image as converted, each the very bits of the whole
// float image reduced by the area kernel's rule; within the budget, the image as decoded.
// What a reduction holds is weighed before it is made.
TEST(LoadImage, AReducedDecodeIsTheWholeImageReduced) {
    fx::TempDir dir;
    ASSERT_TRUE(cv::imwrite((dir / "shot.jpg").string(), rgb_pattern_bgr8(90, 120)));
    fx::write_tiff(dir / "scan.tif", fx::pattern_image(90, 120, CV_16UC3));
    fx::write_tiff(dir / "grey.tif", fx::pattern_image(90, 120, CV_8UC1));
    fx::write_patch_dng(dir / "frame.dng", "RGGB");
    // Sensor noise over a whole range: binned, its sums of two greens are tens of
    // thousands of values, many of them sharing a slot of the kept encoded sums. Under a
    // name only LibRaw takes, the same file takes LibRaw's road.
    cv::Mat noise(300, 400, CV_16UC1);
    cv::randu(noise, 0, 65535);
    fx::write_cfa_dng(dir / "noise.dng", noise);
    std::filesystem::copy_file(dir / "noise.dng", dir / "noise.cr3");
    for (const char* name : {"shot.jpg", "scan.tif", "grey.tif", "frame.dng", "noise.dng", "noise.cr3"})
      for (const bool fast : {false, true}) {
        SCOPED_TRACE(std::string(name) + (fast ? ", fast" : ""));
        const std::string path = (dir / name).string();
        const decoding::Decoded whole = decoding::decode_file(path, {.fast = fast});
        for (const std::int64_t budget : {std::int64_t{1000}, std::int64_t{2500}, static_cast<std::int64_t>(whole.image.total())}) {
            SCOPED_TRACE(budget);
            const decoding::Decoded reduced = decoding::decode_reduced(path, {.fast = fast}, budget);
            const auto [height, width] = workers::reduced_size(whole.image.rows, whole.image.cols, budget);
            expect_working_image(reduced.image, name);
            EXPECT_EQ(reduced.source_size, whole.source_size);
            const cv::Mat expected = height == whole.image.rows && width == whole.image.cols
                                         ? whole.image
                                         : compute::downsample_area_on_host(whole.image, height, width);
            EXPECT_TRUE(identical(reduced.image, expected));
        }
    }
    memory::set_available_bytes_for_tests(20000);
    EXPECT_EQ(fx::error_of([&] { decoding::decode_reduced((dir / "shot.jpg").string(), {}, 1000); }),
              "Not enough memory to read shot.jpg: its 120 x 90 pixels need 0.1 MB, and 0.0 MB are free");
    memory::set_available_bytes_for_tests(std::nullopt);
}
