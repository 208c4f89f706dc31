// The print on screen: what every control pushes to the GPU preview, the debounced
// processing run and its worker, the result's hand-over, the preview's size for the
// zoom, and the lens correction of the preview.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "compute/interface.h"
#include "compute/renderer.h"
#include "compute/widget.h"
#include "functionalities/frame_manager.h"
#include "functionalities/lens_correction.h"
#include "functionalities/processing_thread.h"
#include "gui_components/histograms.h"
#include "gui_components/icon_button.h"
#include "gui_components/image_viewer.h"
#include "gui_components/resettable_slider.h"
#include "gui_components/velmora_controls.h"
#include "misc/constants.h"
#include "misc/crash_handler.h"
#include "tests/export/export_fixture.h"
#include "tests/print_export/print_export_fixture.h"
#include "velmora/processing_params.h"
#include "velmora/thread_registry.h"

namespace print_export_tests {
namespace {

using main_window_tests::size_of;
using velmora::compute::PrintParams;
namespace preview = velmora::compute::preview;

struct Controls {
    const char* paper;
    int brightness, contrast, chroma, cyan, magenta, yellow;
};

void set_controls(App& app, const Controls& c) {
    app._set_paper_selector_key(c.paper);
    app.brightness_slider->setValue(c.brightness);
    app.contrast_slider->setValue(c.contrast);
    app.chroma_slider->setValue(c.chroma);
    app.cyan_control->slider->setValue(c.cyan);
    app.magenta_control->slider->setValue(c.magenta);
    app.yellow_control->slider->setValue(c.yellow);
}

// The bytes of a preview uniform block that the print parameters fill (the display
// matrix, the view and the table switch left out).
std::vector<std::uint8_t> print_bytes(const velmora::compute::PreviewUniform& block) {
    std::vector<std::uint8_t> out(block.begin() + preview::OFF_D_MIN, block.begin() + preview::OFF_USE_LUT);
    out.insert(out.end(), block.begin() + preview::OFF_R_HALF_OFFSET, block.end());
    return out;
}

// What the canvas was given last, as its renderer holds it.
std::vector<std::uint8_t> pushed_print(const App& app) {
    return print_bytes(app.image_viewer->grade_widget->renderer()->uniform());
}

std::vector<std::uint8_t> uniform_print(const PrintParams& params) {
    velmora::compute::FilmRenderer renderer;
    renderer.set_params(params);
    return print_bytes(renderer.uniform());
}

cv::Mat clamped(const cv::Mat& image) {
    cv::Mat out;
    cv::patchNaNs(const_cast<cv::Mat&>(image), 0.0);
    cv::min(cv::max(image, 0.0), 1.0, out);
    return out;
}

// For a table of control settings, the canvas is given exactly the print of the frame's
// stored settings (what the export prints with), and the exported file, encoded for the
// screen, shows the processed preview's pixels.
TEST(PrintParity, ThePreviewPrintsWhatTheExportWritesForEveryPaperAndDialExtreme) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    // Opened at 100 %: the processing run's copy of the preview is the working image
    // itself, pixel for pixel the export's source.
    app.image_viewer->set_full_size();
    open_roll(window, write_negatives(dir.path(), {"scan.tif"}));
    ASSERT_EQ(app.histogram_image->size(), app.input_image->size());

    const Controls rows[] = {
        {"none", -200, 200, -100, -200, 0, 200},  {"neutral", 0, 0, 0, 0, 0, 0},
        {"e7", 200, -200, 100, 200, -200, 0},     {"s3", -200, 0, 100, 0, 200, -200},
        {"p3", 200, 200, -100, -200, 200, 200},   {"u3", 0, -200, 100, 200, 0, -200},
    };
    for (const Controls& row : rows) {
        SCOPED_TRACE(row.paper);
        set_controls(app, row);
        ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));

