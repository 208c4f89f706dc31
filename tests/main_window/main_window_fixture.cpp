#include "tests/main_window/main_window_fixture.h"

#include <QCoreApplication>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "misc/crash_handler.h"

namespace main_window_tests {
namespace {

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        // The system's interface language as Qt will report it: English unless a run of
        // this program asks for another locale.
        const char* wanted = std::getenv(SYSTEM_LOCALE_VARIABLE);
        const std::string locale = wanted && *wanted ? wanted : "en_US";
        setenv("LANGUAGE", locale.c_str(), 1);
        setenv("LC_ALL", (locale + ".UTF-8").c_str(), 1);
        velmora::testing::set_up_widget_application("test_main_window");
        // An error in a handler is counted; no crash dialog waits for an answer.
        velmora::crash::set_record_only(true);
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

Window::~Window() {
    if (app) app->close();
}

Window open_window(const fs::path& settings_file) {
    auto prompts = std::make_unique<velmora::testing::ScriptedPrompts>();
    Window window;
    window.prompts = prompts.get();
    window.app = std::make_unique<App>(
        std::make_unique<QSettings>(QString::fromStdString(settings_file.string()), QSettings::IniFormat),
        std::move(prompts));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.app.get()));
    return window;
}

void write_language(const fs::path& settings_file, const std::optional<std::string>& value) {
    QSettings settings(QString::fromStdString(settings_file.string()), QSettings::IniFormat);
    if (value)
        settings.setValue("ui/language", QString::fromStdString(*value));
    else
        settings.remove("ui/language");
    settings.sync();
}

std::optional<std::string> stored_language(const fs::path& settings_file) {
    const QSettings settings(QString::fromStdString(settings_file.string()), QSettings::IniFormat);
    if (!settings.contains("ui/language")) return std::nullopt;
    return settings.value("ui/language").toString().toStdString();
}

bool wait_idle(const App& app, int timeout_ms) {
    return QTest::qWaitFor(
        [&app] {
            if (!app.is_idle()) return false;
            // A worker that has just ended may have posted its result: take it, and look
            // again at what the result started.
            QCoreApplication::processEvents();
            return app.is_idle();
        },
        timeout_ms);
}

}  // namespace main_window_tests
