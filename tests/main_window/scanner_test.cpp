// The scanner import from the main window: sheets picked, the import window laid out and
// run, its frames handed over as a new roll with the scanner gate in roll mode; the
// import's folder kept while its session is open and deleted when another session
// replaces it, when the analysis is cancelled, when nothing is handed over and when the
// window closes. And the script driver's scanner_import step.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "functionalities/frame_manager.h"
#include "gui_components/icon_button.h"
#include "gui_components/image_viewer.h"
#include "gui_components/qtoggle.h"
#include "gui_components/scanner_frames.h"
#include "gui_components/scanner_import_window.h"
#include "gui_components/title_bar.h"
#include "tests/main_window/main_window_fixture.h"
#include "tests/support/negative_scans.h"
#include "tests/support/scanned_sheets.h"

namespace main_window_tests {
namespace {

using velmora::scanner::ScannerImportWindow;
using velmora::testing::PrivateTemp;
using velmora::testing::ScannerLayout;
using velmora::testing::TempDir;
namespace strip = velmora::testing::scanned_strip;
using ImportAnswer = std::function<bool(ScannerImportWindow&)>;

// The strip straightened, boxed and divided into its six frames.
const ScannerLayout SIX_FRAMES{-2.0, {strip::BOX}, 6};

fs::path write_strip(const TempDir& dir, const std::string& name) {
    static const cv::Mat sheet = strip::skewed_sheet();
    const fs::path path = dir / name;
    velmora::testing::write_sheet(path, sheet);
    return path;
}

ImportAnswer laid_out(const ScannerLayout& layout) {
    return [layout](ScannerImportWindow& window) { return velmora::testing::import_with_layout(window, layout); };
}

// The box around the strip as a script gives it.
std::string strip_box() {
    return "[" + std::to_string(strip::BOX.x) + ", " + std::to_string(strip::BOX.y) + ", " +
           std::to_string(strip::BOX.width) + ", " + std::to_string(strip::BOX.height) + "]";
}

// The scanner button, its sheet dialog answered with the sheets (cancelled when there
// are none) and the import window with `answer`; then until the window is idle.
void scanner_import(Window& window, const std::vector<fs::path>& sheets, ImportAnswer answer) {
    if (!sheets.empty()) {
        std::vector<std::string> picked;
        for (const fs::path& sheet : sheets) picked.push_back(sheet.string());
        window.prompts->scanner_sheet_answers.push_back(picked);
        window.prompts->scanner_import_answers.push_back(std::move(answer));
    }
    window->scanner_button->click();
    ASSERT_TRUE(wait_idle(*window.app, LOAD_TIMEOUT_MS));
}

std::vector<std::string> asked_kinds(const Window& window, std::size_t from = 0) {
    std::vector<std::string> kinds;
    const auto& asked = window.prompts->asked();
    for (std::size_t i = from; i < asked.size(); ++i) kinds.push_back(asked[i].kind);
    return kinds;
}

// A gate as (x, y, width, height), which a failure prints.
std::array<double, 4> gate_of(const App& app, int index) {
    const velmora::Gate& gate = settings(app, index).gate;
    return {gate.x, gate.y, gate.width, gate.height};
}
constexpr std::array<double, 4> SCANNER_GATE{0.05, 0.05, 0.9, 0.9};

TEST(ScannerHandOver, SixFramesOpenWithTheScannerGateInRollModeOneFrameAlone) {
    TempDir dir;
    PrivateTemp temp;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const fs::path sheet = write_strip(dir, "roll.tif");

    // One box, not divided: one frame, which stays in individual mode.
    scanner_import(window, {sheet}, laid_out({-2.0, {strip::BOX}, std::nullopt}));
    ASSERT_EQ(app.frame_manager->count(), 1);
    EXPECT_EQ(gate_of(app, 0), SCANNER_GATE);
    EXPECT_FALSE(app.frame_manager->roll_on);
    EXPECT_FALSE(app.roll_toggle->isChecked());
    EXPECT_FALSE(app.roll_toggle->isEnabled());
    EXPECT_TRUE(app.select_gate_button->isEnabled());

    // As a switch-on earlier in the run would have left it: the hand-over sets its own.
    app.frame_manager->roll_inset = 10.0;
    scanner_import(window, {sheet}, laid_out(SIX_FRAMES));
    EXPECT_EQ(asked_kinds(window),
              (std::vector<std::string>{"scanner_sheets", "scanner_import", "scanner_sheets", "scanner_import"}));
    ASSERT_EQ(app.frame_manager->count(), 6);
    const std::vector<fs::path> folders = temp.import_folders();
    ASSERT_EQ(folders.size(), 1u);  // the one-frame import's went with its session
    EXPECT_EQ(app._scanner_temp_dir, folders[0].string());
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const velmora::frames::Frame& frame = app.frame_manager->frame_at(i);
        EXPECT_EQ(frame.path, (folders[0] / ("roll_0" + std::to_string(i + 1) + ".tif")).string());
        EXPECT_FALSE(frame.load_error);
        EXPECT_EQ(gate_of(app, i), SCANNER_GATE);
    }
    EXPECT_EQ(app.title_bar->title_label->text(), "Velmora - roll_01.tif");
    EXPECT_EQ(app.current_input_file_path, app.frame_manager->frame_at(0).path);

