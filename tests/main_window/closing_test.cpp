// Closing the window: the workers that could still deliver into it are stopped or cut
// off within their time limits, no thread object goes while its thread runs, and the
// scanner import's folder goes with the window.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QPointer>
#include <QtTest/QTest>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "functionalities/image_loader_thread.h"
#include "functionalities/processing_thread.h"
#include "gui_components/scanner_frames.h"
#include "tests/main_window/main_window_fixture.h"
#include "velmora/thread_registry.h"

namespace main_window_tests {
namespace {

using velmora::testing::EVENT_WAIT_MS;
using velmora::testing::LogCapture;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;

constexpr const char* CLOSING_CHILD_VARIABLE = "VELMORA_TEST_CLOSING_CHILD";
// Names the folder of the child process that closes on a stuck image loader.
constexpr const char* STUCK_LOADER_FOLDER_VARIABLE = "VELMORA_TEST_STUCK_LOADER_FOLDER";
constexpr const char* STUCK_LOADER_ENDED = "the stuck loader has ended";

// A processing worker that ignores its stop request until the test lets it go.
class StubbornThread : public velmora::workers::ProcessingThread {
public:
    std::atomic<bool> let_go{false};

protected:
    void run() override {
        while (!let_go) QThread::msleep(1);
    }
};

// An image load that runs until it is let go, then delivers an empty result; asked to
// stop, it ends without one. With `go_when_cut_off`, cutting its result off (as the
// closing window does before it waits) lets it go.
class HeldLoader : public velmora::workers::ImageLoaderThread {
public:
    using ImageLoaderThread::ImageLoaderThread;
    std::atomic<bool> let_go{false};
    std::atomic<bool> go_when_cut_off{false};
    std::atomic<bool> emitted{false};  // its result

protected:
    void run() override {
        while (!let_go) {
            if (isInterruptionRequested()) return;
            QThread::msleep(1);
        }
        emit finished(velmora::workers::ImageLoadResult{});
        emitted = true;
    }
    void disconnectNotify(const QMetaMethod& signal) override {
        if (go_when_cut_off && signal == QMetaMethod::fromSignal(&ImageLoaderThread::finished)) let_go = true;
    }
};

// An image load stuck in its decoder for good: it ignores its stop and nothing lets it
// go, so only a program that ends without waiting for it ends at all, however long the
// waits on the way are. Were it ever let go, it would say so.
class StuckLoader : public velmora::workers::ImageLoaderThread {
public:
    using ImageLoaderThread::ImageLoaderThread;
    std::atomic<bool> let_go{false};  // the test never does

protected:
    void run() override {
        while (!let_go) QThread::msleep(100);
        std::fprintf(stderr, "%s\n", STUCK_LOADER_ENDED);
    }
};

TEST(Closing, RightAfterStartTheIdleWorkerLeavesTheRegistry) {
    TempDir dir;
    LogCapture log;
    Window window = open_window(dir / "settings.ini");
    ASSERT_EQ(velmora::app::registered_threads().size(), 1u);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(velmora::app::registered_threads().empty());
    // The idle worker is deleted later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->processing_thread.isNull(); }, EVENT_WAIT_MS));
    for (const auto& record : log.records())
        if (record.logger == "velmora.app") {
            EXPECT_LT(record.level, velmora::applog::Level::WARNING) << record.message;
        }
}

// Runs in a process of its own (started below), which must then end normally.
TEST(ClosingInItsOwnProcess, AWorkerIgnoringItsStopDelaysTheCloseByTheWaitsOnly) {
    if (!std::getenv(CLOSING_CHILD_VARIABLE)) GTEST_SKIP() << "runs in its own process";
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    auto* stubborn = new StubbornThread;
    velmora::app::unregister_thread(window->processing_thread);
    velmora::app::register_thread(stubborn);
    window->processing_thread = stubborn;
    stubborn->start();

    QElapsedTimer timer;
    timer.start();
    window->close();
    const qint64 elapsed = timer.elapsed();
    // 1000 ms for the current worker, 500 ms more as a registered one. The time is the
    // behaviour here; the bound above leaves a loaded machine room, while a second wait
    // for the current worker would pass it.
    EXPECT_GE(elapsed, 1450);
    EXPECT_LT(elapsed, 2450);
    // Still running, so still listed: nothing may delete it yet.
    ASSERT_TRUE(stubborn->isRunning());
    EXPECT_EQ(velmora::app::registered_threads().size(), 1u);

    // The exit step, as the program runs it when its event loop has returned. Told to
    // end, the worker still runs; it ends once the exit step has said so.
    LogCapture log;
    velmora::testing::LogHook let_go([stubborn](const velmora::applog::Record& record) {
        if (record.message == "Thread did not stop gracefully, forcing termination...") stubborn->let_go = true;
    });
    velmora::app::cleanup_threads();
    EXPECT_EQ(log.matching("velmora.app", "Thread did not stop gracefully, forcing termination...").size(), 1u);
    EXPECT_TRUE(velmora::app::registered_threads().empty());
    EXPECT_TRUE(window->processing_thread.isNull());
}

TEST(Closing, AWorkerIgnoringItsStopNeverOutlivesTheProgram) {
    const velmora::testing::ChildRun run = velmora::testing::run_self(
        "ClosingInItsOwnProcess.AWorkerIgnoringItsStop*", {{CLOSING_CHILD_VARIABLE, "1"}}, false);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Destroyed while thread"), std::string::npos) << run.output;
}

// Runs in a process of its own (started below), which it ends as the program does.
TEST(ClosingOnAStuckLoader, TheWindowGoesAndTheExitStepEndsTheProgram) {
    const char* folder = std::getenv(STUCK_LOADER_FOLDER_VARIABLE);
    if (!folder) GTEST_SKIP() << "runs in its own process";
    velmora::applog::setup_logging();  // to the error stream, as the program logs
    Window window = open_window(fs::path(folder) / "settings.ini");
    auto* loader = new StuckLoader(window.app.get());
    window->_image_loader = loader;
    loader->start();
    window->close();
    // Not the window's any more: it may go while the loader runs.
    window.app.reset();
    // The exit step, as the program runs it when its event loop has returned.
    velmora::app::cleanup_threads(0);
    ADD_FAILURE() << "the exit step waited for the stuck loader";
}

TEST(Closing, AStuckLoaderNeitherAbortsNorHoldsTheProgramsEnd) {
    TempDir dir;
    const velmora::testing::ChildRun run = velmora::testing::run_self(
        "ClosingOnAStuckLoader.*", {{STUCK_LOADER_FOLDER_VARIABLE, dir.path().string()}, {"HOME", dir.path().string()}},
        false);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("Destroyed while thread"), std::string::npos) << run.output;
    // The process ended before the loader did, after saying why.
    EXPECT_EQ(run.output.find(STUCK_LOADER_ENDED), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("A worker thread is still running; the program ends without waiting for it"),
              std::string::npos)
        << run.output;
}

TEST(Closing, ALoadingFrameNoLongerReachesTheClosingWindow) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    auto* loader = new HeldLoader(window.app.get());
    loader->go_when_cut_off = true;
    int delivered = 0;
    QObject::connect(loader, &velmora::workers::ImageLoaderThread::finished, window.app.get(),
                     [&delivered](const velmora::workers::ImageLoadResult&) { ++delivered; });
    window->_image_loader = loader;
    loader->start();