        const velmora::frames::Frame& frame = *app.frame_manager->current();
        const velmora::frames::FrameParams& stored = velmora::frames::settings_of(frame);
        EXPECT_EQ(stored.paper_model, row.paper);
        EXPECT_EQ(stored.chroma, row.chroma);
        const PrintParams exported =
            velmora::app::_processing_params_from_frame(frame, app.frame_manager->calibration_params()).print;
        EXPECT_EQ(pushed_print(app), uniform_print(exported));

        const fs::path file = dir / (std::string(row.paper) + ".tif");
        window.prompts->save_file_answers.push_back(QString::fromStdString(file.string()));
        app.export_button->click();
        ASSERT_EQ(status(app), "Exported to " + file.string());
        cv::Mat linear;
        export_tests::read_tiff_samples(file).convertTo(linear, CV_32F, 1.0 / 65535.0);
        const cv::Mat shown = velmora::compute::apply_gamma_correction(linear);
        ASSERT_EQ(shown.size(), app.processed_image->size());
        EXPECT_LE(cv::norm(clamped(shown), clamped(*app.processed_image), cv::NORM_INF), 1.0 / 255.0);
    }
}

// Controls moved while another frame arrives store nothing; when that frame fails to
// load, the frame shown again gets its own settings back and the preview prints them,
// as its export does.
TEST(PrintParity, AfterAFailedLoadThePreviewPrintsWhatTheExportWrites) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const std::vector<fs::path> roll = write_negatives(dir.path(), {"a.tif", "b.tif"});
    open_roll(window, roll);
    app.cyan_control->slider->setValue(30);
    ASSERT_TRUE(wait_idle(app));
    velmora::testing::write_corrupt_tiff(roll[1]);  // since analysed

    main_window_tests::press(app, Qt::Key_Right);
    ASSERT_TRUE(app._applying_frame);
    app.brightness_slider->setValue(80);
    app.cyan_control->slider->setValue(-60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app._applying_frame; }, LOAD_TIMEOUT_MS));
    ASSERT_EQ(app.frame_manager->current_index(), 0);
    ASSERT_TRUE(wait_idle(app));

    EXPECT_EQ(app.brightness_slider->value(), 0);
    EXPECT_EQ(app.brightness_label->text(), "0.00");
    EXPECT_EQ(app.cyan_control->slider->value(), 30);
    EXPECT_EQ(pushed_print(app), uniform_print(app._get_current_processing_params().print));
    EXPECT_EQ(velmora::frames::settings_of(*app.frame_manager->current()).brightness, 0);
    EXPECT_EQ(velmora::frames::settings_of(*app.frame_manager->current()).cyan, 30);
}

TEST(LivePreview, TenSliderStepsInOneBurstPushTenTimesAndRunOnce) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_roll(window, write_negatives(dir.path(), {"scan.tif"}));
    const int pushes = app.param_push_count;
    const int runs = app.processing_run_count;

    for (int i = 0; i < 10; ++i) app.brightness_plus_button->click();
    EXPECT_EQ(app.param_push_count, pushes + 10);
    EXPECT_TRUE(app.processing_scheduled);
    EXPECT_EQ(app.update_timer->interval(), 50);  // the GPU canvas shows the frame
    ASSERT_TRUE(wait_idle(app));
    EXPECT_EQ(app.processing_run_count, runs + 1);
    EXPECT_EQ(app.brightness_label->text(), "0.50");
    const velmora::frames::Frame& frame = *app.frame_manager->current();
    EXPECT_EQ(velmora::frames::settings_of(frame).brightness, 50);
    // The last push is the last step's print: the frame's stored settings as the export
    // prints them, with the overall brightness 2^(50 / 100).
    const PrintParams exported =
        velmora::app::_processing_params_from_frame(frame, app.frame_manager->calibration_params()).print;
    EXPECT_DOUBLE_EQ(exported.overall_brightness, std::sqrt(2.0));
    EXPECT_EQ(pushed_print(app), uniform_print(exported));
}

