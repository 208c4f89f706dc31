// The program started as a user starts it: its window on an X server, its log, the
// languages it starts in, a start without the raw-decoder plug-in and the test crash.
// With VELMORA_SCREENSHOT_DIR set, the X server's picture of the window in each language
// is written there as "main_window_<code>.png".
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QtTest/QTest>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "misc/paths.h"
#include "tests/main_window/main_window_fixture.h"

namespace main_window_tests {
namespace {

using velmora::testing::TempDir;

constexpr const char* XVFB_CHILD_VARIABLE = "VELMORA_TEST_XVFB_CHILD";
constexpr int START_TIMEOUT_MS = 60000;

std::string program() { return (velmora::paths::program_dir() / "velmora").string(); }

fs::path log_file(const fs::path& home) { return home / "Library/Logs/Velmora/velmora.log"; }

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program running in the background with a home of its own.
class RunningProgram {
public:
    RunningProgram(const fs::path& home, const std::vector<std::pair<QString, QString>>& settings) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString(home.string()));
        environment.remove("VELMORA_TEST_CRASH");
        for (const auto& [name, value] : settings) environment.insert(name, value);
        _process.setProcessEnvironment(environment);
        _process.setProcessChannelMode(QProcess::ForwardedChannels);
        _process.start(QString::fromStdString(program()), {});
        EXPECT_TRUE(_process.waitForStarted());
    }
    ~RunningProgram() {
        _process.kill();
        _process.waitForFinished();
    }
    bool running() const { return _process.state() == QProcess::Running; }

private:
    QProcess _process;
};

// A top-level window of the program on the X server: id and geometry.
struct XWindow {
    std::string id;
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
};

std::optional<XWindow> main_x_window() {
    const auto tree = velmora::testing::run_program({"/usr/bin/xwininfo", "-root", "-children"});
    static const std::regex line(R"re((0x[0-9a-f]+) "Velmora": \("velmora" "Velmora"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))re");
    std::smatch match;
    if (!std::regex_search(tree.out, match, line)) return std::nullopt;
    return XWindow{match[1], std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4]),
                   std::stoi(match[5])};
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
        std::optional<XWindow> window;
        {
            RunningProgram velmora(home.path(), {{"QT_QPA_PLATFORM", "xcb"},
                                                 {"LANGUAGE", start.locale},
                                                 {"LC_ALL", start.locale + ".UTF-8"}});
            const auto ready = [&] {
                return read_text(log_file(home.path())).find("GPU pipelines ready") != std::string::npos;
            };
            ASSERT_TRUE(QTest::qWaitFor(ready, START_TIMEOUT_MS)) << read_text(log_file(home.path()));
            ASSERT_TRUE(QTest::qWaitFor([&] { return (window = main_x_window()).has_value(); }, 10000));
            EXPECT_GE(window->width, 1200) << start.code;
            EXPECT_GE(window->height, 800) << start.code;
            const auto info = velmora::testing::run_program({"/usr/bin/xwininfo", "-id", window->id});
            EXPECT_NE(info.out.find("Map State: IsViewable"), std::string::npos) << info.out;
            EXPECT_TRUE(velmora.running());

            QTest::qWait(500);  // the first paint after the warm-up
            const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
                0, window->x, window->y, window->width, window->height);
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

TEST(StartUp, ShowsItsWindowOnAnXServer) {
    const velmora::testing::ChildRun run =
        velmora::testing::run_self("StartUpUnderXvfb.*", {{XVFB_CHILD_VARIABLE, "1"}}, true);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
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

TEST(StartUp, ATestCrashOnAThreadIsLoggedAndTheProgramLivesOn) {
    TempDir home;
    RunningProgram velmora(home.path(), {{"QT_QPA_PLATFORM", "offscreen"}, {"VELMORA_TEST_CRASH", "thread"}});
    const auto logged = [&] {
        return read_text(log_file(home.path())).find("test crash from thread") != std::string::npos;
    };
    ASSERT_TRUE(QTest::qWaitFor(logged, START_TIMEOUT_MS)) << read_text(log_file(home.path()));
    const std::string log = read_text(log_file(home.path()));
    EXPECT_NE(log.find("ERROR   misc.crash_handler [Thread-"), std::string::npos) << log;
    EXPECT_NE(log.find("ValueError: test crash from thread"), std::string::npos) << log;
    QTest::qWait(300);
    EXPECT_TRUE(velmora.running());
}

}  // namespace
}  // namespace main_window_tests
