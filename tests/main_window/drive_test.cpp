// The script driver: the real window driven step by step, its state read back as JSON,
// and a failing step named.
#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sstream>

#include "gui_components/i18n.h"
#include "misc/paths.h"
#include "tests/main_window/main_window_fixture.h"
#include "tests/support/synthetic_negative.h"

namespace main_window_tests {
namespace {

using velmora::testing::TempDir;

struct DriveRun {
    int exit_code = -1;
    std::vector<QJsonObject> dumps;
    std::string err;
};

DriveRun drive(const TempDir& dir, const std::string& script) {
    velmora::testing::write_file(dir / "script.json", script);
    const velmora::testing::CommandResult result = velmora::testing::run_program(
        {(velmora::paths::program_dir() / "velmora-drive").string(), (dir / "script.json").string()},
        {{"HOME", dir.path().string()}, {"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", std::nullopt},
         {"LANGUAGE", "en_US"}, {"LC_ALL", "en_US.UTF-8"}});
    DriveRun run{result.exit_code, {}, result.err};
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        EXPECT_TRUE(document.isObject()) << line;
        run.dumps.push_back(document.object());
    }
    return run;
}

TEST(Drive, DropsTwoScansSwitchesToGermanAndDumpsTheState) {
    TempDir dir;
    for (const char* name : {"one.tif", "two.tif"})
        velmora::testing::write_rgb16_tiff(dir / name, velmora::testing::test_negative(64, 48));
    const DriveRun run = drive(dir, R"([
        {"do": "dump"},
        {"do": "drop", "files": [")" + (dir / "one.tif").string() + R"(", ")" + (dir / "two.tif").string() + R"("]},
        {"do": "wait_idle"},
        {"do": "language", "code": "de"},
        {"do": "dump"}
    ])");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 2u) << run.err;
    EXPECT_NE(run.err.find("Opening 2 file(s) as a new roll"), std::string::npos) << run.err;

    const QJsonObject& before = run.dumps[0];
    EXPECT_EQ(before["language"].toString(), "en");
    EXPECT_EQ(before["status"].toString(), "Language changed to English");
    EXPECT_EQ(before["step"].toInt(), 1);

    const QJsonObject& after = run.dumps[1];
    EXPECT_EQ(after["step"].toInt(), 5);
    EXPECT_EQ(after["language"].toString(), "de");
    EXPECT_EQ(after["status"].toString(),
              QString::fromStdString(velmora::i18n::tr("language_changed", "de")) + " Deutsch");
    // The language switch shows the bare title.
    EXPECT_EQ(after["title"].toString(), "Velmora");
    EXPECT_EQ(after["frames"].toArray().size(), 2);
    EXPECT_TRUE(after["idle"].toBool());
    EXPECT_EQ(after["crashes"].toInt(), 0);
    EXPECT_EQ(after["controls"].toObject()["paper"].toString(), "neutral");
    EXPECT_FALSE(after["buttons"].toObject()["export"].toBool());
    EXPECT_TRUE(after["buttons"].toObject()["camera"].toBool());
}

TEST(Drive, ControlsPaperOpenAndGrab) {
    TempDir dir;
    const std::string shot = (dir / "window.png").string();
    const DriveRun run = drive(dir, R"([
        {"do": "set", "control": "brightness", "value": 50},
        {"do": "set", "control": "yellow", "value": -120},
        {"do": "paper", "key": "e7"},
        {"do": "open", "files": ["a.tif"]},
        {"do": "wait_idle"},
        {"do": "grab", "file": ")" + shot + R"("},
        {"do": "dump"}
    ])");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 1u);
    const QJsonObject controls = run.dumps[0]["controls"].toObject();
    EXPECT_EQ(controls["brightness"].toInt(), 50);
    EXPECT_EQ(controls["yellow"].toInt(), -120);
    EXPECT_EQ(controls["paper"].toString(), "e7");
    const QJsonObject counters = run.dumps[0]["counters"].toObject();
    EXPECT_EQ(counters["param_pushes"].toInt(), 3);
    EXPECT_GE(counters["processing_runs"].toInt(), 1);
    EXPECT_NE(run.err.find("Opening 1 file(s) as a new roll"), std::string::npos) << run.err;
    const QImage image(QString::fromStdString(shot));
    EXPECT_GE(image.width(), 1200);
    EXPECT_GE(image.height(), 800);
}

TEST(Drive, AFailingStepIsNamedAndEndsTheRun) {
    TempDir dir;
    struct Case {
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {R"([{"do": "dump"}, {"do": "fly"}, {"do": "dump"}])", "step 2 (fly) failed: unknown step"},
        {R"([{"do": "set", "control": "chroma", "value": 101}])",
         "step 1 (set) failed: \"value\" must be a whole number from -100 to 100"},
        {R"([{"do": "paper"}])", "step 1 (paper) failed: missing argument \"key\""},
        {R"([{"do": "language", "code": "tlh"}])", "step 1 (language) failed: unknown language code tlh"},
        {R"([{"do": "drop", "files": ["notes.txt"]}])", "step 1 (drop) failed: the window refused the drag"},
    };
    for (const Case& c : cases) {
        const DriveRun run = drive(dir, c.script);
        EXPECT_EQ(run.exit_code, 1) << c.script;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_LE(run.dumps.size(), 1u) << c.script;
    }
    const DriveRun unreadable = drive(dir, R"({"do": "dump"})");
    EXPECT_EQ(unreadable.exit_code, 2);
    EXPECT_NE(unreadable.err.find("the script is a list of steps"), std::string::npos) << unreadable.err;
}

}  // namespace
}  // namespace main_window_tests
