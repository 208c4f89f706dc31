// The plug-in path's conversion on raw images built in memory: levels, white balance,
// the three ways of completing a mosaic, pattern phase and fast mode.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "functionalities/raw_io.h"
#include "misc/errors.h"
#include "tests/decoding/fake_raw.h"

using namespace velmora;
using namespace velmora::decoding;
using velmora::testing::FakeRaw;
using velmora::testing::pattern_text;

namespace {

// Feeds FakeRaw images to the raw conversion and compares the encoded result with values worked
// out by hand. flat_mosaic samples one flat colour through a channel function, and bayer_raw adds
// the pattern text and levels to such a mosaic; because the scene is flat, a completed mosaic has
// to give the same colour back away from the borders. Expected values go through srgb, which calls
// the conversion's own curve, so the tests judge the linear steps before it and not the curve
// itself. The last test instead takes _convert_raw_by_planes as its reference and compares whole
// images of random samples.
float srgb(float x) {
    cv::Mat m(1, 1, CV_32F, cv::Scalar(x));
    return _linear_to_srgb(m).at<float>(0, 0);
}

cv::Vec3f srgb3(cv::Vec3f v) { return {srgb(v[0]), srgb(v[1]), srgb(v[2])}; }

// A mosaic of float samples (white point 1.0 keeps them unchanged by the levels):
// each site takes the channel that `site_channel(row, col)` names from `rgb`.
template <class F>
cv::Mat flat_mosaic(int rows, int cols, cv::Vec3f rgb, F site_channel) {
    cv::Mat m(rows, cols, CV_32F);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int ch = site_channel(r, c);
            // A negative channel marks a site without a sample. It is written as 0 because a new
            // cv::Mat holds uninitialised memory.
            m.at<float>(r, c) = ch < 0 ? 0.0f : rgb[ch];
        }
    return m;
}

// The layout's four letters run row by row and repeat every two sites: for GBRG, site (3, 0) has
// index 1 * 2 + 0 = 2, the letter R, channel 0. A letter other than R or G counts as blue.
int bayer_channel(const std::string& layout, int r, int c) {
    const char letter = layout[static_cast<std::size_t>((r % 2) * 2 + (c % 2))];
    return letter == 'R' ? 0 : letter == 'G' ? 1 : 2;
}

// Each letter is translated by itself, so layouts that are not Bayer work too: RGBG becomes
// "RED,GREEN\nBLUE,GREEN\n".
std::string bayer_text(const std::string& layout) {
    const auto name = [](char l) { return l == 'R' ? "RED" : l == 'G' ? "GREEN" : "BLUE"; };
    return std::string(name(layout[0])) + "," + name(layout[1]) + "\n" + name(layout[2]) + "," +
           name(layout[3]) + "\n";
}

FakeRaw bayer_raw(const std::string& layout, int rows, int cols, cv::Vec3f rgb) {
    FakeRaw raw;
    raw.samples = flat_mosaic(rows, cols, rgb, [&](int r, int c) { return bayer_channel(layout, r, c); });
    raw.pattern = bayer_text(layout);
    // With white 1 and black 0 the levels compute (x - 0) / (1 - 0), so samples from 0 to 1 reach
    // the later steps unchanged. A test with another range has to set its own levels afterwards.
    raw.white = 1;
    raw.black = 0;
    return raw;
}

void expect_pixel_near(const cv::Mat& image, int r, int c, cv::Vec3f expected, float tolerance) {
    const cv::Vec3f got = image.at<cv::Vec3f>(r, c);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], expected[k], tolerance) << "pixel (" << r << ", " << c << ") channel " << k;
}

}  // namespace

