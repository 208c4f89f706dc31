// TIFF reading (every sample layout, mapping and full read, scaling, fast-mode
// decimation) and the export source (orientation view, float bands).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

#include <tiff.h>

#include "functionalities/decode_front.h"
#include "functionalities/raw_io.h"
#include "functionalities/tiff_io.h"
#include "functionalities/tiff_reader.h"
#include "misc/errors.h"
#include "misc/memory.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"

using namespace velmora;
using namespace velmora::decoding;
namespace fx = velmora::testing;

namespace {

// Processor time the calling thread has used.
double thread_cpu_seconds() {
    timespec now{};
    // This clock counts only the calling thread, so waiting and other processes add nothing, and
    // neither would work handed to another thread. Only the difference between two calls has a
    // meaning.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The divisor that maps the largest integer sample to 1. Float and double samples fall to the
// default of 1.0 and keep their values, and so would any other depth passed in.
double scale_of_depth(int depth) {
    switch (depth) {
        case CV_8U: return 255.0;
        case CV_16U: return 65535.0;
        default: return 1.0;
    }
}

// What read_tiff must give for `image`: each sample as float32, times the float32
// nearest to 1 / scale.
cv::Mat expected_float(const cv::Mat& image) {
    cv::Mat out;
    // Integers of up to 16 bits convert exactly; doubles are rounded to the nearest float here,
    // before any scaling.
    image.convertTo(out, CV_32F);
    const double scale = scale_of_depth(image.depth());
    if (scale != 1.0) {
        // Multiplying by the rounded reciprocal is not the same as dividing by the scale: the last
        // bit can differ. The tests compare with a tolerance of 0.0, so this must follow the
        // reader's arithmetic exactly.
        const float factor = static_cast<float>(1.0 / scale);
        for (int r = 0; r < out.rows; ++r) {
            float* p = out.ptr<float>(r);
            for (int i = 0; i < out.cols * out.channels(); ++i) p[i] *= factor;
        }
    }
    return out;
}

double max_difference(const cv::Mat& a, const cv::Mat& b) {
    // Images of different size or type cannot be subtracted by cv::norm, which would throw.
    // Infinity instead fails both the equality checks against 0.0 and the upper-bound checks, with
    // the caller's message attached.
    if (a.size() != b.size() || a.type() != b.type()) return INFINITY;
    // With the channels laid out as columns, the result is the largest absolute difference of any
    // single sample.
    return cv::norm(a.reshape(1), b.reshape(1), cv::NORM_INF);
}

// Looks the address up in the kernel's list of this process's mappings. The result is the
// permission field followed by the whole line, so a caller can test the leading flags and also
// search for the mapped file's name. An address in no mapping gives an empty string.
std::string perms_of_mapping(const void* address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto where = reinterpret_cast<std::uintptr_t>(address);
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        // A line starts with a range such as 7f00-7f80 in hexadecimal. The upper end is exclusive,
        // hence the strict comparison below.
        const auto dash = range.find('-');
        const auto lo = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto hi = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (where >= lo && where < hi) return perms + " " + line;
    }
    return "";
}

// The element of `a` at (row, col), sample k, as a double.
double sample_at(const SampleArray& a, int row, int col, int k) {
    // pixel() resolves row and column in the array's own layout, so this also works on turned and
    // mirrored views. The samples of one pixel are taken to be adjacent.
    const std::uint8_t* p = a.pixel(row, col) + k * static_cast<int>(sample_bytes(a.type));
    // The bytes are copied out with memcpy because an address inside a file mapping need not be
    // aligned for the sample type. A type without a case gives NAN, which equals nothing, so an
    // EXPECT_EQ on it fails rather than passing by chance.
    switch (a.type) {
        case SampleType::U16: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
        case SampleType::U8: return *p;
        case SampleType::F32: { float v; std::memcpy(&v, p, 4); return v; }
        default: return NAN;
    }
}

}  // namespace

// Four depths, four channel counts and seven storages make 112 files. Each is written, read back
// and compared bit for bit with expected_float, and then offered to the mapping, which must accept
// exactly those layouts that need no decoding.
TEST(ReadTiff, EverySampleLayoutAndStorage) {
    struct Storage {
        const char* name;
        fx::TiffWriteOptions options;
    };
    std::vector<Storage> storages;
    storages.push_back({"strips", {}});
    storages.push_back({"several strips", {}});
    // Options are set on the entry just pushed. With 4 rows per strip, the 19 rows make five
    // strips, the last holding only 3 rows.
    storages.back().options.rows_per_strip = 4;
    storages.push_back({"big-endian", {}});
    storages.back().options.big_endian = true;
    storages.push_back({"tiles", {}});
    storages.back().options.tiled = true;
    storages.push_back({"deflate", {}});
    storages.back().options.deflate = true;
    storages.push_back({"planes", {}});
    storages.back().options.planar_separate = true;
    storages.push_back({"big-endian deflate tiles", {}});
    storages.back().options.big_endian = storages.back().options.deflate = storages.back().options.tiled = true;

    fx::TempDir dir;
    int index = 0;
    for (int depth : {CV_8U, CV_16U, CV_32F, CV_64F})  // signed samples are refused
        for (int channels : {1, 2, 3, 4})
            for (const Storage& storage : storages) {
                // Neither 19 nor 37 is a multiple of 16, the unit of TIFF tile sizes, so tiles at
                // the right and bottom edges are partly padding that must not reach the image.
                const cv::Mat image = fx::pattern_image(19, 37, CV_MAKETYPE(depth, channels));
                const auto path = dir / ("t" + std::to_string(index++) + ".tif");
                fx::write_tiff(path, image, storage.options);
                const std::string what = "depth " + std::to_string(depth) + ", " +
                                         std::to_string(channels) + " samples, " + storage.name;
                const Decoded out = read_tiff(path.string());
                EXPECT_EQ(out.source_size, (SourceSize{19, 37})) << what;
                EXPECT_TRUE(out.image.isContinuous()) << what;
                EXPECT_EQ(max_difference(out.image, expected_float(image)), 0.0) << what;

                // A file can be mapped when its bytes already are the samples in pixel order.
                // Tiles and Deflate rule that out, as do separate planes unless there is only one.
                // Big-endian order matters only for samples wider than a byte: an 8-bit big-endian
                // file maps, a 16-bit one does not.
                const bool mappable = !storage.options.tiled && !storage.options.deflate &&
                                      !(storage.options.planar_separate && channels > 1) &&
                                      !(storage.options.big_endian && CV_ELEM_SIZE1(depth) > 1);
                if (mappable)
                    EXPECT_NO_THROW(map_tiff_image(path.string())) << what;
                else
                    EXPECT_THROW(map_tiff_image(path.string()), ValueError) << what;
            }
}

