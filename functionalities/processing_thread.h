// The worker that prints the preview off the GUI thread: print simulation, chroma,
// display encoding. It works on private copies of its inputs and can be stopped at any
// time; a stopped run emits nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QMutex>
#include <QString>
#include <QThread>
#include <opencv2/core.hpp>

#include "compute/richards_shape.h"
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
    // the image (values converted, not rescaled; an empty image counts as none) and
    // float32 copies of the arrays; clears the stop flag. Absent values become: brightness
    // three ones, alpha 16, overall brightness 1, model "sigmoidal", chroma 1. gamma is
    // not used (the print always gets ones). Absent densities and offset reach the print
    // as d_min 0, d_max 1 and d_offset 0.
    void set_parameters(const std::optional<cv::Mat>& input_image,
                        const std::optional<std::vector<float>>& brightness_cmy,
                        std::optional<double> alpha, std::optional<double> overall_brightness,
                        const std::optional<std::vector<float>>& d_min = std::nullopt,
                        const std::optional<std::vector<float>>& d_max = std::nullopt,
                        std::optional<double> d_offset = std::nullopt,
                        const std::optional<std::string>& model = std::string("sigmoidal"),
                        const std::optional<std::vector<float>>& gamma = std::nullopt,
                        std::optional<double> chroma = 1.0,
                        const std::optional<compute::RichardsShape>& richards_shape = std::nullopt);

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
    std::vector<float> brightness_cmy{1.0f, 1.0f, 1.0f};
    float alpha = 16.0f;
    float gamma = 1.0f;
    std::string model = "sigmoidal";
    float overall_brightness = 0.25f;
    std::optional<std::vector<float>> d_min;
    std::optional<std::vector<float>> d_max;
    std::optional<float> d_offset;
    float chroma = 1.0f;
    std::optional<compute::RichardsShape> richards_shape;
    bool abort = false;
};

}  // namespace velmora::workers
