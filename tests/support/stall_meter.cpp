/*
 * Keeps the time the timer last ran and derives from it the longest delay of the event loop since
 * the last report.
 */
#include "tests/support/stall_meter.h"

#include <algorithm>

namespace velmora::testing {

StallMeter::StallMeter(QObject* parent) : QObject(parent) {
    clock_.start();
    last_ns_ = clock_.nsecsElapsed();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(INTERVAL_MS);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        longest_ms_ = std::max(longest_ms_, lateness_ms());
        last_ns_ = clock_.nsecsElapsed();
    });
    timer_.start();
}

double StallMeter::lateness_ms() const {
    // A gap of 35 ms since the last run counts as 25, and one under 10 ms as 0.
    return std::max(0.0, static_cast<double>(clock_.nsecsElapsed() - last_ns_) / 1e6 - INTERVAL_MS);
}

double StallMeter::take_longest_ms() {
    const double longest = std::max(longest_ms_, lateness_ms());
    longest_ms_ = 0.0;
    return longest;
}

}  // namespace velmora::testing
