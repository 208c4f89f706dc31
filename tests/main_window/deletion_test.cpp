// Deleting frames from a session: the frame that takes the deleted one's place, roll mode
// with few frames left, a file gone meanwhile, and the welcome state after the last frame
// with its processing stopped and late results dropped.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <QtTest/QTest>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compute/image_buffer.h"
#include "functionalities/decoder_transport.h"
#include "functionalities/frame_manager.h"
#include "functionalities/image_loader_thread.h"
#include "functionalities/processing_thread.h"
#include "gui_components/film_strip.h"
#include "gui_components/gui_components.h"
#include "gui_components/icon_button.h"
#include "gui_components/qtoggle.h"
#include "gui_components/scanner_frames.h"
#include "tests/main_window/main_window_fixture.h"
#include "tests/support/decoder_processes.h"
#include "tests/support/negative_scans.h"

namespace main_window_tests {
namespace {

using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;

// The delete button clicked and its question answered; what was asked.
velmora::testing::ScriptedPrompts::Asked delete_current(Window& window, QMessageBox::StandardButton answer) {
    window.prompts->question_answers.push_back(answer);
    QTest::mouseClick(window->delete_button, Qt::LeftButton);
    return window.prompts->asked().back();
}

int tiles(const App& app) { return app.debug_state()["film_strip"].toObject()["tiles"].toInt(); }

TEST(Deletion, TheNextFrameTakesTheDeletedOnesPlaceAndLoads) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const std::vector<fs::path> files = write_negatives(dir.path(), {"a.tif", "b.tif", "c.tif", "d.tif", "e.tif"}, 120, 80);
    open_files(window, files);
    emit app.film_strip->frame_selected(2);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));

    // Any answer but Yes changes nothing.
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Cancel}) {
        const auto asked = delete_current(window, answer);
        EXPECT_EQ(asked.kind, "question");
        EXPECT_EQ(asked.title, "Delete Frame");
        EXPECT_EQ(asked.text, "Remove \u201cc.tif\u201d from this session? The file on disk will not be deleted.");
        EXPECT_EQ(app.frame_manager->count(), 5);
    }

    // The middle one: the former fourth frame becomes current and is loaded.
    delete_current(window, QMessageBox::Yes);
    EXPECT_TRUE(app._applying_frame);
    EXPECT_FALSE(app._nav_origin_index);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_TRUE(fs::exists(files[2]));
    EXPECT_EQ(app.frame_manager->count(), 4);
    EXPECT_EQ(tiles(app), 4);
    EXPECT_EQ(app.frame_manager->current_index(), 2);
    EXPECT_EQ(app.current_input_file_path, files[3].string());
    EXPECT_EQ(title(app), "Velmora - d.tif");
    EXPECT_FALSE(app.image_viewer->_gl_frozen);
    EXPECT_TRUE(app._current_frame_ready());

    // The last one: the new last frame becomes current.
    emit app.film_strip->frame_selected(3);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    delete_current(window, QMessageBox::Yes);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(app.frame_manager->count(), 3);
    EXPECT_EQ(app.frame_manager->current_index(), 2);
    EXPECT_EQ(app.current_input_file_path, files[3].string());
}

// Roll mode goes on while two frames remain; with one left it is switched off first, and
// the remaining frame prints with its own film values again.
TEST(Deletion, RollModeNeedsTwoFramesLeft) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_files(window, write_negatives(dir.path(), {"a.tif", "b.tif", "c.tif"}, 120, 80));
    window.prompts->roll_inset_answers.push_back(5.0);
    app.roll_toggle->click();
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    const velmora::film::DensityTriple roll_min = *app.frame_manager->roll_d_min;

    const int renders = app.thumbnail_render_count;
    delete_current(window, QMessageBox::Yes);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_TRUE(app.frame_manager->roll_on);
    EXPECT_TRUE(app.roll_toggle->isChecked());
    EXPECT_EQ(*app.frame_manager->roll_d_min, roll_min);
    EXPECT_EQ(app.thumbnail_render_count - renders, 2);  // drawn anew with the roll's values
    for (int i : {0, 1}) EXPECT_EQ(settings(app, i).d_min, roll_min) << i;

    delete_current(window, QMessageBox::Yes);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_FALSE(app.frame_manager->roll_on);
    EXPECT_FALSE(app.roll_toggle->isChecked());
    EXPECT_FALSE(app.roll_toggle->isEnabled());
    EXPECT_TRUE(app.select_gate_button->isEnabled());
    EXPECT_EQ(settings(app, 0).d_min, app.frame_manager->frame_at(0).analyzed_d_min);
    EXPECT_EQ(app.get_density_values().first, app.frame_manager->frame_at(0).analyzed_d_min);
}

