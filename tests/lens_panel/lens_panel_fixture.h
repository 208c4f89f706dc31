// Shared set-up of the lens panel tests: the widget application, the lens database a
// test builds its panels from (the hand-written fixture beside the program, any folder,
// or the program's own data), panels with a preset file of their own, and a recorder of
// what the panel announces.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "functionalities/lens_params.h"
#include "gui_components/lens_calibration_panel.h"
#include "tests/support/test_support.h"
#include "tests/support/widget_support.h"

namespace lens_panel_tests {

using velmora::gui::LensCalibrationPanel;
using velmora::lens::LensCorrectionParams;
using velmora::testing::ModalScript;
using velmora::testing::TempDir;

inline const std::string LOGGER = "gui_components.lens_calibration_panel";

// The folder beside the program that holds the hand-written lensfun fixture.
std::filesystem::path fixture_dir();

// Panels built while it lives read the lens database of the folder (nullopt: the
// program's own assets folder), built anew for them.
class DatabaseFolder {
public:
    explicit DatabaseFolder(const std::optional<std::filesystem::path>& dir);
    ~DatabaseFolder();
    DatabaseFolder(const DatabaseFolder&) = delete;
    DatabaseFolder& operator=(const DatabaseFolder&) = delete;
};

// Copies of every record the panel announced, in order.
class Announcements {
public:
    explicit Announcements(LensCalibrationPanel& panel);
    const std::vector<LensCorrectionParams>& records() const { return _records; }
    size_t count() const { return _records.size(); }
    void clear() { _records.clear(); }

private:
    std::vector<LensCorrectionParams> _records;
};

std::vector<std::string> items(const QComboBox* combo);
// Makes the item with this text current, as a user's choice does.
void choose(QComboBox* combo, const std::string& text);

// The record of a complete choice of the fixture's Kestra K-100 with its zoom.
LensCorrectionParams kestra_zoom();

// A panel on the fixture database with a preset file of its own in a temporary folder.
class PanelTest : public ::testing::Test {
protected:
    PanelTest();
    std::unique_ptr<LensCalibrationPanel> make_panel();
    std::filesystem::path presets_path() const { return _presets / "lens_presets.json"; }

    DatabaseFolder _database{fixture_dir()};
    TempDir _presets;
    std::unique_ptr<LensCalibrationPanel> panel;
};

}  // namespace lens_panel_tests

namespace velmora::lens {
// Readable records in failure messages.
void PrintTo(const LensCorrectionParams& params, std::ostream* os);
}  // namespace velmora::lens
