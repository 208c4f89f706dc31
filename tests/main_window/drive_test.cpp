// The script driver: the real window driven step by step, its state read back as JSON,
// and a failing step named.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QtTest/QTest>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "gui_components/i18n.h"
#include "tests/main_window/main_window_fixture.h"
#include "tests/support/negative_scans.h"
#include "tests/support/stall_meter.h"
#include "tests/support/synthetic_negative.h"

namespace main_window_tests {
namespace {

using velmora::testing::TempDir;

// Whether the status line showed the text by the time of the dump, whatever came after.
bool status_shown(const QJsonObject& state, const QString& text) {
    // The history holds complete messages, and the lookup is by exact equality, so the text has to
    // be the whole line as shown, not a part of it. The plain "status" field would not do for
    // messages that a later one, such as "Ready", has already replaced.
    return state["status_history"].toArray().contains(text);
}

// Two dumps bracket the changes: the first records the state the window starts in, the second the
// state after the drop and the language switch. Comparing them shows which values the steps moved.
TEST(Drive, DropsTwoScansSwitchesToGermanAndDumpsTheState) {
    TempDir dir;
    for (const char* name : {"one.tif", "two.tif"})
        velmora::testing::write_rgb16_tiff(dir / name, velmora::testing::test_negative(64, 48));
    // The script is JSON glued together from raw literals with the file paths spliced in between
    // quotes. The paths go in as they are, without escaping, so they must not contain a quote or a
    // backslash.
    const DriveRun run = drive(dir, R"([
        {"do": "dump"},
        {"do": "drop", "files": [")" + (dir / "one.tif").string() + R"(", ")" + (dir / "two.tif").string() + R"("]},
        {"do": "wait_idle"},
        {"do": "language", "code": "de"},
        {"do": "dump"}
    ])");
    // These two checks assert rather than expect because the code below indexes run.dumps; a run
    // that ended early would leave it too short. The driver's error output is attached since it
    // names the step that failed.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 2u) << run.err;
    EXPECT_NE(run.err.find("Opening 2 file(s) as a new roll"), std::string::npos) << run.err;

