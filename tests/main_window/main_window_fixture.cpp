#include "tests/main_window/main_window_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "gui_components/gui_components.h"
#include "misc/crash_handler.h"
#include "tests/support/negative_scans.h"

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
    return QTest::qWaitFor([&app] { return app.is_idle(); }, timeout_ms);
}

std::vector<fs::path> write_negatives(const velmora::testing::TempDir& dir, const std::vector<std::string>& names, int width,
                                      int height) {
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < names.size(); ++i) {
        paths.push_back(dir / names[i]);
        velmora::testing::write_marked_negative(paths.back(), width, height, 0.1 * static_cast<double>(i));
    }
    return paths;
}

void open_files(Window& window, const std::vector<fs::path>& files) {
    QStringList answer;
    for (const fs::path& file : files) answer << QString::fromStdString(file.string());
    window.prompts->open_files_answers.push_back(answer);
    window->camera_button->click();
    ASSERT_TRUE(wait_idle(*window.app, LOAD_TIMEOUT_MS));
}

void press(App& app, Qt::Key key) { QTest::keyClick(&app, key); }

std::string title(const App& app) { return app.title_bar->title_label->text().toStdString(); }
std::string status(const App& app) { return app.image_viewer->status_bar->text().toStdString(); }

const velmora::frames::FrameParams& settings(const App& app, int index) {
    return *app.frame_manager->frame_at(index).params;
}

cv::Size size_of(const std::optional<cv::Mat>& image) { return image ? image->size() : cv::Size(); }

}  // namespace main_window_tests
