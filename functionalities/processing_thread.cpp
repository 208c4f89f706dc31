#include "functionalities/processing_thread.h"

#include <cxxabi.h>

#include <QMutexLocker>

#include "compute/device_image.h"
#include "compute/image_buffer.h"
#include "compute/interface.h"
#include "misc/applog.h"
#include "misc/constants.h"
#include "misc/crash_handler.h"

namespace velmora::workers {
namespace {

const applog::Logger logger("functionalities.processing_thread");

const char* const NO_INPUT_IMAGE = "No input image available";

std::string shape_text(const cv::Mat& array) {
    std::string out = "(";
    const compute::Shape shape = compute::shape_of(array);
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(shape[i]);
    }
    return out + ")";
}

std::string dtype_text(const cv::Mat& array) {
    switch (array.depth()) {
        case CV_8U: return "uint8";
        case CV_8S: return "int8";
        case CV_16U: return "uint16";
        case CV_16S: return "int16";
        case CV_32S: return "int32";
        case CV_32F: return "float32";
        case CV_64F: return "float64";
        default: return "float16";
    }
}

std::string triple_text(const Triple& values) {
    return applog::format("[%g, %g, %g]", values[0], values[1], values[2]);
}

}  // namespace

ProcessingThread::ProcessingThread(QObject* parent) : QThread(parent) { register_image_metatype(); }

ProcessingThread::~ProcessingThread() {
    try {
        stop();
        // The run must never outlive its object: after 200 ms go on waiting; its GPU
        // work stops at the next dispatch.
        if (isRunning() && !wait(200)) wait();
    } catch (...) {
        logger.log(applog::Level::ERROR, "Error in thread destructor",
                   crash::error_report(std::current_exception()));
    }
}

void ProcessingThread::set_parameters(const std::optional<cv::Mat>& input_image,
                                      const compute::PrintParams& params) {
    QMutexLocker locker(&mutex);
    if (!input_image || input_image->empty()) {
        this->input_image.reset();
    } else {
        // Always a private buffer.
        this->input_image = compute::recycled_copy(*input_image);
    }
    this->params = params;
    this->params.gamma = compute::PrintParams{}.gamma;
    abort = false;
}

void ProcessingThread::stop() {
    {
        QMutexLocker locker(&mutex);
        abort = true;
    }
    requestInterruption();
}

bool ProcessingThread::stop_requested() {
    bool flag;
    {
        QMutexLocker locker(&mutex);
        flag = abort;
    }
    return flag || isInterruptionRequested();
}

void ProcessingThread::run() {
    // Never killed mid-run: stop() and terminate() end the run instead, its GPU work at
    // the next dispatch (see worker_support.h).
    setTerminationEnabled(false);
    const compute::ScopedCancelCheck cancel([this] { return isInterruptionRequested(); });
    try {
        if (isInterruptionRequested()) return;

        // The stored image is never written to (set_parameters replaces it), so the run
        // shares it instead of copying it.
        std::optional<cv::Mat> image;
        compute::PrintParams print;
        bool aborted;
        {
            QMutexLocker locker(&mutex);
            image = input_image;
            print = params;
            aborted = abort;
        }
        if (aborted || isInterruptionRequested()) return;

        if (!image) {
            emit error(QString::fromLatin1(NO_INPUT_IMAGE));
            return;
        }
        if (isInterruptionRequested()) return;

        logger.debug("Input image: shape=%s, dtype=%s, contiguous=%s", shape_text(*image).c_str(),
                     dtype_text(*image).c_str(), image->isContinuous() ? "true" : "false");
        logger.debug("Brightness: shape=(3), dtype=float32, contiguous=true");
        logger.debug("Model type: %d, Alpha: %g, Gamma: %s", static_cast<int>(print.model_type),
                     print.alpha, triple_text(print.gamma).c_str());
        logger.debug("d_min: %s, d_max: %s, d_offset: %g", triple_text(print.d_min).c_str(),
                     triple_text(print.d_max).c_str(), print.d_offset);

        // One upload, the print, chroma and display encoding on the device, one read-back.
        compute::DeviceImage road(*image);
        image.reset();
        // The chroma is a step of its own, with the value stored when it begins.
        print.chroma = CHROMA_NEUTRAL;
        road.simulate_print(print);

        if (stop_requested()) return;
        float chroma_value;
        {
            QMutexLocker locker(&mutex);
            aborted = abort;
            chroma_value = static_cast<float>(params.chroma);
        }
        if (aborted || isInterruptionRequested()) return;

        if (chroma_value != 1.0f) road.apply_chroma_adjustment(chroma_value);
        if (stop_requested()) return;

        road.apply_gamma_correction();
        cv::Mat processed = road.read();
        if (stop_requested()) return;
        emit finished(processed);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        report_internal_failure(std::current_exception(), isInterruptionRequested(),
                                [this](const QString& message) { emit error(message); });
    }
}

}  // namespace velmora::workers
