// What is removed from a log before it leaves the computer, and what stays.
#include <gtest/gtest.h>

#include <chrono>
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
        // An address ends with the last label that begins with two letters.
        {"x@host.com.x1y end", "[email].x1y end"},
        {"a@b@c.org", "a@[email]"},
        {"user@localhost is local", "user@localhost is local"},
        {"auth=Basic  abc;x", "auth=[redacted];x"},
        {"token: \"\" next", "token: \"\" next"},
    };
    for (const Case& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

// A log may hold a long run of letters (a quoted file, base64): one pass over it, not one
// per position. The bound is far above a linear pass and far below a quadratic one.
TEST(RedactSecrets, LongRunsTakeOnePass) {
    const std::size_t size = 1 << 20;
    std::string tokens;
    while (tokens.size() < size) tokens += "a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6 ";
    std::string addresses;
    while (addresses.size() < size) addresses += "jane@example.com ";
    std::string assignments;
    while (assignments.size() < size) assignments += "key=1 ";
    const std::string unchanged[] = {std::string(size, 'a'), std::string(size, '.'),
                                     std::string(size, '@'), "token" + std::string(size, '_')};
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& text : unchanged) EXPECT_EQ(redact_secrets(text), text);
    EXPECT_EQ(redact_secrets(tokens).find_first_not_of("[redacted] "), std::string::npos);
    EXPECT_EQ(redact_secrets(addresses).find_first_not_of("[email] "), std::string::npos);
    EXPECT_EQ(redact_secrets(assignments).find("=1"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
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