TEST(ReadTiff, LargestValuesBecomeExactlyOne) {
    fx::TempDir dir;
    struct Case {
        cv::Mat image;
        float expected;
    };
    // Each expected value is the sample times the float reciprocal, compared with no tolerance.
    // The largest integers must land on 1.0 itself and not one step beside it, while floats
    // outside 0 to 1 pass through without clipping.
    const Case cases[] = {
        {cv::Mat(2, 2, CV_16U, cv::Scalar(65535)), 1.0f},
        {cv::Mat(2, 2, CV_8U, cv::Scalar(255)), 1.0f},
        {cv::Mat(2, 2, CV_16U, cv::Scalar(32768)), 32768.0f * static_cast<float>(1.0 / 65535.0)},
        {cv::Mat(2, 2, CV_32F, cv::Scalar(-0.25f)), -0.25f},  // floats keep their values
        {cv::Mat(2, 2, CV_32F, cv::Scalar(7.5f)), 7.5f},
    };
    int i = 0;
    for (const Case& c : cases) {
        const auto path = dir / ("v" + std::to_string(i++) + ".tif");
        fx::write_tiff(path, c.image);
        EXPECT_EQ(read_tiff(path.string()).image.at<float>(1, 1), c.expected) << "case " << i;
    }
    // Ties the computed expectation to an independent figure: 32768 / 65535 is about 0.50000763,
    // slightly above one half.
    EXPECT_NEAR(cases[2].expected, 0.50000763f, 1e-8);

    // The 32-bit unsigned samples come from a separate writer that takes plain integers and not a
    // cv::Mat.
    fx::write_tiff_u32(dir / "u32.tif", 1, 3, 1, {0u, 123456789u, 4294967295u});
    const Decoded u32 = read_tiff((dir / "u32.tif").string());
    // 4294967295 rounds to 2^32 as a float and its reciprocal rounds to 2^-32, so the product is
    // exactly 1.
    EXPECT_EQ(u32.image.at<float>(0, 2), 1.0f);
    // A float cannot hold 123456789 and rounds it to 123456792. The expected value therefore
    // rounds the sample first and scales it afterwards, in the same order as the narrower types.
    EXPECT_EQ(u32.image.at<float>(0, 1), 123456789.0f * static_cast<float>(1.0 / 4294967295.0));
    EXPECT_EQ(_dtype_scale(SampleType::U32), 4294967295.0);
}

TEST(ReadTiff, MappingIsReadOnlyAndKeptByItsArray) {
    fx::TempDir dir;
    const auto path = dir / "scan.tif";
    fx::write_tiff(path, fx::pattern_image(64, 48, CV_16UC3));
    // With the write permission gone, an ordinary user can no longer open the file for writing, so
    // the mapping has to work from read access alone.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    const SampleArray mapped = map_tiff_image(path.string());
    const std::string perms = perms_of_mapping(mapped.data);
    ASSERT_FALSE(perms.empty());
    // The first three characters are the read, write and execute flags. The fourth, which tells
    // private from shared, is left unchecked.
    EXPECT_EQ(perms.substr(0, 3), "r--") << perms;
    EXPECT_NE(perms.find("scan.tif"), std::string::npos) << perms;
    // The mapping stays valid while the array is held, even with the file gone.
    std::filesystem::remove(path);
    // This conversion is what touches every sample after the file's name is gone. Linux keeps the
    // contents of a removed file for as long as a mapping refers to it, and the array holds that
    // mapping.
    const cv::Mat image = to_float(mapped, 65535.0);
    EXPECT_EQ(max_difference(image, expected_float(fx::pattern_image(64, 48, CV_16UC3))), 0.0);
}

TEST(ReadTiff, FastModeDecimatesByTheStep) {
    struct StepCase {
        std::int64_t h, w, budget;
        int step;
    };
    // The step is the square root of pixels over budget, rounded up. 48000000 pixels give
    // sqrt(1.85) and step 2; 26005000 are barely over the budget and still need 2; one pixel more
    // than four budgets pushes the root just past 2, so the step is 3.
    for (const StepCase& c : {StepCase{6000, 8000, 26000000, 2}, StepCase{5000, 5201, 26000000, 2},
                              StepCase{1, 4 * 26000000LL + 1, 26000000, 3}})
        EXPECT_EQ(decimation_step(c.h, c.w, c.budget), c.step) << c.h << "x" << c.w;

    fx::TempDir dir;
    const cv::Mat image = fx::pattern_image(10, 13, CV_16UC1);
    fx::write_tiff(dir / "a.tif", image);
    const std::string path = (dir / "a.tif").string();
    // 130 pixels over a budget of 30: step ceil(sqrt(4.33)) = 3, from the first row and column.
    Decoded fast = read_tiff(path, true, 30);
    EXPECT_EQ(fast.source_size, (SourceSize{10, 13}));
    // cv::Size takes the width first. Columns 0, 3, 6, 9 and 12 make five and rows 0, 3, 6 and 9
    // make four: the count is rounded up, so a last partial step still gives a pixel.
    ASSERT_EQ(fast.image.size(), cv::Size(5, 4));
    const cv::Mat full = expected_float(image);
    // Kept pixels are picked, not averaged, so each one equals its counterpart in the full image
    // exactly.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ(fast.image.at<float>(r, c), full.at<float>(r * 3, c * 3));
    // Exactly at the budget, or without fast mode, nothing is dropped.
    EXPECT_EQ(read_tiff(path, true, 130).image.size(), cv::Size(13, 10));
    EXPECT_EQ(read_tiff(path, false, 30).image.size(), cv::Size(13, 10));
    // Decimation works on full reads too.
    fx::TiffWriteOptions deflate;
    // Deflate data cannot be mapped, so this file takes the decoding road and must still match the
    // strided mapping bit for bit.
    deflate.deflate = true;
    fx::write_tiff(dir / "b.tif", image, deflate);
    EXPECT_EQ(max_difference(read_tiff((dir / "b.tif").string(), true, 30).image, fast.image), 0.0);
}

TEST(ReadTiff, Failures) {
    fx::TempDir dir;
    // A missing file and a directory each have their own error type, apart from the ValueError
    // used for a file that opens but is no readable TIFF.
    EXPECT_THROW(read_tiff((dir / "missing.tif").string()), FileNotFoundError);
    std::filesystem::create_directory(dir / "folder.tif");
    EXPECT_THROW(read_tiff((dir / "folder.tif").string()), IOError);
    fx::write_file(dir / "text.tif", std::string(500, 'x'));
    // The exception is caught by hand because its text matters too: it has to name the file that
    // failed.
    try {
        read_tiff((dir / "text.tif").string());
        FAIL() << "no error for a text file";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("text.tif"), std::string::npos) << e.what();
    }
    // An uncompressed file cut short: neither mapped nor read.
    fx::write_tiff(dir / "whole.tif", fx::pattern_image(40, 40, CV_16UC3));
    std::string bytes = fx::read_file(dir / "whole.tif");
    // libtiff writes the directory last; keep it, drop part of the samples before it.
    fx::write_file(dir / "cut.tif", bytes.substr(0, 8) + bytes.substr(8 + 4000));
    EXPECT_THROW(read_tiff((dir / "cut.tif").string()), ValueError);
}

