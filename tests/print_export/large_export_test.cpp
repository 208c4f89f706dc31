// An export that the machine cannot hold at its peak: refused by name and size before
// anything is read, the roll and its other frames untouched.
#include <gtest/gtest.h>

#include <QPushButton>

#include "tests/print_export/print_export_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"

namespace print_export_tests {
namespace {

void export_as(Window& window, const fs::path& chosen) {
    window.prompts->save_file_answers.push_back(QString::fromStdString(chosen.string()));
    window->export_button->click();
}

TEST(LargeExport, AnExportTooLargeForTheMemoryIsRefusedByNameAndTheRollGoesOn) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    fs::create_directories(dir / "in");
    // 6000 x 6000 16-bit pixels (216 MB decoded) in a Deflate TIFF of a few hundred
    // kilobytes, on a machine that pretends to have 250 MB free: the session's reads
    // (1000 x 1000 for the analysis, 3000 x 3000 with its floats for the view) fit, and
    // so would the decoded source, but not with the 16-bit samples of the TIFF file
    // beside it.
    const fs::path big = dir / "in" / "big.tif";
    velmora::testing::write_uniform_deflate_tiff(big, 6000, 6000, 4, {{9000, 20000, 30000}, {30000, 40000, 50000}});
    const fs::path good = write_negatives(dir / "in", {"good.tif"})[0];
    const velmora::testing::ScopedAvailableMemory memory(250000000);
    open_roll(window, {big, good});
    ASSERT_EQ(app.frame_manager->count(), 2);
    ASSERT_FALSE(app.frame_manager->frame_at(0).load_error);

    export_as(window, dir / "big_out.tif");
    EXPECT_EQ(status(app), "Error exporting image: Not enough memory to read big.tif: its 6000 x 6000 pixels need "
                           "432 MB, and 250 MB are free");
    EXPECT_FALSE(fs::exists(dir / "big_out.tif"));

    main_window_tests::press(app, Qt::Key_Right);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    ASSERT_EQ(app.frame_manager->current_index(), 1);
    export_as(window, dir / "good_out.tif");
    EXPECT_EQ(status(app), "Exported to " + (dir / "good_out.tif").string());
    EXPECT_EQ(app.frame_manager->count(), 2);
}

}  // namespace
}  // namespace print_export_tests
