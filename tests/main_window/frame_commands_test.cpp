// The commands on the frames of a session: turning and mirroring the current frame, gate
// editing and Apply to All, roll mode, and copying settings to the other frames; and
// their refusal while the current frame's image is not on show.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "functionalities/film.h"
#include "functionalities/frame_manager.h"
#include "gui_components/film_strip.h"
#include "gui_components/gate_overlay.h"
#include "gui_components/gui_components.h"
#include "gui_components/icon_button.h"
#include "gui_components/qtoggle.h"
#include "tests/main_window/main_window_fixture.h"
#include "tests/support/negative_scans.h"

namespace main_window_tests {
namespace {

using velmora::Gate;
using velmora::testing::Corner;
using velmora::testing::TempDir;
namespace film = velmora::film;

// Clicks the turn and mirror buttons: L rotate left, R rotate right, F mirror.
void run_commands(App& app, const std::string& commands) {
    for (const char command : commands) {
        QPushButton* button = command == 'L'   ? app.rotate_left_button
                              : command == 'R' ? app.rotate_right_button
                                               : app.horizontal_flip_button;
        QTest::mouseClick(button, Qt::LeftButton);
    }
}

// A gate released in the viewer's overlay, in display orientation.
void commit_gate(App& app, const Gate& shown) { emit app.image_viewer->_gate_overlay->gate_changed(shown); }

void expect_gate_near(const Gate& actual, const Gate& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-12);
    EXPECT_NEAR(actual.y, expected.y, 1e-12);
    EXPECT_NEAR(actual.width, expected.width, 1e-12);
    EXPECT_NEAR(actual.height, expected.height, 1e-12);
}

// The frame's film values measured inside the gate, as the roll measures them.
film::FilmParameters measured(const velmora::frames::Frame& frame, const Gate& gate, double border = 0.0) {
    return film::estimate_film_parameters(film::gated_density(*frame.density_image, gate),
                                          {.border_percentage = border});
}

bool same(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0.0; }

// Every state of four turns and the mirror, reached by turns and mirrors in both orders:
// the marker sits in the same corner of the working image, the histogram image and the
// thumbnail; the sides swap with odd turns; and the output histogram of the gate as shown
// is that of the unturned frame with its stored gate.
TEST(Orientation, TurnsAndMirrorMoveImageGateThumbnailAndHistogramAlike) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_files(window, write_negatives(dir.path(), {"a.tif"}));
    const Gate gate{0.05, 0.1, 0.5, 0.6};  // off centre, around the marker

    struct Case {
        const char* commands;
        int rotation;
        bool flip;
        Corner corner;
        const char* status;
    };
    const Case cases[] = {
        {"R", 1, false, Corner::TopRight, "Rotated right"},
        {"RR", 2, false, Corner::BottomRight, "Rotated right"},
        {"L", 3, false, Corner::BottomLeft, "Rotated left"},
        {"F", 0, true, Corner::TopRight, "Flipped horizontally"},
        {"RF", 1, true, Corner::TopLeft, "Flipped horizontally"},
        {"FL", 1, true, Corner::TopLeft, "Rotated left"},
        {"RRF", 2, true, Corner::BottomLeft, "Flipped horizontally"},
        {"FR", 3, true, Corner::BottomRight, "Rotated right"},
        {"LLLL", 0, false, Corner::TopLeft, "Rotated left"},
        {"FF", 0, false, Corner::TopLeft, "Flipped horizontally"},
        {"RRRR", 0, false, Corner::TopLeft, "Rotated right"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands);
        app.reset_button->click();
        ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
        commit_gate(app, gate);  // drawn unturned: stored as drawn
        ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
        ASSERT_EQ(settings(app, 0).gate, gate);
        const cv::Mat unturned = app.input_image->clone();
        const std::optional<cv::Mat> reference = velmora::gui::output_histogram_curves(*app.histogram_image, gate);
        ASSERT_TRUE(reference);
        const int renders = app.thumbnail_render_count;
        const int runs = app.processing_run_count;

        run_commands(app, c.commands);

        const int commands = static_cast<int>(std::string(c.commands).size());
        EXPECT_EQ(settings(app, 0).rotation, c.rotation);
        EXPECT_EQ(settings(app, 0).flip, c.flip);
        EXPECT_EQ(settings(app, 0).gate, gate);
        EXPECT_EQ(app.image_viewer->gate, film::gate_to_display(gate, c.rotation, c.flip));
        EXPECT_EQ(status(app), c.status);
        // Each command runs the processing and draws the frame's tile anew at once.
        EXPECT_EQ(app.processing_run_count - runs, commands);
        EXPECT_EQ(app.thumbnail_render_count - renders, commands);

        const bool swapped = c.rotation % 2 == 1;
        const cv::Size shown = swapped ? cv::Size(400, 600) : cv::Size(600, 400);
        EXPECT_EQ(size_of(app.input_image), shown);
        EXPECT_EQ(size_of(app.histogram_image), shown);
        EXPECT_EQ(cv::Size(app.original_width, app.original_height), shown);
        const auto [width, height] = app.image_viewer->get_needed_dimensions(shown.width, shown.height);
        EXPECT_EQ(size_of(app.input_image_preview), cv::Size(width, height));
        EXPECT_EQ(size_of(app.density_image), cv::Size(width, height));
        const cv::Mat& thumbnail = *app.frame_manager->frame_at(0).thumbnail;
        EXPECT_EQ(thumbnail.cols < thumbnail.rows, swapped);

        EXPECT_EQ(velmora::testing::marker_corner(*app.input_image), c.corner);
        EXPECT_EQ(velmora::testing::marker_corner(*app.histogram_image), c.corner);
        EXPECT_EQ(velmora::testing::marker_corner(*app.input_image_preview), c.corner);
        EXPECT_EQ(velmora::testing::marker_corner(thumbnail), c.corner);

        const std::optional<cv::Mat> curves =
            velmora::gui::output_histogram_curves(*app.histogram_image, app.image_viewer->gate);
        ASSERT_TRUE(curves);
        EXPECT_TRUE(same(*curves, *reference));
        if (c.rotation == 0 && !c.flip) EXPECT_TRUE(same(*app.input_image, unturned));  // exactly back
        ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    }
}

