// The engine's hand-over of LibRaw's levels, white balance and pattern, and what it
// reads from the containers itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "quarnel/_quarnel/container.h"
#include "quarnel/_quarnel/engine.h"
#include "quarnel/_quarnel/exceptions.h"
#include "tests/support/raw_containers.h"

using namespace velmora::quarnel;
using namespace velmora::quarnel::engine;

// Input comes in the order red, green, blue, second green. A positive fourth value moves ahead of
// blue, so 2, 1, 1.25, 1.1 becomes 2, 1, 1.1, 1.25. With a zero or negative fourth value the first
// three keep their places and the last slot is 0. A red, green or blue that is not positive gives
// no white balance at all.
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
    // Exact float comparison holds here because values are reordered, not computed.
    for (const Case& c : cases) EXPECT_EQ(white_balance_from(c.multipliers.data()), c.expected);
}

// The smallest per-channel value and the smallest pattern cell are added to the base level. For
// the last case that is 5 + 10 + 100 = 115; the part by which a channel exceeds the minimum is
// left out. With a 0 by 0 pattern the cell pointer may be null.
TEST(Engine, BlackLevelAddsWhatAllChannelsShare) {
    const unsigned none[4] = {0, 0, 0, 0};
    const unsigned per_channel[4] = {12, 10, 14, 10};
    const unsigned cells[4] = {100, 104, 102, 101};
    EXPECT_EQ(black_from(64, none, 0, 0, nullptr), 64);
    EXPECT_EQ(black_from(64, per_channel, 0, 0, nullptr), 74);
    EXPECT_EQ(black_from(0, none, 2, 2, cells), 100);
    EXPECT_EQ(black_from(5, per_channel, 2, 2, cells), 115);
}

// The first offset counts columns and the second rows. Offsets wrap at the pattern size, so 3, 5
// acts on a 2 by 2 pattern like 1, 1 and starts it at blue.
TEST(Engine, SmallPatternsFollowTheCropLargeOnesStayOnTheSensorGrid) {
    Pattern rggb{2, 2, {CFAColor::RED, CFAColor::GREEN, CFAColor::GREEN, CFAColor::BLUE}};
    EXPECT_EQ(pattern_text(pattern_for_crop(rggb, 0, 0)), "RED,GREEN\nGREEN,BLUE\n");
    EXPECT_EQ(pattern_text(pattern_for_crop(rggb, 1, 0)), "GREEN,RED\nBLUE,GREEN\n");
    EXPECT_EQ(pattern_text(pattern_for_crop(rggb, 0, 1)), "GREEN,BLUE\nRED,GREEN\n");
    EXPECT_EQ(pattern_text(pattern_for_crop(rggb, 3, 5)), "BLUE,GREEN\nGREEN,RED\n");

    // A shift by 7 columns would move the marked cell from index 1 to index 0, so equal cells
    // prove that the 6 by 6 pattern was left alone. The 12 rows are a whole number of repeats and
    // would not show a shift.
    Pattern six{6, 6, std::vector<CFAColor>(36, CFAColor::GREEN)};
    six.cells[1] = CFAColor::FUJI_GREEN;
    const Pattern kept = pattern_for_crop(six, 7, 12);
    EXPECT_EQ(kept.cells, six.cells);
    const std::string text = pattern_text(kept);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
    EXPECT_EQ(text.substr(0, text.find('\n')), "GREEN,FUJIGREEN,GREEN,GREEN,GREEN,GREEN");

    // No colour has the value 9, and the text form throws rather than print a gap. An empty
    // pattern is valid there and gives empty text.
    Pattern odd{1, 1, {static_cast<CFAColor>(9)}};
    EXPECT_THROW(pattern_text(odd), RawDecoderException);
    EXPECT_EQ(pattern_text(Pattern{}), "");
    // Positions before the origin wrap too: -1, -1 must land on cell 1, 1, which is blue. A plain
    // C++ remainder would stay at -1 and index outside the cells. An empty pattern has no size to
    // wrap by, so the lookup throws.
    EXPECT_EQ(pattern_color_at(rggb, -1, 0), CFAColor::GREEN);
    EXPECT_EQ(pattern_color_at(rggb, 2, 3), CFAColor::GREEN);
    EXPECT_EQ(pattern_color_at(rggb, -1, -1), CFAColor::BLUE);
    EXPECT_THROW(pattern_color_at(Pattern{}, 0, 0), RawDecoderException);
}

