// A session in the main window: opening and analysing files, loading the current frame,
// moving between frames with each frame's own settings, reset, the film-strip
// thumbnails, and the failures on the way (a file gone, a file that no longer decodes, a
// cancelled analysis).
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QToolTip>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compute/image_buffer.h"
#include "functionalities/batch_analyzer.h"
#include "functionalities/decoder_client.h"
#include "functionalities/decoder_transport.h"
#include "functionalities/film.h"
#include "functionalities/frame_manager.h"
#include "functionalities/image_loader_thread.h"
#include "gui_components/faded_pixmap_label.h"
#include "gui_components/film_strip.h"
#include "gui_components/icon_button.h"
#include "gui_components/image_viewer.h"
#include "gui_components/lens_calibration_panel.h"
#include "gui_components/qtoggle.h"
#include "gui_components/resettable_slider.h"
#include "gui_components/scanner_frames.h"
#include "gui_components/title_bar.h"
#include "gui_components/velmora_controls.h"
#include "tests/main_window/main_window_fixture.h"
#include "misc/crash_handler.h"
#include "tests/support/decoder_processes.h"
#include "tests/support/negative_scans.h"
#include "tests/support/tiff_fixtures.h"

namespace main_window_tests {
namespace {

using velmora::testing::Corner;
using velmora::testing::LogCapture;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;

// The status line as a frame arrived or failed to, `start` having asked for it: the
// load's message (the last text beginning with `prefix` the line showed), which the
// processing run that follows replaces with "Ready".
std::string arrival_status(const App& app, const std::function<void()>& start,
                           const std::string& prefix = "Loaded ") {
    start();
    EXPECT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(status(app), "Ready");
    const std::vector<std::string> shown = status_history(app);
    const auto message = std::find_if(shown.rbegin(), shown.rend(),
                                      [&](const std::string& text) { return text.rfind(prefix, 0) == 0; });
    if (message == shown.rend()) {
        ADD_FAILURE() << "the status line showed nothing beginning with \"" << prefix << "\"";
        return {};
    }
    return *message;
}

TEST(Opening, FourFilesBecomeFourFramesInOrderWithTheBadOneMarked) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    std::vector<fs::path> files = write_negatives(dir.path(), {"c.tif", "a.tif", "b.tif"});
    files.push_back(dir / "bad.tif");
    velmora::testing::write_corrupt_tiff(files.back());
    const std::string loaded = arrival_status(app, [&] { start_open(window, files); });

    ASSERT_EQ(app.frame_manager->count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(app.frame_manager->frame_at(i).path, files[i].string());
    EXPECT_FALSE(app.frame_manager->frame_at(0).load_error);
    ASSERT_TRUE(app.frame_manager->frame_at(3).load_error);
    EXPECT_FALSE(app.frame_manager->frame_at(3).thumb_source);

    ASSERT_EQ(window.prompts->asked().size(), 2u);
    EXPECT_EQ(window.prompts->asked()[1].kind, "warning");
    EXPECT_EQ(window.prompts->asked()[1].title, "Import");
    EXPECT_EQ(window.prompts->asked()[1].text, "Some images could not be analyzed:\nbad.tif");
    EXPECT_EQ(title(app), "Velmora - c.tif");
    const cv::Size preview = size_of(app.input_image_preview);
    EXPECT_EQ(loaded, "Loaded " + files[0].string() + " (600x400, preview: " + std::to_string(preview.width) +
                               "x" + std::to_string(preview.height) + ")");

    const QJsonObject state = app.debug_state();
    const QJsonArray tooltips = state["film_strip"].toObject()["tooltips"].toArray();
    ASSERT_EQ(tooltips.size(), 4);
    EXPECT_EQ(tooltips[1].toString(), "a.tif");
    EXPECT_EQ(tooltips[3].toString(), "Failed to load this frame\n" +
                                          QString::fromStdString(*app.frame_manager->frame_at(3).load_error));
    EXPECT_TRUE(app.film_strip->isVisible());
    EXPECT_EQ(state["film_strip"].toObject()["current"].toInt(), 0);
    // The first load of the session seeds the lens calibration (none in these files).
    ASSERT_TRUE(app.frame_manager->calibration_params());
    EXPECT_FALSE(app.frame_manager->calibration_params()->enabled);
    EXPECT_FALSE(app.calibration_panel->correction_checkbox->isChecked());
    EXPECT_TRUE(app.calibration_panel->isEnabled());
    for (const char* name : {"export_all", "copy_settings", "apply_adjustments", "apply_rotate_flip", "roll",
                             "delete", "select_gate"})
        EXPECT_TRUE(state["buttons"].toObject()[name].toBool()) << name;
    // The working image and the histogram image of the frame on show.
    EXPECT_EQ(size_of(app.input_image), cv::Size(600, 400));
    EXPECT_EQ(size_of(app.histogram_image), cv::Size(600, 400));
    EXPECT_TRUE(app.image_viewer->_gl_active);
    EXPECT_FALSE(app.image_viewer->_gl_frozen);
    EXPECT_EQ(velmora::testing::marker_corner(*app.input_image), Corner::TopLeft);

    // Sized for the view in device pixels, at the screen's pixel ratio.
    const double ratio = app.devicePixelRatioF();
    EXPECT_DOUBLE_EQ(app.image_viewer->device_pixel_ratio, ratio);
    const auto [needed_width, needed_height] = app.image_viewer->get_needed_dimensions(600, 400);
    EXPECT_EQ(preview, cv::Size(needed_width, needed_height));
    const QPixmap tile = app._thumbnail_to_pixmap(*app.frame_manager->frame_at(0).thumbnail);
    EXPECT_DOUBLE_EQ(tile.devicePixelRatio(), ratio);
    EXPECT_EQ(tile.height(), std::lrint(velmora::gui::THUMB_H * ratio));
}

TEST(Opening, AlsoAtPixelRatioTwo) {
    EXPECT_TRUE(velmora::testing::passes_at_ratio_two("Opening.FourFiles*:Navigation.Arrow*:Thumbnails.*"));
}

TEST(Opening, EveryKindOfInputOpensAndLoadsAndTwoFilesMayShareAName) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    velmora::testing::write_grey_negative(dir / "grey.tif");
    velmora::testing::write_four_sample_negative(dir / "rgba.tif");
    velmora::testing::write_jpeg_negative(dir / "scan.jpg");
    const auto twins = velmora::testing::write_same_name_pair(dir.path(), "frame.tif");
    const std::vector<fs::path> files{dir / "grey.tif", dir / "rgba.tif", dir / "scan.jpg", twins[0], twins[1]};
    std::string loaded = arrival_status(app, [&] { start_open(window, files); });