// While no image of the current frame is on show, nothing may act on it: the image on
// hand is another frame's (or there is none), and the controls show another frame.
TEST(Orientation, NothingActsOnTheCurrentFrameWithoutItsImage) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    for (const char* commands : {"L", "R", "F"}) {
        app.image_viewer->set_status("before");
        run_commands(app, commands);
        EXPECT_EQ(status(app), "Error: No image loaded") << commands;
    }

    open_files(window, write_negatives(dir.path(), {"a.tif", "b.tif"}));
    press(app, Qt::Key_Right);
    ASSERT_TRUE(app._applying_frame);
    const std::size_t asked = window.prompts->asked().size();
    const int renders = app.thumbnail_render_count;
    // The previous frame is still on screen: the commands say why they wait.
    const std::vector<std::pair<const char*, std::function<void()>>> refused{
        {"turn", [&] { run_commands(app, "R"); }},
        {"mirror", [&] { run_commands(app, "F"); }},
        {"export", [&] { app.export_image(); }},
        {"reset", [&] { app.reset_image(); }},
    };
    for (const auto& [name, command] : refused) {
        app.image_viewer->set_status("before");
        command();
        EXPECT_EQ(status(app), "The frame is still loading") << name;
    }
    commit_gate(app, Gate{0.2, 0.2, 0.3, 0.3});
    window.prompts->copy_group_answers.push_back(velmora::gui::CopySettingsSelection{.gate = true});
    app.copy_settings_to_all();
    app.apply_adjustments_to_all();
    app.apply_rotate_flip_to_all();
    app._on_gate_apply_to_all();
    EXPECT_EQ(window.prompts->asked().size(), asked);  // no copy dialog
    EXPECT_EQ(app.thumbnail_render_count, renders);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));

    for (int i : {0, 1}) {
        EXPECT_EQ(settings(app, i).rotation, 0) << i;
        EXPECT_FALSE(settings(app, i).flip) << i;
        EXPECT_EQ(settings(app, i).gate, velmora::DEFAULT_GATE) << i;
    }
    EXPECT_EQ(size_of(app.input_image), cv::Size(600, 400));
    EXPECT_EQ(velmora::testing::marker_corner(*app.input_image), Corner::TopLeft);
    EXPECT_EQ(app.image_viewer->gate, velmora::DEFAULT_GATE);
}

