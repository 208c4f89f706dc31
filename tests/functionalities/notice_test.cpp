/*
 * Checks the notice that wrap puts before a payload, and the text stamped on exports. wrap and
 * strip are tested together as inverses, then strip alone on data with no notice and on a notice
 * that never ends. The software tag is matched whole by a regular expression for its shape, and by
 * exact prefix for its platform part.
 */
#include <gtest/gtest.h>

#include <regex>

#include "functionalities/notice.h"
#include "misc/constants.h"
#include "misc/errors.h"

namespace velmora::notice {
namespace {

TEST(Notice, MarkersHaveTheirFixedShape) {
    EXPECT_EQ(NOTICE_PREFIX.size(), 12u);
    EXPECT_EQ(NOTICE_END.size(), 31u);
    EXPECT_EQ(LEGAL_NOTICE.substr(0, 12), NOTICE_PREFIX);
    EXPECT_EQ(LEGAL_NOTICE.find(NOTICE_END), std::string::npos);
    EXPECT_EQ(SOFTWARE_TAG, "Velmora " + APP_VERSION);
    // rfind from position 0 can match only at the start, so a result of 0 means the text is a
    // prefix.
    EXPECT_EQ(EXPORT_DESCRIPTION.rfind("Color negative film conversion. Processed with Velmora " +
                                           APP_VERSION + " (",
                                       0),
              0u);
}

TEST(Notice, StripUndoesWrap) {
    const std::string marker(NOTICE_END);
    // The explicit length keeps the zero byte in the second payload. The third holds the end
    // marker itself: strip has to cut at the first marker, the one wrap added, as cutting at the
    // last would return just "after".
    for (const std::string& payload : {std::string(), std::string("\x01\x02\x00", 3),
                                      "before" + marker + "after"})
        EXPECT_EQ(strip(wrap(payload)), payload);
}

TEST(Notice, StripLeavesOtherDataAndRejectsAnUnendedNotice) {
    EXPECT_EQ(strip(""), "");
    EXPECT_EQ(strip("\x02\x00\x00\x00rest"), std::string("\x02\x00\x00\x00rest"));
    EXPECT_THROW(strip(LEGAL_NOTICE + "no marker"), IndexError);
}

TEST(Notice, TimeStamps) {
    EXPECT_TRUE(std::regex_match(exif_datetime(), std::regex(R"(\d{4}:\d\d:\d\d \d\d:\d\d:\d\d)")));
    const std::string tag = export_software_tag();
    // The version is spelled out here and in the platform test below, so both change with
    // APP_VERSION.
    EXPECT_TRUE(std::regex_match(
        tag, std::regex(R"(Velmora 1\.7\.1 \(\S+ \S+; exported \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4}\))")))
        << tag;
}

TEST(Notice, TheSoftwareTagNamesMacOSNeverDarwin) {
    struct Case {
        Platform platform;
        std::string named;
    };
    const Case cases[] = {
        {{"Darwin", "arm64"}, "(macOS arm64; exported "},
        {{"Linux", "x86_64"}, "(Linux x86_64; exported "},
        {{"darwin", "x86_64"}, "(darwin x86_64; exported "},  // only the exact name
        {{"unknown", "unknown"}, "(unknown unknown; exported "},
    };
    for (const Case& c : cases) {
        const std::string tag = export_software_tag(c.platform);
        EXPECT_EQ(tag.rfind("Velmora 1.7.1 " + c.named, 0), 0u) << tag;
    }
}

}  // namespace
}  // namespace velmora::notice
