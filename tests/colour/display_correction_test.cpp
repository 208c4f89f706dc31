// Colorant matrices from ICC data, the Display P3 asset profiles and the display
// correction table.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <QColorSpace>
#include <cmath>

#include "gui_components/util.h"
#include "misc/errors.h"
#include "misc/paths.h"
#include "tests/support/icc_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::colour {
namespace {

using testing::AssetsFolder;

using testing::LogCapture;
using testing::put_u32;
using testing::put_xyz;
using testing::raw_tag_table;

// Logger name that the tests below pass to LogCapture::matching().
const char* const LOGGER = "gui_components.util";

TEST(DisplayCorrection, ParsedColorantsEqualLittleCmsOwn) {
    // Colorants are stored as whole multiples of 1/65536, which a double holds exactly, so both
    // readers can be compared with EXPECT_EQ and no tolerance.
    const std::pair<const char*, QByteArray> profiles[] = {
        {"lcms sRGB", testing::make_lcms_srgb_profile()},
        {"Adobe-like gamma 2.2", testing::make_rgb_profile(testing::ADOBE_RGB_PRIMARIES, 2.2)},
        {"DisplayP3.icc", testing::shipped_asset("DisplayP3.icc")},
        {"LinearDisplayP3.icc", testing::shipped_asset("LinearDisplayP3.icc")},
    };
    for (const auto& [name, bytes] : profiles) {
        SCOPED_TRACE(name);
        double expected[3][3];
        // Stops the test here on failure, because the loops below would otherwise compare against
        // unset values.
        ASSERT_TRUE(testing::lcms_colorants(bytes, expected));
        const auto m = parse_icc_primaries(bytes);
        ASSERT_TRUE(m);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_EQ((*m)(r, c), expected[r][c]) << r << "," << c;
    }
    // The fixed sRGB colorants agree with Little CMS's sRGB to their printed precision.
    const auto srgb = parse_icc_primaries(testing::make_lcms_srgb_profile());
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR((*srgb)(r, c), SRGB_PRIMARY_MATRIX(r, c), 1e-4);
}

TEST(DisplayCorrection, ParseTagTables) {
    // Tag data at 200, 220, 240, 260.
    auto with_xyz = [](QByteArray data) {
        // The numbers are signed 16.16 fixed point: 0x00010000 / 65536 is 1, 0x00008000 is 0.5,
        // and 0xFFFF0000 read as signed is -65536, hence -1.
        put_xyz(data, 200, 0x00010000, 0x00020000, 0x00030000);  // 1, 2, 3
        put_xyz(data, 220, 0x00040000, 0x00050000, 0x00060000);  // 4, 5, 6
        put_xyz(data, 240, 0x00070000, 0x00080000, 0x00090000);  // 7, 8, 9
        put_xyz(data, 260, 0xFFFF0000, 0x00008000, 0x00000000);  // -1, 0.5, 0
        return data;
    };
    // The tags stand in the order blue, red, green to show that columns follow the signature and
    // not the table position. Red at 220 gives column 0 (4, 5, 6), green at 240 column 1 (7, 8,
    // 9), and blue at 200 column 2 (1, 2, 3).
    const auto bgr = with_xyz(raw_tag_table(3, {{"bXYZ", 200}, {"rXYZ", 220}, {"gXYZ", 240}}));
    const auto m = parse_icc_primaries(bgr);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, cv::Matx33d(4, 7, 1, 5, 8, 2, 6, 9, 3));

    // A later tag of the same signature wins; other signatures are skipped unread, even
    // when their data lies beyond the end.
    const auto dup = with_xyz(raw_tag_table(
        5, {{"rXYZ", 200}, {"gXYZ", 220}, {"desc", 0xFFFFFFF0u}, {"bXYZ", 240}, {"gXYZ", 260}}));
    const auto d = parse_icc_primaries(dup);
    ASSERT_TRUE(d);
    // Green comes from offset 260, the later gXYZ entry, and not from the 4, 5, 6 at offset 220.
    EXPECT_EQ(d->col(1), cv::Vec3d(-1.0, 0.5, 0.0));
    EXPECT_EQ(d->col(0), cv::Vec3d(1.0, 2.0, 3.0));