TEST(LivePreview, WithoutAnImageTheControlsScheduleARunThatFindsNothing) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    QSignalSpy started(app.processing_thread.data(), &QThread::started);
    const std::vector<std::uint8_t> print_before = pushed_print(app);
    app.chroma_slider->setValue(-100);
    EXPECT_EQ(app.chroma_label->text(), "-1.00");
    EXPECT_EQ(app.param_push_count, 1);
    EXPECT_EQ(pushed_print(app), print_before);  // the canvas was given nothing
    EXPECT_TRUE(app.processing_scheduled);
    EXPECT_EQ(app.update_timer->interval(), 150);  // no GPU canvas yet
    ASSERT_TRUE(wait_idle(app));
    EXPECT_EQ(app.processing_run_count, 1);
    EXPECT_EQ(started.count(), 0);  // the run found no image
    EXPECT_FALSE(app.processing_scheduled);
    EXPECT_FALSE(app.export_button->isEnabled());
}

TEST(LivePreview, AResultFeedsTheHistogramAndTheStatusButNotTheCanvasShownImage) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_roll(window, write_negatives(dir.path(), {"scan.tif"}));
    EXPECT_TRUE(app.export_button->isEnabled());
    EXPECT_EQ(app.processed_image->size(), app.histogram_image->size());

    const int drawn = app.output_histogram_canvas->frame_count();
    const cv::Mat result(40, 60, CV_32FC3, cv::Scalar(0.2, 0.5, 0.8));
    app.update_image(result);
    EXPECT_EQ(status(app), "Ready");
    EXPECT_EQ(app.processed_image->data, result.data);
    EXPECT_FALSE(app.image_viewer->current_image);  // the GPU canvas keeps the frame
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.output_histogram_canvas->frame_count() > drawn; }, LOAD_TIMEOUT_MS));
    // For a moment after a result a zoom change starts no run.
    EXPECT_TRUE(app.updating_processed_image);
    app.image_viewer->_emit_zoom_changed();
    EXPECT_FALSE(app.processing_scheduled);
    ASSERT_TRUE(wait_idle(app));
    EXPECT_FALSE(app.updating_processed_image);

    app.show_error(QString::fromLatin1(velmora::ERROR_INTERNAL));
    EXPECT_EQ(status(app), "Internal error");
    app.show_error("No input image available");
    EXPECT_EQ(status(app), "No input image available");
}

// A worker that runs until the test lets it go, or, with `stop_when_asked`, until it
// is asked to stop.
class HeldWorker : public velmora::workers::ProcessingThread {
public:
    QSemaphore go;
    bool stop_when_asked = false;

protected:
    void run() override {
        if (!stop_when_asked) {
            go.acquire();
            return;
        }
        while (!isInterruptionRequested()) QThread::msleep(1);
    }
};

int listed(const velmora::workers::ProcessingThread* thread) {
    const auto threads = velmora::app::registered_threads();
    return static_cast<int>(std::count(threads.begin(), threads.end(), thread));
}

