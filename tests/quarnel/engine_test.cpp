// The engine's hand-over of LibRaw's levels, white balance and pattern.
#include <gtest/gtest.h>

#include <algorithm>

#include "quarnel/_quarnel/engine.h"
#include "quarnel/_quarnel/exceptions.h"

using namespace velmora::quarnel;
using namespace velmora::quarnel::engine;

TEST(Engine, WhiteBalanceTakesTheOrderTheConversionExpects) {
    struct Case {
        std::array<float, 4> multipliers;
        std::optional<std::array<float, 4>> expected;
    };
    const Case cases[] = {
        {{2.0f, 1.0f, 1.25f, 0.0f}, std::array<float, 4>{2.0f, 1.0f, 1.25f, 0.0f}},
        {{2.0f, 1.0f, 1.25f, 1.1f}, std::array<float, 4>{2.0f, 1.0f, 1.1f, 1.25f}},  // G2 before B
        {{2.0f, 1.0f, 1.25f, -1.0f}, std::array<float, 4>{2.0f, 1.0f, 1.25f, 0.0f}},
        {{0.0f, 1.0f, 1.25f, 0.0f}, std::nullopt},
        {{2.0f, -1.0f, 1.25f, 0.0f}, std::nullopt},
        {{2.0f, 1.0f, 0.0f, 1.0f}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(white_balance_from(c.multipliers.data()), c.expected);
}

TEST(Engine, BlackLevelAddsWhatAllChannelsShare) {
    const unsigned none[4] = {0, 0, 0, 0};
    const unsigned per_channel[4] = {12, 10, 14, 10};
    const unsigned cells[4] = {100, 104, 102, 101};
    EXPECT_EQ(black_from(64, none, 0, 0, nullptr), 64);
    EXPECT_EQ(black_from(64, per_channel, 0, 0, nullptr), 74);
    EXPECT_EQ(black_from(0, none, 2, 2, cells), 100);
    EXPECT_EQ(black_from(5, per_channel, 2, 2, cells), 115);
}

TEST(Engine, SmallPatternsFollowTheCropLargeOnesStayOnTheSensorGrid) {
    Pattern rggb{2, 2, {CFAColor::RED, CFAColor::GREEN, CFAColor::GREEN, CFAColor::BLUE}};
    EXPECT_EQ(pattern_text(pattern_for_crop(rggb, 0, 0)), "RED,GREEN\nGREEN,BLUE\n");
    EXPECT_EQ(pattern_text(pattern_for_crop(rggb, 1, 0)), "GREEN,RED\nBLUE,GREEN\n");
    EXPECT_EQ(pattern_text(pattern_for_crop(rggb, 0, 1)), "GREEN,BLUE\nRED,GREEN\n");
    EXPECT_EQ(pattern_text(pattern_for_crop(rggb, 3, 5)), "BLUE,GREEN\nGREEN,RED\n");

    Pattern six{6, 6, std::vector<CFAColor>(36, CFAColor::GREEN)};
    six.cells[1] = CFAColor::FUJI_GREEN;
    const Pattern kept = pattern_for_crop(six, 7, 12);
    EXPECT_EQ(kept.cells, six.cells);
    const std::string text = pattern_text(kept);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
    EXPECT_EQ(text.substr(0, text.find('\n')), "GREEN,FUJIGREEN,GREEN,GREEN,GREEN,GREEN");

    Pattern odd{1, 1, {static_cast<CFAColor>(9)}};
    EXPECT_THROW(pattern_text(odd), RawDecoderException);
    EXPECT_EQ(pattern_text(Pattern{}), "");
    EXPECT_EQ(pattern_color_at(rggb, -1, 0), CFAColor::GREEN);
    EXPECT_EQ(pattern_color_at(rggb, 2, 3), CFAColor::GREEN);
    EXPECT_EQ(pattern_color_at(rggb, -1, -1), CFAColor::BLUE);
    EXPECT_THROW(pattern_color_at(Pattern{}, 0, 0), RawDecoderException);
}