    // Missing tags give none.
    EXPECT_FALSE(parse_icc_primaries(with_xyz(raw_tag_table(2, {{"rXYZ", 200}, {"gXYZ", 220}}))));
    EXPECT_FALSE(parse_icc_primaries(raw_tag_table(0, {})));
    // An empty table is the 128-byte ICC header plus the 4-byte tag count.
    EXPECT_EQ(raw_tag_table(0, {}).size(), 132);
    // A table-based profile has no colorant tags at all.
    EXPECT_FALSE(parse_icc_primaries(testing::make_table_based_profile()));
}

// Damaged data has to raise ValueError, unlike a well-formed profile without colorants, which
// gives an empty result.
TEST(DisplayCorrection, HostileBuffersFailCleanly) {
    QByteArray huge_count = raw_tag_table(0, {});
    // The tag count sits right behind the 128-byte header.
    put_u32(huge_count, 128, 0xFFFFFFFFu);
    QByteArray partial_entry = raw_tag_table(1, {{"rXYZ", 200}});
    // The first entry starts at 132 with a 4-byte signature, so its offset field covers bytes 136
    // to 139 and just two of them remain.
    partial_entry.truncate(138);  // ends inside the entry's data offset
    QByteArray colorant_past_end = raw_tag_table(1, {{"rXYZ", 200}});
    put_xyz(colorant_past_end, 200, 1, 2, 3);
    // The entry itself stays complete and points to an existing position; it is the data behind it
    // that ends too early.
    colorant_past_end.truncate(215);  // Z value cut short
    // Adding 8 to this offset reaches 2^32, so a bounds check done in 32 bits would wrap to 0 and
    // wrongly accept it.
    QByteArray offset_overflow = raw_tag_table(1, {{"gXYZ", 0xFFFFFFF8u}});

    // The sizes probe the edges of the fixed part: 128 bytes hold no tag count, and 131 are one
    // short of the 132 needed to read it. "Count past the end" announces two entries but supplies
    // one.
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"header only", QByteArray(128, '\0')},
        {"131 bytes", QByteArray(131, '\0')},
        {"count past the end", raw_tag_table(2, {{"rXYZ", 200}})},
        {"huge count", huge_count},
        {"entry cut short", partial_entry},
        {"colorant past the end", colorant_past_end},
        {"offset near 2^32", offset_overflow},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(parse_icc_primaries(bytes), ValueError);
    }
    // No buffer at all is an error too, not an empty result.
    EXPECT_THROW(parse_icc_primaries(std::optional<QByteArray>{}), ValueError);
}

TEST(DisplayCorrection, ShippedProfilesAreDisplayP3) {
    const QByteArray plain = testing::shipped_asset("DisplayP3.icc");
    const QByteArray linear = testing::shipped_asset("LinearDisplayP3.icc");
    // Qt reads the profiles independently of parse_icc_primaries, so the assets are checked by a
    // second parser.
    const QColorSpace plain_space = QColorSpace::fromIccProfile(plain);
    const QColorSpace linear_space = QColorSpace::fromIccProfile(linear);
    ASSERT_TRUE(plain_space.isValid());
    ASSERT_TRUE(linear_space.isValid());
    EXPECT_EQ(plain_space.description(), QStringLiteral("Display P3"));
    EXPECT_EQ(linear_space.description(), QStringLiteral("Linear Display P3"));
    EXPECT_EQ(plain_space.primaries(), QColorSpace::Primaries::DciP3D65);
    EXPECT_EQ(linear_space.primaries(), QColorSpace::Primaries::DciP3D65);
    EXPECT_EQ(plain_space.transferFunction(), QColorSpace::TransferFunction::SRgb);
    EXPECT_EQ(linear_space.transferFunction(), QColorSpace::TransferFunction::Linear);

    const auto p3 = parse_icc_primaries(plain);
    ASSERT_TRUE(p3);
    // The two profiles may differ in their transfer curve but not in their primaries.
    EXPECT_EQ(*p3, *parse_icc_primaries(linear));
    // A determinant near zero would mean the matrix cannot be inverted.
    EXPECT_GE(std::abs(cv::determinant(*p3)), 1e-12);
    // Columns sum to the D50 white of the connection space.
    const cv::Vec3d white = *p3 * cv::Vec3d(1, 1, 1);
    EXPECT_NEAR(white[0], 0.9642, 2e-4);
    EXPECT_NEAR(white[1], 1.0, 2e-4);
    EXPECT_NEAR(white[2], 0.8249, 2e-4);
}