    EXPECT_TRUE(app.frame_manager->is_roll());
    EXPECT_TRUE(app.frame_manager->roll_on);
    EXPECT_EQ(app.frame_manager->roll_inset, 0.0);
    EXPECT_TRUE(app.roll_toggle->isChecked());
    EXPECT_TRUE(app.roll_toggle->isEnabled());
    EXPECT_FALSE(app.select_gate_button->isEnabled());
    ASSERT_TRUE(app.frame_manager->roll_d_min && app.frame_manager->roll_d_max);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(settings(app, i).d_min, *app.frame_manager->roll_d_min) << i;
        EXPECT_EQ(settings(app, i).d_max, *app.frame_manager->roll_d_max) << i;
    }
}

TEST(ScannerHandOver, TheFolderLastsUntilAnotherSessionReplacesItOrTheWindowCloses) {
    TempDir dir;
    PrivateTemp temp;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const fs::path sheet = write_strip(dir, "roll.tif");

    scanner_import(window, {sheet}, laid_out(SIX_FRAMES));
    ASSERT_EQ(app.frame_manager->count(), 6);
    ASSERT_EQ(temp.import_folders().size(), 1u);
    const fs::path first = temp.import_folders()[0];
    EXPECT_EQ(app._scanner_temp_dir, first.string());
    for (const std::string& path : app.frame_manager->paths()) EXPECT_TRUE(fs::exists(path)) << path;

    // Another import whose analysis is cancelled: its folder goes; the session, its mode
    // and its folder stay.
    const QJsonObject before = app.debug_state();
    {
        const AnalysisCanceller escape;
        scanner_import(window, {sheet}, laid_out(SIX_FRAMES));
        EXPECT_EQ(escape.progress_seen(), 1);
    }
    EXPECT_EQ(app.image_viewer->status_bar->text(), "Import canceled");
    EXPECT_EQ(temp.import_folders(), std::vector<fs::path>{first});
    const QJsonObject after = app.debug_state();
    for (const char* key : {"frames", "current_index", "title", "roll", "checked", "buttons"})
        EXPECT_EQ(after[key], before[key]) << key;

    // An import that replaces the session: the first folder goes, the new one stays.
    scanner_import(window, {sheet}, laid_out(SIX_FRAMES));
    EXPECT_FALSE(fs::exists(first));
    ASSERT_EQ(temp.import_folders().size(), 1u);
    EXPECT_EQ(app._scanner_temp_dir, temp.import_folders()[0].string());

    // A session opened from files replaces it as well.
    velmora::testing::write_marked_negative(dir / "film.tif", 120, 80);
    open_files(window, {dir / "film.tif"});
    ASSERT_EQ(app.frame_manager->count(), 1);
    EXPECT_TRUE(temp.import_folders().empty());
    EXPECT_FALSE(app._scanner_temp_dir);

    // The folder of the session open at closing goes with the window.
    scanner_import(window, {sheet}, laid_out(SIX_FRAMES));
    ASSERT_EQ(temp.import_folders().size(), 1u);
    app.close();
    EXPECT_TRUE(temp.import_folders().empty());
}