TEST(ExportSource, TiffFilesAsStoredOtherFilesThroughTheLoader) {
    fx::TempDir dir;
    const cv::Mat image = fx::pattern_image(8, 9, CV_16UC3);
    // The spellings TIF and Tiff check that the extension is recognised whatever its case; a miss
    // would send the file to the loader and raise the call count.
    fx::write_tiff(dir / "frame.TIF", image);
    fx::write_tiff(dir / "frame.Tiff", image);
    int loader_calls = 0;
    // Stands in for the program's image loader. It counts its calls, refuses .png and returns a
    // fixed 4 x 5 float image with scale 1.0 for any other path, so no file has to exist for the
    // paths under /x.
    const ImageLoader loader = [&](const std::string& path) {
        ++loader_calls;
        if (path.find(".png") != std::string::npos) throw ValueError("Unsupported format: .png");
        return DecodedSamples{sample_array_of(cv::Mat(4, 5, CV_32FC3, cv::Scalar(0.25f, 0.5f, 0.75f))), 1.0, {}};
    };
    for (const char* name : {"frame.TIF", "frame.Tiff"}) {
        const auto [array, scale] = open_source_native((dir / name).string(), loader);
        EXPECT_EQ(array.type, SampleType::U16);
        EXPECT_EQ(array.channels, 3);
        EXPECT_EQ(array.rows, 8);
        EXPECT_EQ(scale, 65535.0);
        // The last sample of the last pixel is compared as a stored 16-bit number: the scale is
        // handed back beside the array and has not been applied yet.
        EXPECT_EQ(sample_at(array, 7, 8, 2), (image.at<cv::Vec<std::uint16_t, 3>>(7, 8)[2]));
    }
    EXPECT_EQ(loader_calls, 0);

    // For a file that is no TIFF, the loader's array and scale come back as they are.
    const auto [array, scale] = open_source_native("/x/frame.jpg", loader);
    EXPECT_EQ(loader_calls, 1);
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(array.type, SampleType::F32);
    EXPECT_EQ(sample_at(array, 3, 4, 2), 0.75);
    // An error thrown by the loader must reach the caller with its type intact.
    EXPECT_THROW(open_source_native("/x/frame.png", loader), ValueError);
}

TEST(ExportSource, OrientedViewTurnsClockwiseThenMirrors) {
    cv::Mat image(2, 3, CV_8U);
    // Filling through the flat data pointer relies on a newly allocated cv::Mat having no gaps
    // between its rows.
    for (int i = 0; i < 6; ++i) image.data[i] = static_cast<std::uint8_t>(i);  // in[r][c] = 3r + c
    const SampleArray a = sample_array_of(image);
    // The rows 0 1 2 and 3 4 5 turned once clockwise become 3 0, 4 1 and 5 2, so the view has
    // three rows and two columns and its top left element is the old bottom left one.
    const SampleArray turned = _oriented_view(a, 1, false);
    ASSERT_EQ(turned.rows, 3);
    ASSERT_EQ(turned.cols, 2);
    EXPECT_EQ(sample_at(turned, 0, 0, 0), 3);  // in[1][0]
    EXPECT_EQ(sample_at(turned, 0, 1, 0), 0);  // in[0][0]

    // Every rotation, with and without the mirror, against the definition.
    const int H = 4, W = 7;
    // The first sample encodes its own position as 100 * row + column. With only 7 columns no two
    // pixels share a value, so a single comparison shows which source pixel a view element came
    // from.
    cv::Mat grid(H, W, CV_16UC3);
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            grid.at<cv::Vec<std::uint16_t, 3>>(r, c) = {static_cast<std::uint16_t>(r * 100 + c),
                                                        static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(c)};
    const SampleArray g = sample_array_of(grid);
    // The range runs one past each end of 0 to 3 to check wrapping: -1 must act as 3 and 4 as 0.
    for (int rotation = -1; rotation <= 4; ++rotation)
        for (bool flip : {false, true}) {
            const SampleArray v = _oriented_view(g, rotation, flip);
            // A view only changes how the samples are addressed. Sharing the owner shows that
            // nothing was copied, and it keeps the samples alive for as long as the view is.
            EXPECT_EQ(v.owner, g.owner);
            // The remainder of a negative number is negative in C++: -1 % 4 is -1. Adding 4 and
            // reducing again gives 3, while 4 ends at 0.
            const int turns = ((rotation % 4) + 4) % 4;
            const int rows = turns % 2 ? W : H, cols = turns % 2 ? H : W;
            ASSERT_EQ(v.rows, rows);
            ASSERT_EQ(v.cols, cols);
            for (int i = 0; i < rows; ++i)
                for (int j0 = 0; j0 < cols; ++j0) {
                    // The view mirrors after turning, so tracing an element back to its source
                    // undoes the mirror first and the turn second. Swapping the two would give a
                    // different picture for the quarter turns.
                    const int j = flip ? cols - 1 - j0 : j0;
                    int r = i, c = j;
                    // After one clockwise turn, a view row is a source column read from the bottom
                    // up. Element (0, 0) of the 7 x 4 view comes from source (3, 0) and holds 300;
                    // element (6, 3) comes from (0, 6) and holds 6.
                    if (turns == 1) r = H - 1 - j, c = i;
                    if (turns == 2) r = H - 1 - i, c = W - 1 - j;
                    if (turns == 3) r = j, c = W - 1 - i;
                    ASSERT_EQ(sample_at(v, i, j0, 0), r * 100 + c)
                        << "rotation " << rotation << " flip " << flip << " at " << i << "," << j0;
                }
        }
}

TEST(ExportSource, BandRows) {
    // The table follows 699050 / width rounded down, but never below 1: 699050 / 4000 is 174.76
    // and gives 174, while a width of 699051 would give 0 and is raised to one row, so that a very
    // wide image still advances.
    const std::pair<int, int> cases[] = {{1, 699050}, {1000, 699}, {4000, 174}, {6000, 116},
                                         {699050, 1}, {699051, 1}, {10000000, 1}};
    for (const auto& [width, rows] : cases) EXPECT_EQ(default_band_rows(width), rows) << width;
}