    const QJsonObject& before = run.dumps[0];
    EXPECT_EQ(before["language"].toString(), "en");
    EXPECT_EQ(before["status"].toString(), "Language changed to English");
    // Steps count from 1 in script order and dumps count as steps themselves: the opening dump is
    // step 1, and the one after drop, wait_idle and language is step 5.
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
    // The fallback of -1 makes a missing or non-numeric gui_stall_ms fail the check; with the
    // usual fallback of 0 it would pass as a run without stalls.
    EXPECT_GE(after["gui_stall_ms"].toDouble(-1.0), 0.0);
    EXPECT_EQ(after["controls"].toObject()["paper"].toString(), "neutral");
    // Enabled by the first processed result.
    EXPECT_TRUE(after["buttons"].toObject()["export"].toBool());
    EXPECT_TRUE(after["buttons"].toObject()["camera"].toBool());
}

// The dump's gui_stall_ms: the longest time since the previous dump that the GUI thread
// stayed away from its event loop, a stretch under way included.
TEST(Drive, TheStallMeterCatchesABlockOfTheGuiThread) {
    // Two ways of being caught are tried: a block still under way when the reading is taken, and
    // one that ended before the reading. A meter that only reported finished stretches would fail
    // the first.
    velmora::testing::StallMeter meter;
    // Lets the event loop run for three intervals so that the meter is ticking, then the reading
    // below is thrown away. Without that, time spent before the test's own block could be counted
    // as part of it.
    QTest::qWait(3 * velmora::testing::StallMeter::INTERVAL_MS);
    meter.take_longest_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a slot that blocks
    // Nothing has run the event loop since the sleep, so this reading must include the unfinished
    // stretch. The sleep lasts at least 300 ms; the limit allows one interval less, for the
    // meter's own granularity.
    EXPECT_GE(meter.take_longest_ms(), 300.0 - velmora::testing::StallMeter::INTERVAL_MS);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QTest::qWait(3 * velmora::testing::StallMeter::INTERVAL_MS);  // the loop runs again before the reading
    // Kept in a variable because taking a reading clears it: the same value is needed twice, for
    // the lower limit and for the comparison with the next reading, which must be smaller.
    const double caught = meter.take_longest_ms();
    EXPECT_GE(caught, 300.0 - velmora::testing::StallMeter::INTERVAL_MS);
    // Each reading starts over.
    EXPECT_LT(meter.take_longest_ms(), caught);
}

TEST(Drive, ControlsPaperOpenAndGrab) {
    TempDir dir;
    const std::string shot = (dir / "window.png").string();
    // No a.tif is written in this test. The open step still counts as done, and the run goes on to
    // the grab and the dump with exit code 0, so a file that cannot be loaded is not a failing
    // step.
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
    // The value -120 is accepted here, while the failing-step test has chroma refused at 101, so
    // the permitted range depends on the control.
    EXPECT_EQ(controls["yellow"].toInt(), -120);
    EXPECT_EQ(controls["paper"].toString(), "e7");
    const QJsonObject counters = run.dumps[0]["counters"].toObject();
    // Two set steps and one paper step make three pushes. A higher count would mean that a change
    // was pushed more than once or that the open step pushed parameters too.
    EXPECT_EQ(counters["param_pushes"].toInt(), 3);
    EXPECT_GE(counters["processing_runs"].toInt(), 1);
    EXPECT_NE(run.err.find("Opening 1 file(s) as a new roll"), std::string::npos) << run.err;
    const QImage image(QString::fromStdString(shot));
    // Lower bounds only, so a larger window passes. An image that could not be read has width and
    // height 0 and fails here as well.
    EXPECT_GE(image.width(), 1200);
    EXPECT_GE(image.height(), 800);
}

TEST(Drive, AFailingStepIsNamedAndEndsTheRun) {
    TempDir dir;
    // Pairs a script with the text expected somewhere in the error output. The text includes the
    // step's number and name, so a message blamed on the wrong step does not match.
    struct Case {
        const char* script;
        const char* message;
    };
    // Some cases sit just past a limit: 101 is one above chroma's 100, and the gate is x, y,
    // width, height, so 0.5 + 0.6 = 1.1 runs over the right edge. "exposure" is refused as a group
    // name, whereas "gate" is a known group and fails later, on the disabled button, since its
    // script opens no frame.
    const Case cases[] = {
        {R"([{"do": "dump"}, {"do": "fly"}, {"do": "dump"}])", "step 2 (fly) failed: unknown step"},
        {R"([{"do": "set", "control": "chroma", "value": 101}])",
         "step 1 (set) failed: \"value\" must be a whole number from -100 to 100"},
        {R"([{"do": "paper"}])", "step 1 (paper) failed: missing argument \"key\""},
        {R"([{"do": "language", "code": "tlh"}])", "step 1 (language) failed: unknown language code tlh"},
        {R"([{"do": "drop", "files": ["notes.txt"]}])", "step 1 (drop) failed: the window refused the drag"},
        {R"([{"do": "key", "key": "Sideways"}])", "step 1 (key) failed: unknown key Sideways"},
        {R"([{"do": "gate", "rect": [0.5, 0.5, 0.6, 0.1]}])",
         "step 1 (gate) failed: \"rect\" must lie within the image and have a size"},
        {R"([{"do": "roll", "on": true, "inset": 7}])", "step 1 (roll) failed: \"inset\" must be 0, 5, 10, 15 or 25"},
        {R"([{"do": "copy_settings", "groups": ["exposure"]}])", "step 1 (copy_settings) failed: unknown group exposure"},
        {R"([{"do": "copy_settings", "groups": ["gate"]}])",
         "step 1 (copy_settings) failed: the copy-settings button is disabled"},
        {R"([{"do": "delete"}])", "step 1 (delete) failed: missing argument \"confirm\""},
        {R"([{"do": "sleep", "ms": -5}])", "step 1 (sleep) failed: \"ms\" must be a whole number from 0 to 3600000"},
    };
    for (const Case& c : cases) {
        const DriveRun run = drive(dir, c.script);
        EXPECT_EQ(run.exit_code, 1) << c.script;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Only the first script has dumps: one before the unknown step and one after it. Two
        // results would mean that the run went on past the failure; the other scripts yield none.
        EXPECT_LE(run.dumps.size(), 1u) << c.script;
    }
    // A lone object instead of a list is refused as a script, before any step is counted. Exit
    // code 2 keeps that apart from code 1, which the cases above get for a step that failed.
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
    // The names are deliberately out of alphabetical order, so an import that sorted its files
    // would put a.tif first and fail the path comparison below.
    for (const char* name : {"b.tif", "a.tif", "c.tif"}) {
        files.push_back((dir / name).string());
        velmora::testing::write_marked_negative(files.back());
    }
    files.push_back((dir / "bad.tif").string());
    velmora::testing::write_corrupt_tiff(files.back());
    // Brightness is set on frame 0 and cyan on frame 1, so a value that leaks from one to the
    // other is visible. No wait separates the cyan change from the Left key: an edit made
    // immediately before leaving a frame must still be stored with that frame.
    const DriveRun run = drive(dir, R"([
        {"do": "open", "files": [")" + files[0] + R"(", ")" + files[1] + R"(", ")" + files[2] + R"(", ")" + files[3] + R"("]},
        {"do": "wait_idle"},
        {"do": "dump"},
        {"do": "set", "control": "brightness", "value": 50},
        {"do": "sleep", "ms": 100},
        {"do": "key", "key": "Right"},
        {"do": "wait_idle"},
        {"do": "set", "control": "cyan", "value": -40},
        {"do": "key", "key": "Left"},
        {"do": "wait_idle"},
        {"do": "dump"},
        {"do": "reset"},
        {"do": "wait_idle"},
        {"do": "dump"}
    ])");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 3u) << run.err;

