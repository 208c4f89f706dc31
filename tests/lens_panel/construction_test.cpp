// The panel as it is built: its widgets, record and lists, the lens database it reads in
// each situation of the database folder, the mouse wheel and the language switch.
#include <QDoubleSpinBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>

#include "gui_components/icon_button.h"
#include "gui_components/qtoggle.h"
#include "tests/lens_panel/lens_panel_fixture.h"

namespace lens_panel_tests {
namespace {

using velmora::testing::LogCapture;
using velmora::testing::write_file;

// Two spellings of one maker stay separate entries. "KESTRA" sorts before "Kestra" because 'E'
// (69) has a lower character code than 'e' (101). The leading "-" stands for no choice.
const std::vector<std::string> FIXTURE_MAKERS = {"-", "KESTRA", "Kestra", "Orrin-Tek", "Vanta"};

// Works only on widgets that carry an opacity effect: the cast is unchecked, and a widget without
// an effect returns a null pointer.
double opacity_of(QWidget* widget) {
    return static_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect())->opacity();
}

TEST_F(PanelTest, StateRightAfterBuilding) {
    EXPECT_EQ(panel->title(), "Lens Calibration");
    EXPECT_FALSE(panel->isEnabled());
    EXPECT_EQ(panel->preset_store().path(), presets_path());

    // Makers in character-code order, the upper-case form first, default names only.
    EXPECT_EQ(items(panel->camera_make_combo), FIXTURE_MAKERS);
    EXPECT_EQ(panel->camera_make_combo->currentIndex(), 0);
    // The dependent lists hold only the "-" entry until a maker is chosen; they are not empty.
    for (QComboBox* combo : {panel->camera_model_combo, panel->lens_make_combo, panel->lens_model_combo})
        EXPECT_EQ(items(combo), std::vector<std::string>{"-"});
    EXPECT_EQ(panel->current_camera(), nullptr);
    EXPECT_EQ(panel->available_camera_dict().at("Kestra").size(), 2u);

    // The record starts unset (0.0) while the boxes show their defaults.
    EXPECT_EQ(panel->correction_params(), LensCorrectionParams{});
    EXPECT_DOUBLE_EQ(panel->focal_length_spin->value(), 50.0);
    EXPECT_DOUBLE_EQ(panel->aperture_spin->value(), 5.6);
    EXPECT_EQ(panel->focal_length_spin->suffix(), " mm");
    EXPECT_DOUBLE_EQ(panel->aperture_spin->singleStep(), 0.1);
    EXPECT_TRUE(panel->correction_checkbox->isChecked());
    EXPECT_EQ(panel->correction_checkbox->text(), "Enable Lens Correction");

    EXPECT_EQ(items(panel->preset_combo), std::vector<std::string>{"No lens presets"});
    // The entry that stands in for an empty list carries no item data, which tells it apart from a
    // stored preset.
    EXPECT_FALSE(panel->preset_combo->itemData(0).isValid());
    for (auto* button : {panel->load_preset_button, panel->save_preset_button, panel->delete_preset_button})
        EXPECT_DOUBLE_EQ(opacity_of(button), 0.4);
    EXPECT_EQ(panel->load_preset_button->toolTip(), "Load");
    EXPECT_EQ(panel->save_preset_button->accessibleName(), "Save");
    EXPECT_EQ(panel->delete_preset_button->toolTip(), "Delete");
    EXPECT_FALSE(panel->load_preset_button->icon().isNull());
}

// The same address from both panels and from the loader shows that one loaded database is handed
// out again, not an equal copy. A panel must therefore not treat it as its own.
TEST_F(PanelTest, PanelsShareOneDatabaseBuiltOnce) {
    const auto second = make_panel();
    ASSERT_NE(panel->db(), nullptr);
    EXPECT_EQ(second->db(), panel->db());
    EXPECT_EQ(velmora::gui::_load_lensfun_db().get(), panel->db());
}

TEST(DatabaseFolder, AMalformedFileLeavesThePanelWithoutDatabaseAndIsTriedAgain) {
    TempDir dir;
    // The camera element is closed by the wrong tag, so the file is not well-formed XML. It has to
    // be in place before a panel is built, since that is when the folder is read.
    write_file(dir / "broken.xml", "<lensdatabase>\n<camera><maker>X</maker></lens>\n</lensdatabase>\n");
    DatabaseFolder database(dir.path());
    TempDir presets;
    const auto build = [&] {
        return std::make_unique<LensCalibrationPanel>(
            nullptr, "en", velmora::lens::LensPresetStore(presets / "p.json"));
    };
    LogCapture log;
    const auto panel = build();
    auto failures = log.matching(LOGGER, "Failed to initialize lensfun database");
    // One failed build logs one error, and its trace names the file, so a user can find the
    // culprit among several.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].level, velmora::applog::Level::ERROR);
    EXPECT_NE(failures[0].trace.find("broken.xml"), std::string::npos) << failures[0].trace;

    EXPECT_EQ(panel->db(), nullptr);
    // Without a database even the "-" entry is missing, so code that reads these lists must cope
    // with a count of 0. The preset list does not depend on the database and still has its single
    // entry.
    for (QComboBox* combo : {panel->camera_make_combo, panel->camera_model_combo,
                             panel->lens_make_combo, panel->lens_model_combo})
        EXPECT_EQ(combo->count(), 0);
    EXPECT_FALSE(panel->isEnabled());
    EXPECT_NE(panel->correction_checkbox, nullptr);
    EXPECT_EQ(panel->preset_combo->count(), 1);

    Announcements announced(*panel);
    try {
        // Restoring a record needs the database to look up camera and lens. The call must fail
        // before it announces a change, or listeners would take up a choice the panel does not
        // hold.
        panel->set_correction_params(kestra_zoom());
        ADD_FAILURE() << "restoring without a database was accepted";
    } catch (const velmora::ValueError& e) {
        EXPECT_STREQ(e.what(), "The lens database is unavailable.");
    }
    EXPECT_EQ(announced.count(), 0u);

    // Nothing was kept: the next panel reads the folder again.
    build();
    // The log has been running since before the first panel, so 2 means one further attempt. Only
    // a failure is retried like this; a loaded database is shared. Once the file is repaired under
    // the same name, the next panel reads it.
    EXPECT_EQ(log.matching(LOGGER, "Failed to initialize lensfun database").size(), 2u);
    write_file(dir / "broken.xml", velmora::testing::read_file(fixture_dir() / "lens_fixture.xml"));
    EXPECT_EQ(items(build()->camera_make_combo), FIXTURE_MAKERS);
}

TEST(DatabaseFolder, WithoutProgramFilesLensfunsOwnDataIsRead) {
    TempDir with_other_files;
    // Neither a name in capitals nor a hidden file counts, whatever they hold.
    const std::string fixture = velmora::testing::read_file(fixture_dir() / "lens_fixture.xml");
    write_file(with_other_files / "notes.XML", fixture);
    write_file(with_other_files / ".hidden.xml", fixture);
    write_file(with_other_files / "readme.txt", "no database here");
    TempDir parent;
    // A folder holding only files that do not count and a folder that does not exist must lead to
    // the same result.
    for (const std::filesystem::path& dir : {with_other_files.path(), parent / "missing"}) {
        SCOPED_TRACE(dir.string());
        DatabaseFolder database(dir);
        // Captures from INFO upwards, so even a harmless note about falling back to lensfun's data
        // would fail the test.
        LogCapture log(velmora::applog::Level::INFO);
        TempDir presets;
        LensCalibrationPanel panel(nullptr, "en", velmora::lens::LensPresetStore(presets / "p.json"));
        ASSERT_NE(panel.db(), nullptr);
        const auto makers = items(panel.camera_make_combo);
        // The fixture lists only four makers, so more than 20 entries must come from elsewhere,
        // and the absence of "Vanta" confirms that neither copy of the fixture was read.
        EXPECT_GT(makers.size(), 20u);
        EXPECT_EQ(std::count(makers.begin(), makers.end(), "Vanta"), 0);
        EXPECT_TRUE(log.records().empty());
    }
}

TEST_F(PanelTest, TheWheelNeverChangesAChoice) {
    velmora::testing::Host host;
    // The host is the Qt parent and deletes the panel. It also has to be an ancestor of the
    // targets, because a wheel event that a widget ignores travels up to its parent.
    auto* hosted = new LensCalibrationPanel(&host, "en", velmora::lens::LensPresetStore(presets_path()));
    // A restored choice and an enabled panel give the widgets something to change; on a disabled
    // panel they would not react anyway. The announcements are watched only afterwards, so this
    // preparation is not counted.
    hosted->set_correction_params(kestra_zoom());
    hosted->set_enabled(true);
    velmora::testing::show_and_wait(&host);
    Announcements announced(*hosted);
    const LensCorrectionParams before = hosted->correction_params();

    const std::vector<QWidget*> targets = {hosted->camera_make_combo, hosted->camera_model_combo,
                                           hosted->lens_make_combo,   hosted->lens_model_combo,
                                           hosted->focal_length_spin, hosted->aperture_spin,
                                           hosted->preset_combo,      hosted->correction_checkbox};
    for (QWidget* target : targets) velmora::testing::send_wheel(target, target->rect().center());

    // One event per target must reach the host. This proves that the widgets pass the wheel on, so
    // a surrounding page can scroll, and do not merely swallow it.
    EXPECT_EQ(host.wheel_events, static_cast<int>(targets.size()));
    EXPECT_EQ(announced.count(), 0u);
    EXPECT_EQ(hosted->correction_params(), before);
    EXPECT_EQ(hosted->lens_model_combo->currentText(), "Kestra 18-55mm f/3.5-5.6");
    EXPECT_DOUBLE_EQ(hosted->focal_length_spin->value(), 35.0);
}

TEST_F(PanelTest, LanguageSwitchRetranslatesEveryTextAndKeepsTheChoice) {
    panel->set_correction_params(kestra_zoom());
    // Watching starts after the choice is restored, so the count of 0 at the end covers the
    // language switch alone: filling in new texts must not look like a user's change.
    Announcements announced(*panel);
    panel->update_language("de");

    EXPECT_EQ(panel->language_code(), "de");
    EXPECT_EQ(panel->title(), "Objektivkorrektur");
    EXPECT_EQ(panel->camera_make_label->text(), "Kamerahersteller:");
    EXPECT_EQ(panel->camera_model_label->text(), "Kameramodell:");
    EXPECT_EQ(panel->lens_make_label->text(), "Objektivhersteller:");
    EXPECT_EQ(panel->lens_model_label->text(), "Objektivmodell:");
    EXPECT_EQ(panel->focal_length_label->text(), "Brennweite:");
    EXPECT_EQ(panel->aperture_label->text(), "Blende:");
    EXPECT_EQ(panel->correction_checkbox->text(), "Objektivkorrektur aktivieren");
    EXPECT_EQ(panel->preset_combo->itemText(0), "Keine Objektivpresets");
    EXPECT_EQ(panel->load_preset_button->toolTip(), "Laden");
    EXPECT_EQ(panel->save_preset_button->accessibleName(), "Speichern");
    // QString reads a plain literal as UTF-8, so this source must stay saved in that encoding for
    // the umlaut to match.
    EXPECT_EQ(panel->delete_preset_button->toolTip(), "Löschen");

    EXPECT_EQ(panel->camera_make_combo->itemText(0), "-");
    // Names from the lens database are not translated, so the same texts must still be selected
    // after the switch.
    EXPECT_EQ(panel->camera_model_combo->currentText(), "K-100");
    EXPECT_EQ(panel->lens_model_combo->currentText(), "Kestra 18-55mm f/3.5-5.6");
    EXPECT_EQ(announced.count(), 0u);
}

}  // namespace
}  // namespace lens_panel_tests