    ASSERT_EQ(app.frame_manager->count(), 5);
    EXPECT_EQ(window.prompts->asked().size(), 1u);  // no warning
    EXPECT_EQ(app.frame_manager->frame_at(3).filename, app.frame_manager->frame_at(4).filename);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(files[static_cast<std::size_t>(i)].string());
        if (i > 0) loaded = arrival_status(app, [&] { press(app, Qt::Key_Right); });
        EXPECT_EQ(app.frame_manager->current_index(), i);
        EXPECT_EQ(loaded.rfind("Loaded " + files[static_cast<std::size_t>(i)].string() + " (600x400, preview: ", 0), 0u)
            << loaded;
        ASSERT_TRUE(app.frame_manager->frame_at(i).thumbnail);
        if (i > 0)  // a grey scan has no red marker
            EXPECT_EQ(velmora::testing::marker_corner(*app.frame_manager->frame_at(i).thumbnail), Corner::TopLeft);
    }
    // The twins are two frames: each has its own measurement.
    EXPECT_NE(settings(app, 3).d_min, settings(app, 4).d_min);
}

// A frame a few pixels high or one pixel wide: its preview, histogram image and
// thumbnail keep at least one pixel on each side, and it shows like any other.
TEST(Opening, VeryThinImagesShowWithoutAnError) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    std::vector<fs::path> files = write_negatives(dir.path(), {"strip.tif"}, 4000, 4);
    files.push_back(write_negatives(dir.path(), {"thread.tif"}, 1, 1800)[0]);
    const int errors = velmora::crash::captured_error_count();
    open_files(window, files);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(files[static_cast<std::size_t>(i)].filename().string());
        if (i > 0) {
            press(app, Qt::Key_Right);
            ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
        }
        EXPECT_EQ(app.current_input_file_path, files[static_cast<std::size_t>(i)].string());
        EXPECT_TRUE(app.image_viewer->_gl_active);
        for (const std::optional<cv::Mat>* image : {&app.input_image_preview, &app.density_image,
                                                   &app.histogram_image, &app.processed_image}) {
            ASSERT_TRUE(*image);
            EXPECT_GE((*image)->rows, 1);
            EXPECT_GE((*image)->cols, 1);
        }
        const velmora::frames::Frame& frame = app.frame_manager->frame_at(i);
        ASSERT_TRUE(frame.thumbnail);
        EXPECT_GE(frame.thumbnail->rows, 1);
        EXPECT_GE(frame.thumbnail->cols, 1);
        EXPECT_EQ(status(app), "Ready");
    }
    EXPECT_EQ(velmora::crash::captured_error_count(), errors);
}

TEST(Opening, ACancelledAnalysisLeavesTheSessionAsItWas) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_files(window, write_negatives(dir.path(), {"kept1.tif", "kept2.tif"}));
    app.brightness_slider->setValue(40);
    // Its processing run done first: its "Ready" is not the last word after the cancel.
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    const QJsonObject before = app.debug_state();

    // Escape in the progress dialog once it shows the first file done.
    const std::vector<fs::path> roll = write_negatives(dir.path(), {"n1.tif", "n2.tif", "n3.tif", "n4.tif", "n5.tif", "n6.tif"});
    const AnalysisCanceller escape;
    open_files(window, roll);

    EXPECT_EQ(escape.progress_seen(), 1);
    EXPECT_EQ(status(app), "Import canceled");
    QJsonObject after = app.debug_state();
    for (const char* key : {"frames", "current_index", "title", "film_strip", "controls", "images"})
        EXPECT_EQ(after[key], before[key]) << key;
    EXPECT_EQ(settings(app, 0).brightness, 40);
}

// The decode of an import's first file is held for the load that opens the roll; a
// cancelled import opens nothing, and holds nothing: the file read again is decoded again
// (here its decoder crashes), not served from memory.
TEST(Opening, ACancelledImportHoldsNothingOfItsFirstFile) {
    const KeptDecodes kept;
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_files(window, write_negatives(dir.path(), {"kept.tif"}));
    std::vector<fs::path> roll;
    for (const char* name : {"x.jpg", "y.jpg", "z.jpg"}) {
        roll.push_back(dir / name);
        velmora::testing::write_jpeg_negative(roll.back());
    }
    {
        const AnalysisCanceller escape;
        open_files(window, roll);
        ASSERT_EQ(escape.progress_seen(), 1);
    }
    ASSERT_EQ(status(app), "Import canceled");

    const ScopedEnv crash(velmora::decoder_transport::CRASH_VARIABLE, "jpeg:x.jpg");
    std::string error = "(no error)";
    try {
        velmora::workers::_load_samples(roll[0].string(), true);
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "The JPEG decoder stopped on x.jpg: it crashed (SIGSEGV)");
}