// A gate drawn on the frame as shown is stored in the frame's source orientation, and
// the frame's film values are measured again inside it; the tile, the GPU preview and a
// processing run 200 ms later follow.
TEST(GateEditing, ACommitIsStoredInSourceOrientationAndMeasuredAgain) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_files(window, write_negatives(dir.path(), {"a.tif", "b.tif"}));
    const Gate drawn{0.1, 0.2, 0.5, 0.6};

    struct Case {
        const char* commands;
        Gate stored;
    };
    for (const Case& c : {Case{"", drawn}, Case{"R", Gate{0.2, 0.4, 0.6, 0.5}}, Case{"F", Gate{0.4, 0.2, 0.5, 0.6}},
                          Case{"RF", film::gate_to_source(drawn, 1, true)}}) {
        SCOPED_TRACE(c.commands);
        app.reset_button->click();
        run_commands(app, c.commands);
        ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
        const int renders = app.thumbnail_render_count;
        const int pushes = app.param_push_count;
        const int runs = app.processing_run_count;

        commit_gate(app, drawn);

        const velmora::frames::Frame& frame = app.frame_manager->frame_at(0);
        expect_gate_near(frame.params->gate, c.stored);
        EXPECT_EQ(app.image_viewer->gate, drawn);
        const film::FilmParameters inside = measured(frame, frame.params->gate);
        EXPECT_EQ(frame.params->d_min, inside.d_min);
        EXPECT_EQ(frame.params->d_max, inside.d_max);
        EXPECT_EQ(frame.analyzed_d_min, inside.d_min);
        EXPECT_EQ(app.estimated_d_min, inside.d_min);
        EXPECT_EQ(app.estimated_d_max, inside.d_max);
        EXPECT_EQ(app.get_density_values().first, inside.d_min);
        EXPECT_EQ(app.thumbnail_render_count, renders + 1);
        EXPECT_EQ(app.param_push_count, pushes + 1);
        EXPECT_TRUE(app.processing_scheduled);
        EXPECT_EQ(app.update_timer->interval(), 200);
        // A second commit while the run is pending neither adds a run nor postpones it.
        commit_gate(app, Gate{0.1, 0.2, 0.5, 0.5});
        EXPECT_EQ(app.update_timer->interval(), 200);
        ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
        EXPECT_EQ(app.processing_run_count, runs + 1);
        EXPECT_EQ(settings(app, 1).gate, velmora::DEFAULT_GATE);
    }
}

// Apply to All on a roll of twenty with the fifth frame current and one frame that was
// never analysed: the other frames take the stored gate and are measured again, their
// tiles follow eight at once and the rest on later turns, and editing ends.
TEST(GateEditing, ApplyToAllGivesEveryFrameTheGateAndMeasuresItAgain) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    std::vector<std::string> names;
    for (int i = 0; i < 19; ++i) names.push_back("f" + std::to_string(i) + ".tif");
    std::vector<fs::path> files = write_negatives(dir.path(), names, 120, 80);
    velmora::testing::write_corrupt_tiff(dir / "bad.tif");
    files.insert(files.begin() + 10, dir / "bad.tif");
    open_files(window, files);
    ASSERT_EQ(app.frame_manager->count(), 20);
    emit app.film_strip->frame_selected(4);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    QTest::mouseClick(app.select_gate_button, Qt::LeftButton);
    ASSERT_TRUE(app.image_viewer->_gate_apply_all_button->isVisible());
    QTest::mouseClick(app.rotate_right_button, Qt::LeftButton);  // the gate is copied as stored
    commit_gate(app, Gate{0.2, 0.1, 0.6, 0.7});
    const Gate stored = settings(app, 4).gate;
    const velmora::frames::FrameParams current_before = settings(app, 4);
    const int renders = app.thumbnail_render_count;
    const int batches = app.thumbnail_batch_count;

    QTest::mouseClick(app.image_viewer->_gate_apply_all_button, Qt::LeftButton);

    EXPECT_EQ(status(app), "Gate applied to all 20 frames");
    EXPECT_EQ(app.thumbnail_render_count - renders, 8);
    EXPECT_EQ(app.thumbnail_batch_count - batches, 1);
    EXPECT_FALSE(app.select_gate_button->isChecked());
    EXPECT_FALSE(app.image_viewer->_gate_apply_all_button->isVisible());
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const velmora::frames::Frame& frame = app.frame_manager->frame_at(i);
        EXPECT_EQ(frame.params->gate, stored);
        EXPECT_EQ(frame.params->rotation, i == 4 ? 1 : 0);
        if (i == 10)  // never analysed: no measurement
            EXPECT_EQ(frame.params->d_min, (film::DensityTriple{0.0f, 0.0f, 0.0f}));
        else if (i != 4)
            EXPECT_EQ(frame.params->d_min, measured(frame, stored).d_min);
    }
    EXPECT_EQ(settings(app, 4), current_before);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(app.thumbnail_batch_count - batches, 3);   // 8, 8 and 3 frames
    EXPECT_EQ(app.thumbnail_render_count - renders, 18);  // the bad frame has no source
}

