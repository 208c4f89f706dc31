// Shared set-up of the worker tests: one QApplication for the process (offscreen), HOME
// in a temporary folder, raw reading bound, and helpers that record a worker's signals
// in the order the GUI thread receives them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "compute/dispatch.h"
#include "misc/applog.h"
#include "tests/support/test_support.h"

namespace workers_tests {

// Events as text, in arrival order on the GUI thread.
struct EventLog {
    std::vector<std::string> events;
    void add(std::string event) { events.push_back(std::move(event)); }
};

// Runs the event loop until pred holds or the time-out; true when it held.
bool wait_until(const std::function<bool()>& pred, int timeout_ms = velmora::testing::EVENT_WAIT_MS);

// Starts the thread, waits for its body to return, then delivers what it queued.
void run_to_end(QThread& thread, int timeout_ms = velmora::testing::EVENT_WAIT_MS);

// Delivers everything queued for the GUI thread.
void drain_events();

using velmora::testing::DispatchHook;
using velmora::testing::LogHook;

// A small synthetic colour negative (a left-to-right ramp) as a 16-bit RGB TIFF.
void write_negative_tiff(const std::filesystem::path& path, int rows, int cols);

// Crash-capture records of an error of that class and message part.
std::size_t crash_records(const std::vector<velmora::applog::Record>& records,
                          const std::string& text);

}  // namespace workers_tests