TEST(Opening, OnlyAnAnalysedSessionReplacesTheOneOpenAndItsScannerFolder) {
    TempDir temp;
    ScopedEnv private_temp("TMPDIR", temp.path().string());
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const std::vector<fs::path> good = write_negatives(dir.path(), {"a.tif"}, 120, 80);
    velmora::testing::write_corrupt_tiff(dir / "bad1.tif");
    velmora::testing::write_corrupt_tiff(dir / "bad2.tif");
    const std::vector<std::string> scan{good[0].string()};

    const std::string first = velmora::scanner::make_import_folder();
    EXPECT_TRUE(app.load_session(scan, first));
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(app._scanner_temp_dir, first);

    // Nothing analysed: the warning, and the new folder goes while the session's stays.
    const std::string fruitless = velmora::scanner::make_import_folder();
    EXPECT_FALSE(app.load_session({(dir / "bad1.tif").string(), (dir / "bad2.tif").string()}, fruitless));
    EXPECT_EQ(window.prompts->asked().back().text, "No images could be analyzed \u2014 keeping the current session.");
    EXPECT_FALSE(fs::exists(fruitless));
    EXPECT_TRUE(fs::exists(first));
    EXPECT_EQ(app.frame_manager->count(), 1);
    EXPECT_FALSE(app._applying_frame);

    // A session from files replaces it: the import's folder goes.
    EXPECT_TRUE(app.load_session(scan));
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(app._scanner_temp_dir);
}

TEST(Opening, ASessionOfOneFrameHasNoBatchControlsAndNoArrowKeys) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_files(window, write_negatives(dir.path(), {"only.tif"}, 120, 80));
    const QJsonObject buttons = app.debug_state()["buttons"].toObject();
    for (const char* name : {"export_all", "copy_settings", "apply_adjustments", "apply_rotate_flip", "roll"})
        EXPECT_FALSE(buttons[name].toBool()) << name;
    EXPECT_TRUE(buttons["delete"].toBool());
    EXPECT_TRUE(buttons["select_gate"].toBool());
    EXPECT_TRUE(app.film_strip->isVisible());
    EXPECT_DOUBLE_EQ(app.roll_icon_label->opacity(), 0.4);

    const int pushes = app.param_push_count;
    press(app, Qt::Key_Right);
    press(app, Qt::Key_Left);
    EXPECT_FALSE(app._applying_frame);
    EXPECT_EQ(app.param_push_count, pushes);
    EXPECT_EQ(app.frame_manager->current_index(), 0);
}

TEST(Navigation, ArrowKeysWrapAndEveryFrameKeepsItsOwnSettings) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const std::vector<fs::path> files = write_negatives(dir.path(), {"a.tif", "b.tif", "c.tif"});
    open_files(window, files);

    app.brightness_slider->setValue(50);
    const cv::Mat first_thumbnail = *app.frame_manager->frame_at(0).thumbnail;
    press(app, Qt::Key_Right);
    // The frame left is drawn anew with what it had when left.
    EXPECT_NE(app.frame_manager->frame_at(0).thumbnail->data, first_thumbnail.data);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(app.brightness_slider->value(), 0);
    EXPECT_EQ(app.brightness_label->text(), "0.00");
    app.cyan_control->slider->setValue(-40);
    const cv::Mat second_thumbnail = *app.frame_manager->frame_at(1).thumbnail;
    EXPECT_EQ(app.frame_manager->frame_at(1).thumbnail->data, second_thumbnail.data);  // not while on it
    press(app, Qt::Key_Left);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));

    EXPECT_EQ(app.frame_manager->current_index(), 0);
    EXPECT_EQ(settings(app, 0).brightness, 50);
    EXPECT_EQ(settings(app, 0).cyan, 0);
    EXPECT_EQ(settings(app, 1).cyan, -40);
    EXPECT_EQ(settings(app, 1).brightness, 0);
    EXPECT_EQ(app.brightness_slider->value(), 50);
    EXPECT_EQ(app.brightness_label->text(), "0.50");
    EXPECT_EQ(app.cyan_control->slider->value(), 0);
    EXPECT_EQ(title(app), "Velmora - a.tif");

    press(app, Qt::Key_Left);  // the first frame's left neighbour is the last
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(app.frame_manager->current_index(), 2);
    EXPECT_EQ(app.current_input_file_path, files[2].string());
    press(app, Qt::Key_Right);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(app.frame_manager->current_index(), 0);

    // The tile already current: nothing at all.
    const int renders = app.thumbnail_render_count;
    app.film_strip->frame_selected(0);
    app._switch_to_frame(7);
    EXPECT_FALSE(app._applying_frame);
    EXPECT_EQ(app.thumbnail_render_count, renders);
}

TEST(Navigation, WhileAFrameArrivesNothingActsOnTheCurrentFrame) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_files(window, write_negatives(dir.path(), {"a.tif", "b.tif"}));
    app.frame_manager->frame_at(1).params->contrast = 60;
    EXPECT_TRUE(app._current_frame_ready());

    press(app, Qt::Key_Right);
    ASSERT_TRUE(app._applying_frame);
    EXPECT_FALSE(app._current_frame_ready());
    EXPECT_TRUE(app.image_viewer->_gl_frozen);
    app.brightness_slider->setValue(-30);
    app.paper_model_selector->setCurrentIndex(3);
    app.reset_button->click();  // refused: the image on hand is still the frame left
    EXPECT_EQ(status(app), "The frame is still loading");
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));

    EXPECT_TRUE(app._current_frame_ready());
    for (int i : {0, 1}) {
        EXPECT_EQ(settings(app, i).brightness, 0) << i;
        EXPECT_EQ(settings(app, i).paper_model, "neutral") << i;
    }
    EXPECT_EQ(app.brightness_slider->value(), 0);
    EXPECT_EQ(app.contrast_slider->value(), 60);
    EXPECT_EQ(app.selected_paper_key(), "neutral");
    EXPECT_FALSE(app.image_viewer->_gl_frozen);

    // A new session until its first frame is shown: the controls still show the frame of
    // the old session (contrast 60) and must not reach the new one.
    const std::vector<fs::path> next = write_negatives(dir.path(), {"c.tif", "d.tif"});
    ASSERT_TRUE(app.load_session({next[0].string(), next[1].string()}));
    EXPECT_FALSE(app._current_frame_ready());
    EXPECT_TRUE(app.image_viewer->_gl_frozen);
    app.brightness_slider->setValue(33);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(settings(app, 0).brightness, 0);
    EXPECT_EQ(settings(app, 0).contrast, 0);
    EXPECT_EQ(app.contrast_slider->value(), 0);
    EXPECT_TRUE(app._current_frame_ready());
}

