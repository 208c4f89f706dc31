#include "functionalities/processing_thread.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>

#include <QMutexLocker>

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

std::string values_text(const std::optional<std::vector<float>>& values) {
    if (!values) return "none";
    std::string out = "[";
    for (std::size_t i = 0; i < values->size(); ++i) {
        if (i) out += ", ";
        out += applog::format("%g", static_cast<double>((*values)[i]));
    }
    return out + "]";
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
                   error_report(std::current_exception()));
    }
}

void ProcessingThread::set_parameters(const std::optional<cv::Mat>& input_image,
                                      const std::optional<std::vector<float>>& brightness_cmy,
                                      std::optional<double> alpha,
                                      std::optional<double> overall_brightness,
                                      const std::optional<std::vector<float>>& d_min,
                                      const std::optional<std::vector<float>>& d_max,
                                      std::optional<double> d_offset,
                                      const std::optional<std::string>& model,
                                      const std::optional<std::vector<float>>& gamma,
                                      std::optional<double> chroma,
                                      const std::optional<compute::RichardsShape>& richards_shape) {
    QMutexLocker locker(&mutex);
    if (!input_image || input_image->empty()) {
        this->input_image.reset();
    } else {
        // Always a private buffer: ensure_contiguous shares a buffer already in form.
        this->input_image = compute::is_normal_form(*input_image)
                                ? input_image->clone()
                                : compute::ensure_contiguous(*input_image);
    }
    this->brightness_cmy = brightness_cmy ? *brightness_cmy : std::vector<float>{1.0f, 1.0f, 1.0f};
    if (model && !model->empty()) {
        std::string lowered = *model;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        this->model = lowered;
    } else {
        this->model = "sigmoidal";
    }
    this->alpha = static_cast<float>(alpha.value_or(16.0));
    this->gamma = 1.0f;
    this->chroma = static_cast<float>(chroma.value_or(1.0));
    this->richards_shape = richards_shape;
    this->overall_brightness = static_cast<float>(overall_brightness.value_or(1.0));
    this->d_min = d_min;
    this->d_max = d_max;
    this->d_offset = d_offset ? std::optional<float>(static_cast<float>(*d_offset)) : std::nullopt;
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

        std::optional<cv::Mat> image;
        std::vector<float> brightness;
        float alpha_value, gamma_value, overall;
        std::string model_name;
        std::optional<std::vector<float>> d_min_value, d_max_value;
        std::optional<float> d_offset_value;
        std::optional<compute::RichardsShape> shape;
        bool aborted;
        {
            QMutexLocker locker(&mutex);
            if (input_image) image = input_image->clone();
            brightness = brightness_cmy;
            alpha_value = alpha;
            gamma_value = gamma;
            model_name = model;
            overall = overall_brightness;
            d_min_value = d_min;
            d_max_value = d_max;
            d_offset_value = d_offset;
            shape = richards_shape;
            aborted = abort;
        }
        if (aborted || isInterruptionRequested()) return;

        if (!image) {
            emit error(QString::fromLatin1(NO_INPUT_IMAGE));
            return;
        }
        if (isInterruptionRequested()) return;

        const int model_type = model_name == "richards" ? 2 : 0;
        const std::vector<float> gammas(3, gamma_value);

        logger.debug("Input image: shape=%s, dtype=%s, contiguous=%s", shape_text(*image).c_str(),
                     dtype_text(*image).c_str(), image->isContinuous() ? "true" : "false");
        logger.debug("Brightness: shape=(%zu), dtype=float32, contiguous=true", brightness.size());
        logger.debug("Model type: %d, Alpha: %g, Gamma: %s", model_type,
                     static_cast<double>(alpha_value), values_text(gammas).c_str());
        logger.debug("d_min: %s, d_max: %s, d_offset: %s", values_text(d_min_value).c_str(),
                     values_text(d_max_value).c_str(),
                     d_offset_value ? applog::format("%g", static_cast<double>(*d_offset_value)).c_str()
                                    : "none");

        cv::Mat result = compute::simulate_print(
            *image, brightness, alpha_value, gammas, overall, model_type,
            d_min_value.value_or(std::vector<float>{}), d_max_value.value_or(std::vector<float>{}),
            d_offset_value.value_or(0.0f), std::nullopt, 1.0, shape);
        image.reset();

        if (stop_requested()) return;
        float chroma_value;
        {
            QMutexLocker locker(&mutex);
            aborted = abort;
            chroma_value = chroma;
        }
        if (aborted || isInterruptionRequested()) return;

        if (chroma_value != 1.0f) result = compute::apply_chroma_adjustment(result, chroma_value);
        if (stop_requested()) return;

        cv::Mat processed = compute::apply_gamma_correction(result);
        result.release();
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
