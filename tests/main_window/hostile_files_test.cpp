// Files that end the decoder, opened in a roll beside good ones: the window keeps every
// frame, shows the failed ones as error tiles with the decoder's message, loads and
// exports the good ones, and the program ends normally; a first frame whose EXIF read
// fails loads without lens data; one that carries what cameras and editors add, or the
// damaged structures exiv2 warns about, seeds the lens panel.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "functionalities/decoder_client.h"
#include "functionalities/decoder_transport.h"
#include "tests/main_window/main_window_fixture.h"
#include "quarnel/_quarnel/libraw_data_checks.h"
#include "tests/support/damaged_raws.h"
#include "tests/support/dng_writer.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/negative_scans.h"
#include "tests/support/raw_containers.h"

namespace main_window_tests {
namespace {

using velmora::testing::TempDir;
using velmora::testing::write_negative_dng;
namespace fx = velmora::testing;

std::string file_list(const std::vector<fs::path>& files) {
    std::string list;
    for (const fs::path& file : files) list += std::string(list.empty() ? "" : ", ") + "\"" + file.string() + "\"";
    return list;
}

// The steps of a script that open `files`, dump the roll, step to the next frame and dump
// again.
std::string open_and_step(const std::vector<fs::path>& files) {
    return R"({"do": "open", "files": [)" + file_list(files) + R"(]},
        {"do": "wait_idle"},
        {"do": "dump"},
        {"do": "key", "key": "Right"},
        {"do": "wait_idle"},
        {"do": "dump"})";
}

QJsonObject frame(const QJsonObject& state, int i) { return state["frames"].toArray()[i].toObject(); }
QString tooltip(const QJsonObject& state, int i) {
    return state["film_strip"].toObject()["tooltips"].toArray()[i].toString();
}

TEST(HostileRaws, TheRollKeepsEveryFrameAndTheProgramGoesOn) {
    TempDir dir;
    write_negative_dng(dir / "first.dng", 0.0);
    fx::write_hasselblad_model_dng(dir / "hasselblad.dng");
    fx::write_truncated_pattern_directory(dir / "truncated.dng");
    write_negative_dng(dir / "last.dng", 0.1);
    fs::create_directories(dir / "out");
    const std::vector<fs::path> files{dir / "first.dng", dir / "hasselblad.dng", dir / "truncated.dng",
                                      dir / "last.dng"};
    const DriveRun run = drive(dir, "[" + open_and_step(files) + R"(,
        {"do": "language", "code": "de"},
        {"do": "dump"},
        {"do": "export_all", "folder": ")" + (dir / "out").string() + R"(", "format": "tiff"},
        {"do": "wait_idle"},
        {"do": "dump"}
    ])");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 4u) << run.err;

    const std::string stopped = "The raw decoder stopped on hasselblad.dng: it aborted (SIGABRT)";
    const QJsonObject& opened = run.dumps[0];
    ASSERT_EQ(opened["frames"].toArray().size(), 4);
    EXPECT_EQ(opened["film_strip"].toObject()["tiles"].toInt(), 4);
    EXPECT_TRUE(frame(opened, 0)["load_error"].isNull());
    EXPECT_TRUE(frame(opened, 3)["load_error"].isNull());
    EXPECT_TRUE(frame(opened, 0)["has_thumbnail"].toBool());
    EXPECT_TRUE(frame(opened, 3)["has_thumbnail"].toBool());
    EXPECT_EQ(frame(opened, 1)["load_error"].toString().toStdString(), stopped);
    EXPECT_EQ(tooltip(opened, 1).toStdString(), "Failed to load this frame\n" + stopped);
    // The guard refuses the truncated directory before LibRaw reads it.
    EXPECT_TRUE(frame(opened, 2)["load_error"].toString().endsWith("Unsupported colour-filter pattern of 36 values"))
        << frame(opened, 2)["load_error"].toString().toStdString();
    // The first frame on screen, decoded in fast mode (2 x 2 sites a pixel): width, height.
    EXPECT_EQ(opened["current_index"].toInt(), 0);
    EXPECT_EQ(opened["images"].toObject()["input"].toArray(), (QJsonArray{180, 120}));