// The frame switched to cannot be shown: the file is gone, or no longer decodes.
TEST(Navigation, AFrameThatCannotBeShownTakesTheWindowBackToTheFrameLeft) {
    struct Case {
        const char* name;
        bool remove;
        const char* status_start;
    };
    for (const Case c : {Case{"gone", true, "Error: Invalid file path"},
                         Case{"corrupt", false, "Error loading file: "}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Window window = open_window(dir / "settings.ini");
        App& app = *window.app;
        const std::vector<fs::path> files = write_negatives(dir.path(), {"a.tif", "b.tif", "c.tif"});
        open_files(window, files);
        app.brightness_slider->setValue(25);
        // Its processing run done first: the load's message is seen before a later run's.
        ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
        if (c.remove)
            fs::remove(files[1]);
        else
            velmora::testing::write_corrupt_tiff(files[1]);

        arrival_status(app, [&] { press(app, Qt::Key_Right); }, c.status_start);
        EXPECT_EQ(app.frame_manager->current_index(), 0);
        EXPECT_EQ(app.debug_state()["film_strip"].toObject()["current"].toInt(), 0);
        EXPECT_FALSE(app._nav_origin_index);
        EXPECT_FALSE(app._applying_frame);
        EXPECT_TRUE(app.image_viewer->_gl_active);
        EXPECT_FALSE(app.image_viewer->_gl_frozen);
        EXPECT_EQ(title(app), "Velmora - a.tif");
        EXPECT_EQ(app.current_input_file_path, files[0].string());
        EXPECT_EQ(size_of(app.input_image), cv::Size(600, 400));

        // Controls go on into the frame on show.
        app.contrast_slider->setValue(30);
        EXPECT_EQ(settings(app, 0).contrast, 30);
        EXPECT_EQ(settings(app, 0).brightness, 25);
        EXPECT_EQ(settings(app, 1).contrast, 0);
    }
}

// A roll of TIFF negatives open in a window, whose next reads of the files `hanging`
// names ("tiff:c.tif,tiff:d.tif") hang in their decoders, against a time limit far beyond
// the tests' waits.
struct RollWithHangingReads {
    RollWithHangingReads(const std::vector<std::string>& names, const std::string& hanging)
        : window(open_window(dir / "settings.ini")),
          files(opened(window, write_negatives(dir.path(), names))),
          limit(velmora::decoding::TIME_LIMIT_VARIABLE, "600"),
          hang(velmora::decoder_transport::HANG_VARIABLE, hanging) {}
    static std::vector<fs::path> opened(Window& window, std::vector<fs::path> files) {
        open_files(window, files);
        return files;
    }
    TempDir dir;
    Window window;
    const std::vector<fs::path> files;
    const ScopedEnv limit;
    const ScopedEnv hang;
};

// Whether the window's read ahead of a frame began (it waits for the canvas's draw).
bool read_ahead_started(const App& app) {
    return QTest::qWaitFor([&app] { return !app.debug_state()["read_ahead"].isNull(); }, LOAD_TIMEOUT_MS);
}

// While the window waits on a frame, it reads the next one in the direction of the last
// step. That read never holds up a frame the user asks for instead (here it would never
// end: its decoder hangs, against a time limit far beyond the test's waits), and a roll
// that closes ends it, decoder and all.
TEST(Navigation, AReadAheadNeverHoldsUpTheFrameAskedForAndEndsWithTheRoll) {
    RollWithHangingReads roll({"a.tif", "b.tif", "c.tif"}, "tiff:c.tif");
    App& app = *roll.window.app;
    const std::vector<fs::path>& files = roll.files;
    // On b, the window reads c ahead once the canvas has drawn b: its decoder hangs.
    press(app, Qt::Key_Right);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(app.current_input_file_path, files[1].string());
    ASSERT_TRUE(read_ahead_started(app));
    EXPECT_EQ(app.debug_state()["read_ahead"].toString().toStdString(), files[2].string());
    const pid_t reading_c = velmora::testing::wait_for_decoder(::getpid());
    ASSERT_GT(reading_c, 0);

    // Back to a: shown at once, and c's read is over.
    press(app, Qt::Key_Left);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(app.current_input_file_path, files[0].string());
    EXPECT_TRUE(velmora::testing::wait_until([&] { return velmora::testing::has_ended(reading_c); }));

    // Going back, the window reads c again (before a, round the roll); a new roll ends it.
    ASSERT_TRUE(read_ahead_started(app));
    EXPECT_EQ(app.debug_state()["read_ahead"].toString().toStdString(), files[2].string());
    const pid_t reading_again = velmora::testing::wait_for_decoder(::getpid());
    ASSERT_GT(reading_again, 0);
    const std::vector<fs::path> next = write_negatives(roll.dir.path(), {"d.tif"});
    ASSERT_TRUE(app.load_session({next[0].string()}));
    EXPECT_TRUE(velmora::testing::wait_until([&] { return velmora::testing::has_ended(reading_again); }));
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_TRUE(app.debug_state()["read_ahead"].isNull());
}

// The "Reading" lines of the image loads that read the file (a read ahead's among them).
std::size_t reads_of(const LogCapture& log, const fs::path& file) {
    return log.matching("functionalities.image_loader_thread", "Reading " + file.string()).size();
}

// Keys that come faster than reads (a held arrow key) read only the frame they end on:
// none of the frames passed over is read (the decoders of those would hang, against a
// time limit far beyond the test's waits), the read ahead of the frame left ends, and the
// last frame is shown.
TEST(Navigation, KeysFasterThanReadsReadOnlyTheFrameTheyEndOn) {
    RollWithHangingReads roll({"a.tif", "b.tif", "c.tif", "d.tif", "e.tif"}, "tiff:c.tif,tiff:d.tif");
    App& app = *roll.window.app;
    const std::vector<fs::path>& files = roll.files;
    // On b, the window reads c ahead: its decoder hangs.
    press(app, Qt::Key_Right);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    ASSERT_EQ(app.current_input_file_path, files[1].string());
    ASSERT_TRUE(read_ahead_started(app));
    const pid_t reading_c = velmora::testing::wait_for_decoder(::getpid());
    ASSERT_GT(reading_c, 0);

    const LogCapture log;
    for (int i = 0; i < 3; ++i) press(app, Qt::Key_Right);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(app.current_input_file_path, files[4].string());
    EXPECT_EQ(app.frame_manager->current_index(), 4);
    // Each read logs its file (the read ahead of a, round the roll, may follow e's).
    EXPECT_EQ(reads_of(log, files[2]), 0u);
    EXPECT_EQ(reads_of(log, files[3]), 0u);
    EXPECT_EQ(reads_of(log, files[4]), 1u);
    EXPECT_TRUE(velmora::testing::wait_until([&] { return velmora::testing::has_ended(reading_c); }));
}

// Keys handed over one at a time, each while the load the one before started still runs
// (the decoders of c and d hang, against a time limit far beyond the test's waits): a
// load passed over is stopped, it reads nothing more itself (c's, waiting for the read
// ahead of its file, does not read c again once stopped; d's own read ends with it), and
// it has ended, decoder and all, before the next one reads. The window ends on e.
TEST(Navigation, KeysThroughTheEventLoopReadOneFrameAtATime) {
    RollWithHangingReads roll({"a.tif", "b.tif", "c.tif", "d.tif", "e.tif"}, "tiff:c.tif,tiff:d.tif");
    App& app = *roll.window.app;
    const std::vector<fs::path>& files = roll.files;
    const LogCapture log;
    std::mutex lock;
    std::map<std::string, std::size_t> decoders_at_read;  // decoders running as each file's read began
    const velmora::testing::LogHook at_read([&](const velmora::applog::Record& record) {
        const std::string prefix = "Reading ";
        if (record.logger != "functionalities.image_loader_thread" || record.message.rfind(prefix, 0) != 0) return;
        const std::size_t running = velmora::testing::decoders_of(::getpid()).size();
        const std::lock_guard<std::mutex> hold(lock);
        decoders_at_read[record.message.substr(prefix.size())] = running;
    });
    const auto decoders_when_read = [&](const fs::path& file) -> std::optional<std::size_t> {
        const std::lock_guard<std::mutex> hold(lock);
        const auto found = decoders_at_read.find(file.string());
        if (found == decoders_at_read.end()) return std::nullopt;
        return found->second;
    };

    // On b, the window reads c ahead: its decoder hangs.
    post_key(app, Qt::Key_Right);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    ASSERT_EQ(app.current_input_file_path, files[1].string());
    ASSERT_TRUE(read_ahead_started(app));
    ASSERT_GT(velmora::testing::wait_for_decoder(::getpid()), 0);

    // To c: its load takes over the read ahead and waits for it.
    post_key(app, Qt::Key_Right);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return app.frame_manager->current_index() == 2 && app._image_loader && app._image_loader->isRunning() &&
                   app.debug_state()["read_ahead"].isNull();
        },
        LOAD_TIMEOUT_MS));
    // To d: c's load is stopped; d's reads d itself, and its decoder hangs.
    post_key(app, Qt::Key_Right);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return reads_of(log, files[3]) == 1 && velmora::testing::decoders_of(::getpid()).size() == 1; },
        LOAD_TIMEOUT_MS));
    // To e.
    post_key(app, Qt::Key_Right);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.current_input_file_path == files[4].string(); }, LOAD_TIMEOUT_MS));
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));

    EXPECT_EQ(app.frame_manager->current_index(), 4);
    EXPECT_EQ(title(app), "Velmora - e.tif");
    EXPECT_EQ(reads_of(log, files[2]), 1u);  // the read ahead's, and no second one
    EXPECT_EQ(reads_of(log, files[3]), 1u);
    EXPECT_EQ(reads_of(log, files[4]), 1u);
    EXPECT_EQ(decoders_when_read(files[3]), std::optional<std::size_t>(0));
    EXPECT_EQ(decoders_when_read(files[4]), std::optional<std::size_t>(0));
    for (int i = 0; i < app.frame_manager->count(); ++i) EXPECT_FALSE(app.frame_manager->frame_at(i).load_error);
}

