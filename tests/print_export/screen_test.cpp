// What the user sees and what a script does: the print on screen brightening with the
// exposure, under Xvfb as well, and the script driver's export steps answering the save
// and folder dialogs.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest/QTest>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "compute/widget.h"
#include "gui_components/image_viewer.h"
#include "gui_components/resettable_slider.h"
#include "misc/paths.h"
#include "tests/export/export_fixture.h"
#include "tests/print_export/print_export_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/widget_support.h"

namespace print_export_tests {
namespace {

bool on_x11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The middle half of the canvas's last drawing, as image_area_mean measures a picture.
cv::Scalar drawn_area_mean(const App& app) {
    const QImage frame = app.image_viewer->grade_widget->frame().convertToFormat(QImage::Format_RGB888);
    const cv::Mat pixels(frame.height(), frame.width(), CV_8UC3, const_cast<uchar*>(frame.constBits()),
                         static_cast<std::size_t>(frame.bytesPerLine()));
    // The rectangle is in the frame's own pixels, so no device pixel ratio enters: of a 1200 by
    // 800 frame, the 600 by 400 pixels from (300, 200) are averaged.
    return cv::mean(pixels(cv::Rect(pixels.cols / 4, pixels.rows / 4, pixels.cols / 2, pixels.rows / 2)));
}

// The picture of the window once the canvas has drawn everything asked of it and the
// picture shows that drawing (under X11 the server's picture follows a moment later).
QImage settled_picture(App& app) {
    // Idle comes first: a processing run still under way could ask for another drawing, so the
    // canvas's pending flag settles nothing before the run has ended.
    EXPECT_TRUE(wait_idle(app));
    const velmora::compute::ImageGradeWidget* canvas = app.image_viewer->grade_widget;
    EXPECT_TRUE(QTest::qWaitFor([canvas] { return !canvas->draw_pending(); }, velmora::testing::EVENT_WAIT_MS));
    const cv::Scalar drawn = drawn_area_mean(app);
    QImage picture;
    // Each poll takes a new picture and leaves it in the outer variable, so on success the
    // returned picture is the very one that matched. After a timeout the failure is recorded and
    // the last picture is returned all the same.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        picture = window_picture(app);
        const cv::Scalar shown = image_area_mean(app, picture);
        // A channel drawn at 118.5 matches 120 on screen, while 123 is off by 4.5 and leads to
        // another poll. The limit of 2 stays well below the rise of 10 that the exposure test asks
        // for, so the old picture cannot pass for a drawing that is bright enough.
        for (int channel = 0; channel < 3; ++channel)
            if (std::abs(shown[channel] - drawn[channel]) > 2.0) return false;
        return true;
    }, velmora::testing::EVENT_WAIT_MS)) << "the canvas's drawing never reached the screen";
    return picture;
}

void keep(const QImage& picture, const char* name) {
    // Without the variable nothing is written. The folder must exist already, since QImage::save
    // creates none.
    if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR"))
        EXPECT_TRUE(picture.save(QString::fromStdString((fs::path(dir) / name).string())));
}

TEST(Screenshot, RaisingTheExposureBrightensThePrintOnScreen) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    // The scans are landscape because image_area_mean counts on the print covering the middle half
    // of the viewport.
    open_roll(window, write_negatives(dir.path(), {"scan.tif"}, 1200, 800));
    const QImage before = settled_picture(app);
    const cv::Scalar dark = image_area_mean(app, before);

    app.brightness_slider->setValue(100);
    // Settling again after the slider has moved matters: a picture taken at once could still show
    // the old print.
    const QImage after = settled_picture(app);
    const cv::Scalar light = image_area_mean(app, after);
    keep(before, "print_exposure_0.png");
    keep(after, "print_exposure_100.png");
    // Red, green and blue must each rise by more than 10 of 255 levels: from 80, a mean of 91
    // passes and 90 does not.
    for (int channel = 0; channel < 3; ++channel) EXPECT_GT(light[channel], dark[channel] + 10.0) << channel;
}