TEST(ExportSource, BandsCoverTheArrayInOrder) {
    cv::Mat tall(1000, 2, CV_8UC3, cv::Scalar(10, 20, 30));
    // 1000 rows in bands of 699 leave a shorter second band of 301 rows. It must be neither padded
    // nor dropped.
    FloatBands bands = iter_float_bands(sample_array_of(tall), 255.0, 699);
    auto first = bands.next();
    auto second = bands.next();
    // Stops the test before the bands are dereferenced, which is undefined on an empty optional.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->start, 0);
    EXPECT_EQ(first->image.rows, 699);
    EXPECT_EQ(second->start, 699);
    EXPECT_EQ(second->image.rows, 301);
    // The end is signalled by an empty result, not by a band without rows.
    EXPECT_FALSE(bands.next());
    // Row 0 is counted inside the band; in the whole array it is row 699. The value shows that the
    // scale is applied while the band is made.
    EXPECT_EQ(second->image.at<cv::Vec3f>(0, 0)[2], 30.0f * static_cast<float>(1.0 / 255.0));

    // An array without rows ends at once, so a caller's loop body never sees an empty band.
    FloatBands none = iter_float_bands(sample_array_of(cv::Mat(0, 5, CV_8UC3)), 255.0, 10);
    EXPECT_FALSE(none.next());
}

TEST(ExportSource, BandsAlwaysHaveThreeChannels) {
    struct Case {
        int channels;
        cv::Vec3f expected;  // from samples 10, 20, 30, 40 of one pixel
    };
    // One and two samples are taken as grey, so the first is repeated three times and a second one
    // is ignored. With four samples the fourth is dropped.
    for (const Case& c : {Case{1, {10, 10, 10}}, Case{2, {10, 10, 10}}, Case{3, {10, 20, 30}},
                          Case{4, {10, 20, 30}}}) {
        cv::Mat image(3, 4, CV_32FC(c.channels), cv::Scalar(10, 20, 30, 40));
        FloatBands bands = iter_float_bands(sample_array_of(image), 1.0, 2);
        // Three rows in bands of two give one band of two rows and one of a single row. Row 0 and
        // column 3 exist in both, so the check holds for the short band as well.
        while (auto band = bands.next()) {
            ASSERT_EQ(band->image.type(), CV_32FC3) << c.channels;
            EXPECT_TRUE(band->image.isContinuous());
            EXPECT_EQ(band->image.at<cv::Vec3f>(0, 3), c.expected) << c.channels << " samples";
        }
        // Converting a whole image has to follow the same channel rule as converting it in bands.
        EXPECT_EQ(to_three_channels(image).at<cv::Vec3f>(2, 1), c.expected) << c.channels;
    }
}

TEST(ExportSource, BandsOfEveryOrientationMakeTheWholeOrientedImage) {
    fx::TempDir dir;
    const cv::Mat image = fx::pattern_image(37, 53, CV_16UC3);
    fx::write_tiff(dir / "scan.tif", image);
    // No loader is passed: a TIFF does not need one.
    const auto [source, scale] = open_source_native((dir / "scan.tif").string(), nullptr);
    ASSERT_EQ(scale, 65535.0);
    const cv::Mat whole = expected_float(image);
    for (int rotation = 0; rotation < 4; ++rotation)
        for (bool flip : {false, true}) {
            // The same orientation done on the float image with OpenCV.
            cv::Mat expected = whole.clone();
            if (rotation == 1) cv::rotate(whole, expected, cv::ROTATE_90_CLOCKWISE);
            if (rotation == 2) cv::rotate(whole, expected, cv::ROTATE_180);
            if (rotation == 3) cv::rotate(whole, expected, cv::ROTATE_90_COUNTERCLOCKWISE);
            // Flip code 1 swaps left and right. It has to come after the rotation to match the
            // order the view uses.
            if (flip) cv::flip(expected, expected, 1);

            const SampleArray view = _oriented_view(source, rotation, flip);
            // The joined image starts with undefined contents. That is why the loop checks that
            // the bands follow one another without a gap, and the row count is checked after it.
            cv::Mat joined(view.rows, view.cols, CV_32FC3);
            int next_row = 0;
            // Bands of 8 rows do not divide either height: 37 rows end with a band of 5 rows, and
            // so do the 53 rows of the quarter turns.
            FloatBands bands = iter_float_bands(view, scale, 8);
            while (auto band = bands.next()) {
                ASSERT_EQ(band->start, next_row);
                band->image.copyTo(joined.rowRange(band->start, band->start + band->image.rows));
                next_row += band->image.rows;
            }
            EXPECT_EQ(next_row, view.rows);
            EXPECT_EQ(max_difference(joined, expected), 0.0) << "rotation " << rotation << " flip " << flip;
        }
}

namespace {

// Little-endian TIFF tags of the hand-made files below.
enum : std::uint16_t {
    // TIFF wants the entries of a directory in rising tag order, and the lists built below keep to
    // it. An entry added to them has to go in at its sorted place.
    WIDTH = 256, LENGTH = 257, BITS = 258, COMPRESSION = 259, PHOTOMETRIC = 262,
    STRIP_OFFSETS = 273, SAMPLES = 277, ROWS_PER_STRIP = 278, STRIP_BYTE_COUNTS = 279,
    PLANAR = 284, TILE_WIDTH = 322, TILE_LENGTH = 323, TILE_OFFSETS = 324, TILE_BYTE_COUNTS = 325,
};

// The values are passed as 32-bit numbers, but the SHORT type means two bytes each in the file, so
// nothing above 65535 fits. Larger values need long_entry.
fx::RawTiffEntry short_entry(std::uint16_t tag, std::vector<std::uint32_t> values) {
    return {tag, TIFF_SHORT, std::move(values)};
}
fx::RawTiffEntry long_entry(std::uint16_t tag, std::vector<std::uint32_t> values) {
    return {tag, TIFF_LONG, std::move(values)};
}

}  // namespace