    const QJsonObject& opened = run.dumps[0];
    const QJsonArray frames = opened["frames"].toArray();
    ASSERT_EQ(frames.size(), 4);
    // Index 3 is the corrupt file. For i = 0 to 2 load_error must be null and a thumbnail present;
    // for i = 3 both turn round, and the frame keeps its place in the list.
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
    // The count is asserted first because entry 1 is read below. One warning covers the import,
    // and it lists the bad file by its name, without the folder.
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
    // Reads the settings stored with frame i, as opposed to "controls", which shows what the panel
    // displays. The checks below need both, since the panel follows the current frame only.
    const auto settings = [](const QJsonObject& state, int i) {
        return state["frames"].toArray()[i].toObject()["settings"].toObject();
    };
    // Right went to frame 1 and Left came back, so the index is 0 again, and the panel must show
    // frame 0's values: brightness 50 and cyan 0, not the -40 set last.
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
    // The message is missing up to the second dump and present in the third, which ties it to the
    // reset step between them. The history is needed because the status line itself has moved on
    // to "Ready".
    EXPECT_FALSE(status_shown(stepped, "Parameters reset to default"));
    EXPECT_TRUE(status_shown(reset, "Parameters reset to default"))
        << QJsonDocument(reset["status_history"].toArray()).toJson().constData();
    EXPECT_EQ(settings(reset, 0)["brightness"].toInt(), 0);
    EXPECT_EQ(reset["controls"].toObject()["brightness"].toInt(), 0);
    // The reset reaches the current frame alone: frame 0's brightness went from 50 to 0, while
    // frame 1 must still hold its cyan of -40.
    EXPECT_EQ(settings(reset, 1)["cyan"].toInt(), -40);
    EXPECT_EQ(reset["crashes"].toInt(), 0);
    // The processing run that follows the reset has reported.
    EXPECT_EQ(reset["status"].toString(), "Ready");
}

