// The export writers: the TIFF and JPEG files as independent tools read them, the
// integer samples, the banded and the whole-image paths of both formats giving the same
// pixels in every orientation and sample layout, the lens correction of the banded
// paths, and files that are replaced only by a complete new file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <regex>

#include <opencv2/imgcodecs.hpp>

#include "compute/interface.h"
#include "functionalities/notice.h"
#include "functionalities/tiff_io.h"
#include "gui_components/util.h"
#include "misc/errors.h"
#include "tests/export/export_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"
#include "velmora/export_writers.h"

namespace velmora::app {
namespace {

using export_tests::embedded_icc_profile;
using export_tests::folder_entries;
using export_tests::negative_samples;
using export_tests::print_params;
using export_tests::read_tiff_samples;
using export_tests::tiff_tags;
using export_tests::tool_output;
using testing::TempDir;
namespace fs = std::filesystem;

// Writes small synthetic images through the export functions into fresh temporary folders, then
// reads the files back with command-line tools and image decoders. Two kinds of expectation
// alternate: fixed numbers and tool output for samples and file layout, and agreement between two
// routes to the same picture. The second kind compares pixels with zero tolerance, so a change in
// rounding on one route alone is enough to fail. The failure tests look at the whole folder as
// well as the target, which catches leftover temporary files.
const char* const SPACES[] = {"srgb", "display_p3", "adobe_rgb", "prophoto_rgb"};

// The length is passed explicitly because an ICC profile is binary: building the string from the
// pointer alone would stop at the first zero byte.
std::string byte_string(const QByteArray& bytes) { return std::string(bytes.constData(), bytes.size()); }

// Linear Display P3 values of a print, every pixel its own, within 0..1.
cv::Mat processed_image(int rows, int cols) {
    // The values are uniform noise from OpenCV's generator, so neighbouring pixels are unrelated.
    // Swapped rows or strips therefore show up in a comparison, and the data compresses badly.
    cv::Mat image(rows, cols, CV_32FC3);
    cv::randu(image, 0.0, 1.0);
    return image;
}

void expect_same_pixels(const cv::Mat& a, const cv::Mat& b) {
    // Size and type come first because cv::norm throws on matrices that do not match. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.type(), b.type());
    // The infinity norm is the largest difference of any single sample, so zero means that every
    // channel of every pixel is equal.
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

TEST(TiffStrips, RowsPerStrip) {
    struct Case {
        int width, height, rows;
    };
    // A row takes width x 3 channels x 2 bytes, and the strip gets as many whole rows as fit in
    // 262144 bytes, held between 1 and the image height. For 6000 pixels a row is 36000 bytes,
    // 7.28 rows fit, and the answer is 7. At 43690 pixels a row is 262140 bytes and just fits; at
    // 43691 it is 262146 and the floor would be 0.
    const Case cases[] = {
        {1500, 1000, 29},  // 262144 // 9000
        {6000, 4000, 7},
        {43690, 10, 1},
        {43691, 10, 1},    // one row is more than the budget: still one row
        {100, 5, 5},       // never more than the image has
        {1, 100000, 43690},
    };
    for (const Case& c : cases) EXPECT_EQ(tiff_rows_per_strip(c.width, c.height), c.rows) << c.width;
}

TEST(ExportSamples, ClampedAndTruncatedInEverySpace) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Grey pixels: linear Display P3 value, its TIFF sample, its JPEG sample in Display P3.
    struct Grey {
        float value;
        int tiff;
        int jpeg;
    };
    // The near-white values tell truncation from rounding. 0.9998 x 65535 is 65521.89 and must
    // give 65521, not 65522. TIFF samples stay linear, so 0.5 becomes 32767, while JPEG samples
    // pass through the transfer curve first: 0.5 becomes about 0.7354, times 255 is 187.5, stored
    // as 187. NaN must come out as 0.
    const Grey greys[] = {
        {1.0f, 65535, 255},   {0.9999f, 65528, 254}, {0.9998f, 65521, 254}, {0.5f, 32767, 187},
        {0.0f, 0, 0},         {nan, 0, 0},           {-0.5f, 0, 0},         {1.5f, 65535, 255},
        {std::numeric_limits<float>::infinity(), 65535, 255},
    };
    // One row with one pixel per table entry, so column i of each result belongs to greys[i]; the
    // index lists further down rely on this order.
    cv::Mat row(1, static_cast<int>(std::size(greys)), CV_32FC3);
    for (int i = 0; i < row.cols; ++i) row.at<cv::Vec3f>(0, i) = cv::Vec3f::all(greys[i].value);

    const cv::Mat tiff = export_tiff_samples(row, "display_p3");
    const cv::Mat jpeg = export_jpeg_samples(row, "display_p3");
    for (int i = 0; i < row.cols; ++i) {
        SCOPED_TRACE(greys[i].value);
        EXPECT_EQ(tiff.at<cv::Vec3w>(0, i), cv::Vec3w::all(static_cast<std::uint16_t>(greys[i].tiff)));
        EXPECT_EQ(jpeg.at<cv::Vec3b>(0, i), cv::Vec3b::all(static_cast<std::uint8_t>(greys[i].jpeg)));
    }

    // Beyond white and black in every space (white of Display P3 is not exactly white
    // in the others' profiles), and no value left undefined.
    for (const char* space : SPACES) {
        SCOPED_TRACE(space);
        const cv::Mat tiff_samples = export_tiff_samples(row, space);
        const cv::Mat jpeg_samples = export_jpeg_samples(row, space);
        // Index 7 is the value 1.5, far enough above white to clip in all three channels after
        // conversion to any of the spaces.
        for (const int i : {7}) {
            EXPECT_EQ(tiff_samples.at<cv::Vec3w>(0, i), cv::Vec3w::all(65535));
            EXPECT_EQ(jpeg_samples.at<cv::Vec3b>(0, i), cv::Vec3b::all(255));
        }
        // Indices 4, 5 and 6 are 0, NaN and -0.5, which must all end as plain black.
        for (const int i : {4, 5, 6}) {
            EXPECT_EQ(tiff_samples.at<cv::Vec3w>(0, i), cv::Vec3w::all(0));
            EXPECT_EQ(jpeg_samples.at<cv::Vec3b>(0, i), cv::Vec3b::all(0));
        }
    }
    // The transfer curves of the other spaces, at linear 0.5.
    const std::pair<const char*, int> halves[] = {{"srgb", 187}, {"adobe_rgb", 186}, {"prophoto_rgb", 173}};
    // Column 3 holds 0.5. For ProPhoto RGB, 0.5 to the power 1/1.8 is about 0.6804, times 255 is
    // 173.5, truncated to 173. Expecting the same code in all three channels also checks that grey
    // stays neutral through the conversion.
    for (const auto& [space, code] : halves)
        EXPECT_EQ(export_jpeg_samples(row, space).at<cv::Vec3b>(0, 3), cv::Vec3b::all(code)) << space;

    // Both rejections matter separately: the first has good pixels and an unknown space, the
    // second a known space and four channels where three are required.
    EXPECT_THROW(export_tiff_samples(row, "rec2020"), ValueError);
    EXPECT_THROW(export_jpeg_samples(cv::Mat(2, 2, CV_32FC4), "srgb"), ValueError);
}

TEST(TiffExport, FileLayoutAsToolsReadIt) {
    TempDir dir;
    // At 1500 pixels wide a strip holds 29 rows, so 100 rows make three full strips and a last one
    // of 13. The short last strip is thus covered too.
    const cv::Mat image = processed_image(100, 1500);
    for (const char* space : SPACES) {
        SCOPED_TRACE(space);
        const fs::path path = dir / (std::string(space) + ".tif");
        _write_output(image, path.string(), FORMAT_TIFF, space);

        // The sets must match exactly, so an extra tag fails the test just as a missing one does.
        // 317 is the predictor and 34675 the embedded ICC profile.
        EXPECT_EQ(tiff_tags(path), (std::set<int>{256, 257, 258, 259, 262, 270, 273, 277, 278, 279,
                                                  284, 305, 306, 317, 34675}));
        const std::string dump = tool_output({"/usr/bin/tiffdump", path.string()});
        EXPECT_NE(dump.find("Magic: 0x4949 <little-endian> Version: 0x2a <ClassicTIFF>"), std::string::npos);
        const std::string info = tool_output({"/usr/bin/tiffinfo", path.string()});
        for (const char* line : {"Image Width: 1500 Image Length: 100", "Bits/Sample: 16",
                                 "Compression Scheme: AdobeDeflate", "Photometric Interpretation: RGB color",
                                 "Samples/Pixel: 3", "Rows/Strip: 29", "Planar Configuration: single image plane",
                                 "Predictor: horizontal differencing 2"})
            EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
        // The newline at the end of the pattern makes sure that nothing follows the description in
        // the tag.
        EXPECT_NE(info.find("ImageDescription: " + notice::EXPORT_DESCRIPTION + "\n"), std::string::npos);
        // The time differs on every run, so only its shape is checked. The Software text carries
        // the offset from UTC, which the DateTime tag below has no room for.
        EXPECT_TRUE(std::regex_search(info, std::regex(R"(Software: Velmora 1\.7\.1 \(.+; exported \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4}\)\n)")))
            << info;
        EXPECT_TRUE(std::regex_search(info, std::regex(R"(DateTime: \d{4}:\d\d:\d\d \d\d:\d\d:\d\d\n)"))) << info;
        // The flag is true for TIFF and false in the JPEG tests. It has to match the samples,
        // which are linear in TIFF and curve-encoded in JPEG.
        EXPECT_EQ(embedded_icc_profile(path), byte_string(colour::get_export_icc_profile(space, true)));
        EXPECT_EQ(tool_output({"/usr/bin/identify", "-format", "%w %h %z %m", path.string()}), "1500 100 16 TIFF");

        // Deflate and the predictor are lossless, so the file must return the very samples that
        // the conversion function produces for the same image.
        expect_same_pixels(read_tiff_samples(path), export_tiff_samples(image, space));
    }
}

TEST(TiffExport, OneRowPerStripForVeryWideImages) {
    TempDir dir;
    const fs::path path = dir / "wide.tif";
    // A row of 50000 pixels is 300000 bytes, more than the 262144 byte strip budget, so each of
    // the three rows gets a strip of its own.
    const cv::Mat image = processed_image(3, 50000);
    _write_output(image, path.string(), FORMAT_TIFF, "display_p3");
    const std::string info = tool_output({"/usr/bin/tiffinfo", path.string()});
    // The newline belongs to the pattern: without it, a value such as 16 would match as well.
    EXPECT_NE(info.find("Rows/Strip: 1\n"), std::string::npos) << info;
    expect_same_pixels(read_tiff_samples(path), export_tiff_samples(image, "display_p3"));
}

TEST(JpegExport, FileLayoutAsToolsReadIt) {
    TempDir dir;
    const cv::Mat image = processed_image(48, 64);
    for (const char* space : SPACES) {
        SCOPED_TRACE(space);
        const fs::path path = dir / (std::string(space) + ".jpg");
        _write_output(image, path.string(), FORMAT_JPEG, space);

        const std::string exif =
            tool_output({"/usr/bin/exiftool", "-a", "-G1", "-D", "-s", "-EXIF:All", path.string()});
        // The groups are the directory name, the decimal tag number and the value; the tag's name
        // between them is matched but not kept.
        const std::regex entry(R"(\[(\w+)\]\s+(\d+)\s+\w+\s+: (.*))");
        std::vector<std::string> tags;
        for (std::sregex_iterator it(exif.begin(), exif.end(), entry), end; it != end; ++it) {
            // Every entry must sit in the main directory, so a thumbnail directory or an Exif
            // sub-directory would fail here.
            EXPECT_EQ((*it)[1], "IFD0");
            tags.push_back((*it)[2]);
            if ((*it)[2] == "270") EXPECT_EQ((*it)[3], notice::EXPORT_DESCRIPTION);
            if ((*it)[2] == "305") EXPECT_EQ((*it)[3].str().rfind("Velmora 1.7.1 (", 0), 0u);
            if ((*it)[2] == "306") EXPECT_TRUE(std::regex_match((*it)[3].str(), std::regex(R"(\d{4}:\d\d:\d\d \d\d:\d\d:\d\d)")));
        }
        // A vector rather than a set, so order counts and a tag written twice is noticed.
        EXPECT_EQ(tags, (std::vector<std::string>{"270", "305", "306"})) << exif;

        const std::string coding = tool_output(
            {"/usr/bin/exiftool", "-s3", "-EncodingProcess", "-YCbCrSubSampling", "-ColorComponents", path.string()});
        // The three values come one per line in the order they were asked for. 4:2:0 means that
        // colour is stored at half resolution in both directions.
        EXPECT_EQ(coding, "Baseline DCT, Huffman coding\nYCbCr4:2:0 (2 2)\n3\n");
        // The quality of 95 is what identify estimates from the quantization tables, as a JPEG
        // file has no field for it.
        EXPECT_EQ(tool_output({"/usr/bin/identify", "-format", "%w %h %Q", path.string()}), "64 48 95");
        EXPECT_EQ(embedded_icc_profile(path), byte_string(colour::get_export_icc_profile(space, false)));
        // djpeg decodes the whole image and discards it, so a damaged stream shows in the exit
        // code. Its trace goes to the error output, which is why the frame header is looked up
        // there.
        const testing::CommandResult decoded =
            testing::run_program({"/usr/bin/djpeg", "-verbose", "-outfile", "/dev/null", path.string()});
        EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
        EXPECT_NE(decoded.err.find("Start Of Frame 0xc0: width=64, height=48, components=3"), std::string::npos)
            << decoded.err;
    }
}

TEST(ExportSources, MaterializedInOrientationAndScale) {
    // Each pixel has its own first channel, 0 to 5, so a misplaced pixel cannot go unnoticed. The
    // other two channels catch swapped channels and check full scale.
    cv::Mat source(2, 3, CV_16UC3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) source.at<cv::Vec3w>(y, x) = cv::Vec3w(y * 3 + x, 100 + y, 65535);
    const decoding::SampleArray array = decoding::sample_array_of(source);
    // A quarter turn clockwise, then mirrored: out(i, j) = in(j, i).
    const cv::Mat out = _materialize_oriented(array, 65535.0, 1, true);
    ASSERT_EQ(out.type(), CV_32FC3);
    // cv::Size is width then height: the 2 x 3 source comes out with three rows of two pixels. For
    // example out(0, 1) is in(1, 0), whose first channel is 3.
    ASSERT_EQ(out.size(), cv::Size(2, 3));
    // The expected value is a product with the rounded float factor, not a division. The two can
    // differ in the last bit, and the comparison below is exact.
    const float factor = static_cast<float>(1.0 / 65535.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(out.at<cv::Vec3f>(i, j)[c], static_cast<float>(source.at<cv::Vec3w>(j, i)[c]) * factor);

    // Samples per pixel stay as stored; scale 1 leaves values alone.
    EXPECT_EQ(_materialize_oriented(decoding::sample_array_of(cv::Mat(4, 5, CV_8UC1)), 255.0, 2, false).type(), CV_32FC1);
    // 2.0 and -1.0 lie outside 0..1 and must survive, as must the fourth channel: this step
    // neither clamps nor drops anything.
    const cv::Mat four(4, 5, CV_32FC4, cv::Scalar(0.25, 2.0, -1.0, 7.0));
    expect_same_pixels(_materialize_oriented(decoding::sample_array_of(four), 1.0, 0, false), four);
}

// The two roads of a TIFF export give the same file pixels, whatever the orientation,
// the sample type and count, and however many bands the image takes.
TEST(TiffExport, BandedAndWholeImagePathsGiveTheSamePixels) {
    TempDir dir;
    const fs::path mapped = dir / "negative.tif";
    testing::write_tiff(mapped, negative_samples(600, 1500, 3), {.rows_per_strip = 16});
    struct Case {
        const char* label;
        cv::Mat samples;  // empty: the memory-mapped TIFF file
        // Quarter turns clockwise, with the mirroring applied after the turn.
        int rotation;
        bool flip;
    };
    const Case cases[] = {
        {"16-bit RGB, memory-mapped, turned once", {}, 1, false},
        {"16-bit RGB, as stored", negative_samples(600, 1500, 3), 0, false},
        // 18 MB of file samples: given back twice before the last strip is written.
        {"16-bit RGB, as stored, 2000 rows", negative_samples(2000, 1500, 3), 0, false},
        {"16-bit RGB, mirrored", negative_samples(600, 1500, 3), 0, true},
        {"8-bit grey, turned twice", negative_samples(600, 1500, 1, CV_8U), 2, false},
        {"float RGBA, turned three times and mirrored", negative_samples(600, 1500, 4, CV_32F), 3, true},
    };
    const ProcessingParams p = print_params();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A file source brings its own scale from the reader, while samples in memory get theirs
        // from their type. The matrices stay in the case table, so they outlive the exports of
        // this iteration.
        const auto [source, scale] = c.samples.empty()
                                         ? decoding::open_source_native(mapped.string(), nullptr)
                                         : std::pair{decoding::sample_array_of(c.samples),
                                                     decoding::_dtype_scale(decoding::sample_array_of(c.samples).type)};
        const fs::path banded = dir / "banded.tif";
        // Asking for a before file is what sends the export down the whole-image path. The two
        // calls below differ in nothing else but their output names.
        const ExportTarget whole{(dir / "whole.tif").string(), (dir / "whole_before.tif").string()};
        export_frame(source, scale, c.rotation, c.flip, p, {banded.string(), std::nullopt}, FORMAT_TIFF, "adobe_rgb");
        export_frame(source, scale, c.rotation, c.flip, p, whole, FORMAT_TIFF, "adobe_rgb");

        const cv::Mat banded_samples = read_tiff_samples(banded);
        // An odd number of quarter turns swaps the sides: a source of 600 rows and 1500 columns
        // comes out 600 wide and 1500 high.
        const cv::Size turned = c.rotation % 2 ? cv::Size(source.rows, source.cols) : cv::Size(source.cols, source.rows);
        EXPECT_EQ(banded_samples.size(), turned);
        expect_same_pixels(banded_samples, read_tiff_samples(whole.processed));
        // The before file: the oriented image itself, three channels, no print.
        const cv::Mat oriented = decoding::to_three_channels(_materialize_oriented(source, scale, c.rotation, c.flip));
        // The grey and RGBA cases need the conversion to three channels first, since the sample
        // writer refuses any other count.
        expect_same_pixels(read_tiff_samples(*whole.before), export_tiff_samples(oriented, "adobe_rgb"));

        // The same source as a JPEG: the whole-image path takes every sample layout.
        const fs::path jpeg = dir / "frame.jpg";
        export_frame(source, scale, c.rotation, c.flip, p, {jpeg.string(), std::nullopt}, FORMAT_JPEG, "display_p3");
        // Only the dimensions are checked here, which is enough to show that the layout was
        // accepted and turned.
        EXPECT_EQ(tool_output({"/usr/bin/identify", "-format", "%w %h", jpeg.string()}),
                  std::to_string(turned.width) + " " + std::to_string(turned.height));
    }
}

TEST(TiffExport, LensCorrectionOnTheBandedPath) {
    TempDir dir;
    const cv::Mat samples = negative_samples(80, 120, 3);
    const decoding::SampleArray source = decoding::sample_array_of(samples);
    ProcessingParams p = print_params();
    const fs::path plain = dir / "plain.tif";
    // The reference without lens data, in the same orientation as all the files compared with it
    // below.
    _write_tiff_streaming(source, 65535.0, 1, false, p, plain.string(), "display_p3");

    const lens::LensCorrectionParams known{.enabled = true, .camera_make = "Canon",
                                           .camera_model = "Canon EOS 5D Mark II", .lens_make = "Canon",
                                           .lens_model = "Canon EF 100mm f/2.8L Macro IS USM",
                                           .focal_length = 100.0, .aperture = 2.8};
    // One copy lacks the camera model, the other names a maker that does not exist. Both keep
    // correction enabled, so it is the lookup that has to give up quietly instead of throwing.
    lens::LensCorrectionParams no_camera_model = known, unknown_camera = known;
    no_camera_model.camera_model.clear();
    unknown_camera.camera_make = "Nobody";
    // Nothing to correct with, or nothing found: the print of the uncorrected source.
    for (const auto& lens : {no_camera_model, unknown_camera}) {
        SCOPED_TRACE(lens.camera_make + " " + lens.camera_model);
        p.lens_correction_params = lens;
        const fs::path out = dir / "uncorrected.tif";
        _write_tiff_streaming(source, 65535.0, 1, false, p, out.string(), "display_p3");
        expect_same_pixels(read_tiff_samples(out), read_tiff_samples(plain));
    }

    p.lens_correction_params = known;
    const fs::path banded = dir / "banded.tif", whole = dir / "whole.tif";
    _write_tiff_streaming(source, 65535.0, 1, false, p, banded.string(), "display_p3");
    _write_output(_process_image_for_export(_materialize_oriented(source, 65535.0, 1, false), p),
                  whole.string(), FORMAT_TIFF, "display_p3");
    expect_same_pixels(read_tiff_samples(banded), read_tiff_samples(whole));
    // Guards the comparison above: if the lens were not found, both files would be equally
    // uncorrected and would still match each other.
    EXPECT_GT(cv::norm(read_tiff_samples(banded), read_tiff_samples(plain), cv::NORM_INF), 0.0);
}

// An existing file is only ever replaced by a complete new one: a write that fails
// before the end, in a read-only or a full folder, leaves it as it was and leaves no
// temporary file behind.
TEST(ExportFiles, AnExistingFileIsReplacedWholeOrNotAtAll) {
    const cv::Mat image = processed_image(400, 300);  // noise: larger than the limit below
    for (const std::string_view format : {FORMAT_TIFF, FORMAT_JPEG}) {
        SCOPED_TRACE(format);
        TempDir dir;
        const fs::path target = dir / ("b_processed" + export_extension(format));
        testing::write_file(target, "the user's earlier export");
        // srgb: nothing of these writes runs on the GPU.
        colour::get_export_icc_profile("srgb", true);
        colour::get_export_icc_profile("srgb", false);

        // Taking write permission from the folder forbids creating and renaming entries, but the
        // existing file itself stays writable. A writer that opened the target directly would
        // therefore succeed, and the checks below would notice.
        fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
        std::string read_only_error;
        // A process allowed to override permissions, such as one run by root, ignores the mode
        // bits, so the write has to run without that right.
        testing::without_permission_override([&] {
            try {
                _write_output(image, target.string(), format, "srgb");
            } catch (const IOError& e) {
                read_only_error = e.what();
            }
        });
        // Permissions come back before the checks, because the later writes and the removal of the
        // folder need them.
        fs::permissions(dir.path(), fs::perms::owner_all);
        // If nothing was thrown the text is still empty and the search fails, so this line also
        // proves that there was an error.
        EXPECT_NE(read_only_error.find("Permission denied"), std::string::npos) << read_only_error;
        EXPECT_EQ(testing::read_file(target), "the user's earlier export");
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{target.filename().string()});

        std::string full_error;
        {
            // The limit lasts only to the end of this block. The write further down must be free
            // of it, since its output is larger than 65536 bytes.
            testing::FileSizeLimit limit(65536);
            try {
                _write_output(image, target.string(), format, "srgb");
            } catch (const IOError& e) {
                full_error = e.what();
            }
        }
        // The system's reason, as the disk gave it, in either format.
        EXPECT_NE(full_error.find(std::strerror(EFBIG)), std::string::npos) << full_error;
        EXPECT_NE(full_error.find(target.string()), std::string::npos) << full_error;
        EXPECT_EQ(testing::read_file(target), "the user's earlier export");
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{target.filename().string()});

