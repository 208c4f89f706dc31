// The program started as a user starts it: its window on an X server, its log, the
// languages it starts in, a start without the raw-decoder plug-in and the test crash.
// With VELMORA_SCREENSHOT_DIR set, the X server's picture of the window in each language
// is written there as "main_window_<code>.png".
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QtTest/QTest>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <unordered_set>

#include "misc/paths.h"
#include "tests/main_window/main_window_fixture.h"

namespace main_window_tests {
namespace {

using velmora::testing::BackgroundProgram;
using velmora::testing::EVENT_WAIT_MS;
using velmora::testing::TempDir;

constexpr const char* XVFB_CHILD_VARIABLE = "VELMORA_TEST_XVFB_CHILD";
// Colours a painted main window shows at least; before its first paint the X server
// shows only its background there.
constexpr std::size_t PAINTED_COLOURS = 16;

std::string program() { return (velmora::paths::program_dir() / "velmora").string(); }

fs::path log_file(const fs::path& home) { return home / "Library/Logs/Velmora/velmora.log"; }

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program running in the background with a home of its own and the settings given.
BackgroundProgram start_program(const fs::path& home, const velmora::testing::EnvironmentChanges& settings) {
    velmora::testing::EnvironmentChanges environment{{"HOME", home.string()}, {"VELMORA_TEST_CRASH", std::nullopt}};
    environment.insert(environment.end(), settings.begin(), settings.end());
    return BackgroundProgram({program()}, environment);
}

// Waits until the log in the home folder holds the text.
::testing::AssertionResult logged(const fs::path& home, const std::string& text) {
    if (QTest::qWaitFor([&] { return read_text(log_file(home)).find(text) != std::string::npos; }, EVENT_WAIT_MS))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << text << "\" in the log:\n" << read_text(log_file(home));
}

// A top-level window of the program on the X server: id and geometry.
struct XWindow {
    std::string id;
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
};

// The program's top-level window of that title (no characters special to a regular
// expression in it).
std::optional<XWindow> x_window(const std::string& title) {
    const auto tree = velmora::testing::run_program({"/usr/bin/xwininfo", "-root", "-children"});
    const std::regex line("(0x[0-9a-f]+) \"" + title +
                          R"re(": \("velmora" "Velmora"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))re");
    std::smatch match;
    if (!std::regex_search(tree.out, match, line)) return std::nullopt;
    return XWindow{match[1], std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4]),
                   std::stoi(match[5])};
}

bool viewable(const XWindow& window) {
    const auto info = velmora::testing::run_program({"/usr/bin/xwininfo", "-id", window.id});
    return info.out.find("Map State: IsViewable") != std::string::npos;
}

// Waits until the program shows a window of that title on the X server: made, named and
// mapped.
std::optional<XWindow> wait_for_x_window(const std::string& title) {
    std::optional<XWindow> window;
    const auto shown = [&] { return (window = x_window(title)).has_value() && viewable(*window); };
    if (!QTest::qWaitFor(shown, EVENT_WAIT_MS)) return std::nullopt;
    return window;
}

QPixmap screen_picture(const XWindow& window) {
    return QGuiApplication::primaryScreen()->grabWindow(0, window.x, window.y, window.width, window.height);
}

std::size_t colours(const QImage& image) {
    std::unordered_set<QRgb> seen;
    for (int y = 0; y < image.height() && seen.size() < PAINTED_COLOURS; y += 2)
        for (int x = 0; x < image.width(); x += 2) seen.insert(image.pixel(x, y));
    return seen.size();
}