// A load that fails once the window has gone on: c's decoder is ended (its load fails)
// and its error is on its way when the next key is handled, before it (a key from the
// window system may come before a call posted earlier). The window goes on to b and
// stays there: the failure of a frame passed over is not the frame's it went on to.
TEST(Navigation, AnErrorOfAFramePassedOverNeverFailsTheFrameAfterIt) {
    RollWithHangingReads roll({"a.tif", "b.tif", "c.tif"}, "tiff:c.tif");
    App& app = *roll.window.app;
    const std::vector<fs::path>& files = roll.files;
    const LogCapture log;

    // From a back to c (round the roll): its load reads c itself, and its decoder hangs.
    post_key(app, Qt::Key_Left);
    pid_t reading_c = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<pid_t> running = velmora::testing::decoders_of(::getpid());
            if (reads_of(log, files[2]) != 1 || running.size() != 1) return false;
            reading_c = running[0];
            return true;
        },
        LOAD_TIMEOUT_MS));
    ASSERT_EQ(app.frame_manager->current_index(), 2);
    // Its decoder ended: the load fails, and its error is posted once the loader ends.
    ASSERT_EQ(::kill(reading_c, SIGKILL), 0);
    ASSERT_TRUE(app._image_loader);
    ASSERT_TRUE(app._image_loader->wait(LOAD_TIMEOUT_MS));
    // The next key, handled before that error arrives.
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QCoreApplication::sendEvent(&app, &left);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));

    EXPECT_EQ(app.frame_manager->current_index(), 1);
    EXPECT_EQ(app.current_input_file_path, files[1].string());
    EXPECT_EQ(title(app), "Velmora - b.tif");
    EXPECT_EQ(app.debug_state()["film_strip"].toObject()["current"].toInt(), 1);
    for (int i = 0; i < app.frame_manager->count(); ++i) EXPECT_FALSE(app.frame_manager->frame_at(i).load_error);
    for (const std::string& shown : status_history(app)) EXPECT_EQ(shown.find("Error loading file"), std::string::npos) << shown;
}

