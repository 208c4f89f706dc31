#include "velmora/thread_registry.h"

#include <QDeadlineTimer>
#include <QObject>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <utility>

#include "functionalities/processing_thread.h"
#include "functionalities/decoder_client.h"
#include "misc/applog.h"
#include "misc/crash_handler.h"
#include "velmora/app_internal.h"

namespace velmora::app {
namespace {

using workers::ProcessingThread;

const applog::Logger& logger = app_logger();

constexpr int EXIT_GRACE_MS = 500;
constexpr int EXIT_AFTER_TERMINATE_MS = 100;

struct Kept {
    QPointer<QThread> thread;
    std::function<void()> stop;
};

struct Registry {
    std::vector<QPointer<ProcessingThread>> listed;
    std::set<const ProcessingThread*> leaving;  // unregistered, listed until finished
    std::vector<Kept> kept;
};

// Never destroyed: the exit step may still need it while static objects go away.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

void drop_listed(const ProcessingThread* thread) {
    Registry& r = registry();
    std::erase_if(r.listed, [thread](const QPointer<ProcessingThread>& t) {
        return t.isNull() || t.data() == thread;
    });
    r.leaving.erase(thread);
}

void log_cleanup_error() {
    logger.log(applog::Level::ERROR, "Error during thread cleanup",
               crash::error_report(std::current_exception()));
}

}  // namespace

void register_thread(ProcessingThread* thread) { registry().listed.emplace_back(thread); }

bool is_registered(const ProcessingThread* thread) {
    const auto& listed = registry().listed;
    return std::any_of(listed.begin(), listed.end(),
                       [thread](const QPointer<ProcessingThread>& t) { return t.data() == thread; });
}

void unregister_thread(ProcessingThread* thread) {
    Registry& r = registry();
    if (!thread || !is_registered(thread) || r.leaving.contains(thread)) return;
    // Connected before looking: a thread that finishes in between still reports it.
    QObject::connect(thread, &QThread::finished, thread, [thread] {
        drop_listed(thread);
        thread->deleteLater();
    });
    if (!thread->isRunning()) {
        drop_listed(thread);
        thread->deleteLater();
        return;
    }
    r.leaving.insert(thread);
}

std::vector<QPointer<ProcessingThread>> registered_threads() { return registry().listed; }

void stop_registered_threads(int wait_ms) {
    for (const QPointer<ProcessingThread>& thread : registered_threads()) {
        try {
            if (!thread || !thread->isRunning()) continue;
            thread->stop();
            thread->wait(wait_ms);
        } catch (...) {
            log_cleanup_error();
        }
    }
}

void release_finished_threads() {
    for (const QPointer<ProcessingThread>& thread : registered_threads()) {
        if (!thread) {
            drop_listed(nullptr);
        } else if (!thread->isRunning()) {
            drop_listed(thread);
            thread->deleteLater();
        }
    }
}

void keep_until_finished(QThread* thread, std::function<void()> stop) {
    // Kept already (its owner let go of it twice): one entry, one deletion.
    Registry& r = registry();
    if (std::any_of(r.kept.begin(), r.kept.end(), [thread](const Kept& k) { return k.thread == thread; }))
        return;
    // Connected before looking: a thread that finishes in between still reports it.
    QObject::connect(thread, &QThread::finished, thread, [thread] {
        std::erase_if(registry().kept,
                      [thread](const Kept& k) { return k.thread.isNull() || k.thread == thread; });
        thread->deleteLater();
    });
    if (!thread->isRunning()) {
        thread->deleteLater();
        return;
    }
    r.kept.push_back({thread, std::move(stop)});
}

void cleanup_threads(int exit_code) {
    Registry& r = registry();
    for (const QPointer<ProcessingThread>& thread : registered_threads()) {
        try {
            if (!thread || !thread->isRunning()) continue;
            thread->stop();
            if (thread->wait(EXIT_GRACE_MS)) continue;
            logger.warning("Thread did not stop gracefully, forcing termination...");
            thread->terminate();
            thread->wait(EXIT_AFTER_TERMINATE_MS);
        } catch (...) {
            log_cleanup_error();
        }
    }
    for (const Kept& k : r.kept)
        if (k.thread && k.thread->isRunning() && k.stop) k.stop();

    // Workers are never killed, so one that ignored every request is waited for: a
    // thread object must not be destroyed, nor the program's objects, while it runs.
    // Not for ever, though: a worker stuck for good (in a decoder, say) would keep the
    // program from ending at all.
    std::vector<QThread*> threads;
    for (const QPointer<ProcessingThread>& thread : r.listed)
        if (thread) threads.push_back(thread);
    for (const Kept& k : r.kept)
        if (k.thread) threads.push_back(k.thread);
    const QDeadlineTimer last_wait(EXIT_LAST_WAIT_MS);
    bool all_finished = true;
    for (QThread* thread : threads) {
        if (!thread->isRunning()) continue;
        logger.warning("Waiting for a worker thread to finish before exit");
        all_finished = thread->wait(last_wait) && all_finished;
    }
    if (!all_finished) {
        logger.error("A worker thread is still running; the program ends without waiting for it");
        std::fflush(nullptr);
        // What a stuck worker waits for goes too: ending here skips the exit handlers.
        velmora::decoding::end_running_decoders();
        std::_Exit(exit_code);
    }
    r.listed.clear();
    r.leaving.clear();
    r.kept.clear();
    for (QThread* thread : threads) delete thread;
}

}  // namespace velmora::app
