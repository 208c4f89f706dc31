// What is removed from a log before it leaves the computer, and what stays.
#include <gtest/gtest.h>

#include <string>

#include "misc/redaction.h"
#include "tests/support/test_support.h"

namespace velmora::redaction {
namespace {

TEST(RedactSecrets, RemovesAddressesNamedSecretsAndBareTokensAndKeepsOrdinaryLogText) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"mail me at jane.doe+film@example.co.uk please", "mail me at [email] please"},
        {"x-velmora-key: 3f9a77c0", "x-velmora-key: [redacted]"},
        {"api_key=abc123&next=1", "api_key=[redacted]&next=1"},
        {"Authorization: Bearer eyJhbGciOi.payload", "Authorization: [redacted]"},
        {"\"password\": \"hunter2\", \"user\": \"jane\"",
         "\"password\": \"[redacted]\", \"user\": \"jane\""},
        {"SECRET = s3cr3t", "SECRET = [redacted]"},
        {"token ghp_16C7e42F292c6912E7710c838347Ae178B4a in the text",
         "token [redacted] in the text"},
        {"sha 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 end",
         "sha [redacted] end"},
        // Ordinary records stay as they are: dates, levels, loggers, numbers, paths, names.
        {"2026-03-01 12:00:00,123 INFO    gui_components.util [MainThread] Color management "
         "enabled: sRGB -> Display P3",
         "2026-03-01 12:00:00,123 INFO    gui_components.util [MainThread] Color management "
         "enabled: sRGB -> Display P3"},
        {"Loaded ~/Pictures/roll_2024/DSC_0001.NEF (6000 x 4000) in 1.25 s",
         "Loaded ~/Pictures/roll_2024/DSC_0001.NEF (6000 x 4000) in 1.25 s"},
        {"a run without digits aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa stays",
         "a run without digits aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa stays"},
        {"12345678901234567890123456789012345 is a number",
         "12345678901234567890123456789012345 is a number"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

TEST(RedactForReport, ScrubsTheHomeFolderAsWellAsSecrets) {
    const std::string home = testing::use_temporary_home().string();
    const std::string line = "opened " + home + "/scans/roll.tif for jane@example.com; token=abc";
    EXPECT_EQ(redact_for_report(line), "opened ~/scans/roll.tif for [email]; token=[redacted]");
    // A longer folder name that merely begins like the home folder is not the home folder.
    EXPECT_EQ(scrub_home(home + "extra/x"), home + "extra/x");
}

}  // namespace
}  // namespace velmora::redaction