TEST(ScannerHandOver, AnImportThatHandsNothingOverLeavesNoFolderAndTheSessionAsItWas) {
    TempDir dir;
    PrivateTemp temp;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const fs::path sheet = write_strip(dir, "roll.tif");
    scanner_import(window, {sheet}, laid_out(SIX_FRAMES));
    ASSERT_EQ(temp.import_folders().size(), 1u);
    const fs::path session_folder = temp.import_folders()[0];
    const QJsonObject before = app.debug_state();

    struct Case {
        const char* name;
        std::vector<fs::path> sheets;  // none: the sheet dialog is cancelled
        ImportAnswer answer;
        std::vector<std::string> asked;
        QString last_text;  // of the last question, when one is expected
    };
    const fs::path lost = write_strip(dir, "lost.tif");
    const Case cases[] = {
        {"sheet dialog cancelled", {}, nullptr, {"scanner_sheets"}, {}},
        {"closed without importing", {sheet}, [](ScannerImportWindow&) { return false; },
         {"scanner_sheets", "scanner_import"}, {}},
        {"closed after an attempt that stopped at a frame it could not cut",
         {sheet, write_strip(dir, "second.tif")},
         [](ScannerImportWindow& w) {
             w.add_boxes({strip::BOX});
             w._sheets[1].boxes = {{std::numeric_limits<double>::quiet_NaN(), 0.1, 0.5, 0.5}};
             w._refresh_totals();
             w.on_import();
             // It left its first frame behind in its folder.
             EXPECT_TRUE(w.temp_dir && fs::exists(fs::path(*w.temp_dir) / "roll_01.tif"));
             return w.result() == QDialog::Accepted;
         },
         {"scanner_sheets", "scanner_import"}, {}},
        {"every sheet failed to cut", {lost},
         [&lost](ScannerImportWindow& w) {
             fs::remove(lost);
             return velmora::testing::import_with_layout(w, SIX_FRAMES);
         },
         {"scanner_sheets", "scanner_import", "warning"},
         "No frame was imported. These sheets could not be cut:\nlost.tif"},
        {"accepted without a frame", {sheet},
         [](ScannerImportWindow& w) {
             w.temp_dir = velmora::scanner::make_import_folder();
             w.accept();
             return true;
         },
         {"scanner_sheets", "scanner_import"}, {}},
        {"frames that no longer analyse", {sheet},
         [](ScannerImportWindow& w) {
             const bool accepted = velmora::testing::import_with_layout(w, SIX_FRAMES);
             for (const std::string& frame : w.result_paths) velmora::testing::write_corrupt_tiff(frame);
             return accepted;
         },
         {"scanner_sheets", "scanner_import", "warning"},
         "No images could be analyzed \u2014 keeping the current session."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t asked_before = window.prompts->asked().size();
        scanner_import(window, c.sheets, c.answer);
        EXPECT_EQ(asked_kinds(window, asked_before), c.asked);
        if (!c.last_text.isEmpty()) EXPECT_EQ(window.prompts->asked().back().text, c.last_text);
        EXPECT_EQ(temp.import_folders(), std::vector<fs::path>{session_folder});
        EXPECT_EQ(app._scanner_temp_dir, session_folder.string());
        const QJsonObject after = app.debug_state();
        for (const char* key : {"frames", "current_index", "title", "roll", "checked"})
            EXPECT_EQ(after[key], before[key]) << key;
    }
}

std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An imported frame's file lies in the import's folder, which goes with its roll: its
// export is proposed beside the sheet it was cut from, and no export, single or Export
// All, writes into that folder, whichever way the chosen path leads there.
TEST(ScannerHandOver, AnImportedFrameIsExportedBesideItsSheetNeverIntoTheImportFolder) {
    TempDir dir;
    PrivateTemp temp;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    fs::create_directory(dir / "sheets");
    const fs::path sheet = dir / "sheets" / "roll.tif";
    velmora::testing::write_sheet(sheet, strip::skewed_sheet());
    scanner_import(window, {sheet}, laid_out(SIX_FRAMES));
    ASSERT_EQ(app.frame_manager->count(), 6);
    ASSERT_TRUE(app._scanner_temp_dir);
    const fs::path folder = *app._scanner_temp_dir;
    ASSERT_EQ(temp.import_folders(), std::vector<fs::path>{folder});

    // The proposal, taken as it stands.
    const fs::path proposed = dir / "sheets" / "roll_01_processed.tif";
    window.prompts->save_file_answers.push_back(QString::fromStdString(proposed.string()));
    window->export_button->click();
    ASSERT_EQ(window.prompts->asked().back().kind, "save_file");
    EXPECT_EQ(window.prompts->asked().back().text.toStdString(), proposed.string());
    EXPECT_EQ(status(app), "Exported to " + proposed.string());
    EXPECT_TRUE(fs::is_regular_file(proposed));

    // The import's folder, reached directly, through a link to it, or below it.
    fs::create_directory(folder / "sub");
    fs::create_directory_symlink(folder, dir / "link");
    const std::vector<std::string> held = entries_of(folder);
    const std::string refusal = "Refusing to write into the scanner import's temporary folder " + folder.string() +
                                ": it is deleted with its roll, when another roll is opened or the window closes";
    for (const fs::path& chosen : {folder, dir / "link", folder / "sub"}) {
        SCOPED_TRACE(chosen.string());
        const std::size_t asked = window.prompts->asked().size();
        window.prompts->save_file_answers.push_back(QString::fromStdString((chosen / "roll_01_processed").string()));
        window->export_button->click();
        EXPECT_EQ(status(app), "Error exporting image: " + refusal);

        window.prompts->folder_answers.push_back(QString::fromStdString(chosen.string()));
        window.prompts->existing_files_answers.push_back(velmora::app::ExistingFilesChoice::replace_all);
        window->export_all_button->click();
        window.prompts->existing_files_answers.clear();
        EXPECT_EQ(status(app), refusal);

        EXPECT_EQ(asked_kinds(window, asked), (std::vector<std::string>{"save_file", "choose_folder"}));
        EXPECT_EQ(entries_of(folder), held);
        EXPECT_TRUE(entries_of(folder / "sub").empty());
    }

    // Any other folder takes the whole roll.
    fs::create_directory(dir / "out");
    window.prompts->folder_answers.push_back(QString::fromStdString((dir / "out").string()));
    window->export_all_button->click();
    EXPECT_EQ(status(app), "Exported 6 images to " + (dir / "out").string());
    EXPECT_EQ(entries_of(dir / "out").size(), 6u);
}

// The scanner_import step on a skewed strip, under Xvfb: six frames in a folder of the
// import, the scanner gate, roll mode; the window as it then looks; the folder gone
// with the window.
TEST(ScannerImportStep, ASkewedStripImportedByScriptUnderXvfb) {
    TempDir dir;
    PrivateTemp temp;  // the driver's too: it inherits the environment
    const fs::path sheet = write_strip(dir, "strip.tif");
    const std::string shot = (dir / "handover.png").string();
    const std::string box = strip_box();
    const DriveRun run = drive(dir, R"([
        {"do": "scanner_import", "files": [")" + sheet.string() + R"("], "angle": -2.0,
         "boxes": [)" + box + R"(], "divide": 6},
        {"do": "wait_idle"},
        {"do": "grab", "file": ")" + shot + R"("},
        {"do": "dump"}
    ])", true);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 1u) << run.err;
    const QJsonObject& state = run.dumps[0];

    const QJsonArray frames = state["frames"].toArray();
    ASSERT_EQ(frames.size(), 6);
    const fs::path folder = fs::path(frames[0].toObject()["path"].toString().toStdString()).parent_path();
    EXPECT_EQ(folder.parent_path(), temp.path());
    EXPECT_TRUE(folder.filename().string().starts_with("velmora_scan_")) << folder;
    for (int i = 0; i < 6; ++i) {
        const QJsonObject frame = frames[i].toObject();
        EXPECT_EQ(frame["path"].toString().toStdString(), (folder / ("strip_0" + std::to_string(i + 1) + ".tif")).string());
        EXPECT_TRUE(frame["load_error"].isNull()) << i;
        EXPECT_EQ(frame["settings"].toObject()["gate"].toArray(), (QJsonArray{0.05, 0.05, 0.9, 0.9})) << i;
    }
    const QJsonArray asked = state["asked"].toArray();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].toObject()["kind"].toString(), "scanner_sheets");
    EXPECT_EQ(asked[1].toObject()["kind"].toString(), "scanner_import");
    EXPECT_EQ(state["title"].toString(), "Velmora - strip_01.tif");
    EXPECT_EQ(state["current_index"].toInt(), 0);
    EXPECT_EQ(state["film_strip"].toObject()["tiles"].toInt(), 6);
    EXPECT_EQ(state["crashes"].toInt(), 0);
    // The driver closed its window: the import's folder went with it.
    EXPECT_TRUE(temp.import_folders().empty());

    const QImage image = QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 1200);
    if (const char* screenshots = std::getenv("VELMORA_SCREENSHOT_DIR"))
        image.save(QString::fromStdString((fs::path(screenshots) / "scanner_hand_over.png").string()));

    EXPECT_EQ(state["roll"].toObject(), (QJsonObject{{"on", true}, {"inset", 0.0}}));
    EXPECT_TRUE(state["checked"].toObject()["roll"].toBool());
}

