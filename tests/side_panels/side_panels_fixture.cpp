/*
 * Prepares the widget application once for the whole test program and supplies the log file and
 * log text that the panel tests feed to the issue report.
 */
#include "tests/side_panels/side_panels_fixture.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "misc/applog.h"
#include "tests/support/test_support.h"

namespace side_panels_tests {
namespace {

class Environment : public ::testing::Environment {
public:
    void SetUp() override { velmora::testing::set_up_widget_application("test_side_panels"); }
};

// Registered during static initialisation, so it is in place before the tests start; GoogleTest
// takes ownership and deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

void write_log(const std::string& text) {
    const std::filesystem::path path = velmora::applog::get_log_path();
    // A fresh temporary home has no log directory yet.
    std::filesystem::create_directories(path.parent_path());
    velmora::testing::write_file(path, text);
}

std::string log_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text +=
            "2026-03-01 12:00:00,123 INFO    gui_components.viewer [MainThread] zoom \u2192 "
            "100% (record " +
            std::to_string(i) + "/" + std::to_string(count) + ")\n";
    return text;
}

}  // namespace side_panels_tests