TEST(ProcessingRun, TheWorkerIsReusedWhenFreeReplacedWhenItStopsAndWaitedForWhenItDoesNot) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_roll(window, write_negatives(dir.path(), {"scan.tif"}));

    // Free: the same worker runs again.
    velmora::workers::ProcessingThread* first = app.processing_thread.data();
    QSignalSpy first_started(first, &QThread::started);
    app.process_image();
    EXPECT_EQ(app.processing_thread.data(), first);
    EXPECT_EQ(listed(first), 1);
    ASSERT_TRUE(wait_idle(app));
    EXPECT_EQ(first_started.count(), 1);

    // Busy and deaf to the stop: no parameters handed over, the run tried again in 200 ms.
    velmora::app::unregister_thread(first);
    auto* held = new HeldWorker;
    app._adopt_processing_thread(held);
    QSignalSpy held_started(held, &QThread::started);
    held->start();
    const int runs = app.processing_run_count;
    app.process_image();
    EXPECT_EQ(app.processing_thread.data(), held);
    EXPECT_TRUE(app.processing_scheduled);
    EXPECT_TRUE(app.update_timer->isActive());
    EXPECT_EQ(app.update_timer->interval(), 200);
    // The retry finds it free and uses it again.
    held->go.release(2);
    ASSERT_TRUE(wait_idle(app));
    EXPECT_EQ(app.processing_run_count, runs + 2);
    EXPECT_EQ(held_started.count(), 2);  // the test's start, then the retry's
    EXPECT_EQ(app.processing_thread.data(), held);
    EXPECT_EQ(listed(held), 1);

    // Busy but stopping in time: replaced, and what it still sends reaches nothing.
    held->stop_when_asked = true;
    held->start();
    const std::optional<cv::Mat> shown = app.processed_image;
    app.process_image();
    EXPECT_NE(app.processing_thread.data(), held);
    EXPECT_EQ(listed(app.processing_thread.data()), 1);
    EXPECT_EQ(listed(held), 0);
    EXPECT_EQ(app.processing_run_count, runs + 3);
    emit held->finished(cv::Mat(4, 4, CV_32FC3, cv::Scalar(1, 1, 1)));
    EXPECT_EQ(app.processed_image->data, shown->data);
    ASSERT_TRUE(wait_idle(app));
    EXPECT_NE(app.processed_image->data, shown->data);  // the new worker's result
}

// A run due while the next frame arrives would print the previous frame's image with the
// next one's film values: it prints nothing. The arriving frame's upload schedules its
// first run, also right after a result of the previous frame, so the histogram and the
// processed image are the new frame's.
TEST(ProcessingRun, NoneWhileAFrameArrivesAndTheArrivalSchedulesTheFirst) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    // A landscape frame, then a portrait one: a processed image's shape tells its frame.
    std::vector<fs::path> roll = write_negatives(dir.path(), {"wide.tif"}, 600, 400);
    roll.push_back(write_negatives(dir.path(), {"tall.tif"}, 400, 600)[0]);
    open_roll(window, roll);
    ASSERT_EQ(size_of(app.processed_image), cv::Size(600, 400));

    main_window_tests::press(app, Qt::Key_Right);
    ASSERT_TRUE(app._applying_frame);
    const int runs = app.processing_run_count;
    app.process_image();  // as the timer of a run scheduled before the key does
    EXPECT_EQ(app.processing_run_count, runs + 1);
    EXPECT_FALSE(app.processing_scheduled);
    EXPECT_NE(app._processing_run_generation, app._processing_generation);  // nothing started

    // As if a result of the previous frame had just arrived: zoom changes start no run.
    app.updating_processed_image = true;
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(app.frame_manager->current_index(), 1);
    EXPECT_EQ(app._processing_run_generation, app._processing_generation);
    EXPECT_EQ(size_of(app.histogram_image), cv::Size(400, 600));
    EXPECT_EQ(size_of(app.processed_image), cv::Size(400, 600));
}

// ---- Zoom ----------------------------------------------------------------------------------

