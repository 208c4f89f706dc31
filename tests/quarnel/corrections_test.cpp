// What decoding corrects and reports beyond the samples: bad pixels and the other
// stage-1 opcodes of DNG files (and the log notes for those it cannot apply), the
// camera names as the file records them, an unknown black level, and headerless files
// found by their size in the camera database.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "misc/applog.h"
#include "quarnel/quarnel.h"
#include "tests/quarnel/decode_fixture.h"
#include "tests/support/dng_writer.h"
#include "tests/support/test_support.h"

using namespace velmora;
using namespace velmora::quarnel;
namespace fx = velmora::testing;
using fx::decode_quietly;
using fx::sample;

namespace {

// Shared by the mosaic, the linear scene and, since decode_mosaic starts from equally default
// options, the levels written to the file. Changing one side alone would make the expected samples
// disagree with the decoded ones.
const fx::DngOptions DEFAULTS;

// The decoding tests' RGGB patch mosaic: flat patches of 16 columns, 32 rows.
cv::Mat patch_mosaic() {
    // The scene is three patches side by side, columns 0 to 15, 16 to 31 and 32 to 47. Within a
    // patch, sites of one colour hold one value, so interpolating a lost site there gives back
    // exactly what was lost; only sites near columns 16 and 32 can come out different.
    const cv::Mat scene = fx::patch_scene(fx::PATCH_ROWS, fx::PATCH_WIDTH, fx::rgb_patches());
    return fx::make_mosaic(scene, fx::bayer_layout("RGGB"), fx::gains_of(DEFAULTS), DEFAULTS.black,
                           DEFAULTS.white);
}

// The mosaic written with an opcode list, decoded against an empty database.
std::shared_ptr<const RawImage> decode_mosaic(const fx::TempDir& dir, const cv::Mat& mosaic,
                                              const std::vector<fx::DngOpcode>& opcodes) {
    // The file is a.dng on each call, so a second call with the same directory overwrites the
    // first. The log test counts on this name in its expected messages.
    fx::DngOptions options;
    options.opcode_list1 = fx::dng_opcode_list(opcodes);
    fx::write_cfa_dng(dir / "a.dng", mosaic, options);
    return decode_quietly(dir / "a.dng");
}

// Rows x columns of the view as a 16-bit image.
cv::Mat samples_of(const RawImage& raw) {
    // Copied sample by sample because the view's rows may be further apart than view.cols: after a
    // crop, row_stride still spans the uncropped row. The result has the size of the crop, so a
    // trimmed image gives a smaller matrix.
    const SampleView view = raw.pixels();
    cv::Mat out(view.rows, view.cols, CV_16UC1);
    for (int r = 0; r < view.rows; ++r)
        for (int c = 0; c < view.cols; ++c) out.at<std::uint16_t>(r, c) = sample(view, r, c);
    return out;
}

// Where two 16-bit images differ, as "(row, column): a != b" lines.
std::string differences(const cv::Mat& a, const cv::Mat& b) {
    // An empty result means equal, which lets a test compare with "" and get the differing sites
    // printed on failure. Sizes are compared first because the loop reads b with a's bounds. Once
    // the text has reached 400 characters no further site is added, so a wholly wrong image
    // doesn't flood the log.
    if (a.size() != b.size()) return "sizes differ";
    std::string out;
    for (int r = 0; r < a.rows; ++r)
        for (int c = 0; c < a.cols; ++c)
            if (a.at<std::uint16_t>(r, c) != b.at<std::uint16_t>(r, c) && out.size() < 400)
                out += "(" + std::to_string(r) + ", " + std::to_string(c) + "): " +
                       std::to_string(a.at<std::uint16_t>(r, c)) + " != " +
                       std::to_string(b.at<std::uint16_t>(r, c)) + "\n";
    return out;
}

// Wraps the camera entries in a database file and returns its path for camera_metadata. The name
// is fixed, so a second call with the same directory replaces the first database; one already
// loaded has to be read before that.
std::string write_db(const fx::TempDir& dir, const std::string& cameras) {
    fx::write_file(dir / "db.xml", "<?xml version=\"1.0\"?>\n<Cameras>\n" + cameras + "</Cameras>\n");
    return (dir / "db.xml").string();
}

}  // namespace