    // The arrow key steps over the two frames whose analysis failed to the last good one,
    // which loads.
    const QJsonObject& stepped = run.dumps[1];
    EXPECT_EQ(stepped["current_index"].toInt(), 3);
    EXPECT_EQ(stepped["images"].toObject()["input"].toArray(), (QJsonArray{180, 120}));
    EXPECT_EQ(run.err.find("Error loading image"), std::string::npos) << run.err;

    // In German the lead-in is German, what happened stays the decoder's English.
    EXPECT_EQ(tooltip(run.dumps[2], 1).toStdString(),
              "Dieses Bild konnte nicht geladen werden\n"
              "Der RAW-Decoder ist bei hasselblad.dng abgebrochen: it aborted (SIGABRT)");

    // The good frames exported, the hostile ones named as failures.
    EXPECT_TRUE(fs::exists(dir / "out" / "first_processed.tif"));
    EXPECT_TRUE(fs::exists(dir / "out" / "last_processed.tif"));
    EXPECT_FALSE(fs::exists(dir / "out" / "hasselblad_processed.tif"));
    EXPECT_FALSE(fs::exists(dir / "out" / "truncated_processed.tif"));
    const QJsonArray asked = run.dumps[3]["asked"].toArray();
    ASSERT_FALSE(asked.isEmpty());
    const QJsonObject report = asked[asked.size() - 1].toObject();
    EXPECT_EQ(report["title"].toString(), "Export completed with errors");
    EXPECT_TRUE(report["text"].toString().contains("Exported 2 / 4 images."));
    EXPECT_TRUE(report["text"].toString().contains(QString::fromStdString("hasselblad.dng: " + stopped)));
    EXPECT_EQ(run.dumps[3]["crashes"].toInt(), 0);
}

// Raw files a card error or a stopped copy cut short, or left blank, become error tiles
// that name the file and the reason, on the plug-in's road (DNG, NEF) and LibRaw's (the
// DNG's bytes as a CR3); a DNG damaged in the middle of its image data still loads.
TEST(HostileRaws, FilesCutShortOrBlankBecomeErrorTilesNamingTheFile) {
    namespace q = velmora::quarnel;
    TempDir dir;
    write_negative_dng(dir / "first.dng", 0.0);
    const std::string dng = fx::dng_with_image_data_last(), nef = fx::nef_with_image_data_last();
    const struct {
        const char* name;
        const std::string& raw;
        fx::RawDamage damage;
        const char* reason;  // none: it loads
    } cases[] = {
        {"cut.dng", dng, fx::RawDamage::CUT_BEFORE_IMAGE_DATA, q::ENDS_BEFORE_IMAGE_DATA},
        {"cut.cr3", dng, fx::RawDamage::CUT_BEFORE_IMAGE_DATA, q::ENDS_BEFORE_IMAGE_DATA},
        {"cut.nef", nef, fx::RawDamage::CUT_BEFORE_IMAGE_DATA, q::ENDS_BEFORE_IMAGE_DATA},
        {"zeroed.dng", dng, fx::RawDamage::IMAGE_DATA_ZEROED, q::IMAGE_DATA_HOLD_NO_SIGNAL},
        {"zeroed.cr3", dng, fx::RawDamage::IMAGE_DATA_ZEROED, q::IMAGE_DATA_HOLD_NO_SIGNAL},
        {"damaged.dng", dng, fx::RawDamage::DAMAGED_IN_THE_MIDDLE, nullptr},
    };
    std::vector<fs::path> files{dir / "first.dng"};
    for (const auto& c : cases) {
        fx::write_damaged_raw(dir / c.name, c.raw, c.damage);
        files.push_back(dir / c.name);
    }
    const DriveRun run = drive(dir, "[" + open_and_step(files) + "]");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 2u) << run.err;
    const QJsonObject& opened = run.dumps[0];
    ASSERT_EQ(opened["frames"].toArray().size(), 7);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const int tile = static_cast<int>(i) + 1;
        if (!c.reason) {
            EXPECT_TRUE(frame(opened, tile)["load_error"].isNull());
            EXPECT_TRUE(frame(opened, tile)["has_thumbnail"].toBool());
            continue;
        }
        const std::string message = frame(opened, tile)["load_error"].toString().toStdString();
        const std::string expected = std::string("Could not decode ") + c.name + ": " + c.reason;
        EXPECT_TRUE(message.size() >= expected.size() &&
                    message.compare(message.size() - expected.size(), expected.size(), expected) == 0)
            << message;
        EXPECT_EQ(tooltip(opened, tile).toStdString(), "Failed to load this frame\n" + message);
    }
    // The arrow key steps over the error tiles to the damaged frame, which loads.
    const QJsonObject& stepped = run.dumps[1];
    EXPECT_EQ(stepped["current_index"].toInt(), 6);
    EXPECT_EQ(stepped["images"].toObject()["input"].toArray().size(), 2);
    EXPECT_EQ(stepped["crashes"].toInt(), 0);
}

