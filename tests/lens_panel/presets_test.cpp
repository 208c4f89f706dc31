// Lens presets from the panel, end to end on the per-user preset file under a temporary
// HOME: saving with the name and overwrite questions, loading, deleting, and the errors.
#include <QDoubleSpinBox>
#include <QGraphicsOpacityEffect>
#include <QMessageBox>

#include <filesystem>

#include "functionalities/lens_presets.h"
#include "gui_components/icon_button.h"
#include "tests/lens_panel/lens_panel_fixture.h"

namespace lens_panel_tests {
namespace {

using velmora::lens::LensPresetStore;
using velmora::testing::LogCapture;
using velmora::testing::read_file;

// The one text the user sees both for a preset that has vanished and for a file that cannot be
// read; the tests look for the actual cause in the log.
const std::string LOAD_ERROR =
    "Failed to load lens preset: The preset data is invalid, unavailable, or could not be accessed.";

// The cast is unchecked, so the widget must already carry an opacity effect; without one this
// dereferences null.
double opacity_of(QWidget* widget) {
    return static_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect())->opacity();
}

// Unlike PanelTest, this fixture passes no store to the panel, so the panel and every
// LensPresetStore() in the tests meet at the same default file under the temporary home.
class PresetTest : public ::testing::Test {
protected:
    PresetTest() {
        // Runs before the panel is built, because the panel reads the presets in its constructor.
        // Removing the whole tree keeps presets saved by an earlier test out of this one.
        std::filesystem::remove_all(velmora::testing::use_temporary_home() / "Library");
        panel = std::make_unique<LensCalibrationPanel>(nullptr, "en");
        // A load error is held back until the panel is first enabled, so enabling it here, with no
        // file present, gives the tests a panel that has nothing left to report.
        panel->set_enabled(true);
    }

    static std::filesystem::path file() {
        return velmora::testing::use_temporary_home() / "Library" / "Application Support" / "Velmora" /
               "lens_presets.json";
    }

    // Saves the panel's parameters under the typed name, answering any further question.
    std::vector<velmora::testing::ShownDialog> save_as(const QString& typed,
                                                       std::vector<ModalScript::Answer> more = {}) {
        // The name dialog opens first, so its answer goes to the front; the answers in more serve
        // the dialogs that follow, such as the overwrite question.
        more.insert(more.begin(), ModalScript::type(typed));
        // The script has to exist before the click: click() runs the handler at once and returns
        // only when its modal dialogs have been answered.
        ModalScript script(std::move(more));
        panel->save_preset_button->click();
        return script.shown();
    }

    DatabaseFolder _database{fixture_dir()};
    std::unique_ptr<LensCalibrationPanel> panel;
};

// Follows one preset through a first save, a declined overwrite and an accepted one. The lookup
// ignores letter case, so typing "zoom" hits "Zoom", and the list must never grow to two entries.
TEST_F(PresetTest, SavingANameTakenInOtherLetterCaseAsksAndKeepsTheStoredName) {
    panel->set_correction_params(kestra_zoom());
    ASSERT_TRUE(panel->save_preset_button->isEnabled());

    auto shown = save_as("Zoom");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Save Lens Preset");
    EXPECT_EQ(shown[0].text, "Preset name:");
    EXPECT_EQ(shown[0].initial_input, "");  // nothing selected, nothing proposed
    EXPECT_EQ(items(panel->preset_combo), (std::vector<std::string>{"No lens presets", "Zoom"}));
    EXPECT_EQ(panel->preset_combo->currentText(), "Zoom");
    EXPECT_TRUE(panel->load_preset_button->isEnabled());
    EXPECT_DOUBLE_EQ(opacity_of(panel->delete_preset_button), 1.0);
    // A newly made store reads the file itself, so this shows that the record reached the disk and
    // not just the combo box.
    EXPECT_EQ(velmora::lens::from_preset_record(LensPresetStore().get("Zoom")), kestra_zoom());

    // Declining the overwrite changes nothing.
    panel->focal_length_spin->setValue(40.0);
    // Comparing the raw text also catches a rewrite that would leave the values equal. The box now
    // holds 40 while the file still has 35.
    const std::string stored = read_file(file());
    shown = save_as("zoom", {ModalScript::press(QMessageBox::No)});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].initial_input, "Zoom");  // the selected preset is proposed
    EXPECT_EQ(shown[1].title, "Overwrite Lens Preset");
    EXPECT_EQ(shown[1].text, "A lens preset named \"zoom\" already exists. Overwrite it?");
    EXPECT_EQ(shown[1].text_format, Qt::PlainText);
    EXPECT_EQ(read_file(file()), stored);

    // Accepting it stores the new values under the stored name, which stays selected.
    shown = save_as("  zoom \t", {ModalScript::press(QMessageBox::Yes)});
    ASSERT_EQ(shown.size(), 2u);
    // The question quotes the typed name without its surrounding blanks but in the typed letter
    // case, not the stored one.
    EXPECT_EQ(shown[1].text, "A lens preset named \"zoom\" already exists. Overwrite it?");
    EXPECT_EQ(items(panel->preset_combo), (std::vector<std::string>{"No lens presets", "Zoom"}));
    EXPECT_EQ(panel->preset_combo->currentText(), "Zoom");
    EXPECT_DOUBLE_EQ(velmora::lens::from_preset_record(LensPresetStore().get("Zoom")).focal_length, 40.0);
}