TEST(ReadTiff, SamplesBeyondTheKeptFourAreSkipped) {
    fx::TempDir dir;
    // Both arrangements are tried: the five samples of a pixel side by side, and five separate
    // planes. The first four have to come out the same either way.
    for (const bool planes : {false, true}) {
        const std::string what = planes ? "planes" : "samples";
        const auto path = dir / ("five_" + what + ".tif");
        fx::write_file(path, fx::many_samples_tiff(2, 2, 5, planes));
        // The same file under a raw extension: LibRaw refuses it and the TIFF reader reads it.
        std::filesystem::copy_file(path, dir / "five.cr3",
                                   std::filesystem::copy_options::overwrite_existing);
        const Decoded decoded = read_tiff(path.string());
        // Three roads must agree: the float read, the raw reader's hand-over and the stored
        // samples converted afterwards.
        for (const cv::Mat& image : {decoded.image, read_raw((dir / "five.cr3").string()).image,
                                     to_float(read_tiff_image(path.string()), 255.0)}) {
            ASSERT_EQ(image.type(), CV_32FC4) << what;
            ASSERT_EQ(image.size(), cv::Size(2, 2)) << what;
            // p counts the four pixels row by row, so p / 2 is the row and p % 2 the column, and
            // each pixel takes four floats. Sample k of pixel p was stored as 7 * p + k, so sample
            // 2 of pixel 3 is 23 / 255.
            for (int p = 0; p < 4; ++p)
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(image.ptr<float>(p / 2)[(p % 2) * 4 + k],
                              static_cast<float>((7 * p + k) & 0xFF) * static_cast<float>(1.0 / 255.0))
                        << what << ", pixel " << p << ", sample " << k;
        }
        // Only the interleaved file can be mapped. The mapped array shows four channels although
        // the pixels lie five bytes apart in the file, so its pixel step must not be derived from
        // its channel count.
        if (!planes) EXPECT_EQ(map_tiff_image(path.string()).channels, 4) << what;
    }
}

TEST(ReadTiff, SampleCountsNoImageCanHoldAreRefused) {
    // 513 and more samples are beyond what an OpenCV image holds: once written past it.
    struct Case {
        std::uint32_t samples;
        bool planes;
    };
    fx::TempDir dir;
    // OpenCV packs the channel count minus one into nine bits of the image type, so 513 samples
    // would be read as one channel and no longer match the data. 65535 is the largest count a
    // SHORT entry can state.
    for (const Case c : {Case{513, false}, Case{600, false}, Case{600, true}, Case{65535, false}}) {
        const std::string what = std::to_string(c.samples) + (c.planes ? " planes" : " samples");
        const auto path = dir / ("many_" + std::to_string(c.samples) + ".tif");
        fx::write_file(path, fx::many_samples_tiff(2, 2, c.samples, c.planes));
        std::filesystem::copy_file(path, dir / "many.cr3",
                                   std::filesystem::copy_options::overwrite_existing);
        // The roads are closures over the current path and run inside the same pass of the loop.
        // Each one has to refuse the count itself, since a caller may enter by any of them.
        for (const auto& read : std::vector<std::function<void()>>{
                 [&] { read_tiff(path.string()); },
                 [&] { read_raw((dir / "many.cr3").string()); },
                 [&] { read_tiff_image(path.string()); },
                 [&] { map_tiff_image(path.string()); }}) {
            try {
                read();
                ADD_FAILURE() << what << ": read";
            } catch (const ValueError& e) {
                EXPECT_THAT(e.what(), ::testing::HasSubstr("samples per pixel")) << what;
            }
        }
    }
}

TEST(ReadTiff, HeadersClaimingMoreThanTheFileHoldsAreRefusedFastAndSmall) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Filler for the sample data. The reads should fail on the claimed sizes, so its content does
    // not matter.
    const std::string noise(100, '\x5A');
    // Builds a grey TIFF with a single strip as high as the image. The strip's offset and byte
    // count are free parameters, so a header can claim more than the data holds; offset 8 is the
    // first byte after the TIFF header.
    const auto strips = [](std::uint32_t width, std::uint32_t length, std::uint32_t bits,
                           std::uint32_t samples, std::uint32_t compression,
                           std::uint32_t offset, std::uint32_t count, const std::string& data) {
        return fx::raw_tiff({long_entry(WIDTH, {width}), long_entry(LENGTH, {length}),
                             short_entry(BITS, {bits}), short_entry(COMPRESSION, {compression}),
                             short_entry(PHOTOMETRIC, {1}), long_entry(STRIP_OFFSETS, {offset}),
                             short_entry(SAMPLES, {samples}), long_entry(ROWS_PER_STRIP, {length}),
                             long_entry(STRIP_BYTE_COUNTS, {count})},
                            data);
    };
    // The deflate case claims 65536 x 65536 x 2 bytes, about 8.6 GB, from 100 bytes. The overflow
    // case comes to nearly 2^79 bytes, so a size computed in 64 bits without a check would wrap to
    // something harmless looking. The tiles case is a single pixel inside a 4 GiB tile, so
    // checking the image size alone is not enough.
    const std::vector<Case> cases = {
        // 1.2 GB of samples claimed by about 200 bytes.
        {"samples", strips(1280, 7, 16, 65280, 1, 8, 64, noise.substr(0, 64))},
        {"beyond_end", strips(1000, 1000, 8, 1, 1, 1000000, 1000000, noise.substr(0, 16))},
        {"deflate", strips(65536, 65536, 16, 1, 8, 8, 100, noise)},
        {"overflow", strips(0x7FFFFFFF, 0x7FFFFFFF, 16, 65535, 1, 8, 100, noise)},
        {"tiles", fx::raw_tiff({long_entry(WIDTH, {1}), long_entry(LENGTH, {1}),
                                short_entry(BITS, {8}), short_entry(COMPRESSION, {1}),
                                short_entry(PHOTOMETRIC, {1}), short_entry(SAMPLES, {1}),
                                long_entry(TILE_WIDTH, {65536}), long_entry(TILE_LENGTH, {65536}),
                                long_entry(TILE_OFFSETS, {8}), long_entry(TILE_BYTE_COUNTS, {100})},
                               noise)},
        {"no_samples", strips(2, 2, 8, 0, 1, 8, 4, noise.substr(0, 4))},
        // Two tile offsets for 728728 tiles: libtiff estimates every byte count as a whole
        // tile, and the missing tiles start at offset 0 of the file.
        {"estimated_counts",
         fx::raw_tiff({short_entry(WIDTH, {4352}), short_entry(LENGTH, {64057}),
                       short_entry(BITS, {8}), short_entry(COMPRESSION, {1}),
                       short_entry(PHOTOMETRIC, {1}), short_entry(SAMPLES, {1}),
                       short_entry(TILE_WIDTH, {24}), short_entry(TILE_LENGTH, {16}),
                       long_entry(TILE_OFFSETS, {8, 264}), short_entry(TILE_BYTE_COUNTS, {256, 512})},
                      std::string(512, '\x33'))},
    };
    fx::TempDir dir;
    fx::write_tiff(dir / "valid.tif", fx::pattern_image(2, 2, CV_16UC1));
    // Decoding a tiny valid file shows what the probe takes by itself. A separate process is
    // needed because peak memory never falls again, so a figure from this process would include
    // every test run before.
    const fx::CommandResult baseline = fx::run_program_measured(
        {"velmora-probe", "decode", (dir / "valid.tif").string(), (dir / "valid_out.tif").string()});
    // Without a working baseline the memory comparison below would mean nothing, so the test ends
    // here.
    ASSERT_EQ(baseline.exit_code, 0) << baseline.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".tif");
        fx::write_file(path, c.bytes);
        const double cpu_before = thread_cpu_seconds();
        try {
            read_tiff(path.string());
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(path.filename().string()), std::string::npos)
                << e.what();
        }
        // Before anything of the claimed size is allocated or filled: little work done (the
        // thread's own processor time, which a loaded machine does not stretch) and, in the
        // probe below, little memory taken.
        EXPECT_LT(thread_cpu_seconds() - cpu_before, 0.5);
        // The same file again in a fresh process, whose peak memory belongs to this one decode.
        const fx::CommandResult run = fx::run_program_measured(
            {"velmora-probe", "decode", path.string(), (dir / "out.tif").string()});
        EXPECT_NE(run.exit_code, 0);
        EXPECT_NE(run.err.find("Could not read TIFF file"), std::string::npos) << run.err;
        // The claims run to gigabytes; the margin holds the directory tables libtiff reads
        // (about 12 MB in the largest case), and under the sanitizers their allocator's own.
        EXPECT_LT(run.max_rss_kb, baseline.max_rss_kb + 64 * 1024);
    }
}