// The file of the frame that takes the deleted one's place is gone: a failed load with no
// frame to go back to; the window stays on that frame and its controls store into it.
TEST(Deletion, ANextFrameWhoseFileIsGoneIsAFailedLoad) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const std::vector<fs::path> files = write_negatives(dir.path(), {"a.tif", "b.tif", "c.tif"}, 120, 80);
    open_files(window, files);
    fs::remove(files[1]);

    delete_current(window, QMessageBox::Yes);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(status(app), "Error: Invalid file path");
    EXPECT_EQ(app.frame_manager->current_index(), 0);
    EXPECT_EQ(app.frame_manager->current()->path, files[1].string());
    EXPECT_EQ(title(app), "Velmora");  // the file is gone
    EXPECT_FALSE(app._applying_frame);
    EXPECT_FALSE(app.input_image);
    EXPECT_FALSE(app.image_viewer->_gl_active);
    app.contrast_slider->setValue(35);
    EXPECT_EQ(settings(app, 0).contrast, 35);
}

// The last frame deleted: the welcome state. The processing pending before is stopped,
// the scanner folder of the session stays until the next session or the window's close.
TEST(Deletion, TheLastFrameLeavesTheWelcomeState) {
    TempDir temp;
    ScopedEnv private_temp("TMPDIR", temp.path().string());
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const std::vector<fs::path> files = write_negatives(dir.path(), {"a.tif"}, 120, 80);
    const std::string folder = velmora::scanner::make_import_folder();
    ASSERT_TRUE(app.load_session({files[0].string()}, folder));
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    app.brightness_slider->setValue(60);
    ASSERT_TRUE(app.processing_scheduled);
    const velmora::film::DensityTriple estimate = app.estimated_d_min;
    const int runs = app.processing_run_count;

    delete_current(window, QMessageBox::Yes);

    EXPECT_FALSE(app.update_timer->isActive());
    EXPECT_FALSE(app.processing_scheduled);
    EXPECT_FALSE(app.frame_manager->has_session());
    EXPECT_EQ(status(app), "Ready");
    EXPECT_EQ(title(app), "Velmora");
    EXPECT_FALSE(app.input_image);
    EXPECT_FALSE(app.input_image_preview);
    EXPECT_FALSE(app.histogram_image);
    EXPECT_FALSE(app.current_input_file_path);
    EXPECT_FALSE(app.image_viewer->_gl_active);
    EXPECT_FALSE(app.film_strip->isVisible());
    EXPECT_FALSE(app.calibration_panel->isEnabled());
    EXPECT_FALSE(app.delete_button->isEnabled());
    EXPECT_FALSE(app.select_gate_button->isEnabled());
    EXPECT_EQ(app.get_density_values().first, estimate);
    EXPECT_EQ(app.brightness_slider->value(), 60);  // the controls keep their positions
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(files[0]));
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(app.processing_run_count, runs);

    // Nothing to delete now, and reset only says Ready.
    const std::size_t asked = window.prompts->asked().size();
    app.delete_current_frame();
    EXPECT_EQ(window.prompts->asked().size(), asked);
    app.reset_button->click();
    EXPECT_EQ(status(app), "Ready");
    window.app->close();
    EXPECT_FALSE(fs::exists(folder));
}

// The only frame deleted while it is still arriving: the window returns to the welcome
// state, is idle once the load has ended, and the late image is not shown.
TEST(Deletion, TheOnlyFrameDeletedWhileItArrives) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const std::vector<fs::path> files = write_negatives(dir.path(), {"a.tif"});
    ASSERT_TRUE(app.load_session({files[0].string()}));
    ASSERT_TRUE(app._applying_frame);

    delete_current(window, QMessageBox::Yes);
    EXPECT_FALSE(app._applying_frame);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_FALSE(app.input_image);
    EXPECT_EQ(title(app), "Velmora");
    EXPECT_EQ(status(app), "Ready");
    EXPECT_FALSE(app.image_viewer->_gl_active);
}