// Damages known sites of a clean mosaic, lists them in a bad-pixel opcode and expects the clean
// values back, except where the damage lies across two patches and the result has to be worked out
// by hand.
TEST(BadPixels, ListedPixelsAndRectanglesAreInterpolatedFromTheirColour) {
    fx::TempDir dir;
    const cv::Mat clean = patch_mosaic();
    cv::Mat hot = clean.clone();
    const std::vector<std::array<std::uint32_t, 2>> points{{10, 20}, {0, 0}, {31, 47}};
    // A point is row, column; a rectangle is top, left, bottom, right with the last two exclusive.
    // {4, 2, 7, 5} covers rows 4 to 6 and columns 2 to 4, while {20, 15, 21, 18} is the three
    // sites of row 20 at columns 15, 16 and 17.
    const std::vector<std::array<std::uint32_t, 4>> rects{{4, 2, 7, 5}, {20, 15, 21, 18}};
    for (const auto& p : points) hot.at<std::uint16_t>(static_cast<int>(p[0]), static_cast<int>(p[1])) = 4095;
    for (const auto& r : rects)
        hot(cv::Range(static_cast<int>(r[0]), static_cast<int>(r[2])), cv::Range(static_cast<int>(r[1]), static_cast<int>(r[3])))
            .setTo(4095);

    const cv::Mat fixed = samples_of(*decode_mosaic(dir, hot, {fx::fix_bad_pixels_list(points, rects)}));
    // Inside a flat patch (corners and edges too) every site gets its neighbours' value.
    cv::Mat expected = clean.clone();
    // Row 20, columns 15 to 17 straddle the edge of patches 0 and 1. Column 15 (green):
    // greens at columns 13 (2 away) and 19 (4 away, 17 is bad); rows 18 and 22 above
    // and below. Column 16 (red): reds at 14 and 18; column 17: greens at 13 and 19.
    const auto at = [&](int r, int c) { return static_cast<double>(clean.at<std::uint16_t>(r, c)); };
    // The horizontal and the vertical estimate count equally, and the rounding comes once, at the
    // end. nearbyint takes a half to the even neighbour in the default rounding mode, so 100.5
    // becomes 100; rounding each estimate first could end one off.
    const auto mix = [](double h, double v) { return static_cast<std::uint16_t>(std::nearbyint((h + v) / 2)); };
    // Each neighbour is weighted with the distance of the other one, so the nearer counts more:
    // column 13 is 2 away and gets 4/6, column 19 is 4 away and gets 2/6. For column 17 the
    // distances, and so the weights, are swapped; for column 16 both reds are 2 away and a plain
    // mean does.
    expected.at<std::uint16_t>(20, 15) = mix((at(20, 13) * 4 + at(20, 19) * 2) / 6, (at(18, 15) + at(22, 15)) / 2);
    expected.at<std::uint16_t>(20, 16) = mix((at(20, 14) + at(20, 18)) / 2, (at(18, 16) + at(22, 16)) / 2);
    expected.at<std::uint16_t>(20, 17) = mix((at(20, 13) * 2 + at(20, 19) * 4) / 6, (at(18, 17) + at(22, 17)) / 2);
    EXPECT_EQ(differences(fixed, expected), "");
    EXPECT_NE(expected.at<std::uint16_t>(20, 15), clean.at<std::uint16_t>(20, 15));  // the case means something

    // Three samples a pixel: each sample from the same sample of the pixels around it.
    const cv::Mat scene = fx::patch_scene(fx::PATCH_ROWS, fx::PATCH_WIDTH, fx::rgb_patches());
    const cv::Mat rgb = fx::make_linear(scene, fx::gains_of(DEFAULTS), DEFAULTS.black, DEFAULTS.white);
    cv::Mat hot_rgb = rgb.clone();
    // The three samples get different wrong values, 0 among them, so a repair that skips a sample
    // or takes it from its neighbour within the pixel shows up.
    hot_rgb.at<cv::Vec<std::uint16_t, 3>>(9, 40) = {4095, 0, 4095};
    fx::DngOptions options;
    options.opcode_list1 = fx::dng_opcode_list({fx::fix_bad_pixels_list({{9, 40}})});
    fx::write_linear_dng(dir / "linear.dng", hot_rgb, options);
    // The raw image is a temporary that ends with this statement; the view keeps the pixels alive
    // by itself.
    const SampleView view = decode_quietly(dir / "linear.dng")->pixels();
    // A row of the view holds three samples a pixel, so pixel 40 starts at sample 120. It lies
    // well inside the third patch, which is why the undamaged value is the expected one.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(sample(view, 9, 40 * 3 + k), (rgb.at<cv::Vec<std::uint16_t, 3>>(9, 40)[k]));
}

