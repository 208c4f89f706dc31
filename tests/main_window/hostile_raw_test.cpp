// Raw files that end a raw decoder, opened in a roll beside good ones: the window keeps
// every frame, shows the failed ones as error tiles with the decoder's message, loads
// and exports the good ones, and the program ends normally.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <filesystem>

#include "functionalities/decoder_client.h"
#include "functionalities/decoder_transport.h"
#include "tests/main_window/main_window_fixture.h"
#include "tests/support/dng_writer.h"
#include "tests/support/negative_scans.h"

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
    const DriveRun run = drive(dir, R"([
        {"do": "open", "files": [)" + file_list(files) + R"(]},
        {"do": "wait_idle"},
        {"do": "dump"},
        {"do": "key", "key": "Right"},
        {"do": "wait_idle"},
        {"do": "dump"},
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

}  // namespace
}  // namespace main_window_tests
