// Seeding the panel from a file's lens data, selecting database cameras and lenses, and
// the fuzzy matcher with its similarity.
#include <QDoubleSpinBox>

#include <lensfun.h>

#include <cmath>

#include "functionalities/lens_correction.h"
#include "functionalities/lensfun_db.h"
#include "gui_components/qtoggle.h"
#include "tests/lens_panel/lens_panel_fixture.h"

namespace lens_panel_tests {
namespace {

using velmora::lens::LensInfo;
using velmora::testing::LogCapture;

LensInfo info(std::string camera_make, std::string camera_model, std::string lens_make,
              std::string lens_model, std::optional<double> focal_length = std::nullopt,
              std::optional<double> aperture = std::nullopt) {
    LensInfo i;
    i.camera_make = std::move(camera_make);
    i.camera_model = std::move(camera_model);
    i.lens_make = std::move(lens_make);
    i.lens_model = std::move(lens_model);
    i.focal_length = focal_length;
    i.aperture = aperture;
    return i;
}

struct Shown {
    std::string camera_make, camera_model, lens_make, lens_model;
    double focal_length_box, aperture_box;
    bool enabled;
    double focal_length, aperture;
};

TEST_F(PanelTest, SeedingFromAFileFindsWhatTheDatabaseHas) {
    struct Case {
        const char* name;
        std::optional<LensInfo> lens_info;
        Shown shown;
    };
    // "-" for a list left at its placeholder.
    const Case cases[] = {
        // EXIF spells names in capitals; lensfun's search ignores letter case. Without
        // file values the lens gives the middle of its range and its largest f-number.
        {"camera and lens, values from the lens",
         info("KESTRA", "K-100", "Kestra", "Kestra 50mm f/1.8"),
         {"Kestra", "K-100", "Kestra", "Kestra 50mm f/1.8", 50.0, 16.0, true, 50.0, 16.0}},
        // The box clamps 2500 and the record takes the box's value on this path.
        {"camera and lens, values from the file",
         info("Kestra", "K-100", "Kestra", "Kestra 18-55mm f/3.5-5.6", 2500.0, 4.0),
         {"Kestra", "K-100", "Kestra", "Kestra 18-55mm f/3.5-5.6", 2000.0, 4.0, true, 2000.0, 4.0}},
        {"a lens only the loose search finds, a camera model only the loose walk finds",
         info("Orrin-Tek", "Field Pro II", "Lumo", "Macro 60mm f/2.8 Extra", 0.0, std::nullopt),
         {"Orrin-Tek", "Field Pro", "Lumo", "Lumo Macro 60mm f/2.8", 60.0, 32.0, true, 60.0, 32.0}},
        // The record keeps the file's unclamped value on the two paths without a lens.
        {"camera without a matching lens", info("Orrin-Tek", "Field Pro", "Nope", "Nope 35mm", 2500.0),
         {"Orrin-Tek", "Field Pro", "-", "-", 2000.0, 5.6, false, 2500.0, 5.6}},
        {"no camera", info("Zed", "Z9", "Zed", "Zed 24mm", 24.0, 2.0),
         {"-", "-", "-", "-", 24.0, 2.0, false, 24.0, 2.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fresh = make_panel();
        fresh->set_lens_info(c.lens_info);
        const auto current = [](QComboBox* combo) { return combo->currentText().toStdString(); };
        EXPECT_EQ(current(fresh->camera_make_combo), c.shown.camera_make);
        EXPECT_EQ(current(fresh->camera_model_combo), c.shown.camera_model);
        EXPECT_EQ(current(fresh->lens_make_combo), c.shown.lens_make);
        EXPECT_EQ(current(fresh->lens_model_combo), c.shown.lens_model);
        EXPECT_DOUBLE_EQ(fresh->focal_length_spin->value(), c.shown.focal_length_box);
        EXPECT_DOUBLE_EQ(fresh->aperture_spin->value(), c.shown.aperture_box);
        const LensCorrectionParams& record = fresh->correction_params();
        EXPECT_EQ(record.enabled, c.shown.enabled);
        EXPECT_DOUBLE_EQ(record.focal_length, c.shown.focal_length);
        EXPECT_DOUBLE_EQ(record.aperture, c.shown.aperture);
        if (c.shown.lens_make != "-") {
            EXPECT_EQ(record.lens_make, c.shown.lens_make);
            EXPECT_EQ(record.lens_model, c.shown.lens_model);
        }
    }
}

TEST_F(PanelTest, ACameraWithoutLensesLeavesTheLensListsEmpty) {
    LogCapture log;
    panel->set_lens_info(info("Vanta", "V1", "Vanta", "V 50mm"));
    EXPECT_EQ(panel->camera_make_combo->currentText(), "Vanta");
    EXPECT_EQ(items(panel->lens_make_combo), std::vector<std::string>{"-"});
    EXPECT_TRUE(panel->available_lenses().empty());
    // The camera's lens search runs strictly, then exactly once loosely.
    EXPECT_FALSE(log.matching(LOGGER, "No lenses found for the exact camera").empty());
    EXPECT_FALSE(log.matching(LOGGER, "Found 0 lenses").empty());
    EXPECT_FALSE(log.matching(LOGGER, "Populated 0 lens makes").empty());
    EXPECT_FALSE(panel->correction_params().enabled);
}

TEST_F(PanelTest, AnIncompleteRecordResetsThePanel) {
    LensInfo no_model = info("Kestra", "", "Kestra", "Kestra 50mm f/1.8", 50.0, 2.0);
    for (const std::optional<LensInfo>& incomplete : {std::optional<LensInfo>(), std::optional(LensInfo{}),
                                                      std::optional(no_model)}) {
        const auto fresh = make_panel();
        fresh->set_correction_params(kestra_zoom());
        fresh->correction_checkbox->setChecked(false);
        LogCapture log;
        Announcements announced(*fresh);
        fresh->set_lens_info(incomplete);
        EXPECT_EQ(log.matching(LOGGER, "Lens info missing or incomplete, resetting panel").size(), 1u);
        LensCorrectionParams defaults;
        defaults.focal_length = 50.0;
        defaults.aperture = 5.6;
        EXPECT_EQ(fresh->correction_params(), defaults);
        ASSERT_FALSE(announced.records().empty());
        EXPECT_EQ(announced.records().back(), defaults);
        EXPECT_EQ(fresh->camera_make_combo->currentIndex(), 0);
        EXPECT_EQ(items(fresh->camera_model_combo), std::vector<std::string>{"-"});
        EXPECT_TRUE(fresh->correction_checkbox->isChecked());
    }
}

TEST_F(PanelTest, SelectingADatabaseCameraOrLensByLooseOrMissingNames) {
    // A maker that is listed only in another spelling is found by the loose test among
    // the names, never at the "-" that the hyphen contains.
    lfCamera camera;
    camera.SetMaker("ORRIN-TEK");
    camera.SetModel("Field Pro");
    camera.SetMount("Kfx");
    camera.CropFactor = 1.0f;
    panel->update_camera_selection(&camera);
    EXPECT_EQ(panel->camera_make_combo->currentText(), "Orrin-Tek");
    EXPECT_EQ(panel->correction_params().camera_make, "Orrin-Tek");
    EXPECT_EQ(panel->camera_model_combo->currentText(), "Field Pro");
    EXPECT_EQ(panel->current_camera(), &camera);
    EXPECT_EQ(items(panel->lens_make_combo), (std::vector<std::string>{"-", "Lumo"}));

    // A lens maker and model missing from the lists are added and selected.
    lfLens lens;
    lens.SetMaker("Zeno");
    lens.SetModel("Zeno 35mm f/2");
    panel->update_lens_selection(&lens);
    EXPECT_EQ(items(panel->lens_make_combo), (std::vector<std::string>{"-", "Lumo", "Zeno"}));
    EXPECT_EQ(panel->lens_make_combo->currentText(), "Zeno");
    EXPECT_EQ(items(panel->lens_model_combo), (std::vector<std::string>{"-", "Zeno 35mm f/2"}));
    EXPECT_EQ(panel->correction_params().lens_model, "Zeno 35mm f/2");

    // A camera maker that no item resembles is given up: nothing changes.
    lfCamera stranger;
    stranger.SetMaker("Quill");
    stranger.SetModel("Q");
    LogCapture log;
    panel->update_camera_selection(&stranger);
    EXPECT_EQ(panel->camera_make_combo->currentText(), "Orrin-Tek");
    EXPECT_EQ(log.matching(LOGGER, "Could not find camera make 'Quill' in combobox").size(), 1u);
}

TEST(Similarity, ExamplesFromShareOfTextToPositionalMatches) {
    struct Case {
        std::string a, b;
        double expected;
    };
    const Case cases[] = {
        {"abc", "ABC", 1.0},
        {"Kestr", "KestraPro", 5.0 / 9.0},  // contained: shorter over longer
        {"KestraPro", "kestr", 5.0 / 9.0},
        {"abcd", "abxy", 0.5},  // two equal positions of four
        {"ab", "xyz", 0.0},
        {"", "abc", 0.0},
        {"abc", "", 0.0},
        {"ÄÖü", "äxü", 2.0 / 3.0},  // characters, not bytes, and Unicode lower case
    };
    for (const Case& c : cases)
        EXPECT_NEAR(LensCalibrationPanel::_calculate_similarity(c.a, c.b), c.expected, 1e-12)
            << c.a << " / " << c.b;
}

TEST_F(PanelTest, FuzzyMatchingAcceptsOnlyScoresOfAtLeastAHalf) {
    struct Case {
        const char* name;
        std::optional<LensInfo> lens_info;
        const char* camera;  // "maker model", or nullptr
        const char* lens;    // model, or nullptr
    };
    const Case cases[] = {
        // Two equal best cameras: the first in database order wins.
        {"exact names", info("Kestra", "K-100", "Kestra", "Kestra 50mm f/1.8"), "Kestra K-100",
         "Kestra 50mm f/1.8"},
        // 0.4 x 1.0 + 0.6 x 4/5 for the camera.
        {"model contained", info("Kestra", "K-10", "Kestra", "Kestra 50mm"), "Kestra K-100",
         "Kestra 50mm f/1.8"},
        // Without a lens maker the model alone can reach 0.6.
        {"no lens maker", info("Orrin-Tek", "Field Pro", "", "Lumo Macro 60mm f/2.8"),
         "Orrin-Tek Field Pro", "Lumo Macro 60mm f/2.8"},
        {"camera without lenses", info("Vanta", "V1", "Vanta", "V 50mm"), "Vanta V1", nullptr},
        {"no lens scores enough", info("Kestra", "K-100", "Qq", "Qqqqqqqq"), "Kestra K-100", nullptr},
        {"no camera scores enough", info("Qq", "Qqqq", "Kestra", "Kestra 50mm f/1.8"), nullptr, nullptr},
        {"no lens model", info("Kestra", "K-100", "Kestra", ""), nullptr, nullptr},
        {"no record", std::nullopt, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto match = panel->find_best_matching_lens(c.lens_info);
        if (!c.camera) {
            EXPECT_EQ(match.camera, nullptr);
        } else {
            ASSERT_NE(match.camera, nullptr);
            EXPECT_EQ(velmora::lens::lensfun_name(match.camera->Maker) + " " +
                          velmora::lens::lensfun_name(match.camera->Model),
                      c.camera);
            EXPECT_EQ(match.camera->Variant, nullptr);
        }
        if (!c.lens) {
            EXPECT_EQ(match.lens, nullptr);
            EXPECT_FALSE(match.names);
        } else {
            ASSERT_NE(match.lens, nullptr);
            ASSERT_TRUE(match.names);
            EXPECT_EQ(match.names->lens_model, c.lens);
            EXPECT_EQ(match.names->camera_model, velmora::lens::lensfun_name(match.camera->Model));
        }
    }
    // The matcher only reads: the panel is as it was built.
    EXPECT_EQ(panel->correction_params(), LensCorrectionParams{});
    EXPECT_EQ(panel->camera_make_combo->currentIndex(), 0);
}

}  // namespace
}  // namespace lens_panel_tests