// The commands on the frames, step by step: a turn, a gate drawn on the turned frame and
// applied to all, a mirror copied to the roll, roll mode at 10 %, and deletions down to
// the welcome state.
TEST(Drive, TurnsGatesRollModeCopiesAndDeletions) {
    TempDir dir;
    std::string list;
    for (const char* name : {"a.tif", "b.tif", "c.tif"}) {
        velmora::testing::write_marked_negative(dir / name);
        // Puts a separator in front of every name but the first, giving a JSON list without a
        // trailing comma, which the JSON parser would reject.
        list += std::string(list.empty() ? "" : ", ") + "\"" + (dir / name).string() + "\"";
    }
    // The gate and the turn travel by different steps: gate_apply_all spreads the gate, and
    // copy_settings is given only rotation and flip. If the other frames lack the gate in the
    // second dump, the first of these is at fault; if they lack the turn or mirror, the second is.
    const DriveRun run = drive(dir, R"([
        {"do": "open", "files": [)" + list + R"(]},
        {"do": "wait_idle"},
        {"do": "rotate_right"},
        {"do": "wait_idle"},
        {"do": "gate", "rect": [0.1, 0.2, 0.5, 0.6]},
        {"do": "wait_idle"},
        {"do": "dump"},
        {"do": "gate_apply_all"},
        {"do": "flip"},
        {"do": "wait_idle"},
        {"do": "copy_settings", "groups": ["rotation", "flip"]},
        {"do": "wait_idle"},
        {"do": "dump"},
        {"do": "roll", "on": true, "inset": 10},
        {"do": "wait_idle"},
        {"do": "dump"},
        {"do": "delete", "confirm": false},
        {"do": "delete", "confirm": true},
        {"do": "wait_idle"},
        {"do": "dump"},
        {"do": "delete", "confirm": true},
        {"do": "wait_idle"},
        {"do": "delete", "confirm": true},
        {"do": "wait_idle"},
        {"do": "dump"}
    ])");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 5u) << run.err;
    const auto settings = [](const QJsonObject& state, int i) {
        return state["frames"].toArray()[i].toObject()["settings"].toObject();
    };
    // Compares with a tolerance because turning a gate involves sums such as 1 - 0.6, which
    // doubles do not hold exactly. The length is checked first, and the loop stops at the first
    // difference, so expected is never read past its end.
    const auto near = [](const QJsonArray& actual, const std::vector<double>& expected) {
        bool all = actual.size() == static_cast<qsizetype>(expected.size());
        for (qsizetype i = 0; all && i < actual.size(); ++i)
            all = std::abs(actual[i].toDouble() - expected[static_cast<std::size_t>(i)]) < 1e-9;
        return all;
    };

    // Drawn on the frame turned a quarter clockwise, stored in its source orientation.
    const QJsonObject& drawn = run.dumps[0];
    EXPECT_EQ(settings(drawn, 0)["rotation"].toInt(), 1);
    // Worked through: the drawn gate spans x 0.1 to 0.6 and y 0.2 to 0.8. Undoing the clockwise
    // quarter turn, source x is the drawn y, so 0.2 with width 0.6; source y is 1 minus the drawn
    // x, so 0.4 to 0.9, that is 0.4 with height 0.5.
    EXPECT_TRUE(near(settings(drawn, 0)["gate"].toArray(), {0.2, 0.4, 0.6, 0.5}));
    EXPECT_TRUE(near(drawn["viewer"].toObject()["gate"].toArray(), {0.1, 0.2, 0.5, 0.6}));
    EXPECT_TRUE(drawn["checked"].toObject()["select_gate"].toBool());
    EXPECT_EQ(drawn["images"].toObject()["input"].toArray(), (QJsonArray{400, 600}));
    EXPECT_EQ(drawn["images"].toObject()["histogram"].toArray(), (QJsonArray{400, 600}));

    // Applied to all as stored, then the mirror (its processing run done) copied with the
    // turn, which the status line said.
    const QJsonObject& copied = run.dumps[1];
    EXPECT_FALSE(status_shown(drawn, "Settings applied to all 3 frames"));
    EXPECT_TRUE(status_shown(copied, "Settings applied to all 3 frames"))
        << QJsonDocument(copied["status_history"].toArray()).toJson().constData();
    EXPECT_FALSE(copied["checked"].toObject()["select_gate"].toBool());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(near(settings(copied, i)["gate"].toArray(), {0.2, 0.4, 0.6, 0.5}));
        EXPECT_EQ(settings(copied, i)["rotation"].toInt(), 1);
        EXPECT_TRUE(settings(copied, i)["flip"].toBool());
    }

    // Roll mode: one film base for every frame, the gate button off.
    const QJsonObject& roll = run.dumps[2];
    // Compares the whole object, so an additional key in "roll" fails the check just as a wrong
    // inset does.
    EXPECT_EQ(roll["roll"].toObject(), (QJsonObject{{"on", true}, {"inset", 10.0}}));
    EXPECT_TRUE(roll["checked"].toObject()["roll"].toBool());
    EXPECT_FALSE(roll["buttons"].toObject()["select_gate"].toBool());
    // The shared values depend on the images, so no fixed numbers are expected; frames 1 and 2 are
    // held against frame 0 instead.
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(settings(roll, i)["d_min"], settings(roll, 0)["d_min"]) << i;
        EXPECT_EQ(settings(roll, i)["d_max"], settings(roll, 0)["d_max"]) << i;
    }

    // "No" kept the frame; "Yes" removed it and loaded the next, roll mode kept with two.
    const QJsonObject& deleted = run.dumps[3];
    const QJsonArray asked = deleted["asked"].toArray();
    EXPECT_EQ(asked[asked.size() - 1].toObject()["kind"].toString(), "question");
    // Three frames minus the one confirmed deletion leaves two. If the refused deletion had
    // removed a frame as well, only one would be left. The frame removed was a.tif, the current
    // one, so b.tif moves up to index 0.
    ASSERT_EQ(deleted["frames"].toArray().size(), 2);
    EXPECT_EQ(deleted["frames"].toArray()[0].toObject()["filename"].toString(), "b.tif");
    EXPECT_EQ(deleted["title"].toString(), "Velmora - b.tif");
    EXPECT_TRUE(deleted["roll"].toObject()["on"].toBool());
    EXPECT_EQ(deleted["film_strip"].toObject()["tiles"].toInt(), 2);

    const QJsonObject& welcome = run.dumps[4];
    EXPECT_TRUE(welcome["frames"].toArray().isEmpty());
    // With no frames left the index is null rather than 0, so a reader of the dump cannot take it
    // for the first frame.
    EXPECT_TRUE(welcome["current_index"].isNull());
    EXPECT_EQ(welcome["title"].toString(), "Velmora");
    EXPECT_EQ(welcome["status"].toString(), "Ready");
    EXPECT_FALSE(welcome["roll"].toObject()["on"].toBool());
    EXPECT_FALSE(welcome["film_strip"].toObject()["visible"].toBool());
    EXPECT_TRUE(welcome["images"].toObject()["input"].isNull());
    // The flag must be down again once the last frame is gone, as no further frame arrives whose
    // loading could end the switch.
    EXPECT_FALSE(welcome["frame_switch"].toObject()["applying_frame"].toBool());
    EXPECT_TRUE(welcome["idle"].toBool());
    EXPECT_EQ(welcome["crashes"].toInt(), 0);
}

