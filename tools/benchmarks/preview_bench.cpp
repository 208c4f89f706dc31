// The live preview at 1920 x 1080: after one upload of the negative, each redraw is a
// parameter change, a full draw and the read-back the canvas paints from, as a dial
// turn costs. Reports redraws per second.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "compute/offscreen_surface.h"
#include "compute/renderer.h"

namespace {

using namespace velmora;

constexpr int WIDTH = 1920, HEIGHT = 1080;

void BM_PreviewRedraw(benchmark::State& state) {
    cv::Mat negative(HEIGHT, WIDTH, CV_32FC3);
    cv::randu(negative, cv::Scalar::all(0.05), cv::Scalar::all(0.9));
    compute::FilmRenderer renderer;
    renderer.upload_image(negative);
    compute::OffscreenSurface surface;
    surface.configure(WGPUTextureFormat_BGRA8Unorm);
    compute::PrintParams params;
    params.model_type = compute::PaperModel::Richards;
    params.alpha = 3.2;
    params.d_min = {0.05, 0.3, 0.5};
    params.d_max = {1.5, 1.8, 2.1};
    int turn = 0;
    for (auto _ : state) {
        params.brightness[0] = 1.0 + 0.01 * (++turn % 50);  // the cyan dial moves
        renderer.set_params(params);
        renderer.render(surface.current_texture(WIDTH, HEIGHT));
        benchmark::DoNotOptimize(surface.read_back().constBits());
    }
    state.counters["redraws/s"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_PreviewRedraw)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