// The window's working images take the memory of those it let go of (a frame's images
// are large): a frame that arrives in a buffer a larger frame had shows its own pixels
// only, every one of them.
TEST(Navigation, AFrameInTheBufferOfALargerOneShowsOnlyItsOwnPixels) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    // Working images above the size whose buffers are reused: two large frames, then a
    // smaller one, which arrives in the buffer the first one had.
    const std::vector<std::pair<std::string, cv::Size>> frames = {
        {"large1.tif", {2100, 1500}}, {"large2.tif", {2100, 1500}}, {"small.tif", {1800, 1000}}};
    std::vector<fs::path> files;
    std::vector<cv::Mat> stored;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        cv::Mat image(frames[i].second, CV_16UC3);
        cv::randu(image, cv::Scalar::all(1000 * i), cv::Scalar::all(20000 + 1000 * i));
        files.push_back(dir / frames[i].first);
        velmora::testing::write_tiff(files.back(), image);
        stored.push_back(image);
    }
    ASSERT_GE(static_cast<std::size_t>(1800 * 1000 * 3 * 4), velmora::compute::RECYCLED_MIN_BYTES);
    open_files(window, files);
    for (int step = 0; step < 2; ++step) {
        press(app, Qt::Key_Right);
        ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    }
    ASSERT_EQ(app.current_input_file_path, files[2].string());
    ASSERT_TRUE(app.input_image);
    const cv::Mat& shown = *app.input_image;
    ASSERT_EQ(shown.size(), frames[2].second);
    // The float of every stored sample, as the reader converts it.
    const float factor = static_cast<float>(1.0 / 65535.0);
    std::size_t wrong = 0;
    for (int y = 0; y < shown.rows; ++y)
        for (int x = 0; x < shown.cols; ++x)
            for (int c = 0; c < 3; ++c)
                wrong += shown.at<cv::Vec3f>(y, x)[c] !=
                         static_cast<float>(stored[2].at<cv::Vec3w>(y, x)[c]) * factor;
    EXPECT_EQ(wrong, 0u);
}

// A frame whose analysis failed would fail again on every press and send the window
// back before it: the arrow keys step over it. A click on its tile still tries it.
TEST(Navigation, ArrowKeysStepOverAFrameWhoseAnalysisFailed) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    std::vector<fs::path> files = write_negatives(dir.path(), {"a.tif", "bad.tif", "c.tif", "d.tif"}, 120, 80);
    velmora::testing::write_corrupt_tiff(files[1]);
    open_files(window, files);
    ASSERT_TRUE(app.frame_manager->frame_at(1).load_error);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    LogCapture log;
    const std::string bad_load = "Loading image from " + files[1].string();

    const std::pair<Qt::Key, int> steps[] = {{Qt::Key_Right, 2}, {Qt::Key_Right, 3}, {Qt::Key_Right, 0},
                                             {Qt::Key_Left, 3},  {Qt::Key_Left, 2},  {Qt::Key_Left, 0}};
    for (const auto& [key, index] : steps) {
        press(app, key);
        ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
        EXPECT_EQ(app.frame_manager->current_index(), index);
        EXPECT_EQ(app.current_input_file_path, files[static_cast<std::size_t>(index)].string());
    }
    EXPECT_TRUE(log.matching("velmora.app", bad_load).empty());

    app.film_strip->frame_selected(1);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(log.matching("velmora.app", bad_load).size(), 1u);
    EXPECT_EQ(app.frame_manager->current_index(), 0);
}

// However long a status text (a load error naming a long path), the status line never
// widens the window nor cuts the text unseen: what it cannot show, its tooltip does.
TEST(Navigation, AStatusTooLongForTheLineIsShortenedWithTheWholeTextInItsTooltip) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const int window_width = app.width();
    const QString text = "Error loading file: /" + QString("very_long_folder_name/").repeated(40) +
                         "frame.tif: Could not read image file";
    app.image_viewer->set_status(text);
    QLabel* line = app.image_viewer->status_bar;
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);  // the layouts settle
    EXPECT_EQ(app.width(), window_width);
    EXPECT_EQ(line->text(), text);
    ASSERT_LT(line->contentsRect().width(), line->fontMetrics().horizontalAdvance(text));

    QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), line->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(line, &hover);
    EXPECT_EQ(QToolTip::text(), text);
    QToolTip::hideText();
}

TEST(Navigation, QuickSwitchesShowTheLastFrameOrReturnToTheOneOnShow) {
    for (const bool last_fails : {false, true}) {
        SCOPED_TRACE(last_fails ? "the last fails" : "all load");
        TempDir dir;
        Window window = open_window(dir / "settings.ini");
        App& app = *window.app;
        const std::vector<fs::path> files = write_negatives(dir.path(), {"a.tif", "b.tif", "c.tif"});
        open_files(window, files);
        if (last_fails) velmora::testing::write_corrupt_tiff(files[2]);

        press(app, Qt::Key_Right);
        const QPointer<QObject> first_loader = app._image_loader.data();
        press(app, Qt::Key_Right);
        ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
        // The overtaken loader is gone once it has ended; its result never arrived.
        ASSERT_TRUE(QTest::qWaitFor([&] { return first_loader.isNull(); }, LOAD_TIMEOUT_MS));
        const int expected = last_fails ? 0 : 2;
        EXPECT_EQ(app.frame_manager->current_index(), expected);
        EXPECT_EQ(app.current_input_file_path, files[static_cast<std::size_t>(expected)].string());
        EXPECT_EQ(title(app), "Velmora - " + files[static_cast<std::size_t>(expected)].filename().string());
        EXPECT_FALSE(app.image_viewer->_gl_frozen);
    }
}

