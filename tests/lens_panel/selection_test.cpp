// Choosing camera and lens by hand: which lists refill, what the record holds, and what
// the panel announces at each step, reset included.
#include <QDoubleSpinBox>
#include <QSignalBlocker>

#include <functional>

#include "gui_components/icon_button.h"
#include "gui_components/qtoggle.h"
#include "tests/lens_panel/lens_panel_fixture.h"

namespace lens_panel_tests {
namespace {

const std::vector<std::string> KESTRA_LENS_MAKERS = {"-", "Kestra", "Lumo"};

// One recorder listens throughout, so its index gives the step: 0 camera maker, 1 camera model, 2
// lens maker, 3 focal length, 4 aperture, 5 lens model.
TEST_F(PanelTest, ChoosingACameraAnnouncesOnceAtEachStep) {
    Announcements announced(*panel);

    choose(panel->camera_make_combo, "Kestra");
    // Two database entries of one camera make one model.
    EXPECT_EQ(items(panel->camera_model_combo), (std::vector<std::string>{"-", "K-100"}));
    // A camera maker alone does not fill the lens makers; they wait for a model.
    EXPECT_EQ(items(panel->lens_make_combo), std::vector<std::string>{"-"});
    ASSERT_EQ(announced.count(), 1u);
    // Built up from a default record and compared whole, so a step that also changed some other
    // field would fail.
    LensCorrectionParams expected;
    expected.camera_make = "Kestra";
    EXPECT_EQ(announced.records()[0], expected);

    choose(panel->camera_model_combo, "K-100");
    ASSERT_EQ(announced.count(), 2u);
    expected.camera_model = "K-100";
    EXPECT_EQ(announced.records()[1], expected);
    EXPECT_EQ(items(panel->lens_make_combo), KESTRA_LENS_MAKERS);
    EXPECT_EQ(items(panel->lens_model_combo), std::vector<std::string>{"-"});
    ASSERT_NE(panel->current_camera(), nullptr);
    // Of the two entries behind the single model K-100, the first one is used.
    EXPECT_EQ(panel->current_camera(), panel->available_camera_dict().at("Kestra").front());
    EXPECT_EQ(panel->available_lenses().size(), 3u);

    // A lens maker with two models lists them and picks none.
    choose(panel->lens_make_combo, "Kestra");
    EXPECT_EQ(items(panel->lens_model_combo),
              (std::vector<std::string>{"-", "Kestra 18-55mm f/3.5-5.6", "Kestra 50mm f/1.8"}));
    // Refilling the model list adds no announcement of its own. The correction stays disabled
    // because no lens model has been picked yet.
    ASSERT_EQ(announced.count(), 3u);
    EXPECT_EQ(announced.records()[2].lens_make, "Kestra");
    EXPECT_FALSE(announced.records()[2].enabled);

    // The zoom sets the middle of its range and its largest f-number; each box that
    // changes announces, then the lens model.
    choose(panel->lens_model_combo, "Kestra 18-55mm f/3.5-5.6");
    // The middle of 18 and 55 is (18 + 55) / 2 = 36.5.
    EXPECT_DOUBLE_EQ(panel->focal_length_spin->value(), 36.5);
    EXPECT_DOUBLE_EQ(panel->aperture_spin->value(), 22.0);
    ASSERT_EQ(announced.count(), 6u);
    EXPECT_DOUBLE_EQ(announced.records()[3].focal_length, 36.5);
    // The focal length box moves first and announces at once, while the aperture is still the old
    // 5.6; the next record carries 22.
    EXPECT_DOUBLE_EQ(announced.records()[3].aperture, 5.6);
    EXPECT_DOUBLE_EQ(announced.records()[4].aperture, 22.0);
    EXPECT_EQ(announced.records()[5], panel->correction_params());
    EXPECT_TRUE(panel->correction_params().enabled);
    EXPECT_EQ(panel->correction_params().lens_model, "Kestra 18-55mm f/3.5-5.6");
}

TEST_F(PanelTest, AMakerWithOneLensSelectsItByItself) {
    choose(panel->camera_make_combo, "Orrin-Tek");
    choose(panel->camera_model_combo, "Field Pro");
    EXPECT_EQ(items(panel->lens_make_combo), (std::vector<std::string>{"-", "Lumo"}));
    // Listening starts after the camera is chosen, so the counts below belong to the lens maker
    // alone.
    Announcements announced(*panel);

    // The single model is selected from inside the maker's handling, so the model's announcements,
    // boxes included, come before the maker's own.
    choose(panel->lens_make_combo, "Lumo");
    EXPECT_EQ(panel->lens_model_combo->currentText(), "Lumo Macro 60mm f/2.8");
    EXPECT_DOUBLE_EQ(panel->focal_length_spin->value(), 60.0);
    EXPECT_DOUBLE_EQ(panel->aperture_spin->value(), 32.0);
    // Focal length box, aperture box, lens model, lens maker.
    ASSERT_EQ(announced.count(), 4u);
    // Focal length and aperture per announcement. Only the first still has 5.6, because the
    // aperture box has not moved yet; the last three repeat the final numbers.
    const std::pair<double, double> numbers[] = {{60.0, 5.6}, {60.0, 32.0}, {60.0, 32.0}, {60.0, 32.0}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Already true in the first record: the lens model and `enabled` are written before either
        // box is moved.
        EXPECT_TRUE(announced.records()[i].enabled);
        EXPECT_EQ(announced.records()[i].lens_model, "Lumo Macro 60mm f/2.8");
        EXPECT_DOUBLE_EQ(announced.records()[i].focal_length, numbers[i].first);
        EXPECT_DOUBLE_EQ(announced.records()[i].aperture, numbers[i].second);
    }

    // A lens whose values the boxes already show changes no box: the record keeps
    // its own numbers.
    const auto fresh = make_panel();
    // A spin box emits its change signal only when the value really changes. With 60 and 32 set
    // beforehand, the two box announcements disappear and 4 becomes 2, for lens model and lens
    // maker.
    fresh->focal_length_spin->setValue(60.0);
    fresh->aperture_spin->setValue(32.0);
    choose(fresh->camera_make_combo, "Orrin-Tek");
    choose(fresh->camera_model_combo, "Field Pro");
    // Created after the boxes and the camera are set, so their announcements stay out of the
    // count.
    Announcements quiet_boxes(*fresh);
    choose(fresh->lens_make_combo, "Lumo");
    EXPECT_EQ(quiet_boxes.count(), 2u);
    EXPECT_DOUBLE_EQ(fresh->correction_params().focal_length, 60.0);
}

// Every way a choice falls back to "-" ends with one announcement of a disabled record.
TEST_F(PanelTest, FallingBackToNothingChosenDisablesTheCorrectionAndSaysSo) {
    struct Case {
        const char* name;
        std::function<void(LensCalibrationPanel&)> act;
        LensCorrectionParams expected;
    };
    // The expected records are built as a chain, each one clearing one more name, from lens model
    // up to camera maker. Just `enabled` goes off; the three correction flags, the numbers and the
    // distance stay as kestra_zoom() has them, unlike when the switch is used.
    LensCorrectionParams lens_model_gone = kestra_zoom();
    lens_model_gone.enabled = false;
    lens_model_gone.lens_model.clear();
    LensCorrectionParams lens_gone = lens_model_gone;
    lens_gone.lens_make.clear();
    LensCorrectionParams camera_model_gone = lens_gone;
    camera_model_gone.camera_model.clear();
    LensCorrectionParams camera_gone = camera_model_gone;
    camera_gone.camera_make.clear();
    // Another maker clears the model and the lens just as "-" does, but its own name is written.
    LensCorrectionParams other_make = camera_model_gone;
    other_make.camera_make = "Orrin-Tek";
    // A model lensfun cannot resolve: the camera and the lens names go, the shown
    // model is not written.
    LensCorrectionParams unresolved = lens_gone;

    const Case cases[] = {
        {"lens model", [](auto& p) { p.lens_model_combo->setCurrentIndex(0); }, lens_model_gone},
        {"lens make", [](auto& p) { p.lens_make_combo->setCurrentIndex(0); }, lens_gone},
        {"camera model", [](auto& p) { p.camera_model_combo->setCurrentIndex(0); }, camera_model_gone},
        {"camera make", [](auto& p) { p.camera_make_combo->setCurrentIndex(0); }, camera_gone},
        {"another camera make", [](auto& p) { choose(p.camera_make_combo, "Orrin-Tek"); }, other_make},
        {"unresolvable camera model",
         [](auto& p) {
             // Appending to a filled combo box does not move its selection, so this alone
             // announces nothing; the choice that follows does.
             p.camera_model_combo->addItem("Nonesuch");
             choose(p.camera_model_combo, "Nonesuch");
         },
         unresolved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fresh = make_panel();
        // Each case starts from a complete, enabled record, and the recorder is attached
        // afterwards so the restore is not counted.
        fresh->set_correction_params(kestra_zoom());
        ASSERT_TRUE(fresh->correction_params().enabled);
        Announcements announced(*fresh);
        c.act(*fresh);
        // Falling back at the camera maker also empties the three lists below it, and those inner
        // changes must not announce separately.
        ASSERT_EQ(announced.count(), 1u);
        EXPECT_EQ(announced.records()[0], c.expected);
        EXPECT_EQ(fresh->correction_params(), c.expected);
        // Without a lens maker the model list must shrink to "-". The "lens model" case keeps its
        // maker, so its list stays filled and is not checked here.
        if (c.expected.lens_make.empty()) {
            EXPECT_EQ(items(fresh->lens_model_combo), std::vector<std::string>{"-"});
        }
    }
}

TEST_F(PanelTest, TheSwitchSetsAllThreeCorrectionsAndEnabled) {
    panel->set_correction_params(kestra_zoom());
    panel->set_enabled(true);
    Announcements announced(*panel);
    // The first click switches off, the second on again. The closing comparison with kestra_zoom()
    // shows that the round trip brings back all four flags and leaves the names and numbers alone.
    panel->correction_checkbox->click();
    panel->correction_checkbox->click();
    ASSERT_EQ(announced.count(), 2u);
    const auto& off = announced.records()[0];
    EXPECT_FALSE(off.enabled || off.correct_distortion || off.correct_tca || off.correct_vignetting);
    EXPECT_EQ(announced.records()[1], kestra_zoom());
}

// A new panel already shows 50 and 5.6 with the switch on, so reset moves no box and no handler
// adds an announcement.
TEST_F(PanelTest, ResetFromTheDefaultsAnnouncesOnlyTheNewRecord) {
    Announcements announced(*panel);
    panel->reset();
    LensCorrectionParams defaults;
    defaults.focal_length = 50.0;
    defaults.aperture = 5.6;
    ASSERT_EQ(announced.count(), 1u);
    EXPECT_EQ(announced.records()[0], defaults);
    EXPECT_EQ(panel->correction_params(), defaults);
}

TEST_F(PanelTest, ResetFromAChangedStateLetsTheHandlersAnnounceFirst) {
    // Saved before the panel is made again, so that the new panel lists the preset and reset has a
    // preset selection to undo.
    velmora::lens::LensPresetStore(presets_path()).save("Kept", velmora::lens::to_preset_record(kestra_zoom()));
    panel = make_panel();
    LensCorrectionParams changed = kestra_zoom();
    // All four flags off keeps the record valid for the restore. With 35 against 50, 2.8 against
    // 5.6 and off against on, reset must move three widgets: three announcements, plus one for the
    // new record.
    changed.enabled = changed.correct_distortion = changed.correct_tca = changed.correct_vignetting = false;
    changed.focal_length = 35.0;
    changed.aperture = 2.8;
    panel->set_correction_params(changed);
    // Chosen before listening starts, so it cannot add to the count.
    choose(panel->preset_combo, "Kept");
    Announcements announced(*panel);

    panel->reset();

    // Focal length box, aperture box and switch announce the previous record (its
    // distance 3.0), then the new default record is announced.
    ASSERT_EQ(announced.count(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(announced.records()[i].distance, 3.0) << i;
    LensCorrectionParams defaults;
    defaults.focal_length = 50.0;
    defaults.aperture = 5.6;
    EXPECT_EQ(announced.records()[3], defaults);
    EXPECT_EQ(panel->correction_params(), defaults);

    // The camera makers stay listed and only their selection returns to "-"; the three lists that
    // depend on a camera are emptied.
    EXPECT_EQ(items(panel->camera_make_combo).size(), 5u);
    EXPECT_EQ(panel->camera_make_combo->currentIndex(), 0);
    for (QComboBox* combo : {panel->camera_model_combo, panel->lens_make_combo, panel->lens_model_combo})
        EXPECT_EQ(items(combo), std::vector<std::string>{"-"});
    EXPECT_DOUBLE_EQ(panel->focal_length_spin->value(), 50.0);
    EXPECT_DOUBLE_EQ(panel->aperture_spin->value(), 5.6);
    EXPECT_TRUE(panel->correction_checkbox->isChecked());
    // Reset drops the preset selection, not the stored preset, and with nothing selected the load
    // button is disabled.
    EXPECT_EQ(items(panel->preset_combo), (std::vector<std::string>{"No lens presets", "Kept"}));
    EXPECT_EQ(panel->preset_combo->currentIndex(), 0);
    EXPECT_FALSE(panel->load_preset_button->isEnabled());
    EXPECT_EQ(panel->current_camera(), nullptr);
}

TEST_F(PanelTest, ACallerBlockingThePanelHearsNothingWhileTheHandlersStillRun) {
    panel->set_correction_params(kestra_zoom());
    Announcements announced(*panel);
    {
        // Blocks just the panel's own signals. The boxes still emit, so their handlers go on
        // updating lists and record, as the checks below show. The block ends with this scope, and
        // nothing held back is delivered afterwards.
        const QSignalBlocker silence(panel.get());
        panel->reset();
    }
    EXPECT_EQ(announced.count(), 0u);
    EXPECT_EQ(items(panel->lens_make_combo), std::vector<std::string>{"-"});
    EXPECT_FALSE(panel->correction_params().enabled);
}

}  // namespace
}  // namespace lens_panel_tests