// The last frame deleted while its load reads (its decoder hangs, against a time limit
// far beyond the test's waits): the load is stopped with its decoder, nothing more is
// read, no error of it shows, and nothing of it comes back (no decode kept, no buffer
// kept for use again).
TEST(Deletion, TheLastFrameDeletedWhileItsLoadReadsLeavesNothingOfIt) {
    const KeptDecodes kept;
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    std::vector<fs::path> files = write_negatives(dir.path(), {"a.tif", "b.tif"});
    open_files(window, files);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    const ScopedEnv limit(velmora::decoding::TIME_LIMIT_VARIABLE, "600");
    const ScopedEnv hang(velmora::decoder_transport::HANG_VARIABLE, "tiff:b.tif");
    // b written again: neither its analysis's decode nor a read ahead of it serves its load.
    write_negatives(dir.path(), {"b.tif"});
    const velmora::testing::LogCapture log;
    const auto reads = [&] { return log.matching("functionalities.image_loader_thread", "Reading ").size(); };

    delete_current(window, QMessageBox::Yes);
    pid_t reading_b = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<pid_t> running = velmora::testing::decoders_of(::getpid());
            if (reads() == 0 || running.size() != 1) return false;
            reading_b = running[0];
            return true;
        },
        LOAD_TIMEOUT_MS));
    const std::size_t reads_before = reads();
    delete_current(window, QMessageBox::Yes);
    ASSERT_FALSE(app.frame_manager->has_session());
    EXPECT_TRUE(velmora::testing::wait_until([&] { return velmora::testing::has_ended(reading_b); }));
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    // The load let go of has ended, and what it held is freed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(app._loaders_ending.begin(), app._loaders_ending.end(),
                               [](const auto& loader) { return !loader || loader->isFinished(); });
        },
        LOAD_TIMEOUT_MS));

    EXPECT_EQ(reads(), reads_before);
    EXPECT_EQ(status(app), "Ready");
    for (const std::string& shown : status_history(app)) EXPECT_EQ(shown.find("Error loading file"), std::string::npos) << shown;
    EXPECT_EQ(velmora::compute::recycled_bytes(), 0u);
}

// A processing result that was on its way when the window went back to the welcome state,
// or began loading another frame, belongs to a picture no longer there: it is dropped.
// Without either it arrives.
TEST(Deletion, ALateProcessingResultForAPictureNoLongerShownIsDropped) {
    enum class Then { nothing, welcome_state, next_frame };
    for (const Then then : {Then::nothing, Then::welcome_state, Then::next_frame}) {
        SCOPED_TRACE(static_cast<int>(then));
        TempDir dir;
        Window window = open_window(dir / "settings.ini");
        App& app = *window.app;
        open_files(window, write_negatives(dir.path(), then == Then::next_frame ? std::vector<std::string>{"a.tif", "b.tif"}
                                                                         : std::vector<std::string>{"a.tif"},
                                           120, 80));
        // A run of a tiny picture; it has ended, its result waits in the event queue.
        const cv::Size tiny(7, 5);
        app.processing_thread->set_parameters(cv::Mat(tiny, CV_32FC3, cv::Scalar::all(0.5)), {});
        app._start_processing_run();
        ASSERT_TRUE(app.processing_thread->wait(LOAD_TIMEOUT_MS));
        if (then == Then::welcome_state) delete_current(window, QMessageBox::Yes);
        if (then == Then::next_frame) press(app, Qt::Key_Right);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(size_of(app.processed_image) == tiny, then == Then::nothing);
        ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));

        // A run started in the new state is taken again.
        app.processing_thread->set_parameters(std::nullopt, {});
        app._start_processing_run();
        ASSERT_TRUE(app.processing_thread->wait(LOAD_TIMEOUT_MS));
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(status(app), "No input image available");
    }
}

}  // namespace
}  // namespace main_window_tests