TEST(BadPixels, SitesHoldingTheConstantAreInterpolated) {
    fx::TempDir dir;
    // Here the file names no positions: the opcode carries the value 0, and the sites are found by
    // holding it. The four chosen ones take in a blue, two reds and a green, the green being the
    // bottom left corner with neighbours on two sides only.
    const cv::Mat clean = patch_mosaic();
    cv::Mat dead = clean.clone();
    for (const auto& [r, c] : {std::pair{3, 3}, {16, 26}, {31, 0}, {30, 40}}) dead.at<std::uint16_t>(r, c) = 0;
    fx::DngOpcode constant{fx::OPCODE_FIX_BAD_PIXELS_CONSTANT, 0, fx::BigEndianBytes().u32(0).u32(1).bytes()};
    EXPECT_EQ(differences(samples_of(*decode_mosaic(dir, dead, {constant})), clean), "");
}

// Runs each opcode alone on the same clean mosaic and compares with a formula for the stored
// sample. Opcodes that work on fractions of the full range are written here in 16-bit units, hence
// the factor 65535.
TEST(StageOneOpcodes, EachChangesTheSamplesOfItsArea) {
    const cv::Mat clean = patch_mosaic();
    struct Case {
        const char* name;
        fx::DngOpcode opcode;
        std::function<double(double value, int row, int col)> expected;  // of the stored sample
    };
    // The table covers the whole image and has one entry for each value from 0 to 4095, so a
    // sample of 100 becomes 3995. The count goes ahead of the entries and has to match the number
    // written by the loop.
    fx::BigEndianBytes inverting = fx::opcode_area(0, 0, 32, 48).u32(4096);
    for (int i = 0; i < 4096; ++i) inverting.u16(static_cast<std::uint16_t>(4095 - i));
    // Bottom and right are exclusive, as in opcode_area: an area from row 10 to 20 ends with row
    // 19.
    const auto inside = [](int row, int col, int top, int left, int bottom, int right) {
        return row >= top && row < bottom && col >= left && col < right;
    };
    // The last two numbers of opcode_area, where given, are the row and column steps, and the
    // opcode has one value for each row or column stepped on. In the polynomial case a sample of
    // 100 gives 0.25 * 65535 + 50 = 16433.75, stored as 16434, in rows 0 to 7; from row 8 on the
    // samples stay as they were.
    const Case cases[] = {
        {"MapTable", {fx::OPCODE_MAP_TABLE, 0, inverting.bytes()},
         [](double v, int, int) { return 4095 - v; }},
        {"MapTable short", {fx::OPCODE_MAP_TABLE, 0, fx::opcode_area(0, 0, 32, 48).u32(3).u16(7).u16(8).u16(9).bytes()},
         [](double v, int, int) { return v < 2 ? 7 + v : 9; }},  // values past the end take the last entry
        {"MapPolynomial", {fx::OPCODE_MAP_POLYNOMIAL, 0, fx::opcode_area(0, 0, 8, 48).u32(1).f64(0.25).f64(0.5).bytes()},
         [](double v, int row, int) { return row < 8 ? std::nearbyint(0.25 * 65535 + v / 2) : v; }},
        {"DeltaPerRow", {fx::OPCODE_DELTA_PER_ROW, 0, fx::opcode_area(2, 0, 6, 48, 0, 1, 2, 1).u32(2).f32(0.001f).f32(0.002f).bytes()},
         [](double v, int row, int) {
             // The area is rows 2 to 5 in steps of 2, so the two deltas belong to rows 2 and 4,
             // and rows 3 and 5 stay untouched. A delta of 0.001 is 65.535 in stored units: 100
             // becomes 165.535 and is rounded to 166.
             return row == 2 ? std::nearbyint(v + 0.001f * 65535.0) : row == 4 ? std::nearbyint(v + 0.002f * 65535.0) : v;
         }},
        {"DeltaPerColumn", {fx::OPCODE_DELTA_PER_COLUMN, 0, fx::opcode_area(0, 40, 32, 43).u32(3).f32(-0.0005f).f32(0.0f).f32(1.0f).bytes()},
         [](double v, int, int col) {
             // The delta of 1.0 adds the full range, which has to stop at 65535 and not wrap
             // around to a small value. Column 41 has a delta of 0 and so stays as it was.
             return col == 40 ? std::nearbyint(v - 0.0005f * 65535.0) : col == 42 ? 65535.0 : v;
         }},
        {"ScalePerRow", {fx::OPCODE_SCALE_PER_ROW, 0, fx::opcode_area(30, 0, 32, 48).u32(2).f32(2.0f).f32(0.25f).bytes()},
         [](double v, int row, int) { return row == 30 ? v * 2 : row == 31 ? std::nearbyint(v * 0.25) : v; }},
        {"ScalePerColumn every second column of rows 10 to 19",
         {fx::OPCODE_SCALE_PER_COLUMN, 0, fx::opcode_area(10, 1, 20, 5, 0, 1, 1, 2).u32(2).f32(3.0f).f32(0.0f).bytes()},
         [&](double v, int row, int col) {
             // Columns 2 and 4 lie inside the area but are stepped over, so they keep their values
             // just like sites outside it. Of the two factors, 3 goes to column 1 and 0 to column
             // 3.
             if (!inside(row, col, 10, 1, 20, 5)) return v;
             return col == 1 ? v * 3 : col == 3 ? 0.0 : v;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx::TempDir dir;
        const cv::Mat got = samples_of(*decode_mosaic(dir, clean, {c.opcode}));
        // Built from the clean mosaic, not from the decoded image. The cast below drops fractions,
        // so the formulas round by themselves wherever their result may not be whole.
        cv::Mat expected(clean.size(), CV_16UC1);
        for (int r = 0; r < clean.rows; ++r)
            for (int col = 0; col < clean.cols; ++col)
                expected.at<std::uint16_t>(r, col) =
                    static_cast<std::uint16_t>(c.expected(clean.at<std::uint16_t>(r, col), r, col));
        EXPECT_EQ(differences(got, expected), "");
    }
}

// One list with three opcodes: a table, a repair and a crop. A flat 100 over the cropped area
// shows that the first two both took effect, and the view's offsets, size and pattern show the
// third.
TEST(StageOneOpcodes, AppliedInTheirOrderAndTrimBoundsNarrowsTheCrop) {
    fx::TempDir dir;
    const cv::Mat clean = patch_mosaic();
    cv::Mat hot = clean.clone();
    // After the crop this site is row 9, column 7 of the view, so it is still among the samples
    // compared at the end.
    hot.at<std::uint16_t>(12, 12) = 4095;
    // The table first maps everything to 100 but the hot site, which it keeps hot: the
    // interpolation after it sees only 100s.
    fx::BigEndianBytes table = fx::opcode_area(0, 0, 32, 48).u32(4096);
    // Entry 4095 maps to itself, so the table alone would leave the hot site standing out; a
    // repair that didn't run would be seen as a 4095 among the 100s.
    for (int i = 0; i < 4096; ++i) table.u16(i == 4095 ? 4095 : 100);
    const auto raw = decode_mosaic(
        dir, hot,
        {{fx::OPCODE_MAP_TABLE, 0, table.bytes()},
         fx::fix_bad_pixels_list({{12, 12}}),
         {fx::OPCODE_TRIM_BOUNDS, 0, fx::BigEndianBytes().u32(3).u32(5).u32(30).u32(44).bytes()}});
    // The bounds are top 3, left 5, bottom 30 and right 44, the last two exclusive. That leaves 44
    // - 5 = 39 columns and 30 - 3 = 27 rows.
    EXPECT_EQ(raw->crop_offset_x(), 5);
    EXPECT_EQ(raw->crop_offset_y(), 3);
    EXPECT_EQ(raw->width(), 39);
    EXPECT_EQ(raw->height(), 27);
    // Row 3, column 5 of RGGB is blue.
    EXPECT_EQ(raw->cfa()->as_string(), "BLUE,GREEN\nGREEN,RED\n");
    const cv::Mat got = samples_of(*raw);
    // The comparison with 100 gives a mask that is nonzero at each differing sample, so a count of
    // 0 means a uniform image. The list of differences is there for the failure text.
    EXPECT_EQ(cv::countNonZero(got != 100), 0) << differences(got, cv::Mat(got.size(), CV_16UC1, cv::Scalar(100)));
}

// An optional opcode that can't be applied is skipped and the rest of the list still runs; any
// other failure drops the whole list, including a repair that stands before the failing opcode.
// Either way the file decodes and leaves one warning.
TEST(StageOneOpcodes, ThoseThatCannotBeAppliedAreLoggedByName) {
    const cv::Mat clean = patch_mosaic();
    cv::Mat hot = clean.clone();
    hot.at<std::uint16_t>(10, 10) = 4095;
    const fx::DngOpcode fix = fx::fix_bad_pixels_list({{10, 10}});
    const std::string warp(4 * 6, '\0');
    struct Case {
        const char* name;
        std::vector<fx::DngOpcode> opcodes;
        std::string note;  // what the log line says after the file name
        bool fixed;        // whether the rest of the list was applied
    };
    // The number after the opcode is 1 for an optional one and 0 for a required one. Row 32 is the
    // first past the image's 32 rows. The huge row step leaves one row, 2, in the area from 2 to
    // 6, so one value is needed and a count of 0 is refused. TrimBounds needs four 32-bit numbers,
    // 16 bytes, and gets 12.
    const Case cases[] = {
        {"optional and not supported", {{fx::OPCODE_WARP_RECTILINEAR, 1, warp}, fix},
         "OpcodeList1: optional opcode WarpRectilinear skipped: it is not supported", true},
        {"optional and unknown", {fix, {99, 1, "xyz"}},
         "OpcodeList1: optional opcode 99 (unknown) skipped: it is unknown", true},
        {"required and not supported", {fix, {fx::OPCODE_GAIN_MAP, 0, warp}},
         "OpcodeList1 not applied: opcode GainMap cannot be applied: it is not supported", false},
        {"outside the image", {fix, fx::fix_bad_pixels_list({{32, 0}})},
         "OpcodeList1 not applied: opcode FixBadPixelsList: the bad pixel at row 32, column 0 lies outside "
         "the image of 48 x 32",
         false},
        {"a row pitch that would wrap the row count to 0",
         {fix, {fx::OPCODE_DELTA_PER_ROW, 0, fx::opcode_area(2, 0, 6, 48, 0, 1, 0xFFFFFFF0u, 1).u32(0).bytes()}},
         "OpcodeList1 not applied: opcode DeltaPerRow: 0 values where the area needs 1", false},
        {"cut short", {fix, {fx::OPCODE_TRIM_BOUNDS, 0, std::string(12, '\0')}},
         "OpcodeList1 not applied: opcode TrimBounds: its data end early", false},
        {"parameters left over", {{fx::OPCODE_FIX_BAD_PIXELS_CONSTANT, 0, std::string(12, '\0')}, fix},
         "OpcodeList1 not applied: opcode FixBadPixelsConstant: 12 bytes of parameters, 4 more than it reads",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx::TempDir dir;
        // Has to exist before the decode so that it sees the warning, and is made anew for each
        // case so that the count of one note isn't disturbed by earlier cases.
        fx::LogCapture logs;
        const cv::Mat got = samples_of(*decode_mosaic(dir, hot, c.opcodes));
        const auto notes = logs.matching("quarnel", "OpcodeList1");
        // Stops the test here when the count is wrong, because the next lines read notes[0].
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].level, applog::Level::WARNING);
        EXPECT_EQ(notes[0].message, "a.dng: " + c.note);
        // The hot site is inside the first patch, so an applied repair gives the clean mosaic
        // exactly. When the list was dropped, the hot image has to come back unchanged, not half
        // corrected.
        EXPECT_EQ(differences(got, c.fixed ? clean : hot), "");
    }
    // A list applied whole leaves no note.
    fx::TempDir dir;
    // The decode's result isn't needed, just its silence. The line about a camera missing from the
    // empty database goes to standard output, not to this log, so it doesn't count here.
    fx::LogCapture logs;
    decode_mosaic(dir, hot, {fix});
    EXPECT_TRUE(logs.matching("quarnel", "").empty());
}

// The names reported and the names used for the database lookup have to agree. The two entries
// have different black levels, 50 and 60, so the level tells which entry was found.
TEST(RecordedNames, MakeAndModelAreTheFilesAndKeyTheDatabase) {
    fx::TempDir dir;
    const std::string db = write_db(dir,
                                    "<Camera make=\"NIKON CORPORATION\" model=\"NIKON D850\" mode=\"dng\">"
                                    "<Sensor black=\"50\" white=\"4000\"/></Camera>\n"
                                    "<Camera make=\"Velmora Scanback\" model=\"Velmora Scanback\" mode=\"dng\">"
                                    "<Sensor black=\"60\" white=\"4001\"/></Camera>\n");
    const auto meta = front().plugin().camera_metadata(db);
    struct Case {
        fx::DngOptions options;
        std::string make, model;
        int black;
    };
    fx::DngOptions nikon;
    // The trailing blank must be gone both from make() and from the lookup, since the entry is
    // written without it.
    nikon.make = "NIKON CORPORATION ";  // as the camera pads it
    nikon.model = "NIKON D850";
    // With no make and model in the file, the unique camera model stands in for both, and the
    // database entry has to repeat it in both attributes to be found.
    fx::DngOptions unique_only;
    unique_only.write_make_and_model = false;
    unique_only.unique_camera_model = "Velmora Scanback";
    const Case cases[] = {
        {nikon, "NIKON CORPORATION", "NIKON D850", 50},
        {unique_only, "Velmora Scanback", "Velmora Scanback", 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.make);
        fx::write_patch_dng(dir / "a.dng", "RGGB", c.options);
        ::testing::internal::CaptureStdout();
        // Called directly and not through decode_quietly, which throws the captured text away. A
        // failed lookup would print its warning line, so the empty output below is a second sign
        // that the entry was found.
        const auto raw = front().plugin().decode((dir / "a.dng").string(), meta);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(raw->make(), c.make);
        EXPECT_EQ(raw->model(), c.model);
        EXPECT_EQ(raw->black_level(), c.black);  // the entry was found
        EXPECT_EQ(out, "");
    }
}

// Keeps an unknown level, -1, apart from a level the file really states as 0. Code that took 0 for
// "not set" would fail the third case.
TEST(BlackLevel, MinusOneOnlyWhenNeitherTheFileNorTheDatabaseSetsOne) {
    fx::TempDir dir;
    const auto with_entry = front().plugin().camera_metadata(write_db(
        dir, "<Camera make=\"Velmora\" model=\"Fixture One\" mode=\"dng\"><Sensor black=\"70\" white=\"4000\"/></Camera>\n"));
    struct Case {
        const char* name;
        bool tag;
        int black;  // written
        bool database;
        int expected;
    };
    const Case cases[] = {
        {"no tag, no entry", false, 0, false, -1},
        {"no tag, the entry's", false, 0, true, 70},
        {"a tag of 0", true, 0, false, 0},
        {"a tag of 64", true, 64, false, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx::DngOptions options;
        // When the tag is left out, the value in options.black never reaches the file, so the 0 in
        // the first two cases has no say in the result.
        options.write_black_level = c.tag;
        options.black = c.black;
        fx::write_patch_dng(dir / "a.dng", "RGGB", options);
        // Two calls because the empty database is the default argument; a null pointer in its
        // place would be refused by decode.
        const auto raw = c.database ? decode_quietly(dir / "a.dng", with_entry) : decode_quietly(dir / "a.dng");
        EXPECT_EQ(raw->black_level(), c.expected);
    }
}

namespace {

// Packs 16-bit values `bits` wide, row after row (each row a whole number of bytes), in
// one of the headerless bit orders.
std::string pack(const std::vector<std::uint16_t>& values, int width, int bits, const std::string& order) {
    // In "plain" order the low bits of a value come first and fill a byte from its low end; the
    // other orders start with the high bit at the high end. 0xabc, 0x123 at 12 bits thus become bc
    // 3a 12 in the one and ab c1 23 in the other.
    const bool lsb = order == "plain";
    // The size in bytes of the words whose bytes are swapped at the end; 1 leaves the stream as it
    // is.
    const std::size_t word = order == "jpeg16" ? 2 : order == "jpeg32" ? 4 : 1;
    // Rounded up to whole bytes: 40 values of 14 bits are 560 bits, exactly 70 bytes, while 3
    // values of 12 bits would take 5 bytes with 4 bits unused. The number of values has to be a
    // multiple of the width, or the last row would have no room.
    const std::size_t pitch = (static_cast<std::size_t>(width) * bits + 7) / 8;
    std::string stream(values.size() / static_cast<std::size_t>(width) * pitch, '\0');
    for (std::size_t row = 0; row * static_cast<std::size_t>(width) < values.size(); ++row)
        for (int x = 0; x < width; ++x) {
            const unsigned value = values[row * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
            for (int b = 0; b < bits; ++b) {
                const std::size_t bit = static_cast<std::size_t>(x) * bits + b;
                const unsigned set = lsb ? (value >> b) & 1 : (value >> (bits - 1 - b)) & 1;
                const std::size_t byte = row * pitch + bit / 8;
                // The stream starts as zeros, so setting bits with "or" is enough, and values that
                // share a byte don't disturb each other.
                stream[byte] = static_cast<char>(stream[byte] | set << (lsb ? bit % 8 : 7 - bit % 8));
            }
        }
    std::string out(stream.size(), '\0');
    // Reverses the bytes within each word: with words of 2, bytes 0 and 1 change places, with
    // words of 4, byte 0 goes to 3 and byte 1 to 2. The stream's length has to be a multiple of
    // the word, or the last bytes would be written past the end.
    for (std::size_t i = 0; i < stream.size(); ++i) out[i / word * word + (word - 1 - i % word)] = stream[i];
    return out;
}

std::string hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (const char b : bytes) {
        // Without the cast to unsigned char, a byte such as 0xbc could be negative and widen to
        // ffffffbc, of which the three-character buffer would keep "ff".
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(b));
        out += two;
    }
    return out;
}

std::string headerless_camera(std::size_t size, const std::string& hints, const std::string& levels) {
    // The file size is what ties this entry to a file without a header, so it has to be the exact
    // number of bytes written. The crop drops two columns at the left, one row at the top and, by
    // its negative width, two columns at the right; a height of 0 keeps the rows down to the
    // bottom.
    return "<Camera make=\"Pocket\" model=\"Headerless\" mode=\"chdk\">"
           "<CFA2 width=\"2\" height=\"2\"><ColorRow y=\"0\">RG</ColorRow><ColorRow y=\"1\">GB</ColorRow></CFA2>"
           "<Crop x=\"2\" y=\"1\" width=\"-2\" height=\"0\"/>" +
           levels + "<Hints><Hint name=\"filesize\" value=\"" + std::to_string(size) + "\"/>" + hints +
           "</Hints></Camera>\n";
}

}  // namespace

// Each bit order, on bytes written out by hand: the headerless reader unpacks them into
// the samples they stand for, and the tests' packing gives the same bytes for them.
TEST(Headerless, TheBitOrdersUnpackAsTheDatabaseMeansThem) {
    struct Case {
        const char* order;
        int width;
        const char* row;  // one row of 12-bit samples, as hex bytes
        std::vector<std::uint16_t> samples;
    };
    const Case cases[] = {
        {"plain", 2, "bc3a12", {0xabc, 0x123}},
        {"jpeg", 2, "abc123", {0xabc, 0x123}},
        // The stream of "jpeg", taken in 16- and 32-bit little-endian words.
        {"jpeg16", 4, "c1ab45238967", {0xabc, 0x123, 0x456, 0x789}},
        {"jpeg32", 8, "4523c1abc1ab896789674523", {0xabc, 0x123, 0x456, 0x789, 0xabc, 0x123, 0x456, 0x789}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        std::string row;
        for (std::size_t i = 0; i + 1 < std::strlen(c.row); i += 2)
            row += static_cast<char>(std::stoi(std::string(c.row + i, 2), nullptr, 16));
        // Rows enough for a file the decoder takes (more than 104 bytes).
        const int height = static_cast<int>(120 / row.size()) + 1;
        // The same row is repeated, which gives 41 rows of 3 bytes, 21 of 6 or 11 of 12, that is
        // 123, 126 or 132 bytes.
        std::string bytes;
        for (int y = 0; y < height; ++y) bytes += row;
        fx::TempDir dir;
        fx::write_file(dir / "shot.raw", bytes);
        const auto meta = front().plugin().camera_metadata(write_db(
            dir, "<Camera make=\"Pocket\" model=\"Headerless\" mode=\"chdk\">"
                 "<CFA2 width=\"2\" height=\"2\"><ColorRow y=\"0\">RG</ColorRow><ColorRow y=\"1\">GB</ColorRow></CFA2>"
                 "<Hints><Hint name=\"filesize\" value=\"" + std::to_string(bytes.size()) + "\"/>"
                 "<Hint name=\"full_width\" value=\"" + std::to_string(c.width) + "\"/>"
                 "<Hint name=\"full_height\" value=\"" + std::to_string(height) + "\"/>"
                 "<Hint name=\"bits\" value=\"12\"/><Hint name=\"order\" value=\"" + c.order + "\"/>"
                 "</Hints></Camera>\n"));
        const auto raw = decode_quietly(dir / "shot.raw", meta);
        ASSERT_EQ(raw->width(), c.width);
        ASSERT_EQ(raw->height(), height);
        const SampleView view = raw->pixels();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(sample(view, y, x), c.samples[static_cast<std::size_t>(x)]) << y << ", " << x;
        // Checks pack against the handwritten bytes too, since the next test relies on it for its
        // files; otherwise a mistake shared by packing and unpacking could cancel out there.
        EXPECT_EQ(hex(pack(c.samples, c.width, 12, c.order)), c.row);
    }
}

// Packs one image in several orders and depths and expects the same samples back through a cropped
// view, with names, levels and pattern taken from the database entry alone.
TEST(Headerless, TheDatabaseEntryOfTheFileSizeDecodesIt) {
    constexpr int WIDTH = 40, HEIGHT = 30;
    std::vector<std::uint16_t> values(WIDTH * HEIGHT);
    // The values stay below 1024 so that they fit the narrowest depth used, 10 bits. Neighbours
    // differ by 37 and rows by 456, modulo 1024, so reading one column or row off can't go
    // unnoticed.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>((i * 37 + 11) % 1024);
    struct Case {
        const char* order;  // "" for none given
        int bits;
        bool bits_hint;
    };
    // Where the hint for the depth is left out, the file's size still implies it: 1800 bytes for
    // 40 x 30 samples are 12 bits each, 1500 bytes are 10. The case without an order is packed as
    // "jpeg16", the order expected when the entry names none.
    const Case cases[] = {{"plain", 16, true}, {"plain", 12, false}, {"jpeg", 12, true},
                          {"", 10, false},     {"jpeg16", 14, true}, {"jpeg32", 12, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.order) + " " + std::to_string(c.bits));
        fx::TempDir dir;
        const std::string bytes = pack(values, WIDTH, c.bits, *c.order ? c.order : "jpeg16");
        fx::write_file(dir / "shot.raw", bytes);
        std::string hints = "<Hint name=\"full_width\" value=\"40\"/><Hint name=\"full_height\" value=\"30\"/>";
        if (*c.order) hints += std::string("<Hint name=\"order\" value=\"") + c.order + "\"/>";
        if (c.bits_hint) hints += "<Hint name=\"bits\" value=\"" + std::to_string(c.bits) + "\"/>";
        const auto meta = front().plugin().camera_metadata(
            write_db(dir, headerless_camera(bytes.size(), hints, "<Sensor black=\"16\" white=\"1000\"/>")));
        const auto raw = decode_quietly(dir / "shot.raw", meta);
        EXPECT_EQ(raw->make(), "Pocket");
        EXPECT_EQ(raw->model(), "Headerless");
        EXPECT_TRUE(raw->is_cfa());
        EXPECT_EQ(raw->cpp(), 1u);
        EXPECT_EQ(raw->crop_offset_x(), 2);
        EXPECT_EQ(raw->crop_offset_y(), 1);
        EXPECT_EQ(raw->width(), WIDTH - 4);
        EXPECT_EQ(raw->height(), HEIGHT - 1);
        EXPECT_EQ(raw->cfa()->as_string(), "GREEN,BLUE\nRED,GREEN\n");  // from row 1, column 2
        EXPECT_EQ(raw->black_level(), 16);
        EXPECT_EQ(raw->white_point(), 1000);
        const SampleView view = raw->pixels();
        // The crop starts at row 1, column 2, so the view's first sample is values[42], which is
        // (42 * 37 + 11) % 1024 = 541.
        for (int r = 0; r < raw->height(); ++r)
            for (int col = 0; col < raw->width(); ++col)
                ASSERT_EQ(sample(view, r, col), values[static_cast<std::size_t>((r + 1) * WIDTH + col + 2)])
                    << r << ", " << col;
    }
}

TEST(Headerless, LevelsStayUnknownAndContainersComeFirst) {
    fx::TempDir dir;
    // Two bytes for each of 40 x 30 samples, 2400 in all. With equal bytes a 16-bit sample reads
    // as 0x0101 in either byte order, so the check below doesn't depend on the order assumed.
    const std::string bytes(40 * 30 * 2, '\x01');
    fx::write_file(dir / "shot.raw", bytes);
    fx::write_patch_dng(dir / "a.dng", "RGGB");
    // Measured from the file just written, so that the second entry really matches the DNG by
    // size; a lookup by size ahead of the container check would then report the make "Other".
    const std::size_t dng_size = std::filesystem::file_size(dir / "a.dng");
    const std::string size_hints = "<Hint name=\"full_width\" value=\"40\"/><Hint name=\"full_height\" value=\"30\"/>";
    const auto meta = front().plugin().camera_metadata(write_db(
        dir, headerless_camera(bytes.size(), size_hints, "") + "<Camera make=\"Other\" model=\"Same Size\" mode=\"chdk\">"
                 "<Hints><Hint name=\"filesize\" value=\"" + std::to_string(dng_size) + "\"/>" + size_hints +
                 "</Hints></Camera>\n"));
    // No Sensor entry: neither level is known.
    const auto raw = decode_quietly(dir / "shot.raw", meta);
    EXPECT_EQ(raw->black_level(), -1);
    EXPECT_EQ(raw->white_point(), std::nullopt);
    EXPECT_EQ(sample(raw->pixels(), 0, 0), 0x0101);
    // A DNG of an entry's size is still a DNG.
    EXPECT_EQ(decode_quietly(dir / "a.dng", meta)->make(), "Velmora");

    // An entry without the image size says which hint it lacks.
    const auto incomplete = front().plugin().camera_metadata(
        write_db(dir, headerless_camera(bytes.size(), "<Hint name=\"full_width\" value=\"40\"/>", "")));
    // Caught by hand because the text matters: the message has to name the camera and the missing
    // hint. Looking for that part, not comparing the whole, leaves room for what stands around it.
    try {
        decode_quietly(dir / "shot.raw", incomplete);
        FAIL() << "decoded";
    } catch (const RawDecoderError& e) {
        EXPECT_NE(std::string(e.what()).find("Camera Pocket Headerless: hint \"full_height\" missing"), std::string::npos)
            << e.what();
    }
}
