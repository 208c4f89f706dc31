// Every text of the import window's tool panel fits its widget in each language. With
// VELMORA_SCREENSHOT_DIR set the window is written there in each language as
// "import_window_<code>.png".
#include <QCoreApplication>

#include "gui_components/i18n.h"
#include "tests/scanner_import/scanner_fixture.h"
#include "tests/support/text_fit.h"

namespace scanner_tests {
namespace {

using namespace strip;

TEST(TextFit, TheImportWindowShowsEveryTextWholeInEveryLanguage) {
    velmora::testing::TempDir sheets;
    write_sheet(sheets / "roll_17.tif", skewed_sheet());
    for (const auto& language : velmora::i18n::LANGUAGE_CODES) {
        const std::string code(language.code);
        SCOPED_TRACE(code);
        auto window = open_window({sheets / "roll_17.tif"}, true, code);
        window->resize(1600, 900);
        velmora::testing::show_and_wait(window.get());
        window->add_boxes({BOX});
        window->divide_box(0, 6);
        QCoreApplication::processEvents();  // the layout's requests
        std::string cut;
        for (const std::string& line : velmora::testing::texts_cut_short(window.get())) cut += line + "\n";
        EXPECT_EQ(cut, "");
        velmora::testing::save_screenshot(window.get(), "import_window_" + code);
    }
}

}  // namespace
}  // namespace scanner_tests
