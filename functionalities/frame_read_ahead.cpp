#include "functionalities/frame_read_ahead.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <filesystem>

#include "compute/cancel.h"
#include "misc/applog.h"
#include "misc/crash_handler.h"
#include "misc/memory.h"

namespace velmora::workers {
namespace {

const applog::Logger logger("functionalities.frame_read_ahead");

// How often a load waiting for the read of its file looks at its own stop.
constexpr std::chrono::milliseconds WAIT_SLICE{10};

}  // namespace

FrameReadAhead::~FrameReadAhead() {
    end();
    join_retired(true);
}

void FrameReadAhead::start(const ImageLoadParams& params) {
    join_retired(false);
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (job_ && same_images(job_->params, params)) return;
    }
    end();
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(params.file_path, error);
    if (error) return;
    if (!memory::fits(_load_peak_bytes(params, size))) {
        logger.debug("Not reading %s ahead: too little free memory", params.file_path.c_str());
        return;
    }
    auto job = std::make_shared<Job>();
    job->params = params;
    job->stamp = decoding::file_stamp(params.file_path);
    if (!job->stamp) return;
    job->thread = std::thread([job] { run(job); });
    logger.debug("Reading %s ahead", params.file_path.c_str());
    const std::lock_guard<std::mutex> hold(lock_);
    job_ = std::move(job);
}

void FrameReadAhead::end() {
    std::shared_ptr<Job> job;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        job = std::move(job_);
    }
    if (job) retire(std::move(job));
}

void FrameReadAhead::mark_taken(Job& job) {
    const std::lock_guard<std::mutex> hold(job.lock);
    job.taken = true;
    job.finished.notify_all();
}

std::optional<FrameReadAhead::Read> FrameReadAhead::take(const ImageLoadParams& params) {
    std::shared_ptr<Job> job;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        job = std::move(job_);
    }
    if (!job) return std::nullopt;
    if (job->params.file_path != params.file_path) {
        retire(std::move(job));
        return std::nullopt;
    }
    mark_taken(*job);
    {
        std::unique_lock<std::mutex> hold(job->lock);
        while (!job->finished.wait_for(hold, WAIT_SLICE, [&] { return job->done; })) {
            if (compute::cancel_requested()) {
                // The read is this load's now: it ends with it (its decoder and its
                // memory gone) before the load that follows may start, and the load
                // reads nothing itself.
                Read dropped = std::move(job->read);
                job->cancel = true;
                job->finished.notify_all();
                job->finished.wait(hold, [&] { return job->done; });
                hold.unlock();
                job->thread.join();
                compute::throw_if_cancelled();
            }
        }
    }
    job->thread.join();
    if (decoding::file_stamp(params.file_path) != job->stamp) return std::nullopt;
    Read read = std::move(job->read);
    if (!same_images(job->params, params)) {
        read.result.reset();
        // The decode serves any load of the same file and mode.
        if (job->params.fast != params.fast) read.decoded.reset();
    }
    // The session's film values may have come since the read began.
    if (read.result) _set_film_values(params, *read.result);
    if (!read.result && !read.decoded) return std::nullopt;
    return read;
}

std::optional<std::string> FrameReadAhead::file() const {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!job_) return std::nullopt;
    return job_->params.file_path;
}

bool FrameReadAhead::finished() const {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!job_) return false;
    const std::lock_guard<std::mutex> done(job_->lock);
    return job_->done || job_->waiting;
}

void FrameReadAhead::run(const std::shared_ptr<Job>& job) {
    const compute::ScopedCancelCheck stop([&job] { return job->cancel.load(); });
    Read read;
    try {
        decoding::Decoded decoded = _decode_for_load(job->params);
        // The working image of an unturned load is the decode's own buffer: keeping the
        // decode beside the result costs nothing and serves a load of another view.
        if (!is_turned(job->params)) read.decoded = decoded;
        try {
            read.result = _prepare_images(job->params, std::move(decoded));
        } catch (const compute::Cancelled&) {
            throw;
        } catch (...) {
            // The load that takes this read prepares the images itself, and reports
            // what fails then.
        }
        // Held by the job, not by this thread, until a load takes it: dropped, it goes at once.
        {
            std::unique_lock<std::mutex> hold(job->lock);
            job->read = std::move(read);
            job->waiting = true;
            job->finished.wait(hold, [&job] { return job->taken || job->cancel; });
            read = std::move(job->read);
        }
        compute::throw_if_cancelled();
        if (read.result) {
            try {
                _finish_load(job->params, *read.result);
            } catch (const compute::Cancelled&) {
                throw;
            } catch (...) {
                read.result.reset();
            }
        }
    } catch (const compute::Cancelled&) {
    } catch (...) {
        // Whatever failed (the free memory, a decoder that ended) may not fail a read of
        // the frame's own: its load reads again, and reports what fails then.
        logger.debug("Reading %s ahead failed: %s", job->params.file_path.c_str(),
                     crash::error_report(std::current_exception()).c_str());
    }
    const std::lock_guard<std::mutex> hold(job->lock);
    if (!job->cancel) job->read = std::move(read);
    job->done = true;
    job->finished.notify_all();
}

void FrameReadAhead::retire(std::shared_ptr<Job> job) {
    {
        Read dropped;  // freed as the block ends, before anything else is read
        const std::lock_guard<std::mutex> hold(job->lock);
        job->cancel = true;
        dropped = std::move(job->read);
        job->finished.notify_all();
    }
    const std::lock_guard<std::mutex> hold(lock_);
    retired_.push_back(std::move(job));
}

void FrameReadAhead::join_retired(bool wait) {
    std::vector<std::shared_ptr<Job>> retired;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        // Those still running stay for a later call: the GUI thread never waits for one.
        const auto running = std::partition(retired_.begin(), retired_.end(), [wait](const std::shared_ptr<Job>& job) {
            const std::lock_guard<std::mutex> done(job->lock);
            return !wait && !job->done;
        });
        retired.assign(std::make_move_iterator(running), std::make_move_iterator(retired_.end()));
        retired_.erase(running, retired_.end());
    }
    for (const std::shared_ptr<Job>& job : retired)
        if (job->thread.joinable()) job->thread.join();
}

}  // namespace velmora::workers