TEST(Navigation, ANewSessionWhoseFirstFrameFailsShowsNothingOfTheOldOne) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_files(window, write_negatives(dir.path(), {"old.tif"}, 120, 80));
    app.brightness_slider->setValue(70);
    ASSERT_TRUE(wait_idle(app));  // the old frame's processing run has reported

    velmora::testing::write_corrupt_tiff(dir / "bad.tif");
    const std::vector<fs::path> good = write_negatives(dir.path(), {"good.tif"}, 120, 80);
    open_files(window, {dir / "bad.tif", good[0]});
    EXPECT_EQ(app.frame_manager->current_index(), 0);
    EXPECT_EQ(status(app).rfind("Error loading file: ", 0), 0u) << status(app);
    EXPECT_EQ(title(app), "Velmora - bad.tif");
    EXPECT_FALSE(app.input_image);
    EXPECT_FALSE(app.image_viewer->_gl_active);
    EXPECT_FALSE(app._current_frame_ready());
    EXPECT_EQ(app.brightness_slider->value(), 0);  // the failed frame's own settings

    app.contrast_slider->setValue(20);
    EXPECT_EQ(settings(app, 0).contrast, 20);
    EXPECT_EQ(settings(app, 0).brightness, 0);
    app.reset_button->click();
    EXPECT_EQ(status(app), "Ready");

    press(app, Qt::Key_Right);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(app.current_input_file_path, good[0].string());
    EXPECT_TRUE(app.image_viewer->_gl_active);
}

TEST(FrameSettings, AStoredTurnAndMirrorAreAppliedOnLoadAndResetUndoesThem) {
    for (const bool roll : {false, true}) {
        SCOPED_TRACE(roll ? "roll" : "individual");
        TempDir dir;
        Window window = open_window(dir / "settings.ini");
        App& app = *window.app;
        open_files(window, write_negatives(dir.path(), {"a.tif", "b.tif"}));
        if (roll) app.frame_manager->enable_roll(10.0);
        velmora::frames::FrameParams& stored = *app.frame_manager->frame_at(1).params;
        const velmora::Gate gate{0.1, 0.2, 0.3, 0.4};
        stored.rotation = 3;
        stored.flip = true;
        stored.gate = gate;
        stored.brightness = -200;

        press(app, Qt::Key_Right);
        ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
        // Three quarter turns clockwise, then the mirror: the marker goes from the top left
        // to the bottom right, the sides swap, and the histogram image turns alike.
        EXPECT_EQ(size_of(app.input_image), cv::Size(400, 600));
        EXPECT_EQ(app.original_width, 400);
        EXPECT_EQ(app.original_height, 600);
        EXPECT_EQ(size_of(app.histogram_image), cv::Size(400, 600));
        EXPECT_EQ(velmora::testing::marker_corner(*app.input_image), Corner::BottomRight);
        EXPECT_EQ(velmora::testing::marker_corner(*app.histogram_image), Corner::BottomRight);
        EXPECT_EQ(app.image_viewer->gate, velmora::film::gate_to_display(gate, 3, true));
        EXPECT_EQ(app.brightness_label->text(), "-2.00");
        EXPECT_FALSE(app.brightness_minus_button->isEnabled());
        EXPECT_TRUE(app.brightness_plus_button->isEnabled());

        app.reset_button->click();
        EXPECT_EQ(status(app), "Parameters reset to default");
        EXPECT_EQ(size_of(app.input_image), cv::Size(600, 400));
        EXPECT_EQ(size_of(app.histogram_image), cv::Size(600, 400));
        EXPECT_EQ(velmora::testing::marker_corner(*app.input_image), Corner::TopLeft);
        EXPECT_FALSE(app.image_viewer->_gl_frozen);
        const velmora::frames::Frame& frame = app.frame_manager->frame_at(1);
        EXPECT_EQ(frame.params->rotation, 0);
        EXPECT_FALSE(frame.params->flip);
        EXPECT_EQ(frame.params->brightness, 0);
        EXPECT_EQ(app.brightness_slider->value(), 0);
        if (roll) {
            EXPECT_EQ(frame.params->gate, gate);
            EXPECT_EQ(frame.params->d_min, *app.frame_manager->roll_d_min);
        } else {
            // Measured again as the analysis measured it; the gate is the default again.
            EXPECT_EQ(frame.params->gate, velmora::DEFAULT_GATE);
            const auto analysed = velmora::film::estimate_film_parameters(*frame.density_image);
            EXPECT_EQ(frame.params->d_min, analysed.d_min);
            EXPECT_EQ(frame.analyzed_d_min, analysed.d_min);
            EXPECT_EQ(app.estimated_d_min, analysed.d_min);
        }
        EXPECT_EQ(app.image_viewer->gate, frame.params->gate);
        const auto densities = app.get_density_values();
        EXPECT_EQ(densities.first, frame.params->d_min);

        // The second push and the processing run follow on later turns of the event loop.
        const int pushes = app.param_push_count;
        const int runs = app.processing_run_count;
        ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
        EXPECT_EQ(app.param_push_count, pushes + 1);
        EXPECT_GE(app.processing_run_count, runs + 1);
    }
}