    window->close();
    // It sent its result while the close waited for it, within its 2000 ms.
    EXPECT_TRUE(loader->isFinished());
    EXPECT_TRUE(loader->emitted);
    // Queued before the loader ended: taken now if it was sent to the window.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(delivered, 0);
}

TEST(Closing, AWorkerLetGoOfIsDeletedOnlyOnceFinishedAndAwaitedAtExit) {
    // One that ends while the program runs goes by itself.
    QPointer<HeldLoader> ended = new HeldLoader;
    ended->start();
    velmora::app::keep_until_finished(ended, [loader = ended.data()] { loader->terminate(); });
    EXPECT_FALSE(ended.isNull());
    ended->let_go = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.isNull(); }, EVENT_WAIT_MS));

    // One still running when the event loop has returned is asked to stop, waited for,
    // then deleted.
    QPointer<HeldLoader> running = new HeldLoader;
    running->start();
    velmora::app::keep_until_finished(running, [loader = running.data()] { loader->terminate(); });
    velmora::app::cleanup_threads();
    EXPECT_TRUE(running.isNull());

    // One that never ran is deleted at once.
    QPointer<HeldLoader> idle = new HeldLoader;
    velmora::app::keep_until_finished(idle, [] {});
    EXPECT_TRUE(QTest::qWaitFor([&] { return idle.isNull(); }, EVENT_WAIT_MS));
}

TEST(Closing, AWorkerLetGoOfTwiceIsKeptOnce) {
    // As when a second close lets go of the loader the first one let go of.
    QPointer<HeldLoader> loader = new HeldLoader;
    loader->start();
    int stops = 0;
    for (int i = 0; i < 2; ++i)
        velmora::app::keep_until_finished(loader, [&stops, held = loader.data()] {
            ++stops;
            held->let_go = true;
        });
    // The exit step asks it to stop once, and deletes it once.
    velmora::app::cleanup_threads();
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(loader.isNull());
}

TEST(Closing, TheScannerImportFolderGoesWithTheWindowAndNothingElse) {
    TempDir temp;
    ScopedEnv private_temp("TMPDIR", temp.path().string());
    LogCapture log;
    {
        TempDir dir;
        Window window = open_window(dir / "settings.ini");
        const std::string folder = velmora::scanner::make_import_folder();
        velmora::testing::write_file(fs::path(folder) / "a_01.tif", "frame");
        window->_scanner_temp_dir = folder;
        window->close();
        EXPECT_FALSE(fs::exists(folder));
    }
    {
        // Removed from outside already: nothing to say.
        TempDir dir;
        Window window = open_window(dir / "settings.ini");
        window->_scanner_temp_dir = (temp / "velmora_scan_gone").string();
        window->close();
    }
    {
        // Named like one, but not in the temporary folder: left alone.
        TempDir dir;
        const fs::path elsewhere = dir / "velmora_scan_mine";
        fs::create_directory(elsewhere);
        Window window = open_window(dir / "settings.ini");
        window->_scanner_temp_dir = elsewhere.string();
        window->close();
        EXPECT_TRUE(fs::exists(elsewhere));
    }
    for (const auto& record : log.records())
        if (record.logger == "velmora.app") {
            EXPECT_LT(record.level, velmora::applog::Level::WARNING) << record.message;
        }
}

}  // namespace
}  // namespace main_window_tests
