/*
 * Switches the lens database for a test and back again, builds panels on it and reads out their
 * state. A DatabaseFolder sets the shared folder before a panel is built and its destructor
 * restores the default, so it has to outlive the panels. Announcements and items then copy what a
 * panel emitted and lists, while choose drives a combo box from outside.
 */
#include "tests/lens_panel/lens_panel_fixture.h"

#include <ostream>

#include "functionalities/lens_correction.h"
#include "misc/paths.h"

namespace lens_panel_tests {
namespace {

class Environment : public ::testing::Environment {
public:
    void SetUp() override { velmora::testing::set_up_widget_application("test_lens_panel"); }
};

// Registered during static initialization, ahead of the first test; GoogleTest takes ownership, so
// nothing here deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

std::filesystem::path fixture_dir() { return velmora::paths::program_dir() / "lens_panel_fixtures"; }

DatabaseFolder::DatabaseFolder(const std::optional<std::filesystem::path>& dir) {
    velmora::lens::set_lensfun_db_dir_for_tests(dir);
    velmora::gui::reset_lensfun_db_for_tests();
}

DatabaseFolder::~DatabaseFolder() {
    velmora::lens::set_lensfun_db_dir_for_tests(std::nullopt);
    velmora::gui::reset_lensfun_db_for_tests();
}

Announcements::Announcements(LensCalibrationPanel& panel) {
    // The slot holds this recorder's address, so the recorder has to stay alive as long as the
    // panel can emit.
    QObject::connect(&panel, &LensCalibrationPanel::correction_changed,
                     [this](const LensCorrectionParams& params) { _records.push_back(params); });
}

std::vector<std::string> items(const QComboBox* combo) {
    std::vector<std::string> out;
    for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
    return out;
}

void choose(QComboBox* combo, const std::string& text) {
    const int index = combo->findText(QString::fromStdString(text));
    // A failed assertion returns from this helper only; the calling test runs on with the old
    // selection.
    ASSERT_GE(index, 0) << text << " is not listed";
    combo->setCurrentIndex(index);
}

LensCorrectionParams kestra_zoom() {
    LensCorrectionParams p;
    p.enabled = true;
    p.camera_make = "Kestra";
    p.camera_model = "K-100";
    p.lens_make = "Kestra";
    p.lens_model = "Kestra 18-55mm f/3.5-5.6";
    p.focal_length = 35.0;
    p.aperture = 8.0;
    p.distance = 3.0;
    return p;
}

// Built in the body because make_panel needs the database and preset folder members to exist
// already.
PanelTest::PanelTest() { panel = make_panel(); }

std::unique_ptr<LensCalibrationPanel> PanelTest::make_panel() {
    return std::make_unique<LensCalibrationPanel>(nullptr, "en",
                                                  velmora::lens::LensPresetStore(presets_path()));
}

}  // namespace lens_panel_tests

namespace velmora::lens {
void PrintTo(const LensCorrectionParams& p, std::ostream* os) {
    *os << "{enabled=" << p.enabled << " camera='" << p.camera_make << "' '" << p.camera_model
        << "' lens='" << p.lens_make << "' '" << p.lens_model << "' focal=" << p.focal_length
        << " aperture=" << p.aperture << " distance=" << p.distance << " flags="
        << p.correct_distortion << p.correct_tca << p.correct_vignetting << "}";
}
}  // namespace velmora::lens