TEST(DisplayCorrection, DisplayP3MatrixIsParsedOnceAndKept) {
    AssetsFolder folder;
    folder.put_shipped("DisplayP3.icc");
    const auto first = display_p3_primary_matrix();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, *parse_icc_primaries(testing::shipped_asset("DisplayP3.icc")));
    // With the file gone, a second read would fail and leave a log record.
    folder.remove("DisplayP3.icc");
    // Capturing starts after the first call, so the records checked below belong to the second
    // call alone.
    LogCapture capture;
    const auto again = display_p3_primary_matrix();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_TRUE(capture.records().empty());  // the file was not read again
}

TEST(DisplayCorrection, DisplayP3MatrixFailuresCacheNothing) {
    AssetsFolder folder;
    {
        LogCapture capture;
        // The folder is still empty. The failed load is logged, and the caller sees the same
        // ValueError that parse_icc_primaries gives for an absent buffer.
        EXPECT_THROW(display_p3_primary_matrix(), ValueError);
        EXPECT_EQ(capture.matching(LOGGER, "Failed to load Display P3 ICC profile").size(), 1u);
        EXPECT_EQ(capture.records().at(0).level, applog::Level::ERROR);
    }
    // A profile without colorants gives none and is read again next time.
    folder.put("DisplayP3.icc", testing::make_table_based_profile());
    EXPECT_FALSE(display_p3_primary_matrix());
    folder.put_shipped("DisplayP3.icc");
    // Success here shows that neither the earlier exception nor the empty result was remembered.
    EXPECT_TRUE(display_p3_primary_matrix());
}

TEST(DisplayCorrection, AssetLoadersReadEveryCallAndLogFailures) {
    AssetsFolder folder;
    // These bytes are no ICC profile: the loader hands back the file's content without checking
    // it.
    folder.put("DisplayP3.icc", QByteArray("one"));
    EXPECT_EQ(*load_display_p3_icc_profile(), QByteArray("one"));
    folder.put("DisplayP3.icc", QByteArray("two"));
    // The new content shows that this loader keeps no cache, unlike display_p3_primary_matrix().
    EXPECT_EQ(*load_display_p3_icc_profile(), QByteArray("two"));

    LogCapture capture;
    EXPECT_FALSE(load_linear_display_p3_icc_profile());
    const auto records = capture.matching(LOGGER, "Failed to load linear Display P3 ICC profile");
    ASSERT_EQ(records.size(), 1u);
    // The trace has to name the file, since the message alone does not.
    EXPECT_NE(records[0].trace.find("LinearDisplayP3.icc"), std::string::npos) << records[0].trace;
}

// The table is indexed blue, green, red, while the stored vector holds red, green, blue. The last
// index, red, therefore varies fastest in memory.
cv::Vec3f lut_at(const cv::Mat& lut, int i, int j, int k) { return lut.at<cv::Vec3f>(i, j, k); }

TEST(DisplayCorrection, LutOfTheLinearProfileIsTheIdentityInIndexOrder) {
    LogCapture capture;
    const auto lut = build_display_lut(testing::shipped_asset("LinearDisplayP3.icc"));
    ASSERT_TRUE(lut);
    ASSERT_EQ(lut->dims, 3);
    EXPECT_EQ(lut->size[0], 33);
    EXPECT_EQ(lut->size[1], 33);
    EXPECT_EQ(lut->size[2], 33);
    EXPECT_EQ(lut->type(), CV_32FC3);
    ASSERT_TRUE(lut->isContinuous());

    std::vector<int> grid(33);
    // Step i stands for i * 255 / 32 cut to a whole code. That equals 8 * i - i / 32, so for i
    // from 1 to 32 it truncates to 8 * i - 1: 1 gives 7, 16 gives 127, 32 gives 255. Zero needs
    // its own case, as the formula would give -1.
    for (int i = 0; i < 33; ++i) grid[i] = i == 0 ? 0 : 8 * i - 1;  // truncated codes
    double worst = 0;
    for (int i = 0; i < 33; ++i)
        for (int j = 0; j < 33; ++j)
            for (int k = 0; k < 33; ++k) {
                const cv::Vec3f v = lut_at(*lut, i, j, k);
                // Red is taken from k and blue from i, so swapped axes would show up as large
                // errors.
                const float expected[3] = {grid[k] / 255.0f, grid[j] / 255.0f, grid[i] / 255.0f};
                for (int c = 0; c < 3; ++c) {
                    worst = std::max(worst, double(std::abs(v[c] - expected[c])));
                    // Every value is a whole code divided by 255 in 32-bit floats.
                    const float code = std::round(v[c] * 255.0f);
                    EXPECT_EQ(v[c], code / 255.0f);
                }
            }
    // Allows one code of rounding in the colour conversion, plus a little for float arithmetic.
    EXPECT_LE(worst, 1.0 / 255.0 + 1e-7);
    EXPECT_EQ(lut_at(*lut, 0, 0, 32), cv::Vec3f(1, 0, 0));   // pure red
    EXPECT_EQ(lut_at(*lut, 32, 0, 0), cv::Vec3f(0, 0, 1));   // pure blue
    EXPECT_EQ(lut_at(*lut, 32, 32, 32), cv::Vec3f(1, 1, 1)); // white
    EXPECT_TRUE(capture.records().empty());

    // With two steps per axis the table holds just the corners, codes 0 and 255. Index (0, 1, 1)
    // means no blue, full green and full red, which is yellow.
    const auto two = build_display_lut(testing::shipped_asset("LinearDisplayP3.icc"), 2);
    ASSERT_TRUE(two);
    EXPECT_EQ(lut_at(*two, 0, 1, 1), cv::Vec3f(1, 1, 0));
    EXPECT_EQ(lut_at(*two, 1, 0, 0), cv::Vec3f(0, 0, 1));
}