TEST_F(PresetTest, ABlankNameWarnsAndCancellingOrIncompleteParametersSaveNothing) {
    {
        // Incomplete parameters: the button is off and the handler does nothing.
        EXPECT_FALSE(panel->save_preset_button->isEnabled());
        ModalScript script;
        // Called directly because click() does nothing on a disabled button and so would never
        // reach the handler's own check.
        panel->save_current_preset();
        EXPECT_TRUE(script.shown().empty());
    }
    panel->set_correction_params(kestra_zoom());
    const auto shown = save_as(" \t ");
    // The first dialog took the blank name and the second is the warning. A name of blanks and
    // tabs counts as empty after trimming.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].class_name, "QMessageBox");
    EXPECT_EQ(shown[1].title, "Lens Preset Error");
    EXPECT_EQ(shown[1].text, "Enter a preset name.");

    ModalScript cancel({ModalScript::cancel()});
    panel->save_preset_button->click();
    EXPECT_EQ(cancel.shown().size(), 1u);
    // The constructor removed the folder, so a file here could only come from one of the three
    // attempts above. The single remaining item is the placeholder.
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(panel->preset_combo->count(), 1);
}

TEST_F(PresetTest, DeletingAsksWithTheNameAsPlainTextAndSelectsNothingAfterwards) {
    panel->set_correction_params(kestra_zoom());
    save_as("Other");
    // Saved last, so it is the selected preset that the delete button acts on. Its markup would
    // vanish from the question if the box rendered rich text.
    save_as("<b>Bold</b>");
    ASSERT_EQ(panel->preset_combo->currentText(), "<b>Bold</b>");

    {
        ModalScript script({ModalScript::press(QMessageBox::No)});
        panel->delete_preset_button->click();
        ASSERT_EQ(script.shown().size(), 1u);
        EXPECT_EQ(script.shown()[0].title, "Delete Lens Preset");
        EXPECT_EQ(script.shown()[0].text, "Delete lens preset \"<b>Bold</b>\"?");
        EXPECT_EQ(script.shown()[0].text_format, Qt::PlainText);
        EXPECT_EQ(LensPresetStore().names().size(), 2u);
    }
    ModalScript script({ModalScript::press(QMessageBox::Yes)});
    panel->delete_preset_button->click();
    EXPECT_EQ(LensPresetStore().names(), std::vector<std::string>{"Other"});
    EXPECT_EQ(items(panel->preset_combo), (std::vector<std::string>{"No lens presets", "Other"}));
    // Index 0 is the placeholder: the selection does not slide on to "Other", so a second click
    // cannot delete a preset nobody picked.
    EXPECT_EQ(panel->preset_combo->currentIndex(), 0);
    EXPECT_FALSE(panel->load_preset_button->isEnabled());
    EXPECT_FALSE(panel->delete_preset_button->isEnabled());
    EXPECT_DOUBLE_EQ(opacity_of(panel->load_preset_button), 0.4);
}