TEST(HostileRaws, AFrameWhoseDecodeHangsFailsAtTheTimeLimit) {
    TempDir dir;
    write_negative_dng(dir / "good.dng", 0.0);
    write_negative_dng(dir / "slow.dng", 0.1);
    const DriveRun run = drive(dir, R"([
        {"do": "open", "files": [)" + file_list({dir / "good.dng", dir / "slow.dng"}) + R"(]},
        {"do": "wait_idle"},
        {"do": "dump"}
    ])", false, {{velmora::decoder_transport::HANG_VARIABLE, "slow.dng"},
                 {velmora::decoding::TIME_LIMIT_VARIABLE, "3"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 1u) << run.err;
    ASSERT_EQ(run.dumps[0]["frames"].toArray().size(), 2);
    EXPECT_TRUE(frame(run.dumps[0], 0)["load_error"].isNull());
    EXPECT_EQ(frame(run.dumps[0], 1)["load_error"].toString(),
              "The raw decoder stopped on slow.dng: it did not finish within 3 s");
}

// TIFF and JPEG files that end the decoder fail as raw files do: each frame's tile names
// the file and what happened, worded for its kind of file in the window's language.
TEST(HostileFiles, TiffAndJpegFilesThatEndTheDecoderFailInTheirPlace) {
    TempDir dir;
    const std::vector<fs::path> negatives = write_negatives(dir.path(), {"good.tif", "broken.tif"});
    fx::write_exif_jpeg(dir / "broken.jpg", {{"Exif.Image.Make", "Velmoratest"}}, 60, 40);
    const DriveRun run = drive(dir, R"([
        {"do": "open", "files": [)" + file_list({negatives[0], negatives[1], dir / "broken.jpg"}) + R"(]},
        {"do": "wait_idle"},
        {"do": "language", "code": "de"},
        {"do": "dump"}
    ])", false, {{velmora::decoder_transport::CRASH_VARIABLE, "broken.tif,jpeg:broken.jpg"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 1u) << run.err;
    const QJsonObject& state = run.dumps[0];
    ASSERT_EQ(state["frames"].toArray().size(), 3);
    EXPECT_TRUE(frame(state, 0)["load_error"].isNull());
    EXPECT_EQ(frame(state, 1)["load_error"].toString(), "The TIFF decoder stopped on broken.tif: it crashed (SIGSEGV)");
    EXPECT_EQ(tooltip(state, 1).toStdString(),
              "Dieses Bild konnte nicht geladen werden\nDer TIFF-Decoder ist bei broken.tif abgebrochen: it crashed (SIGSEGV)");
    EXPECT_EQ(tooltip(state, 2).toStdString(),
              "Dieses Bild konnte nicht geladen werden\nDer JPEG-Decoder ist bei broken.jpg abgebrochen: it crashed (SIGSEGV)");
    EXPECT_EQ(state["crashes"].toInt(), 0);
}