// A camera scan: the negative inside DEFAULT_GATE, outside it the holder's black and the
// bright sprocket holes.
void write_scan_with_surround(const fs::path& path) {
    cv::Mat scan = velmora::testing::marked_negative(600, 400);
    const cv::Rect film(60, 40, 480, 320);
    cv::Mat surround(scan.size(), scan.type(), cv::Scalar::all(0.002));
    for (int x = 10; x + 24 < 600; x += 40) {
        surround(cv::Rect(x, 8, 24, 20)).setTo(cv::Scalar::all(1.0));
        surround(cv::Rect(x, 372, 24, 20)).setTo(cv::Scalar::all(1.0));
    }
    scan(film).copyTo(surround(film));
    cv::Mat samples;
    surround.convertTo(samples, CV_16UC3, 65535.0);
    velmora::testing::write_tiff(path, samples);
}

TEST(FrameSettings, AResetFramePrintsAsItDidWhenTheRollOpened) {
    TempDir dir;
    write_scan_with_surround(dir / "surround.tif");
    velmora::testing::write_marked_negative(dir / "plain.tif");
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_files(window, {dir / "surround.tif", dir / "plain.tif"});
    for (const int index : {0, 1}) {
        SCOPED_TRACE(index == 0 ? "with a surround" : "without one");
        if (index == 1) {
            press(app, Qt::Key_Right);
            ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
        }
        const velmora::frames::FrameParams opened = settings(app, index);
        app.brightness_slider->setValue(40);
        app.reset_button->click();
        EXPECT_EQ(status(app), "Parameters reset to default");
        const velmora::frames::FrameParams reset = settings(app, index);
        EXPECT_EQ(reset.gate, velmora::DEFAULT_GATE);
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(reset.d_min[c], opened.d_min[c], 0.02) << "channel " << c;
            EXPECT_NEAR(reset.d_max[c], opened.d_max[c], 0.02) << "channel " << c;
        }
        ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    }
}

TEST(FrameSettings, DensitiesComeFromTheCurrentFrameAsCopies) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const auto none = app.get_density_values();
    EXPECT_EQ(none.first, (velmora::film::DensityTriple{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(none.second, (velmora::film::DensityTriple{1.0f, 1.0f, 1.0f}));

    open_files(window, write_negatives(dir.path(), {"a.tif"}, 120, 80));
    auto densities = app.get_density_values();
    EXPECT_EQ(densities.first, settings(app, 0).d_min);
    EXPECT_NE(densities.first, none.first);
    densities.first[0] = 9.0f;
    EXPECT_NE(settings(app, 0).d_min[0], 9.0f);
}

// Thumbnails: cropped to the gate in source orientation, then turned and mirrored as shown.
TEST(Thumbnails, FollowTheGateTurnsAndMirror) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    velmora::testing::write_corrupt_tiff(dir / "bad.tif");
    open_files(window, {write_negatives(dir.path(), {"a.tif"})[0], dir / "bad.tif"});
    const cv::Size source = app.frame_manager->frame_at(0).thumb_source->size();
    ASSERT_EQ(source, cv::Size(240, 160));

    struct Case {
        int rotation;
        bool flip;
        Corner corner;
        bool sides_swapped;
    };
    for (const Case c : {Case{0, false, Corner::TopLeft, false}, Case{1, false, Corner::TopRight, true},
                         Case{1, true, Corner::TopLeft, true}, Case{2, false, Corner::BottomRight, false},
                         Case{3, true, Corner::BottomRight, true}, Case{5, false, Corner::TopRight, true},
                         Case{-1, false, Corner::BottomLeft, true}}) {
        SCOPED_TRACE(std::to_string(c.rotation) + (c.flip ? " mirrored" : ""));
        velmora::frames::FrameParams& stored = *app.frame_manager->frame_at(0).params;
        stored.rotation = c.rotation;
        stored.flip = c.flip;
        app._refresh_thumbnail(0);
        const cv::Mat& thumbnail = *app.frame_manager->frame_at(0).thumbnail;
        EXPECT_EQ(thumbnail.size(), c.sides_swapped ? cv::Size(128, 192) : cv::Size(192, 128));
        EXPECT_EQ(velmora::testing::marker_corner(thumbnail), c.corner);
    }
    velmora::frames::FrameParams& stored = *app.frame_manager->frame_at(0).params;
    stored.rotation = 0;
    stored.flip = false;
    stored.gate = velmora::film::FULL_GATE;
    app._refresh_thumbnail(0);
    EXPECT_EQ(app.frame_manager->frame_at(0).thumbnail->size(), source);

    // Out of range, or a frame without a source: nothing rendered, the error tile stays.
    const int renders = app.thumbnail_render_count;
    for (int index : {-1, 1, 2}) app._refresh_thumbnail(index);
    EXPECT_EQ(app.thumbnail_render_count, renders);
    EXPECT_EQ(app.debug_state()["film_strip"].toObject()["tooltips"].toArray()[1].toString().left(25),
              "Failed to load this frame");
}

TEST(Thumbnails, TheWholeRollIsRenderedEightFramesPerTurnOfTheEventLoop) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const fs::path small = write_negatives(dir.path(), {"s.tif"}, 60, 40)[0];
    struct Case {
        int frames;
        int in_call;
        int batches;
    };
    for (const Case c : {Case{0, 0, 0}, Case{8, 8, 1}, Case{9, 8, 2}, Case{17, 8, 3}}) {
        SCOPED_TRACE(c.frames);
        if (c.frames > 0) open_files(window, std::vector<fs::path>(static_cast<std::size_t>(c.frames), small));
        ASSERT_EQ(app.frame_manager->count(), c.frames);
        const int renders = app.thumbnail_render_count;
        const int batches = app.thumbnail_batch_count;
        app._refresh_all_thumbnails();
        EXPECT_EQ(app.thumbnail_render_count - renders, c.in_call);
        EXPECT_EQ(app.is_idle(), c.frames <= 8);
        ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
        EXPECT_EQ(app.thumbnail_render_count - renders, c.frames);
        EXPECT_EQ(app.thumbnail_batch_count - batches, c.batches);
    }
}

}  // namespace
}  // namespace main_window_tests
