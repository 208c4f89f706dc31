/*
 * Turns an image into three smoothed colour curves and hands them to a GPU renderer. The path runs
 * from the gate crop through a random sample of pixels, a per-channel count into bins and a
 * Gaussian smoothing to one height matrix scaled by a peak shared by the channels. The canvas half
 * passes that matrix with its colours to the renderer and requests a draw; with no renderer it
 * does nothing. The sampling generator is state shared by all updates in the process.
 */
#include "gui_components/histograms.h"

#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <unordered_set>

#include "misc/applog.h"
#include "misc/crash_handler.h"
#include "misc/errors.h"

namespace velmora::gui {
namespace {

const applog::Logger logger("gui_components.histograms");

constexpr int CHANNELS = 3;

// One generator for the process, never seeded with a fixed value: two updates with the
// same image may sample different pixels.
std::mt19937_64& sampling_generator() {
    // Seeded once, on the first call; each later call continues the same sequence. Drawing changes
    // the generator without a lock, so callers must stay on one thread.
    static std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

// `count` distinct positions out of 0 .. total - 1, uniformly (Floyd's method), sorted.
std::vector<std::int64_t> sample_positions(std::int64_t total, std::int64_t count) {
    std::unordered_set<std::int64_t> chosen;
    chosen.reserve(static_cast<std::size_t>(count) * 2);
    std::mt19937_64& generator = sampling_generator();
    // Needs count <= total. For 3 out of 5, j runs 2, 3, 4 and t is drawn from 0..j.
    for (std::int64_t j = total - count; j < total; ++j) {
        const std::int64_t t = std::uniform_int_distribution<std::int64_t>(0, j)(generator);
        // If t is taken, j goes in instead; it cannot be present yet, as earlier rounds inserted
        // smaller numbers. So each round adds exactly one position.
        chosen.insert(chosen.contains(t) ? j : t);
    }
    std::vector<std::int64_t> positions(chosen.begin(), chosen.end());
    // Ascending order lets the pixels be read row by row, forwards through memory.
    std::sort(positions.begin(), positions.end());
    return positions;
}

// The channel values of the chosen pixels (all of them when `positions` is empty), in
// row-major pixel order.
template <typename T>
std::array<std::vector<double>, CHANNELS> channel_values(
    const cv::Mat& image, const std::vector<std::int64_t>& positions) {
    const int channels = image.channels();
    const std::int64_t cols = image.cols;
    std::array<std::vector<double>, CHANNELS> values;
    auto take = [&](std::int64_t p) {
        // The row pointer is fetched per pixel, so rows need not be contiguous, as in a cropped
        // view. With 400 columns, p = 1000 is row 2, column 200.
        const T* pixel = image.ptr<T>(static_cast<int>(p / cols)) + (p % cols) * channels;
        for (int c = 0; c < CHANNELS; ++c) values[c].push_back(static_cast<double>(pixel[c]));
    };
    const std::int64_t total = cols * image.rows;
    for (auto& v : values)
        v.reserve(static_cast<std::size_t>(positions.empty() ? total : positions.size()));
    if (positions.empty())
        for (std::int64_t p = 0; p < total; ++p) take(p);
    else
        for (std::int64_t p : positions) take(p);
    return values;
}

std::array<std::vector<double>, CHANNELS> sampled_values(const cv::Mat& image) {
    const std::int64_t total = static_cast<std::int64_t>(image.rows) * image.cols;
    std::vector<std::int64_t> positions;
    // A 400 x 300 image (120000 pixels) is sampled; one of exactly 100000 is read whole, which the
    // empty list stands for.
    if (total > HISTOGRAM_MAX_SAMPLES) positions = sample_positions(total, HISTOGRAM_MAX_SAMPLES);
    switch (image.depth()) {
        case CV_32F:
            return channel_values<float>(image, positions);
        case CV_64F:
            return channel_values<double>(image, positions);
        default:
            throw ValueError("The output histogram needs a float image");
    }
}

// Unit-area densities of the values in 0..1, smoothed; zeros when none is in range.
std::vector<double> channel_curve(const std::vector<double>& values) {
    std::vector<double> counts(HISTOGRAM_BINS, 0.0);
    std::int64_t kept = 0;
    for (double v : values) {
        if (!(v >= 0.0 && v <= 1.0)) continue;  // out of range or NaN: dropped, not clipped
        // The value 1.0 gives index 256, which the minimum moves into the last bin, 255; 0.5 lands
        // in bin 128.
        counts[std::min(HISTOGRAM_BINS - 1, static_cast<int>(v * HISTOGRAM_BINS))] += 1.0;
        ++kept;
    }
    if (kept == 0) return counts;
    // Dividing by the count and by the bin width of 1/256 makes densities: 500 of 1000 values in
    // one bin give 128.
    for (double& c : counts) c = c * HISTOGRAM_BINS / static_cast<double>(kept);
    return gaussian_smooth(counts, HISTOGRAM_SIGMA);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw ValueError(std::string("Not a hexadecimal digit: ") + c);
}

}  // namespace

std::vector<double> gaussian_kernel(int size, double sigma) {
    if (size < 1 || !(sigma > 0.0))
        throw ValueError("A Gaussian kernel needs a size and a positive sigma");
    const int half = size / 2;
    std::vector<double> weights(static_cast<std::size_t>(size));
    double sum = 0.0;
    for (int i = 0; i < size; ++i) {
        // Size 5 gives x = -2, -1, 0, 1, 2. Size 1 is handled apart because size - 1 would divide
        // by zero.
        const double x = size == 1 ? 0.0 : -half + i * (2.0 * half) / (size - 1);
        weights[i] = std::exp(-0.5 * (x / sigma) * (x / sigma));
        sum += weights[i];
    }
    for (double& w : weights) w /= sum;
    return weights;
}

std::vector<double> gaussian_smooth(const std::vector<double>& histogram, double sigma,
                                    std::optional<int> kernel_size) {
    int n = kernel_size.value_or(0);
    if (!kernel_size) {
        // The histogram's sigma of 1.5 gives 9 weights; 2.0 gives 12, raised to 13. An explicit
        // size is used as it is, even or odd.
        n = std::max(5, static_cast<int>(6.0 * sigma));
        if (n % 2 == 0) ++n;
    }
    const std::vector<double> kernel = gaussian_kernel(n, sigma);
    if (histogram.empty()) return {};
    const std::size_t pad = static_cast<std::size_t>(n / 2);
    // Repeating the end bins keeps the curve from sagging at its borders, as zeros there would
    // make it do.
    std::vector<double> padded(pad, histogram.front());
    padded.insert(padded.end(), histogram.begin(), histogram.end());
    padded.insert(padded.end(), pad, histogram.back());
    std::vector<double> out(histogram.size(), 0.0);
    // Applied without reversal (the kernel is symmetric for odd sizes).
    for (std::size_t i = 0; i < out.size(); ++i)
        for (std::size_t k = 0; k < kernel.size(); ++k) out[i] += padded[i + k] * kernel[k];
    return out;
}

compute::Rgba _hex_rgba(std::string_view hex_color, float alpha) {
    while (!hex_color.empty() && hex_color.front() == '#') hex_color.remove_prefix(1);
    if (hex_color.size() < 6) throw ValueError("A colour needs six hexadecimal digits");
    // "#EF5350" gives 239, 83 and 80, so about 0.937, 0.325 and 0.314. Characters after the sixth
    // digit are ignored.
    compute::Rgba rgba{};
    for (int i = 0; i < 3; ++i)
        rgba[i] = static_cast<float>(
            (hex_digit(hex_color[2 * i]) * 16 + hex_digit(hex_color[2 * i + 1])) / 255.0);
    rgba[3] = alpha;
    return rgba;
}

std::optional<cv::Mat> output_histogram_curves(const cv::Mat& output_image, const Gate& gate) {
    if (output_image.empty()) return std::nullopt;
    if (output_image.channels() < CHANNELS)
        throw ValueError("The output histogram needs an image of three channels");
    const cv::Mat area = film::crop_to_gate(output_image, gate);
    const auto values = sampled_values(area);

    std::array<std::vector<double>, CHANNELS> curves;
    double peak = 0.0;
    for (int c = 0; c < CHANNELS; ++c) {
        curves[c] = channel_curve(values[c]);
        // One peak for all channels keeps their heights comparable with each other.
        peak = std::max(peak, *std::max_element(curves[c].begin(), curves[c].end()));
    }
    // Also guards the division by the peak below.
    if (!(peak > 0.0)) return std::nullopt;
    // The square root lifts the low bins: a quarter of the peak is drawn at half height.
    cv::Mat heights(CHANNELS, HISTOGRAM_BINS, CV_32F);
    for (int c = 0; c < CHANNELS; ++c)
        for (int i = 0; i < HISTOGRAM_BINS; ++i)
            heights.at<float>(c, i) = static_cast<float>(std::sqrt(curves[c][i] / peak));
    return heights;
}

// ---- Canvases -------------------------------------------------------------------------

HistogramCanvas::HistogramCanvas(QWidget* parent) : GpuCanvas(parent) {
    try {
        _renderer = std::make_unique<compute::HistogramRenderer>();
    } catch (...) {
        // The failure stays inside the constructor; _renderer remains null, which the other
        // methods test before using it.
        logger.log(applog::Level::ERROR, "HistogramRenderer init failed",
                   crash::error_report(std::current_exception()));
    }
    setMinimumHeight(HISTOGRAM_MIN_HEIGHT);
    request_draw();
}

HistogramCanvas::~HistogramCanvas() = default;

void HistogramCanvas::wheelEvent(QWheelEvent* event) {
    // An ignored event is passed by Qt to the parent widget.
    event->ignore();
}

bool HistogramCanvas::draw_frame(WGPUTexture target, double pixel_ratio) {
    if (!_renderer) return false;
    _renderer->render(target, pixel_ratio);
    return true;
}

void OutputHistogramCanvas::update_output_histogram(const cv::Mat& output_image, const Gate& gate) {
    if (!_renderer) return;
    // Computed before the renderer is touched, so an exception leaves its curves as they were.
    const std::optional<cv::Mat> heights = output_histogram_curves(output_image, gate);
    if (!heights) {
        _renderer->set_curves(cv::Mat(), {});
    } else {
        // The colours must follow the row order of the matrix: red, green, blue.
        _renderer->set_curves(
            *heights, {_hex_rgba(RED_COLOR, CURVE_ALPHA), _hex_rgba(GREEN_COLOR, CURVE_ALPHA),
                       _hex_rgba(BLUE_COLOR, CURVE_ALPHA)});
    }
    request_draw();
}

}  // namespace velmora::gui