namespace {

// Every full-resolution pixel of `image` at rows and columns that are multiples of step.
cv::Mat every_nth(const cv::Mat& image, int step) {
    // The division rounds up, since row and column 0 are kept and a partial step at the end still
    // holds one pixel: 41 rows at step 2 give 21.
    cv::Mat out((image.rows + step - 1) / step, (image.cols + step - 1) / step, image.type());
    for (int r = 0; r < out.rows; ++r)
        for (int c = 0; c < out.cols; ++c)
            std::memcpy(out.ptr(r, c), image.ptr(r * step, c * step), image.elemSize());
    return out;
}

}  // namespace

// Fast reads of files that cannot be mapped keep only the kept rows and columns while
// decoding, for every way of storing them, and give what a strided full read gives.
TEST(ReadTiffFast, DecimatesWhileDecodingEveryStorage) {
    struct Storage {
        const char* name;
        fx::TiffWriteOptions options;
    };
    const Storage storages[] = {
        {"deflate, one strip", {.deflate = true}},
        {"deflate, strips of 3 rows", {.deflate = true, .rows_per_strip = 3}},
        {"deflate, strips of 16 rows", {.deflate = true, .rows_per_strip = 16}},
        {"deflate tiles", {.tiled = true, .deflate = true}},
        {"deflate tiles in planes", {.tiled = true, .deflate = true, .planar_separate = true}},
        {"planes, strips of 4 rows", {.planar_separate = true, .rows_per_strip = 4}},
        {"big-endian", {.big_endian = true, .rows_per_strip = 5}},
    };
    fx::TempDir dir;
    int index = 0;
    // Three types cover interleaved colour, four one-byte samples and a single float channel, so
    // byte order and planes matter for some files and not for others.
    for (const int type : {CV_16UC3, CV_8UC4, CV_32FC1})
        for (const Storage& storage : storages) {
            const cv::Mat image = fx::pattern_image(41, 53, type);
            const auto path = dir / ("f" + std::to_string(index++) + ".tif");
            fx::write_tiff(path, image, storage.options);
            const fx::TiffWriteOptions& o = storage.options;
            // The same rule as in EverySampleLayoutAndStorage. Here it skips the big-endian 8-bit
            // file and the planar file with a single channel, which can be mapped and so would not
            // reach the decoder.
            const bool mappable = !o.tiled && !o.deflate && !(o.planar_separate && CV_MAT_CN(type) > 1) &&
                                  !(o.big_endian && CV_ELEM_SIZE1(type) > 1);
            if (mappable) continue;  // strided over the mapping: FastModeDecimatesByTheStep
            // Confirms that the file really cannot be mapped. Otherwise the reads below might take
            // the mapping and pass without testing the decoding road.
            ASSERT_THROW(map_tiff_image(path.string()), ValueError) << storage.name;
            const cv::Mat full = expected_float(image);
            // Budgets of steps 2, 3, 5 and 7 (2173 pixels).
            for (const std::int64_t budget : {600, 300, 100, 50}) {
                // 41 x 53 is 2173 pixels: over a budget of 600 that is sqrt(3.62), so step 2, and
                // over 50 it is sqrt(43.5), so step 7. At step 7 some strips of 3 rows, such as
                // rows 3 to 5, hold no kept row at all, and the rows after them must still land in
                // the right place.
                const int step = decimation_step(41, 53, budget);
                SCOPED_TRACE(std::string(storage.name) + ", type " + std::to_string(type) + ", step " +
                             std::to_string(step));
                const Decoded fast = read_tiff(path.string(), true, budget);
                EXPECT_EQ(fast.source_size, (SourceSize{41, 53}));
                EXPECT_EQ(max_difference(fast.image, every_nth(full, step)), 0.0);
            }
        }
}

// A Deflate TIFF of 60000 x 60000 16-bit pixels (21.6 GB decoded) in a file of some tens
// of megabytes: the fast read holds no more than its result; a whole read the machine
// cannot hold is refused by name and size before anything is allocated.
TEST(ReadTiffFast, AHugeCompressedFileIsReadByItsResultOrRefused) {
    fx::TempDir dir;
    const auto path = dir / "huge.tif";
    fx::write_uniform_deflate_tiff(path, 60000, 60000, 4,
                                   {{9000, 20000, 30000}, {12000, 24000, 36000}, {30000, 40000, 50000}});
    // Guards the fixture itself: the test only makes sense while the file is small beside its
    // decoded size.
    EXPECT_LT(std::filesystem::file_size(path), 100u * 1000 * 1000);

    // 3.6 billion pixels over a budget of one million is 3600, whose root is exactly 60, so
    // rounding up must not turn it into 61.
    const Decoded fast = read_tiff(path.string(), true, 1000000);
    EXPECT_EQ(fast.source_size, (SourceSize{60000, 60000}));
    ASSERT_EQ(fast.image.size(), cv::Size(1000, 1000));  // step 60
    // Row 999 of the result is source row 59940. Its left edge still shows the first colour, and
    // the right edge of the top row shows the third, so rows and columns are both followed across
    // the full picture.
    EXPECT_EQ(fast.image.at<cv::Vec3f>(999, 0)[1], 20000.0f * static_cast<float>(1.0 / 65535.0));
    EXPECT_EQ(fast.image.at<cv::Vec3f>(0, 999)[2], 50000.0f * static_cast<float>(1.0 / 65535.0));

    // Whatever the machine: with 2 GB free the 21.6 GB read is refused, the fast one not.
    // What a read holds at its peak is weighed at once: the float image beside the
    // samples it is made from, and what an export holds beside its source.
    const fx::ScopedAvailableMemory two_gigabytes(2000000000);
    // 60000 x 60000 pixels of three 16-bit samples take 21.6 GB, and as floats 43.2 GB. The float
    // read holds both, 64.8 GB. Opening the source needs the samples alone, and the last argument
    // of 6 adds 6 bytes per pixel, another 21.6 GB.
    for (const auto& [read, need] : std::vector<std::pair<std::function<void()>, std::string>>{
             {[&] { read_tiff(path.string()); }, "64.8 GB"},
             {[&] { read_tiff_image(path.string()); }, "21.6 GB"},
             {[&] { open_source_native(path.string(), nullptr); }, "21.6 GB"},
             {[&] { open_source_native(path.string(), nullptr, 6); }, "43.2 GB"}}) {
        try {
            read();
            ADD_FAILURE() << "no error";
        } catch (const MemoryError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Not enough memory to read huge.tif: its 60000 x 60000 pixels need " + need + ", and 2.0 GB are free");
        }
    }
    // 3.6 billion over 26 million is 138.5, whose root rounds up to 12. The 5000 x 5000 floats of
    // the result take 300 MB and fit into the same 2 GB that refused the whole read.
    EXPECT_EQ(read_tiff(path.string(), true, 26000000).image.size(), cv::Size(5000, 5000));  // step 12
}

