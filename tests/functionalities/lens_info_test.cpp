/*
 * Builds small image files from lists of EXIF tags, runs extract_lens_info on them and checks the
 * record it returns, or that there is none. Most tests also open a LogCapture after the file is
 * written and before the call, so that it holds the messages of that call alone. The files go into
 * a TempDir made for the test or the case. The log checks matter because a missing record looks
 * the same to the caller whatever its cause: the level and text tell an incomplete file from a
 * failed read.
 */
#include <gtest/gtest.h>

#include "functionalities/decoder_client.h"
#include "functionalities/decoder_transport.h"
#include "functionalities/lens_correction.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/test_support.h"

namespace velmora::lens {
namespace {

using testing::ExifEntry;
using testing::LogCapture;
using testing::TempDir;

// Filters the captured records by their source. The crash and hang test looks under a second name,
// since that warning comes from the decoder client.
const char* const LOGGER = "functionalities.lens_correction";

// The outer blanks and the tab must be trimmed from the record, while the two spaces inside
// "Scanbody  One" must survive. Extra tags are appended and replace nothing, so a case that lacks
// one of these three has to spell out its whole list.
std::vector<ExifEntry> camera_tags(std::vector<ExifEntry> more = {}) {
    std::vector<ExifEntry> tags = {{"Exif.Image.Make", "  Velmoratest "},
                                   {"Exif.Image.Model", "Scanbody  One\t"},
                                   {"Exif.Photo.LensModel", " Macro 50mm f/2.8 "}};
    tags.insert(tags.end(), more.begin(), more.end());
    return tags;
}

TEST(LensInfo, RecordsFromTaggedFiles) {
    struct Case {
        const char* label;
        std::vector<ExifEntry> tags;
        std::string lens_make;
        // nullopt stands for a value the file does not give in a usable form; the record itself is
        // still returned.
        std::optional<double> focal_length, aperture;
        double distance;
    };
    // Fractions are divided: 18/10 gives 1.8, 105/2 gives 52.5 and 3/2 gives 1.5. Without a
    // subject distance the record has 1000.0, and without a lens make it takes the camera's.
    // 4294967295 is the largest unsigned 32-bit number; read as signed it would come out as -1. A
    // focal length stored as a Short is left out, yet the aperture beside it is still read.
    const std::vector<Case> cases = {
        {"no lens make, no distance",
         camera_tags({{"Exif.Photo.FocalLength", "50/1"}, {"Exif.Photo.FNumber", "18/10"}}),
         "Velmoratest", 50.0, 1.8, 1000.0},
        {"subject distance and lens make",
         camera_tags({{"Exif.Photo.LensMake", " Optika "}, {"Exif.Photo.FocalLength", "105/2"},
                      {"Exif.Photo.SubjectDistance", "3/2"}}),
         "Optika", 52.5, std::nullopt, 1.5},
        {"infinite subject distance is unsigned",
         camera_tags({{"Exif.Photo.SubjectDistance", "4294967295/1"}}), "Velmoratest",
         std::nullopt, std::nullopt, 4294967295.0},
        {"a number that is no fraction",
         camera_tags({{"Exif.Photo.FocalLength", "50", "Short"}, {"Exif.Photo.FNumber", "4/1"}}),
         "Velmoratest", std::nullopt, 4.0, 1000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        testing::write_exif_jpeg(dir / "a.jpg", c.tags);
        LogCapture log;
        const auto info = extract_lens_info((dir / "a.jpg").string());
        // The fields are read through info below, so the test has to stop here when there is no
        // record.
        ASSERT_TRUE(info);
        EXPECT_EQ(info->camera_make, "Velmoratest");
        EXPECT_EQ(info->camera_model, "Scanbody  One");
        EXPECT_EQ(info->lens_make, c.lens_make);
        EXPECT_EQ(info->lens_model, "Macro 50mm f/2.8");
        EXPECT_EQ(info->focal_length, c.focal_length);
        EXPECT_EQ(info->aperture, c.aperture);
        EXPECT_EQ(info->distance, c.distance);
        EXPECT_EQ(log.matching(LOGGER, "Returning lens info: ").size(), 1u);
        // This holds for the unusable focal length too: leaving out a single value is not logged
        // as an error.
        EXPECT_TRUE(log.matching(LOGGER, "Error").empty());
    }
}

// A Canon CR3 is an ISO base media file, which exiv2 reads only when asked to: its lens
// data seeds the lens panel as a CR2's does. The camera comes from IFD0 in the CMT1
// box, the lens, focal length and aperture from the Exif directory in the CMT2 box.
TEST(LensInfo, ACr3FileGivesItsRecord) {
    TempDir dir;
    testing::write_exif_cr3(dir / "IMG_0001.CR3",
                            camera_tags({{"Exif.Photo.FocalLength", "35/1"}, {"Exif.Photo.FNumber", "28/10"}}));
    const auto info = extract_lens_info((dir / "IMG_0001.CR3").string());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->camera_make, "Velmoratest");
    EXPECT_EQ(info->camera_model, "Scanbody  One");
    EXPECT_EQ(info->lens_model, "Macro 50mm f/2.8");
    EXPECT_EQ(info->focal_length, 35.0);
    // 28/10 divided in doubles is the same double as the literal 2.8, so an exact comparison
    // works.
    EXPECT_EQ(info->aperture, 2.8);
}

TEST(LensInfo, NoRecord) {
    struct Case {
        const char* label;
        std::optional<std::vector<ExifEntry>> tags;  // none: no file at all
        applog::Level level;
        const char* message;
    };
    // A zero denominator in one tag loses the whole record, unlike a value that is no fraction,
    // which loses just itself. A camera model of blanks counts as absent once trimmed. The case
    // without a lens model shows that a lens make and a focal length do not make up for it.
    const std::vector<Case> cases = {
        {"zero denominator", camera_tags({{"Exif.Photo.FNumber", "18/0"}}), applog::Level::ERROR,
         "Error extracting lens information"},
        {"zero denominator in the distance", camera_tags({{"Exif.Photo.SubjectDistance", "1/0"}}),
         applog::Level::ERROR, "Error extracting lens information"},
        {"no lens model",
         std::vector<ExifEntry>{{"Exif.Image.Make", "Velmoratest"},
                                {"Exif.Image.Model", "Scanbody One"},
                                {"Exif.Photo.LensMake", "Velmoratest"},
                                {"Exif.Photo.FocalLength", "50/1"}},
         applog::Level::WARNING, "Incomplete camera/lens information in EXIF data."},
        {"blank camera model",
         std::vector<ExifEntry>{{"Exif.Image.Make", "Velmoratest"}, {"Exif.Image.Model", "   "},
                                {"Exif.Photo.LensModel", "Macro"}},
         applog::Level::WARNING, "Incomplete camera/lens information in EXIF data."},
        {"no EXIF at all", std::vector<ExifEntry>{}, applog::Level::WARNING,
         "No EXIF tags found in the image."},
        {"missing file", std::nullopt, applog::Level::ERROR, "Error extracting lens information"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // An empty list still writes a JPEG, one without tags; only nullopt leaves the path
        // without a file.
        if (c.tags) testing::write_exif_jpeg(dir / "a.jpg", *c.tags);
        LogCapture log;
        EXPECT_FALSE(extract_lens_info((dir / "a.jpg").string()));
        const auto records = log.matching(LOGGER, c.message);
        // Guards the records[0] accesses below, and also fails if the same message is logged
        // twice.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, c.message);
        EXPECT_EQ(records[0].level, c.level);
        if (c.level == applog::Level::ERROR) {
            EXPECT_FALSE(records[0].trace.empty());
        }
    }
}

// The tags are read in the decoder program: a read that crashes or hangs there costs the
// file its lens data only, with a warning naming it; a hang ends at the EXIF read's own
// short limit, and the image itself still decodes.
TEST(LensInfo, AReadThatCrashesOrHangsGivesNoRecord) {
    TempDir dir;
    testing::write_exif_jpeg(dir / "a.jpg", camera_tags({{"Exif.Photo.FocalLength", "50/1"}}));
    const std::string path = (dir / "a.jpg").string();
    struct Case {
        const char* hook;
        const char* message;
    };
    // Both messages give the bare file name, not the path. The 0.5 s in the second is the limit
    // set inside the loop.
    for (const Case& c : {Case{decoder_transport::CRASH_VARIABLE, "The EXIF reader stopped on a.jpg: it crashed (SIGSEGV)"},
                          Case{decoder_transport::HANG_VARIABLE,
                               "The EXIF reader stopped on a.jpg: it did not finish within 0.5 s"}}) {
        SCOPED_TRACE(c.hook);
        // The short limit is the hang's alone: the read after them has the usual one.
        const testing::ScopedEnv limit(decoding::EXIF_TIME_LIMIT_VARIABLE, "0.5");
        const testing::ScopedEnv hook(c.hook, "exif:a.jpg");
        LogCapture log;
        EXPECT_FALSE(extract_lens_info(path));
        const auto warnings = log.matching("functionalities.decoder_client", c.message);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].message, c.message);
        EXPECT_EQ(warnings[0].level, applog::Level::WARNING);
        // The client has already warned, so the lens code must not add an error of its own.
        EXPECT_TRUE(log.matching(LOGGER, "Error").empty());
        // The hook is still set here: its value names the EXIF read of a.jpg, so decoding the
        // pixels of the same file has to succeed.
        EXPECT_EQ(decoding::read_jpeg_rgb8(path, "unreadable").size(), cv::Size(16, 16));
    }
    // Both variables went out of scope with the loop, so the same file gives its record again.
    EXPECT_TRUE(extract_lens_info(path));
}

TEST(LensInfo, IncompleteRecordIsLoggedBeforeTheWarning) {
    TempDir dir;
    testing::write_exif_jpeg(dir / "a.jpg", {{"Exif.Image.Make", "Velmoratest"},
                                             {"Exif.Image.Model", "Scanbody One"},
                                             {"Exif.Photo.FocalLength", "50/1"}});
    LogCapture log;
    EXPECT_FALSE(extract_lens_info((dir / "a.jpg").string()));
    std::vector<std::string> messages;
    // Other loggers may write during the call; their lines are left out so that the comparison
    // below can be exact.
    for (const auto& r : log.records())
        if (r.logger == LOGGER) messages.push_back(r.message);
    // The values are logged as they stand after the fallbacks: the lens make is the camera's and
    // the distance is 1000.0. An absent aperture prints as none, an absent lens model as nothing
    // after the colon. Comparing the whole list also fixes the order and rules out further lines.
    const std::vector<std::string> expected = {
        "Extracting lens info from " + (dir / "a.jpg").string(),
        "Extracted lens info:",
        "  Camera Make: Velmoratest",
        "  Camera Model: Scanbody One",
        "  Lens Make: Velmoratest",
        "  Lens Model: ",
        "  Focal Length: 50.0",
        "  Aperture: none",
        "  Distance: 1000.0",
        "Incomplete camera/lens information in EXIF data."};
    EXPECT_EQ(messages, expected);
}

}  // namespace
}  // namespace velmora::lens