TEST(Zoom, ThePreviewIsRebuiltOnlyWhenASideIsOffByMoreThanFivePercent) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    app.image_viewer->_emit_zoom_changed();  // no image: nothing
    EXPECT_FALSE(app.processing_scheduled);
    EXPECT_FALSE(app.input_image_preview);

    // Opened while zoomed in: the load's switch to fit rebuilds the preview for the fit.
    app.image_viewer->set_full_size();
    open_roll(window, write_negatives(dir.path(), {"big.tif"}, 2000, 1334));
    const auto [fit_width, fit_height] = app.image_viewer->get_needed_dimensions(2000, 1334);
    EXPECT_EQ(app.input_image_preview->size(), cv::Size(fit_width, fit_height));
    EXPECT_EQ(app.density_image->size(), cv::Size(fit_width, fit_height));

    app.image_viewer->zoom_changed(50);  // needs 1000 x 667
    ASSERT_TRUE(wait_idle(app));
    ASSERT_EQ(app.image_viewer->get_needed_dimensions(2000, 1334), std::make_pair(1000, 667));
    struct Row {
        int width, height;
        bool rebuilt;
    };
    for (const Row row : {Row{1040, 690, false}, Row{1051, 667, true}, Row{950, 667, false}, Row{1000, 717, true},
                          Row{1000, 634, false}}) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        app.input_image_preview = cv::Mat(row.height, row.width, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
        app.density_image.reset();
        const int runs = app.processing_run_count;
        app.image_viewer->_emit_zoom_changed();
        const cv::Size expected = row.rebuilt ? cv::Size(1000, 667) : cv::Size(row.width, row.height);
        EXPECT_EQ(app.input_image_preview->size(), expected);
        EXPECT_EQ(app.density_image.has_value(), row.rebuilt);
        if (row.rebuilt) {
            EXPECT_EQ(app.density_image->size(), expected);
        }
        // A run follows 200 ms later either way.
        EXPECT_TRUE(app.processing_scheduled);
        EXPECT_EQ(app.update_timer->interval(), 200);
        // A second change while it is pending neither restarts nor adds a run.
        age_pending_run(app, 149);
        app.image_viewer->_emit_zoom_changed();
        EXPECT_LT(app.update_timer->remainingTime(), 150);
        ASSERT_TRUE(wait_idle(app));
        EXPECT_EQ(app.processing_run_count, runs + 1);
    }

    // Beyond the working image's resolution the preview is the working image.
    app.image_viewer->set_full_size();
    ASSERT_TRUE(wait_idle(app));
    ASSERT_EQ(app.input_image_preview->size(), app.input_image->size());
    EXPECT_EQ(cv::norm(*app.input_image_preview, *app.input_image, cv::NORM_INF), 0.0);
    EXPECT_NE(app.input_image_preview->data, app.input_image->data);
}

// A turn, a mirror or a reset while the view has no room keeps the previous preview's
// scale: the preview turns with the image and is never resampled to nothing.
TEST(Zoom, AViewWithoutRoomKeepsThePreviewsScaleThroughTurnsAndReset) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_roll(window, write_negatives(dir.path(), {"scan.tif"}, 600, 400));
    const cv::Size fitted = size_of(app.input_image_preview);
    QWidget* viewport = app.image_viewer->scroll_area->viewport();
    const QSize room = viewport->size();
    const int errors = velmora::crash::captured_error_count();

    struct Step {
        const char* name;
        std::function<void()> run;
        cv::Size preview;
        std::string status;
    };
    const Step steps[] = {
        {"turn", [&] { app.rotate_right_button->click(); }, {fitted.height, fitted.width}, "Rotated right"},
        {"mirror", [&] { app.horizontal_flip_button->click(); }, {fitted.height, fitted.width},
         "Flipped horizontally"},
        {"reset", [&] { app.reset_button->click(); }, fitted, "Parameters reset to default"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        viewport->resize(room.width(), 0);
        ASSERT_EQ(app.image_viewer->get_needed_dimensions(app.original_width, app.original_height),
                  std::make_pair(0, 0));
        step.run();
        EXPECT_EQ(status(app), step.status);
        EXPECT_EQ(size_of(app.input_image_preview), step.preview);
        EXPECT_EQ(size_of(app.density_image), step.preview);
        EXPECT_TRUE(app.image_viewer->_gl_active);
        viewport->resize(room);
        ASSERT_TRUE(wait_idle(app));
    }
    EXPECT_EQ(velmora::crash::captured_error_count(), errors);
}

// ---- Lens correction of the preview ---------------------------------------------------------------