// Under Xvfb (started below): the program in English, German (stored) and Japanese
// (the system's language).
TEST(StartUpUnderXvfb, AMappedWindowInEachLanguageAndAWellFormedLog) {
    if (!std::getenv(XVFB_CHILD_VARIABLE)) GTEST_SKIP() << "runs under Xvfb in its own process";
    struct Start {
        std::string code;
        std::optional<std::string> stored;
        QString locale;
    };
    for (const Start& start : {Start{"en", std::nullopt, "en_US"}, Start{"de", "de", "en_US"},
                               Start{"ja", std::nullopt, "ja_JP"}}) {
        TempDir home;
        if (start.stored) {
            fs::create_directories(home / ".config/kestrune");
            write_language(home / ".config/kestrune/Velmora.conf", start.stored);
        }
        {
            BackgroundProgram velmora = start_program(home.path(), {{"QT_QPA_PLATFORM", "xcb"},
                                                                    {"LANGUAGE", start.locale.toStdString()},
                                                                    {"LC_ALL", start.locale.toStdString() + ".UTF-8"}});
            ASSERT_TRUE(logged(home.path(), "GPU pipelines ready"));
            const std::optional<XWindow> window = wait_for_x_window("Velmora");
            ASSERT_TRUE(window) << start.code;
            EXPECT_GE(window->width, 1200) << start.code;
            EXPECT_GE(window->height, 800) << start.code;
            EXPECT_TRUE(velmora.running());

            // Once painted, the window shows more than the server's background.
            QPixmap shot;
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return colours((shot = screen_picture(*window)).toImage()) >= PAINTED_COLOURS; },
                EVENT_WAIT_MS))
                << start.code;
            EXPECT_EQ(shot.size(), QSize(window->width, window->height));
            if (const char* folder = std::getenv("VELMORA_SCREENSHOT_DIR"))
                shot.save(QString::fromStdString((fs::path(folder) / ("main_window_" + start.code + ".png")).string()));
        }

        const std::string log = read_text(log_file(home.path()));
        EXPECT_NE(log.find("Main window shown in language " + start.code), std::string::npos) << log;
        // time stamp, level padded to seven, logger, [thread], message
        static const std::regex shape(
            R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} (DEBUG  |INFO   |WARNING|ERROR  |CRITICAL) [a-z_]+(\.[a-z_]+)+ \[[^\]]+\] .+)");
        std::istringstream lines(log);
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count)
            EXPECT_TRUE(std::regex_match(line, shape)) << line;
        EXPECT_GE(count, 3);
        // A detected language is never stored.
        if (!start.stored) {
            EXPECT_FALSE(fs::exists(home / ".config/kestrune/Velmora.conf"));
        }
    }
}

// Under Xvfb: the crash dialog of an error raised on a thread, shown by the program that
// goes on running.
TEST(StartUpUnderXvfb, ATestCrashOnAThreadIsLoggedAndShownAndTheProgramLivesOn) {
    if (!std::getenv(XVFB_CHILD_VARIABLE)) GTEST_SKIP() << "runs under Xvfb in its own process";
    TempDir home;
    BackgroundProgram velmora = start_program(home.path(), {{"QT_QPA_PLATFORM", "xcb"},
                                                            {"VELMORA_TEST_CRASH", "thread"},
                                                            {"LANGUAGE", "en_US"},
                                                            {"LC_ALL", "en_US.UTF-8"}});
    ASSERT_TRUE(logged(home.path(), "test crash from thread"));
    const std::string log = read_text(log_file(home.path()));
    EXPECT_NE(log.find("ERROR   misc.crash_handler [Thread-"), std::string::npos) << log;
    EXPECT_NE(log.find("ValueError: test crash from thread"), std::string::npos) << log;
    // The dialog comes from the GUI thread after the error: the program went on.
    const std::optional<XWindow> dialog = wait_for_x_window("Unexpected Error");
    ASSERT_TRUE(dialog) << read_text(log_file(home.path()));
    EXPECT_TRUE(velmora.running());
}

TEST(StartUp, ShowsItsWindowOnAnXServer) {
    const velmora::testing::ChildRun run =
        velmora::testing::run_self("StartUpUnderXvfb.*", {{XVFB_CHILD_VARIABLE, "1"}}, true);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 2 tests"), std::string::npos) << run.output;
}

TEST(StartUp, RefusesToRunWithoutThePlugIn) {
    TempDir dir;
    const fs::path bin = velmora::paths::program_dir();
    fs::copy_file(bin / "velmora", dir / "velmora");
    fs::create_symlink(bin / "libwebgpu_wrapper.so", dir / "libwebgpu_wrapper.so");
    fs::create_directory_symlink(bin / "assets", dir / "assets");
    const velmora::testing::CommandResult run = velmora::testing::run_program(
        {(dir / "velmora").string()},
        {{"HOME", dir.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}, {"VELMORA_TEST_CRASH", std::nullopt}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("Cannot start: Could not load the raw-decoder plug-in"), std::string::npos) << run.err;
    // It ends before the application object exists: no window, not even a start.
    EXPECT_EQ(run.err.find("starting"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Main window"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace main_window_tests
