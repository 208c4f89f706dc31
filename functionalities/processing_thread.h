// The worker that prints the preview off the GUI thread: print simulation, chroma,
// display encoding. It works on private copies of its inputs and can be stopped at any
// time; a stopped run emits nothing.
#pragma once

#include <optional>

#include <QMutex>
#include <QString>
#include <QThread>
#include <opencv2/core.hpp>

#include "compute/print_params.h"
#include "functionalities/worker_support.h"

namespace velmora::workers {

class ProcessingThread : public QThread {
    Q_OBJECT

public:
    explicit ProcessingThread(QObject* parent = nullptr);
    // Stops a running run and waits for it up to 200 ms, then for as long as it still
    // runs (its GPU work is cancelled at the next dispatch, so that is short).
    ~ProcessingThread() override;

    // Stores the inputs of the next run, under the lock: a contiguous float32 copy of
    // the image (values converted, not rescaled; an empty image counts as none) and the
    // print parameters; clears the stop flag. The print always gets gamma ones, whatever
    // `params` holds; the chroma is applied as a step of its own after the print, with
    // the value stored when that step begins.
    void set_parameters(const std::optional<cv::Mat>& input_image,
                        const compute::PrintParams& params);

    // Sets the stop flag and requests interruption: the run ends at its next check or
    // GPU dispatch without emitting. Never waits; any thread, any time.
    void stop();

    // Takes the place of QThread::terminate: the same as stop(). Never kills the thread.
    void terminate() { stop(); }

signals:
    // The display-encoded print, float32, contiguous. Hides QThread::finished for the
    // thread's users; connect &QThread::finished for the end of the thread itself.
    void finished(const cv::Mat& image);
    // "No input image available" or ERROR_INTERNAL.
    void error(const QString& message);

protected:
    void run() override;

private:
    bool stop_requested();  // reads the flag afresh, and the interruption request

    QMutex mutex;
    std::optional<cv::Mat> input_image;
    compute::PrintParams params;
    bool abort = false;
};

}  // namespace velmora::workers
