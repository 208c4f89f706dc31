/*
 * Prepares the process before the first test runs and gives the tests their means of running a
 * worker and delivering its queued signals on the calling thread.
 */
#include "tests/workers/workers_fixture.h"

#include <QtTest/QTest>

#include <cstdlib>
#include <memory>

#include "functionalities/raw_io.h"
#include "misc/crash_handler.h"
#include "tests/support/synthetic_negative.h"
#include "tests/support/test_support.h"

namespace workers_tests {
namespace {

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        velmora::testing::use_temporary_home();
        // The last argument 0 keeps a platform already set in the environment; Qt reads the
        // variable when the application is constructed, so it must come first.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        velmora::testing::make_test_application<QApplication>("test_workers");
        velmora::decoding::init_raw_reading();
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

bool wait_until(const std::function<bool()>& pred, int timeout_ms) {
    return QTest::qWaitFor(pred, timeout_ms);
}

void drain_events() {
    // Repeated because a handler may post further events.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
}

void run_to_end(QThread& thread, int timeout_ms) {
    thread.start();
    // A time-out returns from this helper only: the caller carries on, with nothing drained.
    ASSERT_TRUE(thread.wait(timeout_ms)) << "worker did not end in time";
    drain_events();
}

void write_negative_tiff(const std::filesystem::path& path, int rows, int cols) {
    velmora::testing::write_rgb16_tiff(path, velmora::testing::make_negative_ramp(cols, rows));
}

std::size_t crash_records(const std::vector<velmora::applog::Record>& records,
                          const std::string& text) {
    // An empty text matches every uncaught-exception record.
    std::size_t n = 0;
    for (const auto& r : records)
        if (r.logger == "misc.crash_handler" && r.message.find("Uncaught exception") != std::string::npos &&
            r.message.find(text) != std::string::npos)
            ++n;
    return n;
}

}  // namespace workers_tests
