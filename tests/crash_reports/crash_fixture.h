// Shared set-up of the crash-report tests: one GuardedApplication for the process, HOME
// in a temporary folder, and a watcher that records and closes crash dialogs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "misc/crash_handler.h"
#include "tests/support/test_support.h"

namespace crash_tests {

// The temporary home folder of this test process.
const std::filesystem::path& home();
// Its log folder, created.
std::filesystem::path log_dir();

struct SeenDialog {
    std::string title;
    std::string report_text;  // what the dialog shows
    bool gui_thread = false;  // the dialog object lives on the GUI thread
};

// Records every crash dialog that becomes visible and closes it after close_after_ms.
class DialogWatcher {
public:
    explicit DialogWatcher(int close_after_ms = 0);
    ~DialogWatcher();
    std::vector<SeenDialog> seen() const { return seen_; }
    bool any_open() const;
    // Runs the event loop until n dialogs were seen and closed, or the time-out.
    bool wait_for(std::size_t n, int timeout_ms = velmora::testing::EVENT_WAIT_MS) const;

private:
    void poll();
    QTimer timer_;
    int close_after_ms_;
    std::vector<SeenDialog> seen_;
    std::vector<std::pair<QPointer<QWidget>, qint64>> open_;
};

template <class F>
std::exception_ptr caught(F&& f) {
    try {
        f();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Each test starts with nothing seen and nothing installed.
class CrashTest : public ::testing::Test {
protected:
    void SetUp() override { velmora::crash::reset_for_tests(); }
    void TearDown() override { velmora::crash::reset_for_tests(); }
};

}  // namespace crash_tests
