// Files far larger than the machine's memory in a roll: the program's memory follows
// what it shows and measures, not the file, and the other frames go on working.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "tests/main_window/main_window_fixture.h"
#include "tests/support/tiff_fixtures.h"

namespace main_window_tests {
namespace {

using velmora::testing::TempDir;

// How long the script waits for the huge frame's analysis and load, and for the good
// frame's; the run itself is given more, so that a wait that fails is reported by the
// script, with everything the program said.
constexpr int IDLE_WAIT_MS = 600000;
constexpr int RUN_LIMIT_MS = IDLE_WAIT_MS + velmora::testing::CHILD_TIMEOUT_MS;

// 60000 x 60000 16-bit RGB pixels (21.6 GB decoded) in a Deflate TIFF of some tens of
// megabytes, opened beside a good frame through the window: the session analyses it
// through the decimating read and shows it, the good frame loads and exports, and the
// whole run stays under 2 GB.
TEST(LargeFiles, AHugeCompressedScanOpensInARollBesideAGoodFrame) {
    TempDir dir;
    const fs::path huge = dir / "huge.tif";
    velmora::testing::write_uniform_deflate_tiff(
        huge, 60000, 60000, 4, {{9000, 20000, 30000}, {12000, 24000, 36000}, {30000, 40000, 50000}});
    const fs::path good = write_negatives(dir.path(), {"good.tif"})[0];
    const fs::path out = dir / "good_out.tif";
    const std::string idle = R"({"do": "wait_idle", "timeout_ms": )" + std::to_string(IDLE_WAIT_MS) + "}";
    const std::string script = R"([
        {"do": "open", "files": [")" + huge.string() + R"(", ")" + good.string() + R"("]},
        )" + idle + R"(,
        {"do": "dump"},
        {"do": "key", "key": "Right"},
        )" + idle + R"(,
        {"do": "export", "file": ")" + out.string() + R"(", "format": "tiff"},
        {"do": "dump"}
    ])";
    const DriveRun run = drive(dir, script, false, {}, RUN_LIMIT_MS);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 2u) << run.err;

    const QJsonObject& opened = run.dumps[0];
    const QJsonArray frames = opened["frames"].toArray();
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(opened["current_index"].toInt(), 0);
    EXPECT_EQ(opened["crashes"].toInt(), 0);
    // The huge frame is shown from its decimating read, or, on a machine without room
    // for even that, refused by name.
    const QJsonValue huge_error = frames[0]["load_error"];
    if (huge_error.isNull()) {
        EXPECT_TRUE(frames[0]["has_thumbnail"].toBool());
        // The view's image: every 12th row and column, within the preview's 26 megapixels.
        const QJsonArray shown = opened["images"].toObject()["original"].toArray();
        EXPECT_EQ(shown.at(0).toInt(), 5000);
        EXPECT_EQ(shown.at(1).toInt(), 5000);
    } else {
        EXPECT_EQ(huge_error.toString().toStdString().rfind("Not enough memory to read huge.tif: ", 0), 0u)
            << huge_error.toString().toStdString();
    }
    EXPECT_TRUE(frames[1]["load_error"].isNull()) << frames[1]["load_error"].toString().toStdString();
    EXPECT_TRUE(frames[1]["has_thumbnail"].toBool());

    const QJsonObject& exported = run.dumps[1];
    EXPECT_EQ(exported["current_index"].toInt(), 1);
    EXPECT_EQ(exported["status"].toString().toStdString(), "Exported to " + out.string());
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(exported["crashes"].toInt(), 0);

    EXPECT_LT(run.max_rss_kb, 2000000000L / 1024) << "peak resident memory of the run";
}

}  // namespace
}  // namespace main_window_tests
