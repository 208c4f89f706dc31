// The plug-in's decode on DNG fixtures: the raw image's properties, its pattern, the
// zero-copy pixel view, the camera database's entries, and failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <latch>
#include <map>
#include <sstream>
#include <thread>

#include "quarnel/quarnel.h"
#include "quarnel/_quarnel/libraw_data_checks.h"
#include "tests/quarnel/decode_fixture.h"
#include "tests/support/damaged_raws.h"
#include "tests/support/dng_writer.h"
#include "tests/support/test_support.h"

using namespace velmora;
using namespace velmora::quarnel;
namespace fx = velmora::testing;

namespace {

using fx::decode_quietly;
using fx::empty_db;
using fx::sample;

// Turns a layout of four letters into the text the pattern object gives, with a comma after the
// first of a row and a line break after the second: "RGGB" becomes "RED,GREEN", break,
// "GREEN,BLUE", break. The layout needs at least four letters, and one that is neither R nor G
// counts as blue.
std::string pattern_of(const std::string& layout) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        const char l = layout[static_cast<std::size_t>(i)];
        out += l == 'R' ? "RED" : l == 'G' ? "GREEN" : "BLUE";
        out += i % 2 ? "\n" : ",";
    }
    return out;
}

// Returns the text of a failed decode, and a fixed text when nothing was thrown, so that a
// comparison with the expected ending fails visibly. Exceptions of other classes pass through and
// fail the test.
std::string message_of(const std::filesystem::path& path) {
    try {
        decode_quietly(path);
    } catch (const RawspeedError& e) {
        return e.what();
    }
    return "(no error)";
}

bool ends_with(const std::string& text, const std::string& tail) {
    // The sizes are compared first because the subtraction is unsigned: a text shorter than the
    // tail would give a huge position, and compare would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(Decode, BayerDngPropertiesInEveryLayout) {
    fx::TempDir dir;
    // Left at their defaults, as in the write below, which is given no options; the expected
    // levels and names can therefore be read from here.
    const fx::DngOptions options;
    for (const std::string layout : {"RGGB", "BGGR", "GRBG", "GBRG"}) {
        const auto path = dir / (layout + ".dng");
        fx::write_patch_dng(path, layout);
        const auto raw = decode_quietly(path);
        EXPECT_EQ(raw->width(), 48);
        EXPECT_EQ(raw->height(), 32);
        EXPECT_EQ(raw->cpp(), 1u);
        EXPECT_EQ(raw->data_type(), RawImageType::UINT16);
        EXPECT_TRUE(raw->is_cfa());
        EXPECT_EQ(raw->black_level(), options.black);
        EXPECT_EQ(raw->white_point(), options.white);
        EXPECT_EQ(raw->crop_offset_x(), 0);
        EXPECT_EQ(raw->crop_offset_y(), 0);
        EXPECT_EQ(raw->make(), options.make);
        EXPECT_EQ(raw->model(), options.model);
        // 1 / as-shot neutral, in the order R, G, B, 0.
        ASSERT_TRUE(raw->wb_coeffs());
        const auto wb = *raw->wb_coeffs();
        EXPECT_NEAR(wb[0], 2.0f, 1e-4);
        EXPECT_NEAR(wb[1], 1.0f, 1e-4);
        EXPECT_NEAR(wb[2], 1.25f, 1e-4);
        EXPECT_EQ(wb[3], 0.0f);

        const auto cfa = raw->cfa();
        EXPECT_EQ(cfa->as_string(), pattern_of(layout)) << layout;
        EXPECT_EQ(cfa->size(), (std::pair<int, int>{2, 2}));
        // Coordinates wrap, negatives included.
        EXPECT_EQ(cfa->get_color_at(-1, 0), cfa->get_color_at(1, 0));
        // Indices are taken modulo the pattern's size: (2, 3) is (0, 1). The negative case before
        // it matters because C++'s % gives -1 % 2 = -1, which isn't a usable index.
        EXPECT_EQ(cfa->get_color_at(2, 3), cfa->get_color_at(0, 1));

        // The view holds exactly the samples written.
        const auto scene = fx::patch_scene(fx::PATCH_ROWS, fx::PATCH_WIDTH, fx::rgb_patches());
        // Rebuilt with the same scene, layout, gains and levels the writer uses, so the comparison
        // is exact and needs no tolerance.
        const cv::Mat mosaic = fx::make_mosaic(scene, fx::bayer_layout(layout), fx::gains_of(options),
                                               options.black, options.white);
        const SampleView view = raw->pixels();
        ASSERT_EQ(view.rows, 32);
        ASSERT_EQ(view.cols, 48);
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 48; ++c) ASSERT_EQ(sample(view, r, c), mosaic.at<std::uint16_t>(r, c));
    }
}