// Roll mode prints every frame with the roll's film values, measured inside each gate with
// the chosen inset; switching off gives each frame its own last measurement back.
TEST(RollMode, AnInsetOfTenPercentGivesEveryFrameTheSameFilmBase) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_files(window, write_negatives(dir.path(), {"a.tif", "b.tif", "c.tif"}));
    // A measurement made by a gate edit before roll mode is the one switching off restores.
    commit_gate(app, Gate{0.2, 0.2, 0.6, 0.6});
    const film::DensityTriple edited = settings(app, 0).d_min;
    QTest::mouseClick(app.select_gate_button, Qt::LeftButton);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));

    film::DensityTriple roll_min{9.0f, 9.0f, 9.0f}, roll_max{-9.0f, -9.0f, -9.0f};
    for (int i = 0; i < 3; ++i) {
        const velmora::frames::Frame& frame = app.frame_manager->frame_at(i);
        const film::FilmParameters own = measured(frame, frame.params->gate, 10.0);
        for (int channel = 0; channel < 3; ++channel) {
            roll_min[channel] = std::min(roll_min[channel], own.d_min[channel]);
            roll_max[channel] = std::max(roll_max[channel], own.d_max[channel]);
        }
    }
    const int renders = app.thumbnail_render_count;
    window.prompts->roll_inset_answers.push_back(10.0);
    app.roll_toggle->click();

    EXPECT_EQ(window.prompts->asked().back().kind, "roll_inset");
    EXPECT_EQ(window.prompts->asked().back().text, "0");
    EXPECT_TRUE(app.frame_manager->roll_on);
    EXPECT_TRUE(app.roll_toggle->isChecked());
    EXPECT_FALSE(app.select_gate_button->isChecked());
    EXPECT_FALSE(app.select_gate_button->isEnabled());
    EXPECT_FALSE(app.image_viewer->_gate_apply_all_button->isVisible());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(settings(app, i).d_min, roll_min) << i;
        EXPECT_EQ(settings(app, i).d_max, roll_max) << i;
    }
    EXPECT_EQ(app.thumbnail_render_count - renders, 3);
    EXPECT_TRUE(app.processing_scheduled);
    EXPECT_EQ(app.update_timer->interval(), 150);
    press(app, Qt::Key_Right);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(app.get_density_values().first, roll_min);
    EXPECT_EQ(app.get_density_values().second, roll_max);

    app.roll_toggle->click();
    EXPECT_FALSE(app.frame_manager->roll_on);
    EXPECT_TRUE(app.select_gate_button->isEnabled());
    EXPECT_EQ(settings(app, 0).d_min, edited);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(settings(app, i).d_min, app.frame_manager->frame_at(i).analyzed_d_min) << i;
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));

    // Cancelled: the dialog was preset to the last inset; nothing changes or is redrawn.
    const int renders_before_cancel = app.thumbnail_render_count;
    const int runs = app.processing_run_count;
    app.roll_toggle->click();
    EXPECT_EQ(window.prompts->asked().back().text, "10");
    EXPECT_FALSE(app.roll_toggle->isChecked());
    EXPECT_FALSE(app.frame_manager->roll_on);
    EXPECT_FALSE(app.processing_scheduled);
    EXPECT_EQ(app.thumbnail_render_count, renders_before_cancel);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(app.processing_run_count, runs);
}

TEST(RollMode, ARollOfOneFrameSpringsBackWithoutAsking) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_files(window, write_negatives(dir.path(), {"a.tif"}, 120, 80));
    const std::size_t asked = window.prompts->asked().size();
    const int renders = app.thumbnail_render_count;
    app.roll_toggle->setChecked(true);  // the switch is disabled; its handler still refuses
    EXPECT_FALSE(app.roll_toggle->isChecked());
    EXPECT_FALSE(app.frame_manager->roll_on);
    EXPECT_EQ(window.prompts->asked().size(), asked);
    EXPECT_EQ(app.thumbnail_render_count, renders);
    EXPECT_FALSE(app.processing_scheduled);
}

