/*
 * Sets up the crash-report tests: one guarded application in a temporary home, and a timer-driven
 * watcher that records crash dialogs and then rejects them. The environment is registered during
 * static initialisation, and gtest then sets the home before it builds the application. The
 * watcher's timer fires only while an event loop runs, which includes a modal dialog's own loop.
 */
#include "tests/crash_reports/crash_fixture.h"

#include <QDateTime>
#include <QPlainTextEdit>
#include <QThread>
#include <QtTest/QTest>

#include <cstdlib>
#include <memory>

namespace crash_tests {
namespace {

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        velmora::testing::use_temporary_home();
        velmora::testing::make_test_application<velmora::crash::GuardedApplication>(
            "test_crash_reports");
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

const std::filesystem::path& home() { return velmora::testing::use_temporary_home(); }

std::filesystem::path log_dir() {
    const auto dir = home() / "Library" / "Logs" / "Velmora";
    std::filesystem::create_directories(dir);
    return dir;
}

DialogWatcher::DialogWatcher(int close_after_ms) : close_after_ms_(close_after_ms) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(5);
}

DialogWatcher::~DialogWatcher() { timer_.stop(); }

void DialogWatcher::poll() {
    // One clock reading serves the whole poll, so with a delay of 0 a dialog is recorded and
    // rejected in the same pass.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<velmora::crash::CrashReportDialog*>(widget);
        if (!dialog || !dialog->isVisible()) continue;
        bool known = false;
        // A QPointer turns null when its dialog is destroyed, so a new dialog at a reused address
        // still counts as new.
        for (const auto& [open, since] : open_) known = known || open == dialog;
        if (known) continue;
        seen_.push_back({dialog->windowTitle().toStdString(),
                         dialog->report_view->toPlainText().toStdString(),
                         dialog->thread() == QCoreApplication::instance()->thread()});
        open_.emplace_back(dialog, now);
    }
    for (auto& [dialog, since] : open_)
        if (dialog && dialog->isVisible() && now - since >= close_after_ms_)
            static_cast<QDialog*>(dialog.data())->reject();
}

bool DialogWatcher::any_open() const {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<velmora::crash::CrashReportDialog*>(widget) && widget->isVisible())
            return true;
    return false;
}

bool DialogWatcher::wait_for(std::size_t n, int timeout_ms) const {
    // With a close delay a dialog is in seen_ before it is closed, hence the second condition.
    return QTest::qWaitFor([&] { return seen_.size() >= n && !any_open(); }, timeout_ms);
}

}  // namespace crash_tests
