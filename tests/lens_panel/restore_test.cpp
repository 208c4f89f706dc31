// Restoring stored parameters: all of the record shown and announced once, or a refusal
// that leaves every list, box, the switch and the record as they were.
#include <QDoubleSpinBox>
#include <QSignalBlocker>

#include <functional>

#include "gui_components/qtoggle.h"
#include "misc/errors.h"
#include "tests/lens_panel/lens_panel_fixture.h"

namespace lens_panel_tests {
namespace {

// A snapshot of all that a refused restore could disturb, taken before and after so that one
// comparison covers it. `lists` and `selected` run in parallel: camera maker, camera model, lens
// maker, lens model.
struct PanelState {
    std::vector<std::vector<std::string>> lists;
    std::vector<int> selected;
    double focal_length;
    double aperture;
    bool switched_on;
    LensCorrectionParams record;
    // Held only for its address: a camera looked up again as another entry of the same name counts
    // as a change.
    const void* camera;
    size_t lenses;

    // Memberwise, with the doubles compared exactly; that is sound because both snapshots read the
    // same boxes. A field added to the struct joins the comparison by itself.
    bool operator==(const PanelState&) const = default;
};

PanelState state_of(const LensCalibrationPanel& panel) {
    PanelState s;
    for (QComboBox* combo : {panel.camera_make_combo, panel.camera_model_combo, panel.lens_make_combo,
                             panel.lens_model_combo}) {
        s.lists.push_back(items(combo));
        s.selected.push_back(combo->currentIndex());
    }
    s.focal_length = panel.focal_length_spin->value();
    s.aperture = panel.aperture_spin->value();
    s.switched_on = panel.correction_checkbox->isChecked();
    s.record = panel.correction_params();
    s.camera = panel.current_camera();
    s.lenses = panel.available_lenses().size();
    return s;
}

// A record that can be restored and differs from kestra_zoom() in camera and lens, so a partly
// applied restore becomes visible. The three correction flags keep their defaults, which must
// agree with `enabled` or the store's validation refuses the record.
LensCorrectionParams orrin_macro() {
    LensCorrectionParams p;
    p.enabled = true;
    p.camera_make = "Orrin-Tek";
    p.camera_model = "Field Pro";
    p.lens_make = "Lumo";
    p.lens_model = "Lumo Macro 60mm f/2.8";
    p.focal_length = 60.0;
    p.aperture = 4.0;
    return p;
}

TEST_F(PanelTest, RefusedRecordsChangeNothingAndAnnounceNothing) {
    struct Case {
        const char* name;
        std::function<void(LensCorrectionParams&)> edit;
        const char* message;  // nullptr: refused by the store's validation
        // Runs on the panel before the snapshot; cases that need no such step leave it empty, and
        // the loop tests for that.
        std::function<void(LensCalibrationPanel&)> prepare = nullptr;
    };
    // Each edit starts from a fresh kestra_zoom(), so one fault at a time is tried. The first
    // three fail in validation, the next two show that names must match the database letter for
    // letter.
    const Case cases[] = {
        {"focal length out of range", [](auto& p) { p.focal_length = 0.0; }, nullptr},
        {"flags differ from enabled", [](auto& p) { p.correct_tca = false; }, nullptr},
        {"empty lens model", [](auto& p) { p.lens_model = " "; }, nullptr},
        {"camera maker in other letter case", [](auto& p) { p.camera_make = "kestra"; },
         "The saved camera is not available in the lens database."},
        {"camera model with a surrounding space", [](auto& p) { p.camera_model = "K-100 "; },
         "The saved camera is not available in the lens database."},
        {"lens not offered for the camera",
         [](auto& p) {
             // Both names exist, so the camera is found. The Kestra lens left in the record is
             // what this camera does not offer, hence the message about the lens.
             p.camera_make = "Orrin-Tek";
             p.camera_model = "Field Pro";
         },
         "The saved lens is not available in the lens database."},
        {"camera maker missing from the list", [](auto&) {}, "The saved camera or lens cannot be shown.",
         [](auto& panel) {
             // The database still knows Kestra; just the combo box has lost it. Without the
             // blocker, a shift of the selected index could run the panel's handlers and alter the
             // state under test.
             const QSignalBlocker block(panel.camera_make_combo);
             panel.camera_make_combo->removeItem(panel.camera_make_combo->findText("Kestra"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fresh = make_panel();
        fresh->set_correction_params(orrin_macro());
        // The refused records ask for the switch to be on, so starting with it off reveals a
        // restore that moves it too early.
        fresh->correction_checkbox->setChecked(false);
        if (c.prepare) c.prepare(*fresh);
        // Taken after `prepare`, so that step's own edit is part of the expected state, and before
        // listening, so the setup's announcements are not counted.
        const PanelState before = state_of(*fresh);
        Announcements announced(*fresh);
        LensCorrectionParams record = kestra_zoom();
        c.edit(record);
        // `message` decides which exception is right: null wants a LensPresetError, a text wants a
        // ValueError with exactly that text. After a wrongful acceptance the state checks below
        // still run.
        try {
            fresh->set_correction_params(record);
            ADD_FAILURE() << "accepted";
        } catch (const velmora::lens::LensPresetError& e) {
            EXPECT_EQ(c.message, nullptr) << e.what();
            EXPECT_EQ(e.code(), "invalid_params");
        } catch (const velmora::ValueError& e) {
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.message);
        }
        // A plain truth check: on failure the trace names the case but not the field that differs.
        EXPECT_TRUE(state_of(*fresh) == before);
        EXPECT_EQ(announced.count(), 0u);
    }
}

TEST_F(PanelTest, ARestoredRecordIsShownWholeAndAnnouncedOnce) {
    choose(panel->camera_make_combo, "Orrin-Tek");
    Announcements announced(*panel);
    LensCorrectionParams record = kestra_zoom();
    // A third decimal makes the rounding visible: 36.123 is shown as 36.12 and 7.777 as 7.78. If a
    // box wrote its value back during the restore, the record would lose that decimal.
    record.focal_length = 36.123;
    record.aperture = 7.777;
    panel->set_correction_params(record);

    ASSERT_EQ(announced.count(), 1u);
    EXPECT_EQ(announced.records()[0], record);
    // The record keeps the stored numbers exactly; the boxes show them rounded.
    EXPECT_EQ(panel->correction_params(), record);
    EXPECT_DOUBLE_EQ(panel->focal_length_spin->value(), 36.12);
    EXPECT_DOUBLE_EQ(panel->aperture_spin->value(), 7.78);
    EXPECT_TRUE(panel->correction_checkbox->isChecked());

    EXPECT_EQ(panel->camera_make_combo->currentText(), "Kestra");
    EXPECT_EQ(items(panel->camera_model_combo), (std::vector<std::string>{"-", "K-100"}));
    // Index 0 is the "-" entry, so 1 is the first real choice in each of these lists.
    EXPECT_EQ(panel->camera_model_combo->currentIndex(), 1);
    EXPECT_EQ(items(panel->lens_make_combo), (std::vector<std::string>{"-", "Kestra", "Lumo"}));
    EXPECT_EQ(panel->lens_make_combo->currentIndex(), 1);
    EXPECT_EQ(items(panel->lens_model_combo),
              (std::vector<std::string>{"-", "Kestra 18-55mm f/3.5-5.6", "Kestra 50mm f/1.8"}));
    EXPECT_EQ(panel->lens_model_combo->currentIndex(), 1);
    EXPECT_EQ(panel->current_camera(), panel->available_camera_dict().at("Kestra").front());
    // All lenses for the camera, not just those of the chosen maker: two Kestra models are listed,
    // yet the count is three.
    EXPECT_EQ(panel->available_lenses().size(), 3u);

    // The same record again still rebuilds the lists and announces once.
    panel->lens_model_combo->setCurrentIndex(2);
    // Choosing the other lens by hand announced too; that is dropped so only the restore is
    // counted.
    announced.clear();
    panel->set_correction_params(record);
    EXPECT_EQ(announced.count(), 1u);
    EXPECT_EQ(panel->lens_model_combo->currentIndex(), 1);
}

TEST_F(PanelTest, ARecordSwitchedOffStaysOffAndABlockedPanelStaysSilent) {
    LensCorrectionParams off = orrin_macro();
    // All four go off together, since a record whose flags differ from `enabled` is refused.
    off.enabled = off.correct_distortion = off.correct_tca = off.correct_vignetting = false;
    Announcements announced(*panel);
    panel->set_correction_params(off);
    EXPECT_FALSE(panel->correction_checkbox->isChecked());
    EXPECT_EQ(panel->correction_params(), off);
    ASSERT_EQ(announced.count(), 1u);

    // Blocking the panel silences its own signal but not those of its child widgets. The restore
    // must still take effect, leave the caller's block in place, and release the blocks on the
    // boxes, or later choices by hand would go unnoticed.
    panel->blockSignals(true);
    panel->set_correction_params(orrin_macro());
    EXPECT_TRUE(panel->signalsBlocked());
    panel->blockSignals(false);
    EXPECT_EQ(announced.count(), 1u);
    EXPECT_EQ(panel->correction_params(), orrin_macro());
    EXPECT_FALSE(panel->camera_make_combo->signalsBlocked());
    EXPECT_FALSE(panel->correction_checkbox->signalsBlocked());
}

}  // namespace
}  // namespace lens_panel_tests