TEST(RawConvert, ThreeSampleLevelsWithAndWithoutFileLevels) {
    FakeRaw raw;
    raw.cfa_image = false;
    raw.samples = cv::Mat(2, 3, CV_16UC3, cv::Scalar(3000, 1000, 65535));
    // No white point and a black level of -1: 65535 and 0.
    Decoded out = _convert_raw(raw, "/x/frame.dng", false);
    // The type is asserted before any pixel is read, because at<cv::Vec3f> checks it only in debug
    // builds.
    ASSERT_EQ(out.image.type(), CV_32FC3);
    EXPECT_TRUE(out.image.isContinuous());
    EXPECT_EQ(out.source_size, (SourceSize{2, 3}));
    EXPECT_FLOAT_EQ(out.image.at<cv::Vec3f>(1, 2)[0], srgb(3000.0f / 65535.0f));
    EXPECT_FLOAT_EQ(out.image.at<cv::Vec3f>(1, 2)[2], srgb(1.0f));

    // The range is now 5000 - 1000 = 4000: the sample 3000 becomes 2000 / 4000 = 0.5, 1000 becomes
    // 0, and 65535 becomes about 16.1, which is clipped to 1.
    raw.black = 1000;
    raw.white = 5000;
    out = _convert_raw(raw, "/x/frame.dng", false);
    const cv::Vec3f px = out.image.at<cv::Vec3f>(0, 0);
    EXPECT_FLOAT_EQ(px[0], srgb(2000.0f / 4000.0f));
    EXPECT_FLOAT_EQ(px[1], 0.0f);          // at black
    EXPECT_FLOAT_EQ(px[2], srgb(1.0f));    // above white, clipped
}

TEST(RawConvert, NonMosaicImagesNeedThreeSamples) {
    // Three is left out as the one supported count. The expected message holds only the file's
    // name, without the directory given in the path.
    for (int cpp : {1, 2, 4}) {
        FakeRaw raw;
        raw.cfa_image = false;
        raw.samples = cv::Mat(4, 4, CV_16UC(cpp), cv::Scalar::all(100));
        try {
            _convert_raw(raw, "/photos/frame.dng", false);
            // FAIL returns from the test and throws nothing, so the handler below cannot swallow
            // it; the first count accepted by mistake ends the loop.
            FAIL() << "no error for " << cpp << " samples";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), "Unsupported non-CFA RAW with " + std::to_string(cpp) +
                                                 " samples/pixel: frame.dng");
        }
    }
}

TEST(RawConvert, ThreeSampleFastModeHalvesOnlyImagesOfFourOrMore) {
    struct Case {
        int rows, cols, out_rows, out_cols;
    };
    // Either side below four keeps the image whole, as 3 x 8 and 8 x 3 show. Odd sides round down,
    // so 101 x 7 gives 50 x 3, while the source size stays that of the full image.
    for (const Case& c : {Case{3, 8, 3, 8}, Case{8, 3, 8, 3}, Case{4, 4, 2, 2}, Case{101, 7, 50, 3}}) {
        FakeRaw raw;
        raw.cfa_image = false;
        raw.samples = cv::Mat(c.rows, c.cols, CV_16UC3, cv::Scalar(100, 200, 300));
        const Decoded out = _convert_raw(raw, "a.dng", true);
        EXPECT_EQ(out.image.rows, c.out_rows) << c.rows << "x" << c.cols;
        EXPECT_EQ(out.image.cols, c.out_cols) << c.rows << "x" << c.cols;
        EXPECT_EQ(out.source_size, (SourceSize{c.rows, c.cols}));
    }
}

