/*
 * Renders frames into an offscreen surface, reads them back as a QImage and lets the paint event
 * show the last one. Changes do not draw directly: they call request_draw, which gathers them into
 * one timer shot and limits the frame rate. The timer runs _draw, which calls draw_frame for the
 * content; ImageGradeWidget answers it with its FilmRenderer, and its setters change that renderer
 * before asking for a draw.
 */
#include "compute/widget.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QWheelEvent>

#include "compute/device.h"
#include "misc/applog.h"
#include "misc/crash_handler.h"

namespace velmora::compute {
namespace {

const applog::Logger logger("compute.widget");

constexpr qint64 MIN_FRAME_INTERVAL_NS = 1'000'000'000 / GpuCanvas::MAX_FRAME_RATE;

// Reports the exception being handled, so it must be called from inside a catch block.
void log_error(const char* message) {
    logger.log(applog::Level::ERROR, message, crash::error_report(std::current_exception()));
}

}  // namespace

GpuCanvas::GpuCanvas(QWidget* parent) : QWidget(parent) {
    _draw_timer.setSingleShot(true);
    _draw_timer.setTimerType(Qt::PreciseTimer);
    connect(&_draw_timer, &QTimer::timeout, this, &GpuCanvas::_draw);
}

void GpuCanvas::request_draw() {
    // A pending shot serves later requests too, because the draw reads the state in force when it
    // fires.
    if (_draw_timer.isActive()) return;
    qint64 wait_ns = 0;
    if (_since_last_draw.isValid())
        wait_ns = std::max<qint64>(0, MIN_FRAME_INTERVAL_NS - _since_last_draw.nsecsElapsed());
    // Rounds up to whole milliseconds, since truncating would fire before the interval is over:
    // 2300000 ns becomes 3 ms, not 2.
    _draw_timer.start(static_cast<int>((wait_ns + 999'999) / 1'000'000));
}

void GpuCanvas::_configure_surface() {
    if (_surface.configured()) return;
    // An sRGB format would make the GPU encode the shader's output once more on writing; the plain
    // format stores the values as they are.
    const std::string name = without_srgb_suffix(OffscreenSurface::preferred_format_name());
    _surface.configure(texture_format_from_name(name));
}

void GpuCanvas::_draw() {
    // A hidden canvas draws when it is shown again.
    if (!isVisible()) return;
    const double ratio = devicePixelRatioF();
    const int width = static_cast<int>(std::lrint(this->width() * ratio));
    const int height = static_cast<int>(std::lrint(this->height() * ratio));
    if (width <= 0 || height <= 0) return;
    // Started before the attempt, so failed draws are held to the frame rate as well.
    _since_last_draw.start();
    try {
        ErrorScopes scopes(get_device().device);
        _configure_surface();
        WGPUTexture target = _surface.current_texture(width, height);
        QImage pixels;
        // When nothing was drawn, pixels stays null and replaces the old frame, so the canvas goes
        // blank.
        if (draw_frame(target, ratio)) {
            pixels = _surface.read_back();
            pixels.setDevicePixelRatio(ratio);
        }
        // GPU errors surface here, before _frame is replaced; a failed draw therefore keeps the
        // previous frame and emits no frame_drawn.
        scopes.pop_or_throw("the canvas draw");
        _frame = std::move(pixels);
        ++_frame_count;
    } catch (...) {
        log_error("Canvas draw failed");
        return;
    }
    update();
    emit frame_drawn();
}

void GpuCanvas::paintEvent(QPaintEvent*) {
    if (_frame.isNull()) return;
    QPainter painter(this);
    painter.drawImage(QPointF(0.0, 0.0), _frame);
}

void GpuCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    request_draw();
}

void GpuCanvas::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    request_draw();
}

// A renderer that cannot be created is logged, not thrown: the widget lives on, its setters return
// at once and its frames stay empty.
ImageGradeWidget::ImageGradeWidget(QWidget* parent) : GpuCanvas(parent) {
    try {
        _renderer = std::make_unique<FilmRenderer>();
    } catch (...) {
        log_error("FilmRenderer init failed");
    }
    request_draw();
}

ImageGradeWidget::~ImageGradeWidget() = default;

void ImageGradeWidget::_upload(const cv::Mat& image) {
    try {
        _renderer->upload_image(image);
    } catch (const TextureTooLargeError&) {
        // Drops the earlier image so that it is not shown in place of the refused one. The redraw
        // is requested here because the rethrow skips the caller's own request.
        _renderer->clear_image();
        request_draw();
        throw;
    }
}

void ImageGradeWidget::set_image(const cv::Mat& image_rgb_float32) {
    if (!_renderer) return;
    _upload(image_rgb_float32);
    request_draw();
}

// Image and view change before control returns to the event loop, so no frame shows the new image
// with the old view. If the upload throws, the view is left alone.
void ImageGradeWidget::set_image_and_uv(const cv::Mat& image_rgb_float32, const ViewPair& offset,
                                        const ViewPair& scale) {
    if (!_renderer) return;
    _upload(image_rgb_float32);
    _renderer->set_uv_transform(offset, scale);
    request_draw();
}

void ImageGradeWidget::set_uv_transform(const ViewPair& offset, const ViewPair& scale) {
    if (!_renderer) return;
    _renderer->set_uv_transform(offset, scale);
    request_draw();
}

void ImageGradeWidget::set_display_matrix(const cv::Matx33d& mat3x3) {
    if (!_renderer) return;
    _renderer->set_display_matrix(mat3x3);
    request_draw();
}

void ImageGradeWidget::set_display_lut(const cv::Mat& lut_data) {
    if (!_renderer) return;
    try {
        _renderer->set_display_lut(lut_data);
    } catch (const TextureTooLargeError&) {
        // Unlike an oversized image, an oversized table is only logged; other errors still reach
        // the caller.
        log_error("Display correction table refused");
        return;
    }
    request_draw();
}

void ImageGradeWidget::set_params(const PrintParams& params) {
    if (!_renderer) return;
    _renderer->set_params(params);
    request_draw();
}

// Ignoring the event lets Qt pass it on to the parent widget.
void ImageGradeWidget::wheelEvent(QWheelEvent* event) { event->ignore(); }

bool ImageGradeWidget::draw_frame(WGPUTexture target, double) {
    return _renderer && _renderer->render(target);
}

}  // namespace velmora::compute
