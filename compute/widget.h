// The GPU canvases. GpuCanvas is the base widget of every view drawn with WebGPU: it
// renders offscreen into a texture of its own pixel size, reads the pixels back and
// paints them in paintEvent, so that translucent widgets can lie on top, it works under
// Xvfb and offscreen, and QWidget::grab() shows what the user sees. Draws happen on
// request only: requests are coalesced on a single-shot timer and served at most
// 120 times a second; a failed draw is logged and the next request tries again.
//
// ImageGradeWidget is the image viewer's live preview: a GpuCanvas with one
// FilmRenderer, whose setters hand their values to the renderer and request a draw.
// Everything runs on the GUI thread.
#pragma once

#include <memory>

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <opencv2/core.hpp>

#include "compute/offscreen_surface.h"
#include "compute/print_params.h"
#include "compute/renderer.h"

namespace velmora::compute {

class GpuCanvas : public QWidget {
    Q_OBJECT

public:
    static constexpr int MAX_FRAME_RATE = 120;

    explicit GpuCanvas(QWidget* parent = nullptr);

    // Asks for one draw; every request made before that draw is served by it.
    void request_draw();

    // The pixels of the last successful draw (null when it drew nothing), with the
    // widget's device pixel ratio.
    const QImage& frame() const { return _frame; }
    // Successful draws so far, and whether a requested draw is still to come.
    int frame_count() const { return _frame_count; }
    bool draw_pending() const { return _draw_timer.isActive(); }
    // The configured target format (WGPUTextureFormat_Undefined until the first draw).
    WGPUTextureFormat target_format() const { return _surface.format(); }

signals:
    // After each successful draw, once the new pixels are in place.
    void frame_drawn();

protected:
    // Draws one frame into target (the canvas's pixel size, its configured format);
    // returns whether it drew anything. Errors are the base's to log.
    virtual bool draw_frame(WGPUTexture target, double pixel_ratio) = 0;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _draw();
    void _configure_surface();

    OffscreenSurface _surface;
    QTimer _draw_timer;
    QElapsedTimer _since_last_draw;
    QImage _frame;
    int _frame_count = 0;
};

class ImageGradeWidget : public GpuCanvas {
    Q_OBJECT

public:
    // Makes its renderer on the shared device; when that fails it logs
    // "FilmRenderer init failed" and stays blank (every setter then does nothing).
    explicit ImageGradeWidget(QWidget* parent = nullptr);
    ~ImageGradeWidget() override;

    // Each setter forwards to the renderer and requests a draw. An image too large for the
    // device throws TextureTooLargeError after the canvas has dropped its picture (it
    // then draws none rather than the previous one); a display table too large is
    // refused with a logged error and no draw; other errors of the renderer reach the
    // caller, without a draw request.
    void set_image(const cv::Mat& image_rgb_float32);
    void set_image_and_uv(const cv::Mat& image_rgb_float32, const ViewPair& offset,
                          const ViewPair& scale);
    void set_uv_transform(const ViewPair& offset, const ViewPair& scale);
    void set_display_matrix(const cv::Matx33d& mat3x3);
    void set_display_lut(const cv::Mat& lut_data);
    void set_params(const PrintParams& params = {});

    // The renderer, whose uniform block tells what the canvas was last given; none when
    // it could not be made.
    const FilmRenderer* renderer() const { return _renderer.get(); }

protected:
    // The wheel belongs to the image viewer, which zooms and scrolls.
    void wheelEvent(QWheelEvent* event) override;
    bool draw_frame(WGPUTexture target, double pixel_ratio) override;

private:
    // Uploads with the renderer; a refused size leaves no picture and is thrown on.
    void _upload(const cv::Mat& image);

    std::unique_ptr<FilmRenderer> _renderer;
};

}  // namespace velmora::compute