// What the user sees of a four-frame session on an X server: the frame on the GPU canvas
// and the strip's thumbnails both show the red marker.
TEST(Drive, AFourFrameSessionUnderXvfb) {
    TempDir dir;
    std::string list;
    for (const char* name : {"one.tif", "two.tif", "three.tif"}) {
        velmora::testing::write_marked_negative(dir / name);
        // The separator can follow each name here because the corrupt file is always added last,
        // without one.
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
    // The fixed format gives the pixel loop opaque colours whatever the PNG was stored as.
    // Converting a null image gives a null image again, so the check below still catches a grab
    // that is missing.
    const QImage image = QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(image.isNull());
    // With the variable set, a copy of the grab is kept in that folder for looking at; unset, the
    // test does the same checks and saves nothing more.
    if (const char* folder = std::getenv("VELMORA_SCREENSHOT_DIR"))
        image.save(QString::fromStdString((fs::path(folder) / "four_frame_session.png").string()));

    // Marker red: the print of the marker, on the canvas (upper part) and in the strip.
    const int strip_top = image.height() - 160;
    int canvas_red = 0, strip_red = 0;
    // Only the left two thirds are searched, columns 0 to 799 of 1200, so red elsewhere in the
    // window does not count as marker.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width() * 2 / 3; ++x) {
            const QColor c = image.pixelColor(x, y);
            // The limits leave room for scaling and colour conversion around a strong red. The
            // conditional picks one of the two counters, and the increment applies to the one
            // picked.
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++(y < strip_top ? canvas_red : strip_red);
        }
    EXPECT_GT(canvas_red, 400);
    // An average of more than 20 red pixels for each of the three readable frames. The corrupt
    // file's tile has no thumbnail and adds nothing to the expected number.
    EXPECT_GT(strip_red, 3 * 20);
}

}  // namespace
}  // namespace main_window_tests