TEST(Decode, LinearDngHasThreeAdjacentSamples) {
    fx::TempDir dir;
    const fx::DngOptions options;
    fx::write_patch_linear_dng(dir / "linear.dng");
    const auto raw = decode_quietly(dir / "linear.dng");
    EXPECT_FALSE(raw->is_cfa());
    EXPECT_EQ(raw->cpp(), 3u);
    // An image without a colour filter still hands out a pattern object, an empty one; asking it
    // for a colour is an error and not a made-up answer.
    EXPECT_EQ(raw->cfa()->as_string(), "");
    EXPECT_EQ(raw->cfa()->size(), (std::pair<int, int>{0, 0}));
    EXPECT_THROW(raw->cfa()->get_color_at(0, 0), RawDecoderError);
    const SampleView view = raw->pixels();
    // Columns are counted in samples, not pixels: 48 pixels of three samples make 144, and sample
    // k of pixel c is at c * 3 + k.
    ASSERT_EQ(view.cols, 48 * 3);
    const auto scene = fx::patch_scene(fx::PATCH_ROWS, fx::PATCH_WIDTH, fx::rgb_patches());
    const cv::Mat rgb = fx::make_linear(scene, fx::gains_of(options), options.black, options.white);
    // A grid of 7 rows by 16 columns is compared, with all three samples at each point; steps of 3
    // columns reach several places in each patch.
    for (int r = 0; r < 32; r += 5)
        for (int c = 0; c < 48; c += 3)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(sample(view, r, c * 3 + k), (rgb.at<cv::Vec<std::uint16_t, 3>>(r, c)[k]));
}

TEST(Decode, PixelViewSharesTheImageAndOutlivesIt) {
    fx::TempDir dir;
    fx::write_patch_dng(dir / "a.dng", "RGGB");
    auto raw = decode_quietly(dir / "a.dng");
    const SampleView first = raw->pixels();
    const SampleView second = raw->pixels();
    EXPECT_EQ(first.data, second.data);  // no copy
    const std::uint16_t before = sample(first, 3, 5);
    // row_stride counts samples, not bytes, so it is used on the typed pointer as it is. The write
    // goes through one view and is then looked for in the other.
    static_cast<std::uint16_t*>(first.data)[3 * first.row_stride + 5] = 4000;
    EXPECT_EQ(sample(second, 3, 5), 4000);  // a write changes the image
    // Taken while the image handle is still there; the checks after the reset show that both the
    // views and this pattern hold on to what they need.
    auto cfa = raw->cfa();
    raw.reset();
    EXPECT_EQ(sample(first, 3, 5), 4000);  // still valid without any handle
    EXPECT_EQ(cfa->as_string(), "RED,GREEN\nGREEN,BLUE\n");  // the pattern keeps its image
    // Makes sure that the write really changed something; had the sample been 4000 already, the
    // checks above would prove nothing.
    EXPECT_NE(before, 4000);
}