TEST(RawConvert, WhiteBalanceGainsFollowTheCoefficientOrder) {
    struct Case {
        std::optional<std::array<float, 4>> coeffs;
        float red_gain, blue_gain;
    };
    // A fourth coefficient of 0 means that blue is the third; otherwise blue is the fourth. In the
    // second case red's gain stays 2.0, which rules out dividing by the first green alone (2.0 /
    // 0.9 is about 2.22). In the third, blue's 0 must not be applied, or the channel would turn
    // black.
    const Case cases[] = {
        {std::array<float, 4>{2.0f, 1.0f, 1.5f, 0.0f}, 2.0f, 1.5f},  // R, G, B, 0
        {std::array<float, 4>{2.0f, 0.9f, 1.1f, 1.5f}, 2.0f, 1.5f},  // R, G, G2, B
        {std::array<float, 4>{1.0f, 0.0f, 0.0f, 0.0f}, 1.0f, 1.0f},  // no green: none
        {std::nullopt, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        FakeRaw raw;
        raw.cfa_image = false;
        raw.black = 0;
        raw.white = 1;
        raw.samples = cv::Mat(2, 2, CV_32FC3, cv::Scalar(0.3f, 0.5f, 0.4f));
        raw.wb = c.coeffs;
        const cv::Vec3f px = _convert_raw(raw, "a.dng", false).image.at<cv::Vec3f>(0, 0);
        EXPECT_NEAR(px[0], srgb(std::min(1.0f, 0.3f * c.red_gain)), 1e-6);
        EXPECT_FLOAT_EQ(px[1], srgb(0.5f));  // green is never scaled
        EXPECT_NEAR(px[2], srgb(std::min(1.0f, 0.4f * c.blue_gain)), 1e-6);
    }
    // A red sample of 0.6 with gain 2.0 reaches exactly 1.0.
    FakeRaw raw;
    raw.cfa_image = false;
    raw.black = 0;
    raw.white = 1;
    raw.samples = cv::Mat(2, 2, CV_32FC3, cv::Scalar(0.6f, 0.5f, 0.4f));
    raw.wb = std::array<float, 4>{2.0f, 1.0f, 1.0f, 0.0f};
    // The product is 0.6 x 2.0 = 1.2, so it is the clipping that makes the result equal to the
    // encoded 1.0.
    EXPECT_FLOAT_EQ(_convert_raw(raw, "a.dng", false).image.at<cv::Vec3f>(0, 0)[0], srgb(1.0f));
}

TEST(RawConvert, EveryBayerLayoutDemosaicsToItsColours) {
    const cv::Vec3f colour(0.8f, 0.4f, 0.2f);
    for (const std::string layout : {"RGGB", "BGGR", "GRBG", "GBRG"}) {
        FakeRaw raw = bayer_raw(layout, 16, 20, colour);
        raw.wb = std::array<float, 4>{2.0f, 1.0f, 0.5f, 0.0f};  // R x2, B x0.5
        // Replaces the samples made by bayer_raw but keeps its pattern and levels. Every site now
        // holds 0.4, so only the gains separate the channels: red 0.4 x 2.0 = 0.8, blue 0.4 x 0.5
        // = 0.2. Gains applied to the wrong sites would exchange the two.
        raw.samples = flat_mosaic(16, 20, cv::Vec3f(0.4f, 0.4f, 0.4f),
                                  [&](int r, int c) { return bayer_channel(layout, r, c); });
        const Decoded out = _convert_raw(raw, "a.dng", false);
        ASSERT_EQ(out.image.size(), cv::Size(20, 16)) << layout;
        // Red in channel 0, blue in channel 2, whatever the layout.
        for (int r = 4; r < 12; ++r)
            for (int c = 4; c < 16; ++c)
                expect_pixel_near(out.image, r, c, srgb3(colour), 1e-4f);
    }
}

TEST(RawConvert, BayerMosaicIsTruncatedToSixteenBits) {
    // 1000.7 / 65535 becomes 1000 in sixteen bits (rounding would give 1001).
    FakeRaw raw = bayer_raw("RGGB", 8, 8, cv::Vec3f(1000.7f, 1000.7f, 1000.7f));
    // Overrides the white point of 1 from bayer_raw, which would clip every sample to 1.
    raw.white = 65535;
    const Decoded out = _convert_raw(raw, "a.dng", false);
    const float expected = srgb(1000.0f / 65535.0f);
    // Every site holds the same integer, so interpolation between neighbours returns it unchanged
    // and the comparison can be exact.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out.image.at<cv::Vec3f>(4, 4)[k], expected);
}

TEST(RawConvert, OtherTwoRowPatternsUseTheMaskedFill) {
    // Cyan, yellow over green, magenta: only green is sampled.
    FakeRaw raw;
    raw.black = 0;
    raw.white = 1;
    // The three other names map to no output channel. Red and blue therefore have no site to be
    // filled from, and stay 0 over the whole image.
    raw.pattern = pattern_text({{"CYAN", "YELLOW"}, {"GREEN", "MAGENTA"}});
    raw.samples = cv::Mat(8, 8, CV_32F);
    // A ramp from 0 to 63 / 64 gives each site its own value, so a result can be traced to the
    // sites it came from.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) raw.samples.at<float>(r, c) = static_cast<float>(r * 8 + c) / 64.0f;
    const cv::Mat out = _convert_raw(raw, "a.dng", false).image;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(out.at<cv::Vec3f>(r, c)[0], 0.0f);
            EXPECT_EQ(out.at<cv::Vec3f>(r, c)[2], 0.0f);
        }
    // A green site keeps its sample; (2, 1) takes the mean of the greens at (1, 0),
    // (1, 2), (3, 0) and (3, 2) in its 3 x 3 window.
    EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(1, 0)[1], srgb(8.0f / 64.0f));
    // The sum is 68, so the mean is 17 / 64. The greens lie in odd rows and even columns, which
    // puts four of them at the corners of this window.
    const float mean = (8.0f + 10.0f + 24.0f + 26.0f) / 4.0f / 64.0f;
    EXPECT_NEAR(out.at<cv::Vec3f>(2, 1)[1], srgb(mean), 1e-6);
}