TEST_F(PresetTest, LoadingRestoresThePresetAndAFailedLoadShowsOnlyTheGenericText) {
    panel->set_correction_params(kestra_zoom());
    save_as("Zoom");
    // Clears the saved values from the panel, so the record checked below can only have come from
    // the load.
    panel->reset();
    choose(panel->preset_combo, "Zoom");
    // Connected after the reset, so it counts the load alone. Loading fills several boxes yet must
    // announce one finished record, not a series of half-filled ones.
    Announcements announced(*panel);
    panel->load_preset_button->click();
    ASSERT_EQ(announced.count(), 1u);
    EXPECT_EQ(announced.records()[0], kestra_zoom());
    EXPECT_EQ(panel->lens_model_combo->currentText(), "Kestra 18-55mm f/3.5-5.6");

    // Gone from the file behind the panel's back.
    LensPresetStore().delete_preset("Zoom");
    LogCapture log;
    ModalScript script({ModalScript::press(QMessageBox::Ok)});
    panel->load_preset_button->click();
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(script.shown()[0].title, "Lens Preset Error");
    EXPECT_EQ(script.shown()[0].text.toStdString(), LOAD_ERROR);
    const auto errors = log.matching(LOGGER, "Lens preset operation failed: Lens preset not found: Zoom");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, velmora::applog::Level::ERROR);
    EXPECT_EQ(panel->preset_combo->currentText(), "Zoom");
    // The count is still the 1 from the successful load: a failed one announces nothing and leaves
    // the selection alone.
    EXPECT_EQ(announced.count(), 1u);
}

TEST_F(PresetTest, AnUnreadablePresetFileIsShownOnceAtTheFirstEnabling) {
    // A file that repeats a key is refused whole.
    const std::string record = velmora::lens::dump_preset_json(velmora::lens::to_preset_record(kestra_zoom()));
    std::filesystem::create_directories(file().parent_path());
    velmora::testing::write_file(
        file(), "{\"presets\": {\"A\": " + record + ", \"A\": " + record + "}, \"version\": 1}\n");
    LogCapture log;
    // The fixture's panel was built before this file existed, so a second panel has to be
    // constructed to read it.
    std::unique_ptr<LensCalibrationPanel> unread;
    {
        // An empty script around the constructor shows that the failure is only logged there; the
        // dialog waits for set_enabled(true).
        ModalScript quiet;
        unread = std::make_unique<LensCalibrationPanel>(nullptr, "en");
        EXPECT_TRUE(quiet.shown().empty());
    }
    EXPECT_EQ(log.matching(LOGGER, "Failed to load lens presets: Could not read lens presets").size(), 1u);
    EXPECT_EQ(items(unread->preset_combo), std::vector<std::string>{"No lens presets"});

    ModalScript script({ModalScript::press(QMessageBox::Ok)});
    unread->set_enabled(true);
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(script.shown()[0].text.toStdString(), LOAD_ERROR);
    // Switching off and on again must not bring the dialog back: the pending error is used up by
    // the first showing.
    unread->set_enabled(false);
    unread->set_enabled(true);
    EXPECT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(log.matching(LOGGER, "Lens preset operation failed").size(), 1u);
}

// Files no program writes, at the panel's start: refused, and logged in records of a few
// KB even where the JSON library's message quotes the whole file.
TEST_F(PresetTest, HostilePresetFilesAreRefusedInShortLogRecords) {
    std::string many_keys;
    // Keys p0 to p99999 take about 1.29 MB: 8 fixed characters each plus 488,890 digits. The "p7"
    // appended below is then the only duplicate, far from its first occurrence.
    for (int i = 0; i < 100000; ++i) many_keys += "\"p" + std::to_string(i) + "\": 0, ";
    const std::pair<const char*, std::string> files[] = {
        {"3 MB unterminated string", "{\"presets\": {\"" + std::string(3'000'000, 'a')},
        {"100,000 keys, one repeated", "{\"presets\": {" + many_keys + "\"p7\": 0}, \"version\": 1}"},
    };
    for (const auto& [label, bytes] : files) {
        SCOPED_TRACE(label);
        std::filesystem::create_directories(file().parent_path());
        velmora::testing::write_file(file(), bytes);
        LogCapture log;
        ModalScript script({ModalScript::press(QMessageBox::Ok)});
        // Built anew in each round, after the file is written, since reading happens in the
        // constructor.
        LensCalibrationPanel started(nullptr, "en");
        EXPECT_EQ(items(started.preset_combo), std::vector<std::string>{"No lens presets"});
        started.set_enabled(true);
        EXPECT_EQ(script.shown().size(), 1u);
        EXPECT_EQ(log.matching(LOGGER, "Failed to load lens presets: Could not read lens presets").size(), 1u);
        EXPECT_EQ(log.matching(LOGGER, "Lens preset operation failed").size(), 1u);
        // Checks every captured record as formatted for output, not just the two matched above. A
        // message quoting either file would run to over a million characters, against the limit of
        // 5000; the failure text is cut to 200 for the same reason.
        for (const auto& record : log.records())
            EXPECT_LT(velmora::applog::format_record(record).size(), 5000u) << record.message.substr(0, 200);
    }
}

}  // namespace
}  // namespace lens_panel_tests