// A first frame whose EXIF read crashes the decoder or hangs it: the window lives on, the
// frame loads (after the EXIF read's short limit, for the hang) and the lens panel shows
// no lens, where the same file read whole seeds the panel with its camera and lens.
TEST(HostileFiles, AFirstFrameWhoseExifReadFailsLoadsWithoutLensData) {
    struct Case {
        const char* what;
        EnvironmentSettings environment;
        bool lens;
    };
    const Case cases[] = {
        {"read whole", {}, true},
        {"crashed", {{velmora::decoder_transport::CRASH_VARIABLE, "exif:frame.jpg"}}, false},
        {"hung", {{velmora::decoder_transport::HANG_VARIABLE, "exif:frame.jpg"},
                  {velmora::decoding::EXIF_TIME_LIMIT_VARIABLE, "1"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fx::write_exif_jpeg(dir / "frame.jpg", {{"Exif.Image.Make", "NIKON CORPORATION"},
                                                {"Exif.Image.Model", "NIKON D40"},
                                                {"Exif.Photo.LensMake", "Nikon"},
                                                {"Exif.Photo.LensModel", "Nikkor 50mm f/1.8D AF"},
                                                {"Exif.Photo.FocalLength", "50/1"}},
                            120, 80);
        const DriveRun run = drive(dir, R"([
            {"do": "open", "files": [)" + file_list({dir / "frame.jpg"}) + R"(]},
            {"do": "wait_idle"},
            {"do": "dump"}
        ])", false, c.environment);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        ASSERT_EQ(run.dumps.size(), 1u) << run.err;
        const QJsonObject& state = run.dumps[0];
        EXPECT_TRUE(frame(state, 0)["load_error"].isNull());
        EXPECT_EQ(state["images"].toObject()["input"].toArray(), (QJsonArray{120, 80}));
        bool loaded = false;
        for (const QJsonValue& shown : state["status_history"].toArray()) loaded |= shown.toString().startsWith("Loaded ");
        EXPECT_TRUE(loaded);
        const QJsonObject lens = state["lens"].toObject();
        EXPECT_EQ(lens["enabled"].toBool(), c.lens);
        EXPECT_EQ(lens["camera_model"].toString(), c.lens ? "Nikon D40" : "");
        EXPECT_EQ(run.dumps[0]["crashes"].toInt(), 0);
        if (!c.lens) EXPECT_NE(run.err.find("The EXIF reader stopped on frame.jpg: it "), std::string::npos) << run.err;
    }
}

// Files as cameras and editors leave them, each the first frame of a roll: it loads and
// seeds the lens panel with its camera and lens, the correction on, whatever else the
// file carries, and what exiv2 says about a damaged structure is logged naming the
// decoder. A file exiv2 does not know loads without lens data, exiv2's word in the log.
TEST(TaggedFirstFrames, SeedTheLensPanelWithTheirCameraAndLens) {
    struct Case {
        std::string name;
        std::function<fs::path(const fs::path&)> write;
        std::string exiv2_says;  // in the decoder's log line, or the lens read's error
    };
    std::vector<Case> cases;
    for (const fx::TaggedFile& file : fx::lens_tagged_files())
        cases.push_back({file.name, [file](const fs::path& dir) { return fx::write_tagged_file(dir, file); },
                         file.exiv2_says.empty() ? "" : "velmora-decoder exif " + file.name + ": Error: " + file.exiv2_says});
    cases.push_back({"headerless.dc2",
                     [](const fs::path& dir) {
                         fx::write_file(dir / "headerless.dc2", fx::headerless_raw());
                         return dir / "headerless.dc2";
                     },
                     "Error extracting lens information\nRuntimeError: The memory contains data of an unknown image type"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = c.write(dir.path());
        const DriveRun run = drive(dir, R"([
            {"do": "open", "files": [)" + file_list({path}) + R"(]},
            {"do": "wait_idle"},
            {"do": "dump"}
        ])");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        ASSERT_EQ(run.dumps.size(), 1u) << run.err;
        const QJsonObject& state = run.dumps[0];
        EXPECT_TRUE(frame(state, 0)["load_error"].isNull());
        EXPECT_EQ(state["images"].toObject()["input"].toArray().size(), 2);
        const bool lens = c.name != "headerless.dc2";
        const QJsonObject panel = state["lens"].toObject();
        EXPECT_EQ(panel["enabled"].toBool(), lens);
        EXPECT_EQ(panel["camera_model"].toString(), lens ? "Canon EOS 5D Mark II" : "");
        EXPECT_EQ(panel["lens_model"].toString(), lens ? "Canon EF 16-35mm f/2.8L II USM" : "");
        EXPECT_EQ(state["crashes"].toInt(), 0);
        EXPECT_EQ(run.err.find("The EXIF reader stopped"), std::string::npos) << run.err;
        if (!c.exiv2_says.empty()) EXPECT_NE(run.err.find(c.exiv2_says), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace main_window_tests
