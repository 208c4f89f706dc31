// The script driver: the real window driven step by step, its state read back as JSON,
// and a failing step named.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <sstream>

#include "gui_components/i18n.h"
#include "misc/paths.h"
#include "tests/main_window/main_window_fixture.h"
#include "tests/support/negative_scans.h"
#include "tests/support/synthetic_negative.h"

namespace main_window_tests {
namespace {

using velmora::testing::TempDir;

struct DriveRun {
    int exit_code = -1;
    std::vector<QJsonObject> dumps;
    std::string err;
};

// Runs the script offscreen, or under Xvfb on the X platform.
DriveRun drive(const TempDir& dir, const std::string& script, bool under_xvfb = false) {
    velmora::testing::write_file(dir / "script.json", script);
    std::vector<std::string> argv{(velmora::paths::program_dir() / "velmora-drive").string(),
                                  (dir / "script.json").string()};
    if (under_xvfb) argv.insert(argv.begin(), {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1920x1080x24"});
    const velmora::testing::CommandResult result = velmora::testing::run_program(
        argv, {{"HOME", dir.path().string()},
               {"QT_QPA_PLATFORM", under_xvfb ? std::optional<std::string>("xcb") : std::nullopt},
               {"DISPLAY", std::nullopt},
               {"LANGUAGE", "en_US"},
               {"LC_ALL", "en_US.UTF-8"}});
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
    // Enabled by the first processed result.
    EXPECT_TRUE(after["buttons"].toObject()["export"].toBool());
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
        {R"([{"do": "key", "key": "Sideways"}])", "step 1 (key) failed: unknown key Sideways"},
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

// Three negatives and a file that cannot be read: four frames in the given order, the
// bad one on an error tile; then each frame keeps its own settings while the arrow keys
// step through the roll, and reset puts one frame back.
TEST(Drive, OpensARollStepsThroughItWithTheKeysAndResetsAFrame) {
    TempDir dir;
    std::vector<std::string> files;
    for (const char* name : {"b.tif", "a.tif", "c.tif"}) {
        files.push_back((dir / name).string());
        velmora::testing::write_marked_negative(files.back());
    }
    files.push_back((dir / "bad.tif").string());
    velmora::testing::write_corrupt_tiff(files.back());
    const DriveRun run = drive(dir, R"([
        {"do": "open", "files": [")" + files[0] + R"(", ")" + files[1] + R"(", ")" + files[2] + R"(", ")" + files[3] + R"("]},
        {"do": "wait_idle"},
        {"do": "dump"},
        {"do": "set", "control": "brightness", "value": 50},
        {"do": "key", "key": "Right"},
        {"do": "wait_idle"},
        {"do": "set", "control": "cyan", "value": -40},
        {"do": "key", "key": "Left"},
        {"do": "wait_idle"},
        {"do": "dump"},
        {"do": "reset"},
        {"do": "dump"},
        {"do": "wait_idle"},
        {"do": "dump"}
    ])");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 4u) << run.err;

    const QJsonObject& opened = run.dumps[0];
    const QJsonArray frames = opened["frames"].toArray();
    ASSERT_EQ(frames.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(frames[i].toObject()["path"].toString().toStdString(), files[static_cast<std::size_t>(i)]);
        EXPECT_EQ(frames[i].toObject()["load_error"].isNull(), i < 3) << i;
        EXPECT_EQ(frames[i].toObject()["has_thumbnail"].toBool(), i < 3) << i;
    }
    const QJsonArray tooltips = opened["film_strip"].toObject()["tooltips"].toArray();
    ASSERT_EQ(tooltips.size(), 4);
    EXPECT_EQ(tooltips[0].toString(), "b.tif");
    EXPECT_EQ(tooltips[3].toString(), "Failed to load this frame\n" + frames[3].toObject()["load_error"].toString());
    const QJsonArray asked = opened["asked"].toArray();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1].toObject()["kind"].toString(), "warning");
    EXPECT_EQ(asked[1].toObject()["title"].toString(), "Import");
    EXPECT_EQ(asked[1].toObject()["text"].toString(), "Some images could not be analyzed:\nbad.tif");
    EXPECT_EQ(opened["title"].toString(), "Velmora - b.tif");
    // The processing run that follows the load has reported.
    EXPECT_EQ(opened["status"].toString(), "Ready");
    EXPECT_EQ(opened["current_index"].toInt(), 0);
    EXPECT_TRUE(opened["viewer"].toObject()["gl_active"].toBool());

    const QJsonObject& stepped = run.dumps[1];
    const auto settings = [](const QJsonObject& state, int i) {
        return state["frames"].toArray()[i].toObject()["settings"].toObject();
    };
    EXPECT_EQ(stepped["current_index"].toInt(), 0);
    EXPECT_EQ(stepped["title"].toString(), "Velmora - b.tif");
    EXPECT_EQ(settings(stepped, 0)["brightness"].toInt(), 50);
    EXPECT_EQ(settings(stepped, 0)["cyan"].toInt(), 0);
    EXPECT_EQ(settings(stepped, 1)["cyan"].toInt(), -40);
    EXPECT_EQ(settings(stepped, 1)["brightness"].toInt(), 0);
    EXPECT_EQ(stepped["controls"].toObject()["brightness"].toInt(), 50);
    EXPECT_EQ(stepped["controls"].toObject()["cyan"].toInt(), 0);
    // Each frame left was drawn anew for the strip.
    EXPECT_EQ(stepped["counters"].toObject()["thumbnail_renders"].toInt(), 2);

    const QJsonObject& reset = run.dumps[2];
    EXPECT_EQ(reset["status"].toString(), "Parameters reset to default");
    EXPECT_EQ(settings(reset, 0)["brightness"].toInt(), 0);
    EXPECT_EQ(reset["controls"].toObject()["brightness"].toInt(), 0);
    EXPECT_EQ(settings(reset, 1)["cyan"].toInt(), -40);
    EXPECT_EQ(reset["crashes"].toInt(), 0);
    // The processing run that follows the reset has reported.
    EXPECT_EQ(run.dumps[3]["status"].toString(), "Ready");
}

// What the user sees of a four-frame session on an X server: the frame on the GPU canvas
// and the strip's thumbnails both show the red marker.
TEST(Drive, AFourFrameSessionUnderXvfb) {
    TempDir dir;
    std::string list;
    for (const char* name : {"one.tif", "two.tif", "three.tif"}) {
        velmora::testing::write_marked_negative(dir / name);
        list += "\"" + (dir / name).string() + "\", ";
    }
    velmora::testing::write_corrupt_tiff(dir / "bad.tif");
    list += "\"" + (dir / "bad.tif").string() + "\"";
    const std::string shot = (dir / "session.png").string();
    const DriveRun run = drive(dir, R"([
        {"do": "open", "files": [)" + list + R"(]},
        {"do": "wait_idle"},
        {"do": "grab", "file": ")" + shot + R"("},
        {"do": "dump"}
    ])", true);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 1u) << run.err;
    EXPECT_EQ(run.dumps[0]["film_strip"].toObject()["tiles"].toInt(), 4);
    const QImage image = QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(image.isNull());
    if (const char* folder = std::getenv("VELMORA_SCREENSHOT_DIR"))
        image.save(QString::fromStdString((fs::path(folder) / "four_frame_session.png").string()));

    // Marker red: the print of the marker, on the canvas (upper part) and in the strip.
    const int strip_top = image.height() - 160;
    int canvas_red = 0, strip_red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width() * 2 / 3; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++(y < strip_top ? canvas_red : strip_red);
        }
    EXPECT_GT(canvas_red, 400);
    EXPECT_GT(strip_red, 3 * 20);
}

}  // namespace
}  // namespace main_window_tests
