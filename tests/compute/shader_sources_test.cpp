#include <gtest/gtest.h>

#include "compute/shader_sources.h"
#include "functionalities/notice.h"
#include "misc/errors.h"
#include "tests/support/shader_dir.h"

namespace velmora::compute {
namespace {

using testing::make_bundle;
using testing::ScopedComputeDir;

TEST(ShaderSources, ConstantsBlockByteForByte) {
    EXPECT_EQ(constants_block(),
              "// Generated from constants \xE2\x80\x94 do not edit.\n"
              "const OFFSET_SIG: f32 = -5.5;\n"
              "const HALF_OFFSET_SIG: f32 = -0.8278324880759482;\n");
}

TEST(ShaderSources, PlainFileWinsOverTheBundleAndIsReadAnew) {
    ScopedComputeDir dir;
    dir.write_bundle(make_bundle({{"tone", "from bundle"}, {"remap", "bundled remap"}}, true));
    dir.write_source("tone", "plain\r\nline\rend");
    EXPECT_EQ(get_source("tone"), "plain\nline\nend");
    dir.write_source("tone", "edited");
    EXPECT_EQ(get_source("tone"), "edited");
    EXPECT_EQ(get_source("remap"), "bundled remap");
    EXPECT_THROW(get_source("resample"), KeyError);
}

TEST(ShaderSources, NeitherPlaceNamesBoth) {
    ScopedComputeDir dir;
    try {
        get_source("tone");
        FAIL() << "no error";
    } catch (const FileNotFoundError& e) {
        const std::string expected = "Shader sources not found: neither " +
                                     (dir.path() / "shaders").string() + "/*.wgsl nor " +
                                     (dir.path() / "shaders.enc").string() + " exists.\n";
        EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
        EXPECT_GT(std::string(e.what()).size(), expected.size());  // the build hint follows
    }
}

TEST(ShaderSources, AssembleOrderAndCache) {
    ScopedComputeDir dir;
    dir.write_source("film_math", "FM");
    dir.write_source("a", "A");
    dir.write_source("b", "B");
    const std::string block = constants_block();
    EXPECT_EQ(assemble({}), block + "\nFM");
    EXPECT_EQ(assemble({"a", "b"}), block + "\nFM\nA\nB");
    EXPECT_EQ(assemble({"b", "a"}), block + "\nFM\nB\nA");
    // Cached by the list of names: later edits are not seen by that list.
    dir.write_source("a", "A2");
    EXPECT_EQ(assemble({"a", "b"}), block + "\nFM\nA\nB");
    EXPECT_EQ(assemble({"a"}), block + "\nFM\nA2");
    // No bundle was ever needed.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "shaders.enc"));
}

TEST(ShaderSources, BundleLayouts) {
    struct Case {
        const char* label;
        std::string bytes;
        std::map<std::string, std::string> expected;
    };
    std::string duplicate;
    {
        // Two entries named "x": the later one wins.
        const std::string first = make_bundle({{"x", "one"}}, false);
        const std::string second = make_bundle({{"x", "two"}}, false);
        duplicate = std::string("\x02\x00\x00\x00", 4) + first.substr(4) + second.substr(4);
    }
    const Case cases[] = {
        {"no notice", make_bundle({{"a", "A"}, {"b", "B"}}, false), {{"a", "A"}, {"b", "B"}}},
        {"notice", make_bundle({{"a", "A"}}, true), {{"a", "A"}}},
        {"empty", make_bundle({}, true), {}},
        {"trailing bytes", make_bundle({{"a", "A"}}, true, "garbage after"), {{"a", "A"}}},
        {"duplicate", duplicate, {{"x", "two"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_bundle(c.bytes), c.expected) << c.label;
}

TEST(ShaderSources, DamagedBundlesFailWithoutPartialState) {
    const std::string good = make_bundle({{"a", "AAAA"}, {"b", "BBBB"}, {"c", "CCCC"}}, false);
    // Entry sizes: 4 + 1 + 4 + 16 + 4 = 29 bytes each, after the 4-byte count.
    const std::string cut_length = good.substr(0, 4 + 29 + 2);
    const std::string cut_blob = good.substr(0, good.size() - 1);
    std::string bad_name = good;
    bad_name[4 + 4] = '\xFF';
    EXPECT_THROW(parse_bundle(cut_length), ValueError);
    try {
        parse_bundle(cut_blob);
        ADD_FAILURE() << "cut blob accepted";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "transfer profile mismatch");
    }
    EXPECT_THROW(parse_bundle(bad_name), UnicodeDecodeError);
    EXPECT_THROW(parse_bundle(std::string(notice::LEGAL_NOTICE) + "no end"), IndexError);

    // A load that fails on the third entry stores nothing; the next request reads again.
    ScopedComputeDir dir;
    dir.write_bundle(cut_blob);
    EXPECT_THROW(get_source("a"), ValueError);
    dir.write_bundle(good);
    EXPECT_EQ(get_source("c"), "CCCC");
    EXPECT_EQ(load_enc()->size(), 3u);
    EXPECT_EQ(load_enc().get(), load_enc().get());
}

}  // namespace
}  // namespace velmora::compute