// The decoder program checks a decode against the memory the program found free, and
// against what the program keeps for use again: a decode that only the latter would let
// through is refused as ReusableMemoryNeeded (the program hands that memory back and
// asks again), one that it would not as a plain MemoryError.
TEST(ReadTiffFast, TheMemoryKeptForUseAgainCountsInTheDecodersCheck) {
    fx::TempDir dir;
    const auto path = dir / "big.tif";
    fx::write_uniform_deflate_tiff(path, 2000, 2000, 4, {{9000, 20000, 30000}});  // 24 MB decoded
    const std::string bytes = fx::read_file(path);
    // As in the decoder program, this process keeps nothing for use again of its own.
    memory::hand_back_reusable();
    struct Case {
        std::uint64_t free, reusable;
        const char* kind;  // of the refusal; "" for none
    };
    // The decode needs at least its 24 MB of samples. 100 MB free is enough. 1 MB free with 100 MB
    // reusable is enough only once that memory is handed back. 1 MB of each is too little either
    // way, so handing back would not help and the plain error is right.
    const Case cases[] = {{100'000'000, 0, ""},
                          {1'000'000, 100'000'000, "ReusableMemoryNeeded"},
                          {1'000'000, 1'000'000, "MemoryError"},
                          {1'000'000, 0, "MemoryError"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.free) + " free, " + std::to_string(c.reusable) + " kept for use again");
        decoder_transport::TiffRequest request;
        // Mapping is ruled out for the request; the reader gets the file's bytes from memory and
        // its path as text.
        request.may_map = false;
        request.free_bytes = c.free;
        request.reusable_bytes = c.reusable;
        std::string sink;
        std::string kind;
        try {
            // The reader asks the callback for a buffer of the size it needs and writes the result
            // there. The string owns that buffer, so it has to outlive the call and must not be
            // resized while the reader still uses the pointer.
            read_tiff_file(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), path.string(), request,
                           [&](std::size_t n) {
                               sink.resize(n);
                               return reinterpret_cast<std::uint8_t*>(sink.data());
                           });
        } catch (const MemoryError& e) {
            // Both refusals arrive through the same base type, so the kind is what tells them
            // apart. It stays empty when nothing is thrown, which is what the first case expects.
            kind = e.kind();
        }
        EXPECT_EQ(kind, c.kind);
    }
}

// Reading the float image of a mapped file needs its floats only: they are what the
// check weighs, while mapping the source for an export allocates nothing.
TEST(ReadTiffFast, AMappedFileIsRefusedOnlyForItsFloats) {
    fx::TempDir dir;
    const auto path = dir / "scan.tif";
    fx::write_tiff(path, fx::pattern_image(500, 400, CV_16UC3));  // 1.2 MB stored, 2.4 MB as floats
    // The limit of 2 MB lies between the 1.2 MB stored and the 2.4 MB of floats, so only the
    // floats can cause the refusal. Had the mapped samples been counted as well, the message would
    // say 3.6 MB.
    const fx::ScopedAvailableMemory two_megabytes(2000000);
    try {
        read_tiff(path.string());
        ADD_FAILURE() << "no error";
    } catch (const MemoryError& e) {
        EXPECT_EQ(std::string(e.what()), "Not enough memory to read scan.tif: its 400 x 500 pixels need 2.4 MB, and 2.0 MB are free");
    }
    // Under the same limit the mapping succeeds, since its pages come from the file.
    EXPECT_EQ(open_source_native(path.string(), nullptr).first.rows, 500);
    // 200000 pixels over a budget of 50000 give step 2. The 200 x 250 result takes 0.6 MB as
    // floats, so the check has to weigh the reduced image and not the full one.
    EXPECT_EQ(read_tiff(path.string(), true, 50000).image.size(), cv::Size(200, 250));
}

// A file of several pages is its first page, whatever the pages after it hold, on every
// road: the mapping, the whole read and the decimating one.
TEST(ReadTiff, TheFirstOfSeveralPagesIsRead) {
    struct Case {
        const char* name;
        fx::TiffWriteOptions first_page;
    };
    const Case cases[] = {{"strips", {}},
                          {"big-endian deflate tiles", {.big_endian = true, .tiled = true, .deflate = true}}};
    fx::TempDir dir;
    // The pages appended below differ from this one in size, channels and depth, so reading any of
    // them by mistake fails on the shape before a sample is compared.
    const cv::Mat first = fx::pattern_image(19, 37, CV_16UC3);
    const cv::Mat expected = expected_float(first);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".tif");
        fx::write_tiff(path, first, c.first_page);
        fx::write_tiff(path, fx::pattern_image(37, 19, CV_8UC1), {.append = true});
        fx::write_tiff(path, fx::pattern_image(5, 6, CV_32FC4), {.append = true});
        const Decoded whole = read_tiff(path.string());
        EXPECT_EQ(whole.source_size, (SourceSize{19, 37}));
        EXPECT_EQ(max_difference(whole.image, expected), 0.0);
        // 703 pixels over a budget of 100 give sqrt(7.03), so step 3.
        EXPECT_EQ(max_difference(read_tiff(path.string(), true, 100).image, every_nth(expected, 3)), 0.0);
        EXPECT_EQ(max_difference(to_float(read_tiff_image(path.string()), 65535.0), expected), 0.0);
        // Only the strip file can be mapped; the tiled one would be refused for its storage and
        // say nothing about pages.
        if (!c.first_page.tiled) {
            EXPECT_EQ(max_difference(to_float(map_tiff_image(path.string()), 65535.0), expected), 0.0);
        }
    }
}

