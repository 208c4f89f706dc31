// A frame of the roll read ahead of the user: while the window waits on the frame it
// shows, the load that the next step will ask for runs on a thread of its own, so that
// the step finds it done but for its GPU work (the preview's density and texture), which
// waits for the load that takes it: the GPU's one queue serves the frame on screen, and
// a draw of the window never waits behind the read. A read ahead never delays the frame the user
// asks for: that frame's load takes over the read of its own file, and a read of any
// other file ends at once (its decoder killed, its GPU work stopped at the next
// dispatch). A read starts only while the free memory covers what the load holds at its
// peak (_load_peak_bytes), and ends when the roll closes or its frame goes. A read that
// ends early, or is done and dropped, frees what it holds at once; one that fails leaves
// nothing: the load reads the file itself, and its own failure is the frame's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "functionalities/decoder_client.h"
#include "functionalities/image_loader_thread.h"
#include "functionalities/tiff_io.h"

namespace velmora::workers {

class FrameReadAhead {
public:
    FrameReadAhead() = default;
    // Ends the read and waits for every thread it started.
    ~FrameReadAhead();
    FrameReadAhead(const FrameReadAhead&) = delete;
    FrameReadAhead& operator=(const FrameReadAhead&) = delete;

    // Starts the load of `params` on a thread of its own, ending a read of any other
    // load. Nothing starts when that load is read already or under way, or when the free
    // memory does not cover it. GUI thread.
    void start(const ImageLoadParams& params);

    // Ends the read, whatever its file, and forgets what it read: its decoder is killed
    // and its GPU work stopped at the next dispatch, without waiting. GUI thread.
    void end();

    // What a read leaves for a load of its file: the whole result when it was the same
    // load; else the decoded file.
    struct Read {
        std::optional<ImageLoadResult> result;
        std::optional<decoding::Decoded> decoded;
    };
    // For a load of `params`, on its thread: the read of its file, waited for while it
    // runs, or nothing (also when the file changed since the read began). A stop of the
    // calling thread (compute/cancel.h) ends the read, waits for its end and throws
    // compute::Cancelled. A read of any other file ends. Whatever is taken is forgotten
    // here.
    std::optional<Read> take(const ImageLoadParams& params);

    // The file being read, or read and not yet taken.
    std::optional<std::string> file() const;
    // Whether that read has done what it does before a load takes it: ended, or its
    // images made and waiting for the GPU (tests).
    bool finished() const;

private:
    struct Job {
        ImageLoadParams params;
        // What the file was when its read began: a read of a file that changed since
        // serves no load of it.
        std::optional<decoding::FileStamp> stamp;
        std::atomic<bool> cancel{false};
        std::mutex lock;
        std::condition_variable finished;  // and taken
        bool done = false;                 // under `lock`
        bool taken = false;                // under `lock`: its GPU work may run
        bool waiting = false;              // under `lock`: for that, its host work done
        Read read;          // while it waits for a load to take it, and once done
        std::thread thread;
    };

    static void run(const std::shared_ptr<Job>& job);
    static void mark_taken(Job& job);
    // A job ended early or dropped: told to stop, what it read freed at once, and joined
    // later on the GUI thread.
    void retire(std::shared_ptr<Job> job);
    // Joins the retired jobs that are done, or with `wait` every one.
    void join_retired(bool wait);

    mutable std::mutex lock_;
    std::shared_ptr<Job> job_;
    std::vector<std::shared_ptr<Job>> retired_;
};

}  // namespace velmora::workers