TEST(RawConvert, LargePatternsTakeTheirPhaseFromTheCrop) {
    // All green but one red cell at row 0, column 1 of a 6 x 6 pattern.
    std::string text;
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 6; ++c) text += std::string(c ? "," : "") + (r == 0 && c == 1 ? "RED" : "GREEN");
        text += "\n";
    }
    FakeRaw raw;
    raw.black = 0;
    raw.white = 1;
    raw.pattern = text;
    raw.samples = cv::Mat(12, 12, CV_32F, cv::Scalar(0.1f));
    // One bright sample among 0.1s shows which channel the corner site is given to.
    raw.samples.at<float>(0, 0) = 0.9f;
    // Offsets x 7, y 12: phase (0, 1), so site (0, 0) is the red cell.
    raw.crop_x = 7;
    raw.crop_y = 12;
    cv::Mat out = _convert_raw(raw, "a.dng", false).image;
    EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(0, 0)[0], srgb(0.9f));
    // The bright sample now belongs to red, so green at this site is filled from neighbours that
    // hold 0.1.
    EXPECT_NE(out.at<cv::Vec3f>(0, 0)[1], srgb(0.9f));
    // Without offsets the same site is green.
    raw.crop_x = raw.crop_y = 0;
    out = _convert_raw(raw, "a.dng", false).image;
    // At phase (0, 0) the corner falls on a green cell and keeps its own sample.
    EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(0, 0)[1], srgb(0.9f));

    // A 2 x 2 pattern ignores odd offsets: its cell (0, 0) is the first pixel's colour.
    FakeRaw bayer = bayer_raw("RGGB", 8, 8, cv::Vec3f(0.8f, 0.4f, 0.2f));
    // If they were applied, offsets of 1 and 3 would start RGGB at its cell (1, 1), which is blue,
    // and red 0.8 and blue 0.2 would change places.
    bayer.crop_x = 1;
    bayer.crop_y = 3;
    expect_pixel_near(_convert_raw(bayer, "a.dng", false).image, 4, 4,
                      srgb3(cv::Vec3f(0.8f, 0.4f, 0.2f)), 1e-4f);
}

TEST(RawConvert, FujiGreenAndOtherColoursLeaveSitesUnsampled) {
    FakeRaw raw;
    raw.black = 0;
    raw.white = 1;
    // FUJIGREEN is not taken as GREEN, so the green channel has no known site and stays 0. Every 3
    // x 3 window, even one cut off at a corner, still holds a red and a blue site, and their means
    // are all 0.5.
    raw.pattern = pattern_text({{"RED", "FUJIGREEN"}, {"FUJIGREEN", "BLUE"}});
    raw.samples = cv::Mat(6, 6, CV_32F, cv::Scalar(0.5f));
    const cv::Mat out = _convert_raw(raw, "a.dng", false).image;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
            EXPECT_EQ(out.at<cv::Vec3f>(r, c)[1], 0.0f);
            EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(r, c)[0], srgb(0.5f));
            EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(r, c)[2], srgb(0.5f));
        }
}