// Covers what an entry may override, and that the file's own black and white levels give way to
// it. The second entry's white level of 100 would show at once if it replaced the first.
TEST(Decode, DatabaseEntriesOverrideCropPatternAndLevels) {
    fx::TempDir dir;
    fx::write_patch_dng(dir / "a.dng", "RGGB");
    // Two entries for one camera: the first stays.
    fx::write_file(dir / "db.xml",
                   "<Cameras>\n"
                   "<Camera make=\"Velmora\" model=\"Fixture One\" mode=\"dng\">\n"
                   "  <Crop x=\"1\" y=\"3\" width=\"-2\" height=\"20\"/>\n"
                   "  <Sensor black=\"50\" white=\"4000\"/>\n"
                   "</Camera>\n"
                   "<Camera make=\"Velmora\" model=\"Fixture One\" mode=\"dng\">\n"
                   "  <Sensor black=\"0\" white=\"100\"/>\n"
                   "</Camera>\n"
                   "</Cameras>\n");
    ::testing::internal::CaptureStdout();
    // The output is captured around both steps, since loading warns about the repeated entry. That
    // warning is expected, so the check below looks just for the line about a camera not found.
    const auto meta = front().plugin().camera_metadata((dir / "db.xml").string());
    const auto raw = front().plugin().decode((dir / "a.dng").string(), meta);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Unable to find camera"), std::string::npos) << out;

    EXPECT_EQ(raw->crop_offset_x(), 1);
    EXPECT_EQ(raw->crop_offset_y(), 3);
    // A negative width is taken from the right edge after x is taken from the left: 48 - 1 - 2 =
    // 45. The height is positive and so is the number of rows itself.
    EXPECT_EQ(raw->width(), 48 - 1 - 2);
    EXPECT_EQ(raw->height(), 20);
    EXPECT_EQ(raw->black_level(), 50);
    EXPECT_EQ(raw->white_point(), 4000);
    // A 2 x 2 pattern names the colour of the cropped image's first pixel: row 3, column 1
    // of RGGB is blue.
    EXPECT_EQ(raw->cfa()->as_string(), "BLUE,GREEN\nGREEN,RED\n");
    const SampleView view = raw->pixels();
    EXPECT_GT(view.row_stride, view.cols);  // rows keep the columns outside the crop
    // Decoded against an empty database, hence without the crop, to compare positions in both
    // images.
    auto full = decode_quietly(dir / "a.dng");
    const SampleView uncropped = full->pixels();
    EXPECT_EQ(sample(view, 0, 0), sample(uncropped, 3, 1));
    // The view's last sample: row 19 + 3 = 22 and column 44 + 1 = 45. Together with the first
    // sample this pins down both the offset and the stride.
    EXPECT_EQ(sample(view, 19, 44), sample(uncropped, 22, 45));
}

TEST(Decode, UnknownCamerasDecodeWithAWarningLine) {
    fx::TempDir dir;
    fx::write_patch_dng(dir / "a.dng", "RGGB");
    ::testing::internal::CaptureStdout();
    // Called directly because decode_quietly would discard the line under test. The whole output
    // is compared, so the mode in the message and the absence of further lines count too.
    const auto raw = front().plugin().decode((dir / "a.dng").string(), empty_db());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "RawSpeed:Unable to find camera in database: 'Velmora' 'Fixture One' 'dng'\n");
    EXPECT_EQ(raw->width(), 48);
}

// Each kind of broken file has its own text and, where it is checked, its class: trouble with the
// file itself is a FileIOError, contents that can't be decoded are a RawDecoderError. The texts
// are compared by their ending, whatever stands in front.
TEST(Decode, FileFailures) {
    fx::TempDir dir;
    fx::write_file(dir / "empty.nef", "");
    fx::write_file(dir / "hundred.nef", std::string(100, '\x42'));
    fx::write_file(dir / "noise.nef", std::string(4096, '\x17'));
    EXPECT_TRUE(ends_with(message_of(dir / "empty.nef"), "File is 0 bytes."));
    EXPECT_THROW(decode_quietly(dir / "empty.nef"), FileIOError);
    EXPECT_TRUE(ends_with(message_of(dir / "hundred.nef"), "File too small"));
    EXPECT_THROW(decode_quietly(dir / "hundred.nef"), RawDecoderError);
    EXPECT_TRUE(ends_with(message_of(dir / "noise.nef"), "No decoder found. Sorry."));
    const auto missing = dir / "missing.nef";
    EXPECT_TRUE(ends_with(message_of(missing), "Could not open file \"" + missing.string() + "\"."));
    EXPECT_THROW(decode_quietly(missing), FileIOError);
    // A file whose size does not fit 32 bits (sparse: nothing is written).
    const auto big = dir / "big.nef";
    fx::write_file(big, "");
    // 4294967296 is one more than the largest 32-bit unsigned number; a size cut to 32 bits would
    // read as 0 and be reported as an empty file.
    ASSERT_EQ(truncate(big.c_str(), 4294967296LL), 0);
    EXPECT_TRUE(ends_with(message_of(big), "File is too big (4294967296 bytes)."));
}