        // The same call without obstacles has to succeed, which shows that the two failures came
        // from the folder and the limit and not from the arguments.
        _write_output(image, target.string(), format, "srgb");
        EXPECT_NE(testing::read_file(target), "the user's earlier export");
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{target.filename().string()});
        // The mask can only be read by setting it, so it is set to 0 and put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // The new file must have the permissions of an ordinarily created one, for example 0644
        // with a mask of 022, and not the narrower ones a temporary file often starts with.
        EXPECT_EQ(static_cast<mode_t>(fs::status(target).permissions()), 0666 & ~mask);
    }
}

// A JPEG export is printed and encoded in row bands straight into the encoder; the
// decoded file equals that of the whole-image path (the oriented image processed whole,
// as with a before file), in every space, orientation and with lens correction.
TEST(JpegExport, BandedAndWholeImagePathsGiveTheSamePixels) {
    TempDir dir;
    const cv::Mat samples = negative_samples(600, 1500, 3);  // two bands of 466 and 134 rows
    const decoding::SampleArray source = decoding::sample_array_of(samples);
    const lens::LensCorrectionParams lens{.enabled = true, .camera_make = "Canon",
                                          .camera_model = "Canon EOS 5D Mark II", .lens_make = "Canon",
                                          .lens_model = "Canon EF 100mm f/2.8L Macro IS USM",
                                          .focal_length = 100.0, .aperture = 2.8};
    struct Case {
        const char* space;
        int rotation;
        bool flip;
        bool corrected;
    };
    // Together the cases cover all four spaces and all four rotations, with mirroring and lens
    // correction each on and off.
    const Case cases[] = {{"display_p3", 0, false, false}, {"srgb", 1, false, false},
                          {"prophoto_rgb", 3, true, false}, {"display_p3", 2, true, true},
                          {"adobe_rgb", 1, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.space) + ", rotation " + std::to_string(c.rotation) + (c.flip ? ", mirrored" : "") +
                     (c.corrected ? ", lens-corrected" : ""));
        // Fresh parameters for each case, so that the lens data of one cannot leak into the next.
        ProcessingParams p = print_params();
        if (c.corrected) p.lens_correction_params = lens;
        const fs::path banded = dir / "banded.jpg", whole = dir / "whole.jpg";
        // No before file is requested, so this export takes the banded path; the call below builds
        // the whole-image result by hand.
        export_frame(source, 65535.0, c.rotation, c.flip, p, {banded.string(), std::nullopt}, FORMAT_JPEG, c.space);
        _write_output(_process_image_for_export(_materialize_oriented(source, 65535.0, c.rotation, c.flip), p),
                      whole.string(), FORMAT_JPEG, c.space);
        const cv::Mat banded_pixels = cv::imread(banded.string(), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(banded_pixels.size(), c.rotation % 2 ? cv::Size(600, 1500) : cv::Size(1500, 600));
        // JPEG is lossy, yet zero difference is a fair demand: equal samples through the same
        // encoder settings decode to equal pixels. A band that was shifted, repeated or rounded
        // differently would show.
        expect_same_pixels(banded_pixels, cv::imread(whole.string(), cv::IMREAD_UNCHANGED));
        EXPECT_EQ(embedded_icc_profile(banded), byte_string(colour::get_export_icc_profile(c.space, false)));
    }
    // Five cases wrote to the same two names, so exactly two entries also means that no temporary
    // file was left by any of them.
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"banded.jpg", "whole.jpg"}));
}

TEST(ExportFiles, NothingIsWrittenForAnUnknownSpace) {
    TempDir dir;
    const cv::Mat samples = negative_samples(10, 10, 3);
    try {
        _write_tiff_streaming(decoding::sample_array_of(samples), 65535.0, 0, false, print_params(),
                              (dir / "x.tif").string(), "rec2020");
        // Reached only when the call did not throw; without it a missing error would pass
        // unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
        // The message is compared in full because it names the rejected space.
        EXPECT_EQ(std::string(e.what()), "Unknown export color space: rec2020");
    }
    EXPECT_THROW(_write_output(processed_image(4, 4), (dir / "x.jpg").string(), FORMAT_JPEG, "rec2020"), ValueError);
    EXPECT_THROW(_write_jpeg_streaming(decoding::sample_array_of(samples), 65535.0, 0, false, print_params(),
                                       (dir / "x.jpg").string(), "rec2020"),
                 ValueError);
    // An empty folder covers all three writers at once: neither a target nor a temporary file may
    // remain after the rejection.
    EXPECT_TRUE(folder_entries(dir.path()).empty());
}

}  // namespace
}  // namespace velmora::app
