// A smoke run on the program's own lens database (lensfun's data copied into assets).
#include "tests/lens_panel/lens_panel_fixture.h"

namespace lens_panel_tests {
namespace {

TEST(ProgramDatabase, APanelBuildsAndAKnownCameraListsItsLenses) {
    DatabaseFolder database(std::nullopt);
    TempDir presets;
    LensCalibrationPanel panel(nullptr, "en", velmora::lens::LensPresetStore(presets / "p.json"));
    ASSERT_NE(panel.db(), nullptr);
    EXPECT_GT(panel.camera_make_combo->count(), 20);

    // Names are lensfun's default (EXIF) strings, not the English display names.
    choose(panel.camera_make_combo, "Nikon Corporation");
    choose(panel.camera_model_combo, "Nikon D40");
    const auto lens_makers = items(panel.lens_make_combo);
    EXPECT_NE(std::find(lens_makers.begin(), lens_makers.end(), "Nikon"), lens_makers.end());
    choose(panel.lens_make_combo, "Nikon");
    EXPECT_GT(panel.lens_model_combo->count(), 5);

    // EXIF spelling finds the same camera.
    velmora::lens::LensInfo info;
    info.camera_make = "NIKON CORPORATION";
    info.camera_model = "NIKON D40";
    info.lens_make = "Nikon";
    info.lens_model = "Nikkor 50mm f/1.8D AF";
    info.focal_length = 50.0;
    info.aperture = 5.6;
    panel.reset();
    panel.set_lens_info(info);
    EXPECT_EQ(panel.correction_params().camera_model, "Nikon D40");
    EXPECT_EQ(panel.correction_params().lens_make, "Nikon");
    EXPECT_TRUE(panel.correction_params().enabled) << panel.correction_params().lens_model;
}

}  // namespace
}  // namespace lens_panel_tests