// A strip scanned sideways and face down, its full-resolution image past a 128 MiB GPU
// binding, turned right and mirrored by the step: every frame imported the right way up
// and in order. Each frame's export shows it: exports of one roll print every channel
// through one falling curve, so a frame denser in a channel than another prints lower in
// it, and the frames' colours tell them apart.
TEST(ScannerImportStep, TurnsAndMirrorAStripScannedSidewaysPastOneBinding) {
    TempDir dir;
    PrivateTemp temp;
    constexpr int SCALE = 3;  // 4800 x 3000: 173 MB of float RGB
    velmora::testing::write_sheet(dir / "sideways.tif", strip::sideways_face_down_sheet(SCALE));
    const fs::path out = dir / "out";
    fs::create_directories(out);
    const DriveRun run = drive(dir, R"([
        {"do": "scanner_import", "files": [")" + (dir / "sideways.tif").string() + R"("], "turns": 1,
         "mirror": true, "angle": -2.0, "boxes": [)" + strip_box() + R"(], "divide": 6},
        {"do": "wait_idle"},
        {"do": "export_all", "folder": ")" + out.string() + R"(", "format": "tiff"},
        {"do": "wait_idle"},
        {"do": "dump"}
    ])");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 1u) << run.err;
    const QJsonArray frames = run.dumps[0]["frames"].toArray();
    ASSERT_EQ(frames.size(), 6);
    EXPECT_EQ(run.dumps[0]["crashes"].toInt(), 0);

    std::vector<cv::Scalar> printed;
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k + 1));
        EXPECT_TRUE(frames[k].toObject()["load_error"].isNull());
        const fs::path file = out / ("sideways_0" + std::to_string(k + 1) + "_processed.tif");
        const cv::Mat bgr = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(bgr.type(), CV_16UC3) << file;
        ASSERT_EQ(bgr.size(), cv::Size(strip::CELL_W * SCALE, strip::CELL_H * SCALE));
        const cv::Scalar mean = cv::mean(bgr(cv::Rect(bgr.cols / 3, bgr.rows / 3, bgr.cols / 3, bgr.rows / 3)));
        printed.push_back({mean[2], mean[1], mean[0]});
    }
    ASSERT_EQ(printed.size(), 6u);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j)
                if (strip::FRAME_COLOURS[i][c] > strip::FRAME_COLOURS[j][c])
                    EXPECT_LT(printed[i][c], printed[j][c]) << "channel " << c << ", frames " << i + 1 << " and " << j + 1;
}

