// The worker threads that must end before the process does (documented name:
// active_threads), and the exit step that makes sure they have.
//
// Only processing threads are listed. The registry owns a listed thread: it leaves the
// list only once it has finished (or never ran), and is deleted only then, so no thread
// object is ever destroyed while it runs. Workers that their owner gave up while they
// still run (an image loader replaced by a newer load, or still loading when the window
// closed) are kept here as well until they end; the exit step waits for them, a bounded
// time.
//
// GUI thread only; no lock.
#pragma once

#include <QPointer>
#include <QThread>

#include <functional>
#include <vector>

namespace velmora::workers {
class ProcessingThread;
}

namespace velmora::app {

// Adds a processing thread at the end of the list and takes it over.
void register_thread(workers::ProcessingThread* thread);
bool is_registered(const workers::ProcessingThread* thread);
// Takes the thread off the list: at once when it is not running (deleted later), else
// as soon as it has finished.
void unregister_thread(workers::ProcessingThread* thread);
// The listed threads, in the order they were added.
std::vector<QPointer<workers::ProcessingThread>> registered_threads();
// The window's closing: asks each listed thread that runs to stop and waits for it at
// most `wait_ms`; a failure with one thread is logged and the next is handled.
void stop_registered_threads(int wait_ms);
// The window's closing, once the threads were asked to stop: the finished ones leave the
// list; one still running stays listed until it finishes or the exit step deals with it.
void release_finished_threads();

// Keeps a worker whose owner let go of it until it has finished, then deletes it. The
// exit step asks it to end with `stop` and waits for it. A worker kept already stays
// kept as it is.
void keep_until_finished(QThread* thread, std::function<void()> stop);

// The exit step, run right after the event loop has returned: each listed thread still
// running is asked to stop and given 500 ms; then it is told to end (warning "Thread did
// not stop gracefully, forcing termination...") and given 100 ms more. Whatever still
// runs after that, and every kept worker, is waited for, at most EXIT_LAST_WAIT_MS in
// all. Then the threads are deleted and the lists emptied. A thread still running then
// is never destroyed (nor are the program's objects it may use): the error is logged
// and the process ends at once with `exit_code`.
inline constexpr int EXIT_LAST_WAIT_MS = 3000;
void cleanup_threads(int exit_code = 0);

}  // namespace velmora::app
