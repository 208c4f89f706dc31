// The live preview at 1920 x 1080: after one upload of the negative, each redraw is a
// parameter change, a full draw and the read-back the canvas paints from, as a dial
// turn costs; and the read-back's share alone. Reports redraws per second.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "compute/offscreen_surface.h"
#include "compute/renderer.h"

namespace {

using namespace velmora;

constexpr int WIDTH = 1920, HEIGHT = 1080;

// A renderer holding a negative of the canvas's size, and the canvas's target.
struct Preview {
    compute::FilmRenderer renderer;
    compute::OffscreenSurface surface;
    compute::PrintParams params;

    Preview() {
        cv::Mat negative(HEIGHT, WIDTH, CV_32FC3);
        cv::randu(negative, cv::Scalar::all(0.05), cv::Scalar::all(0.9));
        renderer.upload_image(negative);
        surface.configure(WGPUTextureFormat_BGRA8Unorm);
        params.model_type = compute::PaperModel::Richards;
        params.alpha = 3.2;
        params.d_min = {0.05, 0.3, 0.5};
        params.d_max = {1.5, 1.8, 2.1};
    }
    void draw() { renderer.render(surface.current_texture(WIDTH, HEIGHT)); }
};

void BM_PreviewRedraw(benchmark::State& state) {
    Preview preview;
    int turn = 0;
    for (auto _ : state) {
        preview.params.brightness[0] = 1.0 + 0.01 * (++turn % 50);  // the cyan dial moves
        preview.renderer.set_params(preview.params);
        preview.draw();
        benchmark::DoNotOptimize(preview.surface.read_back().constBits());
    }
    state.counters["redraws/s"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PreviewReadBack(benchmark::State& state) {
    Preview preview;
    preview.draw();
    for (auto _ : state) benchmark::DoNotOptimize(preview.surface.read_back().constBits());
}

BENCHMARK(BM_PreviewRedraw)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PreviewReadBack)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