TEST(ScannerImportStep, AScriptThatCannotRunAsWrittenFailsItsStep) {
    TempDir dir;
    PrivateTemp temp;
    cv::Mat small(40, 60, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
    velmora::testing::write_sheet(dir / "sheet.tif", small);
    velmora::testing::write_file(dir / "notes.tif", "not a sheet");
    const std::string sheet = (dir / "sheet.tif").string();
    struct Case {
        std::string step;
        const char* message;
    };
    const Case cases[] = {
        {R"("files": [")" + sheet + R"("], "boxes": [])", "missing argument \"angle\""},
        {R"("files": [")" + sheet + R"("], "angle": "-2", "boxes": [])", "\"angle\" must be a number of degrees"},
        {R"("files": [")" + sheet + R"("], "angle": 0, "boxes": [[0.5, 0.5, 0.6, 0.2]])",
         "\"boxes\" must be a list of [x, y, w, h] fractions of the sheet"},
        {R"("files": [")" + sheet + R"("], "angle": 0, "boxes": [[0.1, 0.1, 0.5]])",
         "\"boxes\" must be a list of [x, y, w, h] fractions of the sheet"},
        {R"("files": [")" + sheet + R"("], "angle": 0, "boxes": [[0.1, 0.1, 0.5, 0.5]], "divide": 0)",
         "\"divide\" must be a whole number from 1 to 100"},
        {R"("files": [")" + sheet + R"("], "angle": 0, "boxes": [], "divide": 2)", "\"divide\" needs a box to divide"},
        {R"("files": [], "angle": 0, "boxes": [])", "\"files\" must name at least one sheet"},
        {R"("files": [")" + sheet + R"(", ")" + (dir / "notes.tif").string() + R"("], "angle": 0, "boxes": [])",
         "only 1 of 2 sheets loaded"},
        {R"("files": [")" + sheet + R"("], "angle": 15.5, "boxes": [])", "\"angle\" must lie from -15 to 15 degrees"},
        {R"("files": [")" + sheet + R"("], "angle": 0, "boxes": [], "turns": 1.5)",
         "\"turns\" must be a whole number from 0 to 100"},
        {R"("files": [")" + sheet + R"("], "angle": 0, "boxes": [], "turns": -1)",
         "\"turns\" must be a whole number from 0 to 100"},
        {R"("files": [")" + sheet + R"("], "angle": 0, "boxes": [], "mirror": 1)",
         "\"mirror\" must be true or false"},
    };
    for (const Case& c : cases) {
        const DriveRun run = drive(dir, R"([{"do": "scanner_import", )" + c.step + R"(}, {"do": "dump"}])");
        EXPECT_EQ(run.exit_code, 1) << c.step;
        EXPECT_NE(run.err.find(std::string("step 1 (scanner_import) failed: ") + c.message), std::string::npos)
            << run.err;
        EXPECT_TRUE(run.dumps.empty()) << c.step;
    }
    EXPECT_TRUE(temp.import_folders().empty());
}

}  // namespace
}  // namespace main_window_tests