TEST(RawConvert, FastModeBinsSuperpixels) {
    const cv::Vec3f colour(0.7f, 0.3f, 0.1f);
    // Each 2 x 2 block of GBRG holds one red, one blue and two greens, so 40 x 60 samples give 20
    // x 30 pixels without any interpolation.
    const Decoded bayer = _convert_raw(bayer_raw("GBRG", 40, 60, colour), "a.dng", true);
    EXPECT_EQ(bayer.image.size(), cv::Size(30, 20));
    EXPECT_EQ(bayer.source_size, (SourceSize{40, 60}));
    expect_pixel_near(bayer.image, 10, 15, srgb3(colour), 1e-6f);

    // Larger patterns bin by three.
    std::string text;
    const char* row[] = {"RED", "GREEN", "BLUE"};
    // Each row is the one above moved one place to the left: RED,GREEN,BLUE, then GREEN,BLUE,RED,
    // then BLUE,RED,GREEN. The mosaic's channel (r + c) % 3 has to follow the same order, or the
    // samples would not match the text.
    for (int r = 0; r < 3; ++r) text += std::string(row[r % 3]) + "," + row[(r + 1) % 3] + "," + row[(r + 2) % 3] + "\n";
    FakeRaw three;
    three.black = 0;
    three.white = 1;
    three.pattern = text;
    three.samples = flat_mosaic(12, 12, colour, [](int r, int c) { return (r + c) % 3; });
    const Decoded binned = _convert_raw(three, "a.dng", true);
    EXPECT_EQ(binned.image.size(), cv::Size(4, 4));
    expect_pixel_near(binned.image, 2, 2, srgb3(colour), 1e-6f);

    // Two rows cannot be binned by three: the full-resolution fill comes back.
    three.samples = flat_mosaic(2, 12, colour, [](int r, int c) { return (r + c) % 3; });
    // 2 / 3 gives no rows, so the output keeps all 2 x 12 sites although fast mode was asked for.
    const Decoded full = _convert_raw(three, "a.dng", true);
    EXPECT_EQ(full.image.size(), cv::Size(12, 2));
    EXPECT_EQ(full.source_size, (SourceSize{2, 12}));
}

TEST(RawConvert, RefusesLevelsAndPatternsThatCannotBeRead) {
    FakeRaw raw = bayer_raw("RGGB", 8, 8, cv::Vec3f(0.5f, 0.5f, 0.5f));
    // The levels divide by white minus black, here -100 and 0; both have to be refused.
    for (auto [black, white] : {std::pair{200, 100}, std::pair{100, 100}}) {
        raw.black = black;
        raw.white = white;
        try {
            _convert_raw(raw, "/scans/frame07.nef", false);
            FAIL() << "no error for white " << white << " and black " << black;
        } catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find("frame07.nef"), std::string::npos) << e.what();
        }
    }
    // Valid levels are put back first. With those of the loop above still set, the level error
    // would also name the file and every pattern would pass unexamined.
    raw.black = 0;
    raw.white = 1;
    // In order: no text at all, rows of unequal length, an empty name in a row whose length
    // matches the next, and two rows of a single column.
    for (const std::string& pattern : {std::string(""), std::string("RED,GREEN\nGREEN\n"),
                                      std::string("RED,,GREEN\nGREEN,BLUE,RED\n"), std::string("RED\nGREEN\n")}) {
        raw.pattern = pattern;
        try {
            _convert_raw(raw, "/scans/frame07.nef", false);
            FAIL() << "no error for pattern \"" << pattern << "\"";
        } catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find("frame07.nef"), std::string::npos) << e.what();
        }
    }
}

