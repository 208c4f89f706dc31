// The plug-in as a module: loading, its members, its error classes and the translation
// of decoder failures, the enumerations, and load failures.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <regex>
#include <type_traits>

#include "misc/errors.h"
#include "quarnel/_quarnel/exceptions.h"
#include "quarnel/_quarnel/module.h"
#include "quarnel/quarnel.h"
#include "tests/support/test_support.h"

using namespace velmora;
using namespace velmora::quarnel;
namespace fx = velmora::testing;

namespace {

// Compares the dynamic type, because EXPECT_THROW also accepts derived classes. Expected is named
// by the caller and F is deduced. Something thrown that is not a std::exception passes through to
// the test framework.
template <class Expected, class F>
void expect_exactly(F&& f, const std::string& what) {
    try {
        f();
        ADD_FAILURE() << what << ": nothing thrown";
    } catch (const std::exception& e) {
        EXPECT_EQ(typeid(e), typeid(Expected)) << what << ": got " << typeid(e).name();
    }
}

}  // namespace

TEST(Plugin, LoadsWithItsMembersInOrder) {
    const Module& plugin = front().plugin();
    const std::vector<std::string> expected{
        "RawspeedError",   "RawDecoderError", "FileIOError",     "CameraMetadataError",
        "RawspeedIOError", "RawParserError",  "CiffParserError", "FiffParserError",
        "TiffParserError", "CFAColor",        "RawImageType",    "ColorFilterArray",
        "RawImage",        "CameraMetaData",  "decode"};
    // Compares the order as well as the names, so a member added or moved in the plug-in has to be
    // changed here too.
    EXPECT_EQ(plugin.members(), expected);
    EXPECT_NE(plugin.doc().find("rawspeed"), std::string::npos);
    EXPECT_EQ(plugin.doc().find('\n'), std::string::npos);

    // The file exports its entry point and the engine's thread-count question.
    void* handle = dlopen((front_dir() / PLUGIN_FILE).c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD finds a library only if it is already in the process, so a handle shows that
    // front().plugin() above loaded it. Asking before that call could fail.
    ASSERT_NE(handle, nullptr) << "the plug-in is not a loaded module of its own";
    using Cores = int (*)();
    auto cores = reinterpret_cast<Cores>(dlsym(handle, "rawspeed_get_number_of_processor_cores"));
    ASSERT_NE(cores, nullptr);
    EXPECT_EQ(cores(), 1);
    EXPECT_NE(dlsym(handle, PLUGIN_ENTRY_POINT), nullptr);
    // Even with RTLD_NOLOAD, dlopen takes a reference; this gives back that one and leaves the
    // front's own in place.
    dlclose(handle);
}

TEST(Plugin, ErrorClassesFormOneHierarchy) {
    static_assert(std::is_base_of_v<velmora::Error, RawspeedError>);
    // What a handler for each base catches.
    EXPECT_THROW(throw FileIOError("x"), RawDecoderError);
    EXPECT_THROW(throw FileIOError("x"), RawspeedError);
    EXPECT_THROW(throw CameraMetadataError("x"), RawspeedError);
    EXPECT_THROW(throw RawspeedIOError("x"), RawspeedError);
    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and the list could not be deduced.
    for (auto raise : {+[] { throw CiffParserError("x"); }, +[] { throw FiffParserError("x"); },
                       +[] { throw TiffParserError("x"); }}) {
        EXPECT_THROW(raise(), RawParserError);
        EXPECT_THROW(raise(), RawspeedError);
        // The decoder handler stands first so that a parser error which also derived from
        // RawDecoderError would land there and fail the test.
        try {
            raise();
        } catch (const RawDecoderError&) {
            ADD_FAILURE() << "a parser error is no decoder error";
        } catch (const RawParserError&) {
        }
    }
    EXPECT_STREQ(FileIOError("x").kind(), "_quarnel.FileIOError");
}

TEST(Plugin, DecoderFailuresCrossIntoTheProgramByType) {
    fx::TempDir dir;
    fx::write_file(dir / "empty.nef", "");
    const auto meta = front().plugin().camera_metadata();
    try {
        front().plugin().decode((dir / "empty.nef").string(), meta);
        FAIL() << "no error";
    } catch (const RawDecoderError& e) {
        // The handler above catches the base class, so the exact class is checked separately.
        EXPECT_EQ(typeid(e), typeid(FileIOError));
        // The decoder's message unchanged: routine, line, then the text.
        EXPECT_TRUE(std::regex_match(std::string(e.what()), std::regex(R"(.+\(.*\).*, line [0-9]+: File is 0 bytes\.)")))
            << e.what();
    }
    // The same empty file gave FileIOError above, so a TypeError shows that the null metadata is
    // refused before the file's own failure can surface.
    EXPECT_THROW(front().plugin().decode((dir / "empty.nef").string(), nullptr), TypeError);
}

TEST(Plugin, EachFailureBecomesTheClassOfItsOwnType) {
    // The cases below call module::guarded directly rather than through the loaded plug-in, so the
    // test runs the set-up itself first.
    module::setup();
    using namespace engine;
    // Throws inside guarded, where the translation happens. The return value is never reached; it
    // gives the callable an int result.
    const auto run = [](auto raise) { module::guarded([&] { raise(); return 0; }); };
    expect_exactly<TiffParserError>([&] { run([] { throw TiffParserException("t"); }); }, "TIFF parser");
    expect_exactly<FiffParserError>([&] { run([] { throw FiffParserException("t"); }); }, "FIFF parser");
    expect_exactly<CiffParserError>([&] { run([] { throw CiffParserException("t"); }); }, "CIFF parser");
    // Exactness matters for the base classes: a RawParserException turned into TiffParserError
    // would still satisfy a handler for RawParserError. The same goes for RawDecoderError and
    // FileIOError below.
    expect_exactly<RawParserError>([&] { run([] { throw RawParserException("t"); }); }, "parser");
    expect_exactly<RawspeedIOError>([&] { run([] { throw IOException("t"); }); }, "I/O");
    expect_exactly<CameraMetadataError>([&] { run([] { throw CameraMetadataException("t"); }); }, "metadata");
    expect_exactly<FileIOError>([&] { run([] { throw FileIOException("t"); }); }, "file I/O");
    expect_exactly<RawDecoderError>([&] { run([] { throw RawDecoderException("t"); }); }, "decoder");
    expect_exactly<RawspeedError>([&] { run([] { throw RawspeedException("t"); }); }, "root");
    // Standard failures take the program's mapping; the program's own errors pass.
    expect_exactly<MemoryError>([&] { run([] { throw std::bad_alloc(); }); }, "memory");
    expect_exactly<ValueError>([&] { run([] { throw std::invalid_argument("v"); }); }, "argument");
    expect_exactly<ValueError>([&] { run([] { throw std::length_error("v"); }); }, "length");
    // std::out_of_range shares the base std::logic_error with the two failures above, yet maps to
    // its own class, so the mapping cannot stop at that base.
    expect_exactly<IndexError>([&] { run([] { throw std::out_of_range("i"); }); }, "range");
    // std::overflow_error derives from std::runtime_error. A mapping that tested the base first
    // would give RuntimeError here.
    expect_exactly<OverflowError>([&] { run([] { throw std::overflow_error("o"); }); }, "overflow");
    expect_exactly<RuntimeError>([&] { run([] { throw std::runtime_error("r"); }); }, "runtime");
    expect_exactly<TypeError>([&] { run([] { throw TypeError("t"); }); }, "program error");

    try {
        run([] { throw TiffParserException("the text"); });
    } catch (const RawspeedError& e) {
        // The translation keeps the text as thrown, with no prefix.
        EXPECT_STREQ(e.what(), "the text");
    }
    // Setting up again registers nothing twice: the outcome stays the same.
    module::setup();
    expect_exactly<FileIOError>([&] { run([] { throw FileIOException("t"); }); }, "after a second set-up");
}

TEST(Plugin, MessagesAreCutAfter8191Bytes) {
    const std::string long_text(10000, 'x');
    const std::string message = engine::compose_message("void f()", 12, "%s", long_text.c_str());
    EXPECT_EQ(message.size(), 8191u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(message.rfind("void f(), line 12: xxx", 0), 0u);
}

TEST(Plugin, Enumerations) {
    EXPECT_EQ(static_cast<int>(CFAColor::UNKNOWN), 255);
    EXPECT_EQ(static_cast<int>(CFAColor::FUJI_GREEN), 7);
    // Values 0 to 7 have names without a gap. A value with no member gives an empty string, not an
    // exception or a null pointer.
    for (int v = 0; v <= 7; ++v) EXPECT_STRNE(cfa_color_name(static_cast<CFAColor>(v)), "");
    EXPECT_STREQ(cfa_color_name(static_cast<CFAColor>(8)), "");  // no member has the value 8
    // This name has an underscore, while the engine's pattern text writes the same colour as
    // FUJIGREEN; the two spellings are not interchangeable.
    EXPECT_STREQ(cfa_color_name(CFAColor::FUJI_GREEN), "FUJI_GREEN");
    // Members are no integers.
    static_assert(!std::is_convertible_v<CFAColor, int>);
    static_assert(!std::is_convertible_v<int, CFAColor>);
    static_assert(!std::is_convertible_v<RawImageType, int>);
    EXPECT_EQ(static_cast<int>(RawImageType::UINT16), 0);
    EXPECT_EQ(static_cast<int>(RawImageType::F32), 1);
    // Handles are made by the plug-in only.
    static_assert(!std::is_constructible_v<RawImage>);
    static_assert(!std::is_constructible_v<ColorFilterArray>);
}

TEST(Plugin, SetUpFailuresBecomeLoadErrors) {
    // The return type is spelled out because the body only throws; it would otherwise be deduced
    // as void and not fit the set-up pointer.
    static const ModuleDef failing_with_program_error{
        PLUGIN_ABI_VERSION, PLUGIN_NAME, +[]() -> const Module& { throw ValueError("bad member"); }};
    try {
        run_setup(failing_with_program_error);
        FAIL() << "no error";
    } catch (const LoadError& e) {
        EXPECT_STREQ(e.what(), "Encountered an error while initializing the extension.");
        // Fatal, since std::rethrow_exception on a null pointer is undefined behaviour.
        ASSERT_TRUE(e.cause());
        try {
            std::rethrow_exception(e.cause());
        } catch (const ValueError& cause) {
            EXPECT_STREQ(cause.what(), "bad member");
        }
    }
    // A standard exception is reported differently from the program's own errors: its text becomes
    // the LoadError message itself instead of sitting behind the fixed sentence as a cause.
    static const ModuleDef failing_otherwise{
        PLUGIN_ABI_VERSION, PLUGIN_NAME, +[]() -> const Module& { throw std::runtime_error("no symbol"); }};
    try {
        run_setup(failing_otherwise);
        FAIL() << "no error";
    } catch (const LoadError& e) {
        EXPECT_STREQ(e.what(), "no symbol");
    }

    // A folder without the plug-in cannot give a front.
    fx::TempDir dir;
    // The constructor itself must fail, before a member is asked for, and the message has to name
    // the plug-in file.
    try {
        Front missing(dir.path());
        FAIL() << "a front without its plug-in";
    } catch (const LoadError& e) {
        EXPECT_NE(std::string(e.what()).find(PLUGIN_FILE), std::string::npos) << e.what();
    }
    // Nor does a file that is no plug-in.
    fx::write_file(dir / PLUGIN_FILE, "not a shared object");
    // Here the file exists under the right name but cannot be loaded as a library, so finding the
    // file is not enough for a front.
    EXPECT_THROW(Front broken(dir.path()), LoadError);
}
