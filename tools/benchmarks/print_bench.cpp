// Throughput of the print kernels on a 24-megapixel image, and of the whole road from a
// negative to a display-encoded positive. Reports megapixels per second and the
// process's peak resident memory. Run by hand: build/bin/velmora-bench
#include <sys/resource.h>

#include <cmath>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "compute/device_image.h"
#include "compute/interface.h"
#include "compute/pipelines.h"
#include "misc/constants.h"

namespace {

using namespace velmora;

constexpr int ROWS = 4000, COLUMNS = 6000;  // 24 megapixels
constexpr double MEGAPIXELS = ROWS * COLUMNS / 1e6;

const cv::Mat& negative() {
    static const cv::Mat image = [] {
        cv::Mat m(ROWS, COLUMNS, CV_32FC3);
        cv::randu(m, cv::Scalar::all(0.01), cv::Scalar::all(0.9));
        return m;
    }();
    return image;
}

void report(benchmark::State& state) {
    state.counters["MP/s"] =
        benchmark::Counter(MEGAPIXELS, benchmark::Counter::kIsIterationInvariantRate);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

cv::Mat print(const cv::Mat& image, const compute::FilmParameters& film) {
    compute::PrintParams params;
    params.model_type = compute::PaperModel::Richards;
    params.alpha = 3.2;
    params.d_offset = 0.13968874078596005;
    params.d_min = compute::to_triple(film.d_min);
    params.d_max = compute::to_triple(film.d_max);
    return compute::simulate_print(image, params);
}

void BM_CalculateDensity(benchmark::State& state) {
    const cv::Mat& image = negative();
    compute::prewarm();
    for (auto _ : state) benchmark::DoNotOptimize(compute::calculate_density(image).data);
    report(state);
}

void BM_SimulatePrint(benchmark::State& state) {
    const cv::Mat& image = negative();
    compute::prewarm();
    const compute::FilmParameters film{{0.05f, 0.3f, 0.5f}, {1.5f, 1.8f, 2.1f}};
    for (auto _ : state) benchmark::DoNotOptimize(print(image, film).data);
    report(state);
}

// The export road: film parameters measured on an analysis-size copy (the decoder's
// fast mode delivers one of about a megapixel; a 24-megapixel image is larger than
// one GPU binding here, so it is reduced on the CPU) inside the default border, then
// the print of the whole image and its display encoding.
void BM_PrintRoad(benchmark::State& state) {
    const cv::Mat& image = negative();
    compute::prewarm();
    const double s = std::sqrt(static_cast<double>(ANALYSIS_PREVIEW_MAX_PIXELS) / (ROWS * COLUMNS));
    for (auto _ : state) {
        cv::Mat analysis;
        cv::resize(image, analysis, cv::Size(static_cast<int>(COLUMNS * s), static_cast<int>(ROWS * s)),
                   0, 0, cv::INTER_AREA);
        const cv::Mat density = compute::calculate_density(analysis);
        const int top = static_cast<int>(density.rows * DEFAULT_BORDER_PERCENTAGE / 100.0);
        const int left = static_cast<int>(density.cols * DEFAULT_BORDER_PERCENTAGE / 100.0);
        const compute::FilmParameters film = compute::estimate_film_parameters(
            density(cv::Range(top, density.rows - top), cv::Range(left, density.cols - left)),
            density, 1, 99);
        benchmark::DoNotOptimize(compute::apply_gamma_correction(print(image, film)).data);
    }
    report(state);
}

// The same road with the image kept on the device: one upload, print and display
// encoding chained on the GPU, one read-back.
void BM_PrintRoadOnDevice(benchmark::State& state) {
    const cv::Mat& image = negative();
    compute::prewarm();
    compute::PrintParams params;
    params.model_type = compute::PaperModel::Richards;
    params.alpha = 3.2;
    params.d_offset = 0.13968874078596005;
    params.d_min = {0.05, 0.3, 0.5};
    params.d_max = {1.5, 1.8, 2.1};
    for (auto _ : state) {
        compute::DeviceImage road(image);
        road.simulate_print(params);
        road.apply_gamma_correction();
        benchmark::DoNotOptimize(road.read().data);
    }
    report(state);
}

BENCHMARK(BM_CalculateDensity)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SimulatePrint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PrintRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PrintRoadOnDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