TEST(BinSuperpixels, MeansPerColourOrNothing) {
    const cv::Mat ones = cv::Mat::ones(4, 6, CV_32F);
    ChannelPlanes values{cv::Mat(4, 6, CV_32F, cv::Scalar(0.2f)), cv::Mat(4, 6, CV_32F, cv::Scalar(0.4f)),
                         cv::Mat(4, 6, CV_32F, cv::Scalar(0.6f))};
    // The clones are needed because copies of a cv::Mat share their pixels: without them, clearing
    // blue's mask below would clear red's and green's as well. A 1 marks a site where the channel
    // was sampled.
    ChannelPlanes known{ones.clone(), ones.clone(), ones.clone()};
    const auto binned = _bin_superpixels(values, known, 2);
    ASSERT_TRUE(binned);
    EXPECT_EQ(binned->size(), cv::Size(3, 2));
    EXPECT_EQ(binned->type(), CV_32FC3);
    EXPECT_NEAR(binned->at<cv::Vec3f>(1, 2)[2], 0.6f, 1e-6);

    EXPECT_FALSE(_bin_superpixels(values, known, 5));  // 4 / 5 rows: nothing to bin
    // Clears blue in the top left block only. One superpixel lacking one colour is enough for the
    // whole image to come back as nothing.
    known.B.at<float>(0, 0) = known.B.at<float>(0, 1) = known.B.at<float>(1, 0) = known.B.at<float>(1, 1) = 0;
    EXPECT_FALSE(_bin_superpixels(values, known, 2));  // a superpixel without blue
}

TEST(RawConvert, FloatSamplesThatAreNoNumbersCountAsBlack) {
    // Float samples may hold anything; none may reach the 16-bit Bayer mosaic as NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    using Gains = std::optional<std::array<float, 4>>;
    // The second set makes red's gain NaN and blue's infinite, so every red and blue sample is
    // affected, not just the three odd ones.
    for (const Gains& wb : {Gains{}, Gains{std::array<float, 4>{nan, 1.0f, inf, 0.0f}}}) {
        FakeRaw raw = bayer_raw("RGGB", 4, 6, {0.5f, 0.5f, 0.5f});
        // In RGGB these sites are red, blue and green, one odd sample for each channel. Converting
        // NaN or an out-of-range float to an integer is undefined in C++, so they have to be
        // settled before the mosaic is stored in 16 bits.
        raw.samples.at<float>(0, 0) = nan;
        raw.samples.at<float>(1, 1) = inf;
        raw.samples.at<float>(2, 3) = -inf;
        raw.wb = wb;
        for (const bool fast : {false, true}) {
            const cv::Mat image = _convert_raw(raw, "/photos/odd.dng", fast).image;
            // checkRange rejects NaN and infinities as well as values outside the bounds; its
            // quiet argument makes it return false where it would otherwise throw.
            EXPECT_TRUE(cv::checkRange(image, true, nullptr, 0.0, 1.0)) << (wb ? "gains" : "no gains") << fast;
        }
    }
}

