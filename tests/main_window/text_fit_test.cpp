// Every text of the side panel (the lens panel's included) and of the viewer's controls
// fits its widget in each language, also the zoom read-out of a 1 x 1 frame shown to
// fit the view. With VELMORA_SCREENSHOT_DIR set the side panel is written there in each
// language, scrolled to its top and its bottom, as "side_panel_<code>_top.png" and
// "side_panel_<code>_bottom.png".
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest/QTest>

#include "gui_components/i18n.h"
#include "gui_components/image_viewer.h"
#include "gui_components/info_panel.h"
#include "gui_components/lens_calibration_panel.h"
#include "tests/main_window/main_window_fixture.h"
#include "tests/support/text_fit.h"
#include "tests/support/tiff_fixtures.h"

namespace main_window_tests {
namespace {

using velmora::testing::TempDir;

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// The window started in English and switched through the languages, as the user
// switches: every text is laid out anew, whatever the texts before were.
TEST(TextFit, TheSidePanelAndTheViewerShowEveryTextWholeInEveryLanguage) {
    TempDir dir;
    // One pixel, shown to fit the view: the zoom read-out's widest text.
    velmora::testing::write_tiff(dir / "dot.tif", cv::Mat(1, 1, CV_16UC3, cv::Scalar::all(20000)));
    write_language(dir / "settings.ini", "en");
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_files(window, {dir / "dot.tif"});
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    EXPECT_GE(app.image_viewer->zoom_value_label->text().size(), 6) << app.image_viewer->zoom_value_label->text().toStdString();
    for (const auto& language : velmora::i18n::LANGUAGE_CODES) {
        const std::string code(language.code);
        SCOPED_TRACE(code);
        app.info_panel->language_selector->setCurrentText(QString::fromUtf8(language.name.data(),
                                                                            static_cast<qsizetype>(language.name.size())));
        ASSERT_EQ(app.current_language_code, code);
        QCoreApplication::processEvents();  // the layout's requests
        // The lens database's names are no texts of the window: the longest do not fit
        // their selectors, whose lists show them whole.
        EXPECT_EQ(joined(velmora::testing::texts_cut_short(
                      app.control_panel, {app.calibration_panel->camera_make_combo, app.calibration_panel->camera_model_combo,
                                          app.calibration_panel->lens_make_combo, app.calibration_panel->lens_model_combo})),
                  "");
        EXPECT_EQ(joined(velmora::testing::texts_cut_short(app.image_viewer)), "");

        QScrollBar* bar = app.scroll_area->verticalScrollBar();
        bar->setValue(bar->minimum());
        QCoreApplication::processEvents();
        velmora::testing::save_screenshot(app.control_panel_container, "side_panel_" + code + "_top");
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        velmora::testing::save_screenshot(app.control_panel_container, "side_panel_" + code + "_bottom");
        velmora::testing::save_screenshot(app.image_viewer, "viewer_" + code);
    }
}

}  // namespace
}  // namespace main_window_tests
