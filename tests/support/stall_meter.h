// How long the GUI thread stays away from its event loop: a timer due every
// INTERVAL_MS, whose lateness each time it runs is what the thread spent elsewhere
// (handlers, painting, work done in a slot). The script driver reports the longest since
// its previous report.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace velmora::testing {

class StallMeter : public QObject {
public:
    static constexpr int INTERVAL_MS = 10;

    // Starts measuring on the calling thread, which must run an event loop.
    explicit StallMeter(QObject* parent = nullptr);

    // The longest time in milliseconds, since the previous call or the start, that the
    // thread did not get back to its event loop, the stretch under way now included;
    // then starts over.
    double take_longest_ms();

private:
    // Milliseconds since the timer last ran, beyond its interval.
    double lateness_ms() const;

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ns_ = 0;
    double longest_ms_ = 0.0;
};

}  // namespace velmora::testing