TEST(DisplayCorrection, LutForTableBasedAndSrgbDisplays) {
    // A table-based display with sRGB behaviour: Display P3 red lies outside it, so
    // red stays full and green and blue clip to 0; mid grey comes out sRGB-encoded.
    for (const auto& bytes : {testing::make_table_based_profile(), testing::make_lcms_srgb_profile()}) {
        const auto lut = build_display_lut(bytes);
        ASSERT_TRUE(lut);
        const cv::Vec3f red = lut_at(*lut, 0, 0, 32);
        // Full red must stay at exactly 1, while the clipped channels below may be up to two codes
        // off.
        EXPECT_EQ(red[0], 1.0f);
        EXPECT_LE(red[1], 2 / 255.0f);
        EXPECT_LE(red[2], 2 / 255.0f);
        // The table's input counts as linear light, so 127 / 255 = 0.498 is encoded as 1.055 *
        // 0.498^(1/2.4) - 0.055, about 0.734, well within the three codes allowed.
        const cv::Vec3f grey = lut_at(*lut, 16, 16, 16);  // code 127: linear 0.498
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(grey[c], 0.735, 3 / 255.0) << c;
    }
}

TEST(DisplayCorrection, LutFailuresGiveNone) {
    {
        LogCapture capture;
        EXPECT_FALSE(build_display_lut(QByteArray("not an ICC profile")));
        const auto records = capture.records();
        // One record, not several: the failure is reported once, and the trace carries the
        // details.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, "Failed to build display LUT");
        EXPECT_EQ(records[0].level, applog::Level::ERROR);
        EXPECT_FALSE(records[0].trace.empty());
    }
    {
        LogCapture capture;
        EXPECT_FALSE(build_display_lut(QByteArray()));
        EXPECT_EQ(capture.matching(LOGGER, "Failed to build display LUT").size(), 1u);
    }
    {
        // A grey display profile cannot take RGB values.
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
        cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), curve);
        // The profile holds its own copy of the curve, so this one can be released at once.
        cmsFreeToneCurve(curve);
        cmsUInt32Number size = 0;
        // With a null buffer Little CMS just reports the size needed; the second call fills the
        // buffer.
        cmsSaveProfileToMem(grey, nullptr, &size);
        QByteArray bytes(qsizetype(size), '\0');
        cmsSaveProfileToMem(grey, bytes.data(), &size);
        cmsCloseProfile(grey);
        // Starts after the profile is built, so the records come from build_display_lut alone.
        LogCapture capture;
        EXPECT_FALSE(build_display_lut(bytes));
        EXPECT_EQ(capture.matching(LOGGER, "Failed to build display LUT").size(), 1u);
    }
    {
        AssetsFolder folder;  // no linear profile there
        LogCapture capture;
        EXPECT_FALSE(build_display_lut(testing::make_lcms_srgb_profile()));
        EXPECT_EQ(capture.matching(LOGGER, "Failed to load linear Display P3 ICC profile").size(), 1u);
        // The loader has already logged the missing source profile, so build_display_lut returns
        // empty without a second message.
        EXPECT_TRUE(capture.matching(LOGGER, "Failed to build display LUT").empty());
    }
}

}  // namespace
}  // namespace velmora::colour