// A file cut short before its image data, or whose image data are blank, fails naming
// the file and the reason instead of decoding into a black frame; damage in the middle
// of the image data still decodes.
TEST(Decode, RawFilesCutShortOrBlankFailNamingTheFile) {
    fx::TempDir dir;
    const std::string dng = fx::dng_with_image_data_last(), nef = fx::nef_with_image_data_last();
    // The raw member is a reference to one of the two strings above, which saves copying them into
    // each case but means they have to outlive the table.
    const struct {
        const char* name;
        const std::string& raw;
        fx::RawDamage damage;
        const char* reason;  // none: it decodes
    } cases[] = {
        {"sound.dng", dng, fx::RawDamage::NONE, nullptr},
        {"sound.nef", nef, fx::RawDamage::NONE, nullptr},
        {"cut.dng", dng, fx::RawDamage::CUT_BEFORE_IMAGE_DATA, ENDS_BEFORE_IMAGE_DATA},
        {"cut.nef", nef, fx::RawDamage::CUT_BEFORE_IMAGE_DATA, ENDS_BEFORE_IMAGE_DATA},
        {"zeroed.dng", dng, fx::RawDamage::IMAGE_DATA_ZEROED, IMAGE_DATA_HOLD_NO_SIGNAL},
        {"zeroed.nef", nef, fx::RawDamage::IMAGE_DATA_ZEROED, IMAGE_DATA_HOLD_NO_SIGNAL},
        {"damaged.dng", dng, fx::RawDamage::DAMAGED_IN_THE_MIDDLE, nullptr},
        {"damaged.nef", nef, fx::RawDamage::DAMAGED_IN_THE_MIDDLE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx::write_damaged_raw(dir / c.name, c.raw, c.damage);
        // For sound files and those damaged in the middle, decoding without an exception is what
        // counts; the samples themselves aren't compared.
        if (!c.reason) {
            EXPECT_GT(decode_quietly(dir / c.name)->width(), 0);
            continue;
        }
        EXPECT_THROW(decode_quietly(dir / c.name), RawDecoderError);
        // The message carries the bare file name, not the directory, followed by the reason. The
        // file is decoded again for it, as EXPECT_THROW doesn't hand out the exception.
        EXPECT_TRUE(ends_with(message_of(dir / c.name), std::string("Could not decode ") + c.name + ": " + c.reason))
            << message_of(dir / c.name);
    }
}

// What LibRaw's data-error callback tells: the file's end, or damage in the middle,
// which is filled in and noted with the file's name.
TEST(Decode, LibRawDataErrorsAreTold) {
    // Calls the callback directly, without a file. The first offset, 4096, is the one the note
    // names; later ones are just counted, so 9000 becomes "1 more place". An offset of -1 reports
    // the file's end, and that sets ended_early.
    LibRawDataErrors errors;
    record_libraw_data_error(&errors, nullptr, 4096);
    record_libraw_data_error(&errors, nullptr, 9000);
    EXPECT_FALSE(errors.ended_early);
    EXPECT_EQ(damage_note("frame 7.dng", errors),
              "frame 7.dng: its image data are damaged at byte 4096 and 1 more place; what could not be read is filled in");
    record_libraw_data_error(&errors, nullptr, -1);
    EXPECT_TRUE(errors.ended_early);
}

TEST(Decode, AFileReadFirstDecodesAsByItsName) {
    // The two steps fail where decode fails, with its classes and texts; the file is not
    // reached by its name again once read.
    fx::TempDir dir;
    fx::write_patch_dng(dir / "a.dng", "GBRG");
    fx::write_file(dir / "empty.nef", "");
    fx::write_file(dir / "hundred.nef", std::string(100, '\x42'));
    fx::write_file(dir / "noise.nef", std::string(4096, '\x17'));
    const Module& plugin = front().plugin();
    // Turns a decode into one text, either size and one sample or error kind and reason, so that
    // success and failure can be compared alike. The capture is ended on both paths, since the
    // next call starts a new one.
    const auto outcome = [](const std::function<std::shared_ptr<const RawImage>()>& decode) {
        ::testing::internal::CaptureStdout();
        try {
            const auto raw = decode();
            ::testing::internal::GetCapturedStdout();
            return std::to_string(raw->width()) + " x " + std::to_string(raw->height()) + ", " +
                   std::to_string(sample(raw->pixels(), 3, 5));
        } catch (const Error& e) {
            ::testing::internal::GetCapturedStdout();
            const std::string text = e.what();
            // Keeps what follows the last colon and blank, so whatever the message puts in front
            // of the reason isn't compared.
            return std::string(e.kind()) + ": " + text.substr(text.rfind(": ") + 2);
        }
    };
    for (const char* name : {"a.dng", "empty.nef", "hundred.nef", "noise.nef", "missing.nef"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        const std::string by_name = outcome([&] { return plugin.decode(path, empty_db()); });
        // Reading is part of the operation measured: for the missing and the empty file it is
        // enough that one of the two steps fails with the same kind and reason as decode by name.
        EXPECT_EQ(outcome([&] { return plugin.decode(plugin.read_file(path), empty_db()); }), by_name);
    }
    // Guards the loop above, which would also be satisfied if the sound file failed in the same
    // way both times.
    EXPECT_EQ(outcome([&] { return plugin.decode((dir / "a.dng").string(), empty_db()); }).substr(0, 7), "48 x 32");
    const auto file = plugin.read_file((dir / "a.dng").string());
    // With the file gone from the directory, the decode that follows can get its bytes only from
    // what was read before.
    std::filesystem::remove(dir / "a.dng");
    EXPECT_EQ(outcome([&] { return plugin.decode(file, empty_db()); }).substr(0, 7), "48 x 32");
    EXPECT_THROW(plugin.decode(std::shared_ptr<const RawFile>(), empty_db()), TypeError);
    EXPECT_THROW(plugin.decode(file, nullptr), TypeError);
}

// Operations of many threads run one at a time: each thread reads a camera database
// that warns about every one of its many repeated entries, then decodes, which warns
// that the camera is unknown; every line of warning comes out whole.
TEST(Decode, OperationsFromManyThreads) {
    constexpr int THREADS = 8, REPEATS = 40;
    fx::TempDir dir;
    fx::write_patch_dng(dir / "a.dng", "GBRG");
    std::vector<std::string> databases;
    for (int i = 0; i < THREADS; ++i) {
        std::string cameras;
        // Runs to REPEATS inclusive, 41 equal entries: the first is kept and the other 40 are
        // warned about. Each thread has its own make, so its lines can be told from those of the
        // others.
        for (int k = 0; k <= REPEATS; ++k)
            cameras += "<Camera make=\"Thread" + std::to_string(i) + "\" model=\"Twin\"/>";
        databases.push_back((dir / ("db" + std::to_string(i) + ".xml")).string());
        fx::write_file(databases.back(), "<Cameras>" + cameras + "</Cameras>\n");
    }
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread writes its own element
    // without a lock.
    std::vector<int> widths(THREADS, 0);
    std::latch start(THREADS);
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&, i] {
            // Holds each thread back until all eight have arrived, so that the calls overlap and
            // don't simply follow one another as the threads are created.
            start.arrive_and_wait();
            const auto meta = front().plugin().camera_metadata(databases[static_cast<std::size_t>(i)]);
            // Not decode_quietly: the capture belongs to the whole process and can't be nested, so
            // the main thread starts it once and ends it after the joins.
            const auto raw = front().plugin().decode((dir / "a.dng").string(), meta);
            widths[static_cast<std::size_t>(i)] = raw->width() + static_cast<int>(raw->cfa()->as_string().size());
        });
    for (auto& t : threads) t.join();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // 48 is the width and 21 the length of the GBRG pattern's text, 11 characters for the first
    // row and 10 for the second, line breaks included.
    for (int w : widths) EXPECT_EQ(w, 48 + 21);

    std::map<std::string, int> expected{
        {"RawSpeed:Unable to find camera in database: 'Velmora' 'Fixture One' 'dng'", THREADS}};
    for (int i = 0; i < THREADS; ++i)
        expected["RawSpeed:CameraMetaData: Duplicate entry found for camera: Thread" + std::to_string(i) +
                 " Twin, Skipping!"] = REPEATS;
    std::map<std::string, int> lines;
    std::istringstream stream(out);
    // Counts equal lines, so their order doesn't matter. Two warnings run together or a line torn
    // apart would give a key that isn't expected, or a count below 40 or 8.
    for (std::string line; std::getline(stream, line);) ++lines[line];
    EXPECT_EQ(lines, expected);
    // getline accepts a last line without its line break, so that break is checked separately.
    EXPECT_TRUE(out.ends_with('\n'));
}