namespace {

// A TIFF written as `image` and then relabelled with another photometric interpretation.
std::string relabelled(const fx::TempDir& dir, const cv::Mat& image, std::uint32_t photometric) {
    const auto path = dir / "relabel.tif";
    fx::write_tiff(path, image);
    // The patch is made on a copy of the bytes in memory. The samples stay as they were written
    // and only the directory entry changes, so the result is a well-formed file with a different
    // claim about its colours.
    std::string bytes = fx::read_file(path);
    fx::patch_tiff_entry(bytes, PHOTOMETRIC, PHOTOMETRIC, 1, photometric);
    return bytes;
}

}  // namespace

// What the reader would turn into a wrong picture is refused with the file's name and
// what it holds, on every road a TIFF takes: the fast and the full read, the mapping, the
// export source, the session's loader and LibRaw's hand-over.
TEST(ReadTiffKinds, ImagesTheReaderWouldMisreadAreRefusedByName) {
    fx::TempDir dir;
    fx::TiffWriteOptions tiles;
    tiles.tiled = tiles.deflate = true;
    // Every call writes to the same scratch file, which is fine because the bytes are returned by
    // value before the next call replaces it.
    const auto written = [&](const cv::Mat& image, const fx::TiffWriteOptions& options = {}) {
        fx::write_tiff(dir / "written.tif", image, options);
        return fx::read_file(dir / "written.tif");
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* what;
    };
    const cv::Mat rgb = fx::pattern_image(6, 7, CV_8UC3);
    const cv::Mat grey = fx::pattern_image(6, 7, CV_8UC1);
    // The signed 8-bit file uses Deflate tiles, so the refusal is also checked where mapping is
    // impossible. The palette file is built by hand because it needs a colour map, tag 320, with 3
    // x 256 = 768 entries. Its pixel string is given an explicit length, since it starts with a
    // zero byte that would otherwise end it.
    const std::vector<Case> cases = {
        {"cmyk.tif", relabelled(dir, fx::pattern_image(6, 7, CV_8UC4), PHOTOMETRIC_SEPARATED),
         "CMYK (separated) colour"},
        {"signed16.tif", written(fx::pattern_image(6, 7, CV_16SC3)), "signed 16-bit samples"},
        {"signed8.tif", written(fx::pattern_image(6, 7, CV_8SC1), tiles), "signed 8-bit samples"},
        {"signed32.tif", written(fx::pattern_image(6, 7, CV_32SC1)), "signed 32-bit samples"},
        {"lab.tif", relabelled(dir, rgb, PHOTOMETRIC_CIELAB), "CIE L*a*b* colour"},
        {"ycbcr.tif", relabelled(dir, rgb, PHOTOMETRIC_YCBCR), "YCbCr colour without JPEG compression"},
        {"palette.tif",
         fx::raw_tiff({long_entry(WIDTH, {2}), long_entry(LENGTH, {2}), short_entry(BITS, {8}),
                       short_entry(COMPRESSION, {1}), short_entry(PHOTOMETRIC, {PHOTOMETRIC_PALETTE}),
                       long_entry(STRIP_OFFSETS, {8}), short_entry(SAMPLES, {1}), long_entry(ROWS_PER_STRIP, {2}),
                       long_entry(STRIP_BYTE_COUNTS, {4}), short_entry(320, std::vector<std::uint32_t>(768, 4096))},
                      std::string("\x00\x01\x02\x03", 4)),
         "palette colour"},
        {"white.tif", relabelled(dir, grey, PHOTOMETRIC_MINISWHITE), "white-is-zero grey"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        fx::write_file(path, c.bytes);
        std::filesystem::copy_file(path, dir / "frame.cr3", std::filesystem::copy_options::overwrite_existing);
        // The whole message is compared, so every road has to word the refusal alike and name the
        // file without its folder.
        const std::string expected = std::string("Could not read TIFF file ") + c.name + ": unsupported " + c.what;
        // For the mapping this also fixes the order of checks: the tiled file must be refused for
        // its signed samples, not for being tiled.
        for (const auto& read : std::vector<std::function<void()>>{
                 [&] { read_tiff(path.string(), true); },
                 [&] { read_tiff(path.string()); },
                 [&] { map_tiff_image(path.string()); },
                 [&] { read_tiff_image(path.string()); },
                 [&] { open_source_native(path.string(), nullptr); },
                 [&] { decode_file(path.string(), {.fast = true}); }}) {
            try {
                read();
                ADD_FAILURE() << "no error";
            } catch (const ValueError& e) {
                EXPECT_EQ(std::string(e.what()), expected);
            }
        }
        // Kept apart from the loop because the file read here is the copy, so the message must
        // name frame.cr3.
        try {
            read_raw((dir / "frame.cr3").string());
            ADD_FAILURE() << "no error through LibRaw's hand-over";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), "Could not read TIFF file frame.cr3: unsupported " + std::string(c.what));
        }
    }
}

// YCbCr stays readable where libtiff's JPEG decoder turns it into RGB, subsampled too,
// whole and decimated.
TEST(ReadTiffKinds, JpegCompressedYCbCrIsReadAsRgb) {
    fx::TempDir dir;
    const auto path = dir / "jpeg.tif";
    const int rows = 48, cols = 64;
    // Two channels are constant and the middle one climbs by 3 per column to 189, which fits a
    // byte. A smooth picture keeps the JPEG loss small, while the strong colour makes a missing
    // conversion obvious: at the left edge the luma is about 67 where the first channel should be
    // 200.
    cv::Mat image(rows, cols, CV_8UC3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) image.at<cv::Vec3b>(r, c) = cv::Vec3b(200, static_cast<std::uint8_t>(c * 3), 60);
    // Strips of 16 rows hold whole JPEG blocks even when the colour channels are halved in height,
    // and 48 rows make three full strips.
    fx::write_tiff(path, image, {.rows_per_strip = 16, .jpeg = true});
    const Decoded whole = read_tiff(path.string());
    ASSERT_EQ(whole.image.type(), CV_32FC3);
    ASSERT_EQ(whole.image.size(), cv::Size(cols, rows));
    cv::Mat expected;
    image.convertTo(expected, CV_32F, 1.0 / 255.0);
    // The bound of 12 levels out of 255 leaves room for compression loss but not for values still
    // in YCbCr.
    EXPECT_LT(max_difference(whole.image, expected), 12.0 / 255.0);  // lossy, but RGB
    const Decoded fast = read_tiff(path.string(), true, 800);  // step 2
    // Compared with the whole read and not with the original picture: both decode the same lossy
    // data, so here the match has to be exact.
    EXPECT_EQ(max_difference(fast.image, every_nth(whole.image, 2)), 0.0);
}
