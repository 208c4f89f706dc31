// The output histogram of the side panel: the red, green and blue distribution of the
// processed preview within the gate, as three smoothed curves drawn on the GPU.
//
// HistogramCanvas is a GPU canvas that owns a HistogramRenderer and draws it on demand;
// OutputHistogramCanvas turns an image into the renderer's curves. GUI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "compute/histogram_renderer.h"
#include "compute/widget.h"
#include "functionalities/film.h"

namespace velmora::gui {

inline constexpr const char* RED_COLOR = "#EF5350";
inline constexpr const char* GREEN_COLOR = "#66BB6A";
inline constexpr const char* BLUE_COLOR = "#42A5F5";
inline constexpr float CURVE_ALPHA = 0.7f;
inline constexpr int HISTOGRAM_BINS = 256;
inline constexpr int HISTOGRAM_MAX_SAMPLES = 100000;
inline constexpr double HISTOGRAM_SIGMA = 1.5;
inline constexpr int HISTOGRAM_MIN_HEIGHT = 100;

// `size` weights (size >= 1) at positions evenly spaced from -size/2 to +size/2 (floor of
// the halves), each exp(-0.5 (x / sigma)^2), normalised to sum 1.
std::vector<double> gaussian_kernel(int size, double sigma);

// The histogram smoothed with a Gaussian kernel of kernel_size weights (by default
// max(5, int(6 sigma)), made odd), edges replicated, same length as the input.
std::vector<double> gaussian_smooth(const std::vector<double>& histogram, double sigma = 2.0,
                                    std::optional<int> kernel_size = std::nullopt);

// "#RRGGBB" (any number of leading '#', either case) and alpha as r, g, b in 0..1 and
// alpha. ValueError for fewer than six hexadecimal digits.
compute::Rgba _hex_rgba(std::string_view hex_color, float alpha);

// The three curves of an image (H x W x at least 3 channels, float or double) inside the
// gate: per channel the values in 0..1 (others and NaN dropped) counted in 256 bins as
// densities, smoothed (sigma 1.5), then over all three divided by the highest bin and
// square-rooted; a 3 x 256 CV_32F matrix, rows red, green, blue. At most 100000 pixels,
// drawn at random without replacement, the same ones for every channel. None when no
// channel holds a value in 0..1 (or the image is empty). Errors of crop_to_gate and
// ValueError for fewer than three channels reach the caller.
std::optional<cv::Mat> output_histogram_curves(const cv::Mat& output_image,
                                               const Gate& gate = film::FULL_GATE);

class HistogramCanvas : public compute::GpuCanvas {
    Q_OBJECT

public:
    // A renderer that cannot be made (no GPU adapter) is logged as "HistogramRenderer
    // init failed"; the canvas then keeps its place and never draws.
    explicit HistogramCanvas(QWidget* parent = nullptr);
    ~HistogramCanvas() override;

protected:
    // The wheel scrolls the enclosing panel.
    void wheelEvent(QWheelEvent* event) override;
    bool draw_frame(WGPUTexture target, double pixel_ratio) override;

    std::unique_ptr<compute::HistogramRenderer> _renderer;
};

class OutputHistogramCanvas : public HistogramCanvas {
    Q_OBJECT

public:
    using HistogramCanvas::HistogramCanvas;

    // New curves of the image within the gate, or none for an empty image (or one
    // without a value in 0..1), and one draw. Nothing without a renderer. Errors of the
    // computation reach the caller and leave the curves shown before.
    void update_output_histogram(const cv::Mat& output_image, const Gate& gate = film::FULL_GATE);
};

}  // namespace velmora::gui