TEST(Container, CameraNamesAsEachStructureRecordsThem) {
    namespace fx = velmora::testing;
    struct Case {
        const char* name;
        std::string file;
        std::optional<CameraNames> expected;
        // The answer expected from has_container_signature, separate from the names: a file can be
        // a known container and still yield none.
        bool container = true;
    };
    const std::string nikon = fx::tiff_naming("NIKON CORPORATION", "NIKON D850");
    // A CRW heap of 24 records that each hold the heap itself, the names (if any) after
    // them: a walk bounded by depth alone takes 24^9 steps. 0xb00a, a sub-heap here,
    // is a tag LibRaw passes over, so LibRaw opens such a file.
    const auto self_holding = [](const std::string& names) {
        constexpr std::uint32_t RECORDS = 24;
        const bool named = !names.empty();
        // Name bytes, a two-byte count, ten bytes per record and a four-byte trailer. With 21 name
        // bytes and 25 records that is 21 + 2 + 250 + 4 = 277. The size must match exactly, since
        // each 0xb00a record spans the heap from offset 0 to its end.
        const auto heap_size = static_cast<std::uint32_t>(names.size() + 2 + 10 * (RECORDS + named) + 4);
        std::vector<fx::CrwRecord> records(RECORDS, {0xb00a, heap_size, 0});
        // Placed last, so the walk has to get past all 24 self-references before it reaches the
        // names.
        if (named) records.push_back({0x080a, static_cast<std::uint32_t>(names.size()), 0});
        return fx::crw_file(fx::crw_heap(names, records));
    };
    // Padding around names is trimmed. The strings with inner zero bytes need an explicit length,
    // or they would end at the first zero.
    const Case cases[] = {
        {"TIFF", nikon, CameraNames{"NIKON CORPORATION", "NIKON D850"}},
        {"big-endian, padded", fx::tiff_naming(" Canon\t", "Canon EOS 5D Mark III  ", true),
         CameraNames{"Canon", "Canon EOS 5D Mark III"}},
        {"Olympus", fx::tiff_naming("OLYMPUS CORPORATION", "E-M1MarkII", false, 0x4f52),
         CameraNames{"OLYMPUS CORPORATION", "E-M1MarkII"}},
        {"Panasonic", fx::tiff_naming("Panasonic", "DC-G9", false, 0x55), CameraNames{"Panasonic", "DC-G9"}},
        {"RAF", fx::raf_naming(fx::tiff_naming("FUJIFILM", "X-T3", true)), CameraNames{"FUJIFILM", "X-T3"}},
        {"MRW", fx::mrw_naming(fx::tiff_naming("Minolta Co., Ltd.", "DiMAGE A2", true)),
         CameraNames{"Minolta Co., Ltd.", "DiMAGE A2"}},
        {"CRW", fx::crw_naming("Canon", "Canon EOS 300D DIGITAL"), CameraNames{"Canon", "Canon EOS 300D DIGITAL"}},
        {"CRW heap holding itself, names after", self_holding(std::string("Canon\0Canon EOS D60\0", 21)),
         CameraNames{"Canon", "Canon EOS D60"}},
        {"CRW heap holding itself, no names", self_holding(""), std::nullopt},
        {"another magic", fx::tiff_naming("A", "B", false, 43), std::nullopt, false},
        {"cut short", nikon.substr(0, 40), std::nullopt},  // the names' bytes are missing
        {"no container", std::string(300, 'x'), std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes{reinterpret_cast<const std::uint8_t*>(c.file.data()), c.file.size()};
        // The TIFF parse runs on each file, including those that are not TIFF, so it must cope
        // with foreign and truncated bytes.
        const auto names = recorded_camera(bytes, TiffStructure::parse(bytes, 0));
        // Fatal on purpose: the lines below dereference c.expected, which is valid only when both
        // sides agree. A mismatch ends the whole test, leaving later cases unchecked.
        ASSERT_EQ(names.has_value(), c.expected.has_value());
        if (names) {
            EXPECT_EQ(names->make, c.expected->make);
            EXPECT_EQ(names->model, c.expected->model);
        }
        EXPECT_EQ(has_container_signature(bytes), c.container);
    }
}