const char* const LENS_DATABASE = R"(<lensdatabase version="1">
  <mount><name>Velmount</name></mount>
  <camera><maker>Velmoratest</maker><model>Scanbody One</model><mount>Velmount</mount><cropfactor>1.5</cropfactor></camera>
  <lens>
    <maker>Velmoratest</maker><model>Velmoratest Macro 50mm f/2.8</model><mount>Velmount</mount>
    <cropfactor>1.5</cropfactor>
    <calibration>
      <distortion model="poly3" focal="50" k1="-0.08"/>
      <vignetting model="pa" focal="50" aperture="2.8" distance="1000" k1="-0.6" k2="0.1" k3="0"/>
    </calibration>
  </lens>
</lensdatabase>
)";

velmora::lens::LensCorrectionParams macro_lens() {
    return {.enabled = true, .camera_make = "Velmoratest", .camera_model = "Scanbody One",
            .lens_make = "Velmoratest", .lens_model = "Velmoratest Macro 50mm f/2.8",
            .focal_length = 50.0, .aperture = 2.8};
}

TEST(LensPreview, TheCalibrationIsStoredAndTheCanvasShowsThePreviewCorrectedWhenItCan) {
    TempDir database;
    velmora::testing::write_file(database / "velmoratest.xml", LENS_DATABASE);
    velmora::lens::set_lensfun_db_dir_for_tests(database.path());
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_roll(window, write_negatives(dir.path(), {"scan.tif"}));

    struct Row {
        const char* name;
        velmora::lens::LensCorrectionParams params;
        bool frozen;
        bool uploaded;
        bool applied;         // by the change itself
        bool applied_by_run;  // by the processing run that follows
    };
    velmora::lens::LensCorrectionParams off = macro_lens();
    off.enabled = false;
    velmora::lens::LensCorrectionParams no_focal = macro_lens();
    no_focal.focal_length = 0.0;
    velmora::lens::LensCorrectionParams unknown = macro_lens();
    unknown.lens_make = "Othermaker";
    unknown.lens_model = "Othermaker Fisheye 8mm";
    const Row rows[] = {
        {"complete", macro_lens(), false, true, true, true},
        {"switched off", off, false, true, false, false},
        {"focal length 0", no_focal, false, true, false, false},
        {"unknown lens", unknown, false, true, false, false},
        {"canvas frozen", macro_lens(), true, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app.image_viewer->zoom_changed(50);  // an upload returns the view to the fit
        ASSERT_TRUE(wait_idle(app));
        app.lens_correction_applied = false;
        if (row.frozen) app.image_viewer->freeze_gl();
        const std::size_t asked = window.prompts->asked().size();
        app.lens_correction_changed(row.params);
        EXPECT_EQ(app.frame_manager->calibration_params(), row.params);
        EXPECT_EQ(app.image_viewer->fit_mode, row.uploaded);
        EXPECT_EQ(app.lens_correction_applied, row.applied);
        EXPECT_TRUE(app.processing_scheduled);
        EXPECT_EQ(window.prompts->asked().size(), asked);
        // The stored preview itself is never corrected: the working image resized.
        const cv::Mat& preview = *app.input_image_preview;
        EXPECT_EQ(cv::norm(preview, *app.create_preview_image(app.input_image, preview.cols, preview.rows),
                           cv::NORM_INF),
                  0.0);
        if (row.frozen) app.image_viewer->upload_gl_image(*app.input_image_preview);
        ASSERT_TRUE(wait_idle(app));
        // The run corrects its own copy with the stored calibration.
        EXPECT_EQ(app.lens_correction_applied, row.applied_by_run);
    }

    // A turn or a reset uploads again with the stored calibration.
    velmora::testing::LogCapture log;
    app._upload_with_lens_correction();
    EXPECT_TRUE(app.lens_correction_applied);
    EXPECT_EQ(log.matching("velmora.app", "Lens correction re-applied after geometry change").size(), 1u);
    velmora::lens::set_lensfun_db_dir_for_tests(std::nullopt);
}

}  // namespace
}  // namespace print_export_tests