// The copy commands hand the chosen fields of the current frame, as the controls show
// them, to every other frame; a copied gate has their film values measured again outside
// roll mode only.
TEST(CopySettings, TheChosenGroupsReachEveryOtherFrame) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const std::vector<fs::path> files = write_negatives(dir.path(), {"a.tif", "b.tif", "c.tif"});
    open_files(window, files);
    QTest::mouseClick(app.rotate_right_button, Qt::LeftButton);
    commit_gate(app, Gate{0.1, 0.2, 0.5, 0.6});
    const Gate stored{0.2, 0.4, 0.6, 0.5};
    app.brightness_slider->setValue(40);
    app.chroma_slider->setValue(-20);
    app.paper_model_selector->setCurrentIndex(3);
    app.cyan_control->slider->setValue(-30);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    const velmora::frames::FrameParams source = settings(app, 0);
    const velmora::frames::FrameParams untouched = settings(app, 1);

    // Cancelled: nothing at all.
    const int renders = app.thumbnail_render_count;
    const std::string before = status(app);
    QTest::mouseClick(app.copy_settings_button, Qt::LeftButton);
    EXPECT_EQ(window.prompts->asked().back().kind, "copy_groups");
    EXPECT_EQ(settings(app, 1), untouched);
    EXPECT_EQ(status(app), before);
    EXPECT_EQ(app.thumbnail_render_count, renders);

    // Print options only.
    window.prompts->copy_group_answers.push_back(velmora::gui::CopySettingsSelection{.print_options = true});
    QTest::mouseClick(app.copy_settings_button, Qt::LeftButton);
    EXPECT_EQ(status(app), "Settings applied to all 3 frames");
    EXPECT_EQ(app.thumbnail_render_count - renders, 3);
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        const velmora::frames::FrameParams& other = settings(app, i);
        EXPECT_EQ(other.brightness, 40);
        EXPECT_EQ(other.chroma, -20);
        EXPECT_EQ(other.paper_model, source.paper_model);
        EXPECT_EQ(other.cyan, 0);
        EXPECT_EQ(other.rotation, 0);
        EXPECT_EQ(other.gate, velmora::DEFAULT_GATE);
        EXPECT_EQ(other.d_min, app.frame_manager->frame_at(i).analyzed_d_min);
    }

    // Rotation and gate: the gate keeps its place on the film; the others are measured again.
    window.prompts->copy_group_answers.push_back(velmora::gui::CopySettingsSelection{.rotation = true, .gate = true});
    QTest::mouseClick(app.copy_settings_button, Qt::LeftButton);
    EXPECT_EQ(settings(app, 0), source);
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        const velmora::frames::Frame& frame = app.frame_manager->frame_at(i);
        EXPECT_EQ(frame.params->rotation, 1);
        EXPECT_EQ(frame.params->gate, source.gate);
        EXPECT_EQ(frame.params->d_min, measured(frame, source.gate).d_min);
        EXPECT_EQ(velmora::testing::marker_corner(*frame.thumbnail), Corner::TopRight);
    }
    expect_gate_near(source.gate, stored);
    press(app, Qt::Key_Right);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_EQ(size_of(app.input_image), cv::Size(400, 600));
    EXPECT_EQ(velmora::testing::marker_corner(*app.input_image), Corner::TopRight);
    expect_gate_near(app.image_viewer->gate, Gate{0.1, 0.2, 0.5, 0.6});
    EXPECT_EQ(app.brightness_slider->value(), 40);

    // The two buttons without a question: adjustments (print options and dials), and
    // rotation with the mirror.
    app.yellow_control->slider->setValue(25);
    QTest::mouseClick(app.horizontal_flip_button, Qt::LeftButton);
    QTest::mouseClick(app.apply_adjustments_button, Qt::LeftButton);
    EXPECT_EQ(settings(app, 0).yellow, 25);
    EXPECT_EQ(settings(app, 2).yellow, 25);
    EXPECT_FALSE(settings(app, 0).flip);
    QTest::mouseClick(app.apply_rotate_flip_button, Qt::LeftButton);
    EXPECT_EQ(status(app), "Settings applied to all 3 frames");
    for (int i : {0, 2}) {
        EXPECT_TRUE(settings(app, i).flip) << i;
        EXPECT_EQ(settings(app, i).rotation, 1) << i;
    }

    // In roll mode a copied gate changes no film value.
    commit_gate(app, Gate{0.3, 0.3, 0.4, 0.4});
    window.prompts->roll_inset_answers.push_back(0.0);
    app.roll_toggle->click();
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    window.prompts->copy_group_answers.push_back(velmora::gui::CopySettingsSelection{.gate = true});
    QTest::mouseClick(app.copy_settings_button, Qt::LeftButton);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(settings(app, i).gate, settings(app, 1).gate) << i;
        EXPECT_EQ(settings(app, i).d_min, *app.frame_manager->roll_d_min) << i;
    }
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
}

}  // namespace
}  // namespace main_window_tests
