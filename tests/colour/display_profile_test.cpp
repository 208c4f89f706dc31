// The display-profile lookup chain, driven through every branch by a scripted platform,
// and the lookup as it runs on this system.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "gui_components/util.h"
#include "gui_components/util_platform.h"
#include "misc/errors.h"
#include "tests/support/fake_display_platform.h"
#include "tests/support/test_support.h"

namespace velmora::colour {
namespace {

using testing::FakeDisplayProfilePlatform;
using testing::LogCapture;
using Script = FakeDisplayProfilePlatform::Script;

// Log comparisons filter on this name, so records that other loggers write during a lookup cannot
// upset an expected list.
const char* const LOGGER = "gui_components.util";
// The complete text the fake records for the command. A change to the program path, the argument
// or the 5000 ms limit therefore shows up in the scenarios that expect the command to run.
const char* const PROFILER_CALL = "run /usr/sbin/system_profiler SPDisplaysDataType timeout=5000";

// Turns each captured record of this logger into "LEVEL message", for example "DEBUG Legacy
// ColorSync API failed", in capture order. Callers compare whole vectors, so an extra, missing or
// reordered record fails the test just as a wrong text does.
std::vector<std::string> messages(const LogCapture& capture) {
    std::vector<std::string> out;
    for (const auto& r : capture.records())
        if (r.logger == LOGGER) out.push_back(std::string(applog::level_name(r.level)) + " " + r.message);
    return out;
}

// Release calls in order.
std::vector<std::string> releases(const FakeDisplayProfilePlatform& fake) {
    // A double release appears as a repeated entry and a leak as a missing one, so comparing the
    // full list checks both the order and the balance of ownership.
    return fake.calls_starting("CFRelease");
}

// No platform is passed here, so the lookup uses the real one. The expectations hold where
// CoreGraphics cannot be loaded: the chain stops at its first step and leaves a single record,
// with or without a screen name.
TEST(DisplayProfile, ThisSystemFindsNothingWithOneDebugRecord) {
    for (const std::optional<std::string>& screen :
         {std::optional<std::string>{}, std::optional<std::string>{"HDMI-1"}}) {
        // Declared inside the loop so that each screen value is counted separately; a shared
        // capture would hold two records on the second pass.
        LogCapture capture;
        EXPECT_FALSE(get_display_icc_profile(screen).has_value());
        const auto records = capture.records();
        // Must be an ASSERT, because the lines below index the first record.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].logger, LOGGER);
        EXPECT_EQ(records[0].level, applog::Level::DEBUG);
        EXPECT_EQ(records[0].message, "macOS ICC profile detection failed");
        // The message alone does not say which step failed. The attached error does, and it has to
        // name the library that could not be loaded.
        EXPECT_NE(records[0].trace.find("CoreGraphics"), std::string::npos) << records[0].trace;
    }
}

// One row of the table: setup edits the fake's script, the middle fields give the expected result
// and log, and check looks at the recorded platform calls. Rows are filled by position, so a new
// or moved field means editing each row.
struct Scenario {
    std::string name;
    std::function<void(Script&)> setup;
    std::optional<std::string> type;   // expected record type, none for no record
    QByteArray data;                   // expected bytes of a "data" record
    std::string path;                  // expected path of a "path" record
    std::vector<std::string> logs;     // every record of the module, in order
    // May be empty: rows that pass nullptr have no call checks, and the runner tests for that
    // before calling.
    std::function<void(const FakeDisplayProfilePlatform&)> check;
};

// The two byte strings differ so that the result itself tells which step produced it, the colour
// space or ColorSync.
const QByteArray ICC_A("profile-from-colour-space");
const QByteArray ICC_B("profile-from-colorsync");

void color_space_ok(Script& s) {
    s.color_space = 11;
    s.icc_data = 12;
    s.data[12] = ICC_A;
}
// The same for the ColorSync step, with 21 as the profile and 22 as its data. The numbers do not
// overlap with 11 and 12, so a release list shows which step each handle came from.
void color_sync_ok(Script& s) {
    s.color_sync_profile = 21;
    s.color_sync_data = 22;
    s.data[22] = ICC_B;
}
// The zero exit status matters as much as the text, since the output of a command that exits with
// 1 is ignored.
void profiler_says(Script& s, const char* text) {
    s.exit_status = 0;
    s.output = text;
}

// Folders in the order the lookup searches them. Each ends in a slash, so a file name can be
// appended directly and the result compared with the recorded path.
const std::string LOCAL = "/Library/ColorSync/Profiles/";
const std::string SYSTEM = "/System/Library/ColorSync/Profiles/";
const std::string ADOBE = "/Library/Application Support/Adobe/Color/Profiles/";
// The home part is what the fake platform reports, so this path matches only after the lookup has
// expanded the user's home.
const std::string USER = "/Users/tester/Library/ColorSync/Profiles/";

// Rows follow the chain: colour space, ColorSync, the command with its folder search, then the
// fixed profiles. To reach a later step, a row leaves the earlier ones unset, which makes them
// yield nothing without a record, or makes them fail on purpose.
std::vector<Scenario> scenarios() {
    return {
        {"colour space data ends the chain", color_space_ok, "data", ICC_A, "", {},
         [](const FakeDisplayProfilePlatform& f) {
             // The data is obtained from the colour space, so it is released first and its source
             // second.
             EXPECT_EQ(releases(f), (std::vector<std::string>{"CFRelease(12)", "CFRelease(11)"}));
             EXPECT_FALSE(f.called("load ColorSync"));
             EXPECT_EQ(f.calls.front(), "load CoreGraphics");
             EXPECT_EQ(f.calls[1], "load CoreFoundation");
         }},
        {"empty colour space data is still a record",
         [](Script& s) {
             s.color_space = 11;
             s.icc_data = 12;
             // Handle 12 is valid but holds zero bytes. Only a null handle means "no data"; an
             // empty buffer still ends the chain and is returned as an empty record.
             s.data[12] = QByteArray();
         },
         "data", QByteArray(), "", {},
         [](const FakeDisplayProfilePlatform& f) {
             EXPECT_EQ(releases(f).size(), 2u);
             EXPECT_FALSE(f.called("load ColorSync"));
         }},
        {"null colour space goes to ColorSync without a release",
         [](Script& s) { color_sync_ok(s); }, "data", ICC_B, "", {},
         [](const FakeDisplayProfilePlatform& f) {
             // Only ColorSync's data and profile are released, data first.
             EXPECT_EQ(releases(f), (std::vector<std::string>{"CFRelease(22)", "CFRelease(21)"}));
             // A null colour space must not be passed on to the copy call, and the release list
             // above shows that it is not released either.
             EXPECT_FALSE(f.called("CGColorSpaceCopyICCData"));
             EXPECT_TRUE(f.called("ColorSyncProfileCopyData(21,null-error)"));
             EXPECT_EQ(f.calls_starting("CGMainDisplayID").size(), 2u);  // asked again
             EXPECT_FALSE(f.called("run"));
         }},
        {"null ICC data releases the colour space once",
         [](Script& s) {
             // The colour space exists but its ICC data stays null, so exactly one handle of the
             // first step needs releasing.
             s.color_space = 11;
             color_sync_ok(s);
         },
         "data", ICC_B, "", {},
         [](const FakeDisplayProfilePlatform& f) {
             // Handle 11 comes before 22 and 21: the first step gives up what it holds before
             // ColorSync starts, not at the end of the whole lookup.
             EXPECT_EQ(releases(f),
                       (std::vector<std::string>{"CFRelease(11)", "CFRelease(22)", "CFRelease(21)"}));
         }},
        {"an error while copying releases ICC data then space",
         [](Script& s) {
             color_space_ok(s);
             color_sync_ok(s);
             // Naming the argument limits the failure to handle 12. The same call on handle 22
             // still works, so ColorSync can supply the result after the first step has failed.
             s.failing_calls.insert("CFDataGetBytePtr(12)");
         },
         "data", ICC_B, "", {"DEBUG Modern macOS ICC API failed"},
         [](const FakeDisplayProfilePlatform& f) {
             EXPECT_EQ(releases(f), (std::vector<std::string>{"CFRelease(12)", "CFRelease(11)",
                                                              "CFRelease(22)", "CFRelease(21)"}));
         }},
        {"missing ColorSync symbol runs the command silently",
         [](Script& s) {
             color_sync_ok(s);
             // The library loads but lacks the function. That counts as "not available" and leaves
             // no record, unlike the next row, where the load itself fails and is logged.
             s.has_color_sync_profile_symbol = false;
         },
         std::nullopt, {}, "", {},
         [](const FakeDisplayProfilePlatform& f) {
             // The library has to be loaded before the symbol can be looked up, so this call is
             // present although the function itself is never reached.
             EXPECT_TRUE(f.called("load ColorSync"));
             EXPECT_FALSE(f.called("CGDisplayCopyColorSyncProfile"));
             EXPECT_TRUE(releases(f).empty());
             EXPECT_TRUE(f.called(PROFILER_CALL));
         }},
        {"ColorSync that cannot load is logged and skipped",
         [](Script& s) {
             color_sync_ok(s);
             s.color_sync = false;
         },
         std::nullopt, {}, "", {"DEBUG Legacy ColorSync API failed"},
         [](const FakeDisplayProfilePlatform& f) {
             EXPECT_FALSE(f.called("CGDisplayCopyColorSyncProfile"));
             EXPECT_TRUE(f.called(PROFILER_CALL));
         }},
        {"null ColorSync data releases the profile",
         [](Script& s) { s.color_sync_profile = 21; }, std::nullopt, {}, "", {},
         [](const FakeDisplayProfilePlatform& f) {
             // The profile was obtained even though its data was null, so it still has to be
             // released; the null data must not be.
             EXPECT_EQ(releases(f), (std::vector<std::string>{"CFRelease(21)"}));
         }},
        {"an error in ColorSync data releases data then profile",
         [](Script& s) {
             color_sync_ok(s);
             // Given without an argument, and handle 22 is the only data here because the colour
             // space is null. The failure comes while both ColorSync handles are held, so both
             // must be released on the error path.
             s.failing_calls.insert("CFDataGetLength");
         },
         std::nullopt, {}, "", {"DEBUG Legacy ColorSync API failed"},
         [](const FakeDisplayProfilePlatform& f) {
             EXPECT_EQ(releases(f), (std::vector<std::string>{"CFRelease(22)", "CFRelease(21)"}));
             EXPECT_TRUE(f.called(PROFILER_CALL));
         }},
        {"CoreGraphics missing ends at once",
         [](Script& s) {
             s.core_graphics = false;
             color_space_ok(s);
             // A usable colour space and an existing fixed profile are both on offer, yet the
             // result is none. A failed load of CoreGraphics ends the lookup as a whole instead of
             // moving on to the next step.
             s.existing.insert(SYSTEM + "Display P3.icc");
         },
         std::nullopt, {}, "", {"DEBUG macOS ICC profile detection failed"},
         [](const FakeDisplayProfilePlatform& f) {
             EXPECT_EQ(f.calls, (std::vector<std::string>{"load CoreGraphics"}));
         }},
        {"CoreFoundation missing ends at once",
         [](Script& s) {
             s.core_foundation = false;
             s.existing.insert(SYSTEM + "Display P3.icc");
         },
         std::nullopt, {}, "", {"DEBUG macOS ICC profile detection failed"},
         [](const FakeDisplayProfilePlatform& f) {
             // The exact list shows that CoreGraphics is loaded first and that neither ColorSync,
             // the command nor the file system is touched afterwards.
             EXPECT_EQ(f.calls, (std::vector<std::string>{"load CoreGraphics", "load CoreFoundation"}));
         }},
        {"exit status 1 goes to the fixed profiles without a record",
         [](Script& s) {
             s.exit_status = 1;
             s.output = "Display Profile: Color LCD\n";
             // This file would match the name in the output, so the missing "list" call below
             // proves that the output was discarded because of the exit status.
             s.folders[LOCAL] = {"Color LCD.icc"};
             s.existing.insert(LOCAL + "sRGB Profile.icc");
             // Comes after the local sRGB profile in the fixed order, so it is neither tested nor
             // chosen although it exists.
             s.existing.insert(SYSTEM + "Generic RGB Profile.icc");
         },
         "path", {}, LOCAL + "sRGB Profile.icc",
         {"DEBUG Using fallback profile: /Library/ColorSync/Profiles/sRGB Profile.icc"},
         [](const FakeDisplayProfilePlatform& f) {
             EXPECT_FALSE(f.called("list"));
             // Tested in order up to the first that exists.
             EXPECT_EQ(f.calls_starting("exists"),
                       (std::vector<std::string>{"exists " + SYSTEM + "Display P3.icc",
                                                 "exists " + LOCAL + "Display P3.icc",
                                                 "exists " + SYSTEM + "sRGB Profile.icc",
                                                 "exists " + LOCAL + "sRGB Profile.icc"}));
         }},
        {"a time-out is logged, then the fixed profiles",
         [](Script& s) {
             // Unlike exit status 1, a time-out surfaces as an error. It is caught and logged
             // within the command step, so the fixed profiles still get their turn.
             s.command_times_out = true;
             s.existing.insert(SYSTEM + "Display P3.icc");
         },
         "path", {}, SYSTEM + "Display P3.icc",
         {"DEBUG system_profiler display profile lookup failed",
          "DEBUG Using fallback profile: /System/Library/ColorSync/Profiles/Display P3.icc"},
         nullptr},
        {"a command that cannot start is logged",
         [](Script& s) { s.command_cannot_start = true; }, std::nullopt, {}, "",
         {"DEBUG system_profiler display profile lookup failed"}, nullptr},
        {"output that is not text is logged",
         [](Script& s) { profiler_says(s, "Display Profile: \xff\xfe\xfa broken\n"); }, std::nullopt,
         {}, "", {"DEBUG system_profiler display profile lookup failed"}, nullptr},
        {"local folder wins over system, Adobe and user",
         [](Script& s) {
             profiler_says(s, "Graphics:\n      Displays:\n        Display Profile: Color LCD\n");
             s.folders[SYSTEM] = {"Color LCD.icc"};
             // A file matches when its name contains the profile name, so "Color LCD-4A.icc"
             // matches "Color LCD". It beats the exact names in the other folders because folder
             // order decides before closeness of the match.
             s.folders[LOCAL] = {"Color LCD-4A.icc"};
             s.folders[ADOBE] = {"Color LCD.icc"};
             s.folders[USER] = {"Color LCD.icc"};
         },
         "path", {}, LOCAL + "Color LCD-4A.icc", {"DEBUG Found display profile name: Color LCD"},
         [](const FakeDisplayProfilePlatform& f) {
             EXPECT_FALSE(f.called("exists " + SYSTEM + "Display P3.icc"));
         }},
        {"system folder wins over Adobe and user, matching any case",
         [](Script& s) {
             profiler_says(s, "  Display Profile: Color LCD\n");
             // Compared without regard to case, "color lcd" is contained in "color lcd
             // calibrated.icm".
             s.folders[SYSTEM] = {"COLOR lcd calibrated.icm"};
             s.folders[ADOBE] = {"Color LCD.icc"};
         },
         "path", {}, SYSTEM + "COLOR lcd calibrated.icm", {"DEBUG Found display profile name: Color LCD"},
         nullptr},
        {"the user's folder is searched last, after the home is expanded",
         [](Script& s) {
             // "Color Profile" is accepted as a label as well as "Display Profile", and the name
             // is the trimmed text after the colon.
             profiler_says(s, "Color Profile: Studio\n");
             s.folders[USER] = {"studio.icm"};
         },
         "path", {}, USER + "studio.icm", {"DEBUG Found display profile name: Studio"},
         [](const FakeDisplayProfilePlatform& f) {
             // One test per folder in search order, and none for a fixed profile, because the
             // match in the last folder ends the lookup.
             EXPECT_EQ(f.calls_starting("exists"),
                       (std::vector<std::string>{"exists " + LOCAL, "exists " + SYSTEM, "exists " + ADOBE,
                                                 "exists " + USER}));
         }},
        {".icc wins over .icm in one folder; first matching .icc in listing order",
         [](Script& s) {
             profiler_says(s, "Display Profile: LCD\n");
             // "LCD a.icm" is listed first but loses to the .icc files, "other.icc" does not
             // contain the name, and "LCD z.icc" is listed before "LCD b.icc". Names are not
             // sorted, so z wins.
             s.folders[LOCAL] = {"LCD a.icm", "other.icc", "LCD z.icc", "LCD b.icc"};
         },
         "path", {}, LOCAL + "LCD z.icc", {"DEBUG Found display profile name: LCD"}, nullptr},
        {"capital extensions and hidden entries are not listed",
         [](Script& s) {
             profiler_says(s, "Display Profile: LCD\n");
             // Each entry fails for one reason: capital extension, leading dot, extra suffix,
             // capital extension again. The extension is case-sensitive, whereas the name
             // comparison is not.
             s.folders[LOCAL] = {"LCD.ICC", ".LCD.icc", "LCD.icc.bak", "LCD.ICM"};
         },
         std::nullopt, {}, "", {"DEBUG Found display profile name: LCD"}, nullptr},
        {"first line's name is searched in every folder before the second",
         [](Script& s) {
             // Alpha exists only in the last folder and Beta in the first, so finding Alpha shows
             // that names form the outer loop and folders the inner one. The carriage returns must
             // not stay in the name, or neither the match nor the logged text would fit.
             profiler_says(s, "Display Profile: Alpha\r\nColor Profile:   \r\nDisplay Profile: Beta\r\n");
             s.folders[LOCAL] = {"beta.icc"};
             s.folders[USER] = {"alpha.icc"};
         },
         "path", {}, USER + "alpha.icc", {"DEBUG Found display profile name: Alpha"}, nullptr},
        {"a second name is tried when the first matches nothing; lone CR splits lines",
         [](Script& s) {
             // If a lone carriage return did not end a line, the first name would swallow the rest
             // of the text and Beta would not be searched for. Both names are logged because each
             // is reported before its own search.
             profiler_says(s, "Display Profile: Alpha\rDisplay Profile: Beta\r");
             s.folders[ADOBE] = {"Beta.icc"};
         },
         "path", {}, ADOBE + "Beta.icc",
         {"DEBUG Found display profile name: Alpha", "DEBUG Found display profile name: Beta"}, nullptr},
        {"a line without a colon is its own name; other lines are ignored",
         [](Script& s) {
             // The first line has a colon but neither label, so it gives no name. The second has
             // the label but no colon, so the whole line becomes the name and is found inside "My
             // Color Profile.icc".
             profiler_says(s, "Resolution: 3024 x 1964\nColor Profile\n");
             s.folders[LOCAL] = {"My Color Profile.icc"};
         },
         "path", {}, LOCAL + "My Color Profile.icc", {"DEBUG Found display profile name: Color Profile"},
         nullptr},
        {"nothing anywhere gives none without a fallback record",
         [](Script& s) {
             profiler_says(s, "Display Profile: Nowhere\n");
             s.folders[LOCAL] = {"Other.icc"};
         },
         std::nullopt, {}, "", {"DEBUG Found display profile name: Nowhere"},
         [](const FakeDisplayProfilePlatform& f) {
             // Four folders are tested, then five fixed profiles: Display P3 and sRGB in both the
             // system and local folders, then Generic RGB in the system folder.
             EXPECT_EQ(f.calls_starting("exists").size(), 4u + 5u);
         }},
        {"a failing folder search is logged, then the fixed profiles",
         [](Script& s) {
             profiler_says(s, "Display Profile: LCD\n");
             s.folders[LOCAL] = {"LCD.icc"};
             // The failure comes after the name has been read and logged, so the log holds the
             // name, then the failed step, then the fallback.
             s.failing_calls.insert("list_folder");
             s.existing.insert(SYSTEM + "Generic RGB Profile.icc");
         },
         "path", {}, SYSTEM + "Generic RGB Profile.icc",
         {"DEBUG Found display profile name: LCD", "DEBUG system_profiler display profile lookup failed",
          "DEBUG Using fallback profile: /System/Library/ColorSync/Profiles/Generic RGB Profile.icc"},
         nullptr},
        {"a failing fixed-profile test is logged",
         [](Script& s) { s.failing_calls.insert("exists"); }, std::nullopt, {}, "",
         {"DEBUG Filesystem fallback failed"}, nullptr},
    };
}

// Runs each row against a new fake and a new capture, so neither calls nor records carry over. The
// script must be set before the lookup, and the call checks come last because they read what the
// lookup recorded.
TEST(DisplayProfile, LookupChainScenarios) {
    for (const auto& sc : scenarios()) {
        SCOPED_TRACE(sc.name);
        FakeDisplayProfilePlatform fake;
        sc.setup(fake.script);
        LogCapture capture;
        const auto record = get_display_icc_profile(std::nullopt, fake);

        // Stops the test on a mismatch, since the code below dereferences both optionals.
        ASSERT_EQ(record.has_value(), sc.type.has_value());
        if (record) {
            EXPECT_EQ(record->type, *sc.type);
            // The type text and the alternative held by the variant must agree: "data" goes with
            // bytes, the other type with a path string. The alternative is asserted first because
            // std::get throws on the wrong one.
            if (*sc.type == "data") {
                ASSERT_TRUE(std::holds_alternative<QByteArray>(record->profile));
                EXPECT_EQ(std::get<QByteArray>(record->profile), sc.data);
            } else {
                ASSERT_TRUE(std::holds_alternative<std::string>(record->profile));
                EXPECT_EQ(std::get<std::string>(record->profile), sc.path);
            }
        }
        EXPECT_EQ(messages(capture), sc.logs);
        // Step handlers attach the caught error.
        for (const auto& r : capture.records())
            if (r.message.find("failed") != std::string::npos) {
                // Covers each captured record with "failed" in its message, so a handler that logs
                // the text but drops the caught error does not pass.
                EXPECT_FALSE(r.trace.empty()) << r.message;
            }
        if (sc.check) sc.check(fake);
    }
}

// The name is accepted but not used to pick a display: the fake is asked about display 1 in all
// three cases, even for a screen that does not exist.
TEST(DisplayProfile, ScreenNameNeverChangesTheResult) {
    for (const std::optional<std::string>& screen :
         {std::optional<std::string>{}, std::optional<std::string>{"DELL U2720Q"},
          std::optional<std::string>{"no such screen"}}) {
        FakeDisplayProfilePlatform fake;
        color_space_ok(fake.script);
        const auto record = get_display_icc_profile(screen, fake);
        ASSERT_TRUE(record);
        EXPECT_EQ(std::get<QByteArray>(record->profile), ICC_A);
        EXPECT_TRUE(fake.called("CGDisplayCopyColorSpace(1)"));
    }
}

TEST(DisplayProfile, NothingIsCachedBetweenCalls) {
    FakeDisplayProfilePlatform fake;
    color_space_ok(fake.script);
    ASSERT_TRUE(get_display_icc_profile(std::nullopt, fake));
    // Swaps the bytes behind the same handle on the same fake. A result remembered from the first
    // call, or keyed by handle, would still return the old bytes.
    fake.script.data[12] = ICC_B;
    const auto second = get_display_icc_profile(std::nullopt, fake);
    ASSERT_TRUE(second);
    EXPECT_EQ(std::get<QByteArray>(second->profile), ICC_B);
    // One load per lookup, so the libraries are requested again as well.
    EXPECT_EQ(fake.calls_starting("load CoreGraphics").size(), 2u);
}

TEST(DisplayProfile, LoadProfileData) {
    testing::TempDir dir;
    const auto file = dir / "display.icc";
    // The explicit length keeps the leading zero byte; built from the literal alone, the string
    // would be empty. The five bytes, with a zero at the start and 0xff at the end, show that the
    // file is read as binary.
    testing::write_file(file, std::string("\0icc\xff", 5));

    struct Case {
        std::string name;
        std::optional<DisplayProfile> info;
        std::optional<QByteArray> expected;
        std::vector<std::string> logs;
    };
    // Stored bytes come back unchanged, and empty data remains a present, empty result. A read
    // failure, or a "path" record that holds bytes, gives none with an ERROR record; an unknown
    // type gives none with only a DEBUG record. An absent profile gives none and is not logged.
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt, {}},
        {"data", DisplayProfile{"data", QByteArray("abc")}, QByteArray("abc"), {}},
        {"empty data", DisplayProfile{"data", QByteArray()}, QByteArray(), {}},
        {"path", DisplayProfile{"path", file.string()}, QByteArray("\0icc\xff", 5), {}},
        {"missing file", DisplayProfile{"path", (dir / "missing.icc").string()}, std::nullopt,
         {"ERROR Failed to load ICC profile data"}},
        {"folder", DisplayProfile{"path", dir.path().string()}, std::nullopt,
         {"ERROR Failed to load ICC profile data"}},
        {"path without a path", DisplayProfile{"path", QByteArray("x")}, std::nullopt,
         {"ERROR Failed to load ICC profile data"}},
        {"other type", DisplayProfile{"url", std::string("x")}, std::nullopt,
         {"DEBUG Unknown profile type: url"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        const auto bytes = load_icc_profile_data(c.info);
        EXPECT_EQ(bytes.has_value(), c.expected.has_value());
        // The presence check above does not stop the test, so both sides are checked again before
        // they are dereferenced.
        if (bytes && c.expected) {
            EXPECT_EQ(*bytes, *c.expected);
        }
        EXPECT_EQ(messages(capture), c.logs);
    }
}

TEST(DisplayProfile, SystemPlatformRunsCommandsWithoutAShell) {
    SystemDisplayProfilePlatform platform;
    using std::chrono::milliseconds;

    // Arguments reach the program verbatim: nothing is expanded or split. Time limits that
    // only a hang reaches, but for the sleep, which can only end by its limit.
    const milliseconds ample(testing::EVENT_WAIT_MS);
    // A shell would expand $HOME and end the command at the semicolon. Here echo receives two
    // arguments and joins them with one space, which gives "$HOME; a b" and a newline.
    const auto echo = platform.run_command("/bin/echo", {"$HOME;", "a b"}, ample);
    EXPECT_EQ(echo.exit_status, 0);
    EXPECT_EQ(echo.standard_output, QByteArray("$HOME; a b\n"));

    // A non-zero exit is an ordinary result, not an exception; the lookup depends on this to tell
    // it from a command that could not run.
    EXPECT_EQ(platform.run_command("/bin/false", {}, ample).exit_status, 1);
    // The sleep would take ten seconds, so the 200 ms limit is what ends it, and reaching the
    // limit throws.
    EXPECT_THROW(platform.run_command("/bin/sleep", {"10"}, milliseconds(200)), RuntimeError);
    // A bare name is rejected as a bad argument, not searched for in PATH.
    EXPECT_THROW(platform.run_command("echo", {"x"}, ample), ValueError);
    EXPECT_THROW(platform.run_command("/no/such/program", {}, ample), Error);

    EXPECT_THROW(platform.load_core_graphics(), LoadError);
    EXPECT_THROW(platform.load_core_foundation(), LoadError);
    EXPECT_THROW(platform.load_color_sync(), LoadError);
}

TEST(DisplayProfile, SystemPlatformFileSystem) {
    SystemDisplayProfilePlatform platform;
    testing::TempDir dir;
    testing::write_file(dir / "a.icc", "x");
    testing::write_file(dir / "b.ICM", "x");
    auto names = platform.list_folder(dir.path().string() + "/");
    // The file system promises no listing order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // Bare names come back, not full paths, and "b.ICM" is among them: the platform does not
    // filter by extension, so that choice belongs to the lookup.
    EXPECT_EQ(names, (std::vector<std::string>{"a.icc", "b.ICM"}));
    // A missing folder gives an empty list, not an error.
    EXPECT_TRUE(platform.list_folder((dir / "missing").string()).empty());
    EXPECT_TRUE(platform.exists((dir / "a.icc").string()));
    // Folders count as existing too, which the lookup needs because it tests its search folders
    // with the same call.
    EXPECT_TRUE(platform.exists(dir.path().string()));
    EXPECT_FALSE(platform.exists((dir / "missing").string()));

    // The platform object was created before HOME changes, so this also shows that the variable is
    // read at the time of the call.
    testing::ScopedEnv home("HOME", dir.path().string());
    EXPECT_EQ(platform.home_dir(), dir.path().string());
}

}  // namespace
}  // namespace velmora::colour
