/*
 * Pins down the value types behind a roll: the print settings of a frame, the frame record that
 * holds them and the arithmetic of quarter turns. Settings can be reached as members or by name
 * through set and get, and the tests write one way and read the other, so both views must agree.
 * No FrameManager is built here; each test works on its own local values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "functionalities/frame_manager.h"
#include "misc/errors.h"

namespace velmora::frames {
namespace {

TEST(FrameParams, DefaultsAndFieldOrder) {
    const FrameParams p;
    EXPECT_EQ(p.brightness, 0);
    EXPECT_EQ(p.contrast, 0);
    EXPECT_EQ(p.chroma, 0);
    EXPECT_EQ(p.paper_model, "neutral");
    EXPECT_EQ(p.cyan, 0);
    EXPECT_EQ(p.magenta, 0);
    EXPECT_EQ(p.yellow, 0);
    EXPECT_EQ(p.d_min, (DensityTriple{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(p.d_max, (DensityTriple{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(p.gate, (Gate{0.1, 0.1, 0.8, 0.8}));
    EXPECT_EQ(p.rotation, 0);
    EXPECT_FALSE(p.flip);

    const std::vector<std::string_view> names(FrameParams::field_names().begin(),
                                              FrameParams::field_names().end());
    EXPECT_EQ(names, (std::vector<std::string_view>{"brightness", "contrast", "chroma",
                                                    "paper_model", "cyan", "magenta", "yellow",
                                                    "d_min", "d_max", "gate", "rotation", "flip"}));

    // The triples are held by value, so a write to one object's d_min must not show up in
    // another's.
    FrameParams a, b;
    a.d_min[0] = 0.2f;
    EXPECT_EQ(b.d_min, (DensityTriple{0.0f, 0.0f, 0.0f}));
}

TEST(FrameParams, FieldsByNameReadAndWriteEveryField) {
    FrameParams p;
    p.set("brightness", 12);
    p.set("contrast", -30);
    p.set("chroma", 5);
    p.set("paper_model", "e7");  // a text literal is a text, not a flag
    p.set("cyan", 1);
    p.set("magenta", 2);
    p.set("yellow", 3);
    p.set("d_min", DensityTriple{0.1f, 0.2f, 0.3f});
    p.set("d_max", DensityTriple{1.1f, 1.2f, 1.3f});
    p.set("gate", Gate{0.0, 0.0, 1.0, 1.0});
    p.set("rotation", 7);  // stored as given, not reduced
    p.set("flip", true);

    FrameParams expected;
    expected.brightness = 12;
    expected.contrast = -30;
    expected.chroma = 5;
    expected.paper_model = "e7";
    expected.cyan = 1;
    expected.magenta = 2;
    expected.yellow = 3;
    expected.d_min = {0.1f, 0.2f, 0.3f};
    expected.d_max = {1.1f, 1.2f, 1.3f};
    expected.gate = {0.0, 0.0, 1.0, 1.0};
    expected.rotation = 7;
    expected.flip = true;
    EXPECT_EQ(p, expected);

    // A default-built copy receives one field per pass through get and set. A name that is listed
    // but not handled by both calls fails here.
    for (std::string_view name : FrameParams::field_names()) {
        EXPECT_TRUE(FrameParams::has_field(name));
        FrameParams copy;
        copy.set(name, p.get(name));
        EXPECT_EQ(copy.get(name), p.get(name)) << name;
    }
    EXPECT_EQ(std::get<std::string>(p.get("paper_model")), "e7");
}

TEST(FrameParams, UnknownNameAndWrongTypeAreRefused) {
    FrameParams p;
    EXPECT_FALSE(FrameParams::has_field("exposure"));
    // Names match exactly, so a different case counts as an unknown field.
    EXPECT_FALSE(FrameParams::has_field("Brightness"));
    try {
        p.set("exposure", 3);
        FAIL() << "no error";
    } catch (const AttributeError& e) {
        EXPECT_STREQ(e.what(), "FrameParams has no field 'exposure'");
    }
    EXPECT_THROW(p.get("exposure"), AttributeError);
    EXPECT_THROW(p.set("brightness", std::string("high")), TypeError);
    // An int is not converted to a bool field, even though C++ itself would allow it.
    EXPECT_THROW(p.set("flip", 1), TypeError);
    // Each refused write must leave the object untouched, so it still equals a fresh one.
    EXPECT_EQ(p, FrameParams{});
}

TEST(Frame, OptionalFieldsStartEmpty) {
    const Frame f("/x/a.tif", "a.tif", {0.1f, 0.2f, 0.3f}, {1.0f, 1.0f, 1.0f});
    EXPECT_EQ(f.path, "/x/a.tif");
    EXPECT_EQ(f.filename, "a.tif");
    EXPECT_FALSE(f.density_image);
    EXPECT_FALSE(f.thumb_source);
    EXPECT_FALSE(f.thumbnail);
    EXPECT_FALSE(f.load_error);
    EXPECT_FALSE(f.params);
}

TEST(RotationAfterTurn, MirrorReversesTheSenseOfTheTurn) {
    struct Case {
        int rotation;
        bool flip, clockwise;
        int expected;
    };
    // Clockwise adds 1 and counterclockwise subtracts 1; flip swaps the two. The sum is then
    // brought into 0 to 3: 5 + 1 = 6 gives 2, and -6 - 1 = -7 gives 1, where a bare C++ remainder
    // would give -3.
    const Case cases[] = {
        {0, false, true, 1}, {0, false, false, 3}, {3, false, true, 0}, {0, true, true, 3},
        {0, true, false, 1}, {2, true, true, 1},   {5, false, true, 2}, {-6, false, false, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rotation_after_turn(c.rotation, c.flip, c.clockwise), c.expected)
            << c.rotation << " " << c.flip << " " << c.clockwise;

    // Four turns the same way make a full circle, so each start value must come back, mirrored or
    // not.
    for (int start = 0; start < 4; ++start)
        for (bool flip : {false, true})
            for (bool clockwise : {false, true}) {
                int r = start;
                for (int i = 0; i < 4; ++i) {
                    r = rotation_after_turn(r, flip, clockwise);
                    EXPECT_TRUE(r >= 0 && r <= 3);
                }
                EXPECT_EQ(r, start);
            }
}

}  // namespace
}  // namespace velmora::frames