// The road of a few passes gives the plane-by-plane road's bits, on every image it
// takes: 16-bit and float samples, every 2 x 2 pattern of three colours (Bayer or not),
// with and without white balance, levels and odd sides, fast and full, and images of
// three samples a pixel.
TEST(RawConvert, TheRoadOfAFewPassesGivesThePlaneByPlaneBits) {
    // The fixed seed repeats the same samples on each run, so a difference can be reproduced.
    cv::RNG random(7);
    const auto noise = [&](int rows, int cols, int type) {
        cv::Mat samples(rows, cols, type);
        // The upper bound of a uniform fill is exclusive, so 65536 lets 65535 occur. Float samples
        // run past both 0 and 1, so clipping is exercised at either end.
        if (CV_MAT_DEPTH(type) == CV_16U)
            random.fill(samples, cv::RNG::UNIFORM, 0, 65536);
        else
            random.fill(samples, cv::RNG::UNIFORM, -0.1, 1.3);
        return samples;
    };
    using Gains = std::optional<std::array<float, 4>>;
    const Gains balances[] = {Gains{}, Gains{std::array<float, 4>{2.1f, 1.0f, 1.4f, 0.0f}},
                              Gains{std::array<float, 4>{1.7f, 0.9f, 1.1f, 1.3f}}};
    // The last two are not Bayer layouts: their greens fill one column, the second for RGBG and
    // the first for GRGB, where Bayer greens lie on a diagonal.
    const std::string patterns[] = {bayer_text("RGGB"), bayer_text("BGGR"), bayer_text("GRBG"),
                                    bayer_text("GBRG"), bayer_text("RGBG"), bayer_text("GRGB")};
    // The largest holds tens of thousands of sums of two sites, which share the slots
    // the fast road keeps encoded sums in.
    const cv::Size sizes[] = {{36, 24}, {35, 24}, {36, 23}, {2, 2}, {3, 1}, {600, 400}};
    int compared = 0;
    for (const int depth : {CV_16U, CV_32F})
        for (const std::string& pattern : patterns)
            for (const Gains& wb : balances)
                for (const cv::Size size : sizes)
                    for (const bool fast : {false, true}) {
                        FakeRaw raw;
                        raw.samples = noise(size.height, size.width, CV_MAKETYPE(depth, 1));
                        raw.pattern = pattern;
                        raw.wb = wb;
                        if (depth == CV_16U) {
                            // Random 16-bit samples fall below 512 and above 60000 too, so both
                            // ends of the levels are compared. Float images keep the default black
                            // of -1, which counts as 0.
                            raw.black = 512;
                            raw.white = 60000;
                        } else {
                            raw.white = 1;
                        }
                        const Decoded planes = _convert_raw_by_planes(raw, "a.dng", fast);
                        const Decoded passes = _convert_raw(raw, "a.dng", fast);
                        SCOPED_TRACE(pattern + (fast ? " fast " : " full ") + std::to_string(size.width) + "x" +
                                     std::to_string(size.height) + (wb ? " balanced" : ""));
                        // Sizes have to agree before the pixels are compared, since OpenCV throws
                        // on matrices of different sizes. The 3 x 1 image, one row high, has no 2
                        // x 2 block, so both roads must also agree on what fast mode returns then.
                        ASSERT_EQ(passes.image.size(), planes.image.size());
                        ASSERT_EQ(passes.image.type(), planes.image.type());
                        EXPECT_EQ(passes.source_size, planes.source_size);
                        // countNonZero takes a single channel, hence the reshape. The comparison
                        // marks each differing value, and a NaN on either side counts as different
                        // because it equals nothing.
                        EXPECT_EQ(cv::countNonZero(passes.image.reshape(1) != planes.image.reshape(1)), 0);
                        ++compared;
                    }
    for (const int depth : {CV_16U, CV_32F})
        for (const Gains& wb : balances)
            for (const cv::Size size : {cv::Size{10, 8}, cv::Size{9, 7}, cv::Size{3, 3}})
                for (const bool fast : {false, true}) {
                    FakeRaw raw;
                    raw.samples = noise(size.height, size.width, CV_MAKETYPE(depth, 3));
                    raw.cfa_image = false;
                    raw.wb = wb;
                    // Black stays at -1, so these images cover the case of a file that states no
                    // black level.
                    raw.white = depth == CV_16U ? 65535 : 1;
                    const cv::Mat planes = _convert_raw_by_planes(raw, "a.dng", fast).image;
                    const cv::Mat passes = _convert_raw(raw, "a.dng", fast).image;
                    ASSERT_EQ(passes.size(), planes.size());
                    EXPECT_EQ(cv::countNonZero(passes.reshape(1) != planes.reshape(1)), 0)
                        << "three samples " << size << (fast ? " fast" : " full");
                    ++compared;
                }
    // 432 mosaics and 36 three-sample images make 468. The product guards against a loop that
    // silently runs over nothing, and has to change along with any of the lists above.
    EXPECT_EQ(compared, 2 * 6 * 3 * 6 * 2 + 2 * 3 * 3 * 2);
}