TEST(UnderXvfb, TheExposureScreenshotOnARealWindowSystem) {
    if (on_x11()) GTEST_SKIP() << "already under X";
    if (!fs::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is missing";
    std::vector<std::pair<std::string, std::string>> environment;
    // The check keeps a null pointer from getenv out of the std::string in the pair, which must
    // not be built from one.
    if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR")) environment.emplace_back("VELMORA_SCREENSHOT_DIR", dir);
    // The filter leaves this test out of the child run, so the child cannot start a child of its
    // own.
    const velmora::testing::ChildRun run = velmora::testing::run_self("Screenshot.*", environment, true);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The exit code alone would not do, as GoogleTest also returns 0 when the test was skipped or
    // the filter matched none. A second passing test in the Screenshot suite would change the
    // count and has to be reflected here.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// ---- The script driver ---------------------------------------------------------------------------

struct DriveRun {
    int exit_code = -1;
    std::vector<QJsonObject> dumps;
    std::string err;
};

DriveRun drive(const TempDir& dir, const std::string& script) {
    velmora::testing::write_file(dir / "script.json", script);
    // The locale is fixed to English because the test compares status texts word for word, and
    // HOME points into the test's temporary folder.
    const velmora::testing::CommandResult result = velmora::testing::run_program(
        {(velmora::paths::program_dir() / "velmora-drive").string(), (dir / "script.json").string()},
        {{"HOME", dir.path().string()}, {"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", std::nullopt},
         {"LANGUAGE", "en_US"}, {"LC_ALL", "en_US.UTF-8"}});
    DriveRun run{result.exit_code, {}, result.err};
    std::istringstream lines(result.out);
    // Each output line becomes one entry, in order. A line that is not a JSON object gives an
    // empty object and still counts towards the number of dumps.
    for (std::string line; std::getline(lines, line);)
        run.dumps.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return run;
}

TEST(Drive, TheExportStepsAnswerTheSaveAndFolderDialogsFromTheScript) {
    TempDir dir;
    const std::vector<fs::path> roll = write_negatives(dir.path(), {"a.tif", "b.tif"}, 120, 80);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // This file takes b's export name before the run, so export_all writes a, meets the existing
    // file for b and skips it: 1 exported, 1 skipped.
    velmora::testing::write_file(out / "b_processed.tif", "kept");
    const DriveRun run = drive(dir, R"([
        {"do": "open", "files": [")" + roll[0].string() + R"(", ")" + roll[1].string() + R"("]},
        {"do": "wait_idle"},
        {"do": "export", "file": ")" + (out / "single").string() + R"(", "format": "jpeg", "space": "srgb"},
        {"do": "dump"},
        {"do": "export_all", "folder": ")" + out.string() + R"(", "format": "tiff", "answer": "skip"},
        {"do": "dump"},
        {"do": "export", "file": ")" + (out / "single.jpg").string() + R"(", "format": "jpeg", "replace": true},
        {"do": "dump"},
        {"do": "export_all", "folder": ")" + out.string() + R"(", "format": "tiff", "space": "rec2020"}
    ])");
    // The last step is meant to fail. Counted from one it is the ninth, and its unknown colour
    // space gives exit code 1 although the eight steps before it ran.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("step 9 (export_all) failed: unknown colour space rec2020"), std::string::npos) << run.err;
    ASSERT_EQ(run.dumps.size(), 3u) << run.err;
    // The script names the file without an extension, and the export adds .jpg. The third export
    // then names that existing file, hence its replace flag.
    EXPECT_EQ(run.dumps[0]["status"].toString().toStdString(), "Exported to " + (out / "single.jpg").string());
    EXPECT_EQ(run.dumps[0]["controls"].toObject()["format"].toString(), "JPEG");
    EXPECT_EQ(run.dumps[1]["status"].toString().toStdString(),
              "Exported 1 images to " + out.string() + "; 1 skipped: their files exist already.");
    EXPECT_EQ(run.dumps[2]["status"].toString().toStdString(), "Exported to " + (out / "single.jpg").string());
    // The content has to be compared, since the file's name would be in the folder after an
    // overwrite too.
    EXPECT_EQ(velmora::testing::read_file(out / "b_processed.tif"), "kept");
    EXPECT_EQ(export_tests::folder_entries(out),
              (std::vector<std::string>{"a_processed.tif", "b_processed.tif", "single.jpg"}));
    EXPECT_EQ(export_tests::tool_output({"/usr/bin/identify", "-format", "%m %w %h", (out / "single.jpg").string()}),
              "JPEG 120 80");
}

}  // namespace
}  // namespace print_export_tests