TEST(Decode, CropsOutsideTheImageAreRefused) {
    // The fixture's stored grid is 48 x 32.
    enum class Refused { BY_DATABASE, BY_DECODE, NO };
    struct Case {
        const char* crop;  // x, y, width, height
        Refused refused;
    };
    // The database refuses numbers beyond 65535 before any image is known; whether a crop fits is
    // decided when an image is decoded. Column 47 with width 2 would end at 49 of 48, a width of
    // -48 leaves 48 - 48 = 0 columns, and starting at row 32 leaves no row.
    const Case cases[] = {
        {"x=\"2147483647\" y=\"0\" width=\"1\" height=\"0\"", Refused::BY_DATABASE},  // wrapped past the bound
        {"x=\"0\" y=\"2147483647\" width=\"0\" height=\"1\"", Refused::BY_DATABASE},
        {"x=\"0\" y=\"0\" width=\"-2147483648\" height=\"0\"", Refused::BY_DATABASE},
        {"x=\"0\" y=\"0\" width=\"0\" height=\"65536\"", Refused::BY_DATABASE},
        {"x=\"65535\" y=\"0\" width=\"1\" height=\"0\"", Refused::BY_DECODE},
        {"x=\"47\" y=\"0\" width=\"2\" height=\"0\"", Refused::BY_DECODE},
        {"x=\"0\" y=\"0\" width=\"-48\" height=\"0\"", Refused::BY_DECODE},
        {"x=\"0\" y=\"32\" width=\"0\" height=\"0\"", Refused::BY_DECODE},
        {"x=\"47\" y=\"31\" width=\"1\" height=\"1\"", Refused::NO},  // the last pixel alone
    };
    fx::TempDir dir;
    fx::write_patch_dng(dir / "a.dng", "RGGB");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crop);
        fx::write_file(dir / "db.xml",
                       std::string("<Cameras><Camera make=\"Velmora\" model=\"Fixture One\" "
                                   "mode=\"dng\"><Crop ") +
                           c.crop + "/></Camera></Cameras>\n");
        if (c.refused == Refused::BY_DATABASE) {
            EXPECT_THROW(front().plugin().camera_metadata((dir / "db.xml").string()),
                         CameraMetadataError);
            // Loading failed as expected, so there is no database to decode with.
            continue;
        }
        const auto meta = front().plugin().camera_metadata((dir / "db.xml").string());
        if (c.refused == Refused::BY_DECODE) {
            EXPECT_THROW(decode_quietly(dir / "a.dng", meta), RawDecoderError);
        } else {
            const auto raw = decode_quietly(dir / "a.dng", meta);
            EXPECT_EQ(raw->width(), 1);
            // The one pixel left has to be the stored grid's last, row 31 and column 47, which
            // shows that the bounds let the outermost position through.
            EXPECT_EQ(sample(raw->pixels(), 0, 0), sample(decode_quietly(dir / "a.dng")->pixels(), 31, 47));
        }
    }
}
