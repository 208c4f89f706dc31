// The viewer's two display paths: the GPU canvas that prints the uploaded negative, and
// the CPU pixmap of an already processed image; the placeholder, the freeze, clearing
// and the refresh after a change of screen.
#include "gui_components/image_viewer.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>

#include "compute/widget.h"
#include "gui_components/gate_overlay.h"
#include "gui_components/image_bytes.h"
#include "gui_components/util.h"
#include "gui_components/widget_helpers.h"
#include "misc/applog.h"
#include "misc/crash_handler.h"
#include "misc/errors.h"

namespace velmora::viewer {
namespace {

const applog::Logger logger("gui_components.image_viewer");

constexpr QSize PLAIN_PLACEHOLDER_SIZE(800, 600);
const QColor PLAIN_PLACEHOLDER_COLOR(80, 80, 80);

}  // namespace

// Scales the image by the smaller side ratio and centres it. Widget coordinates give the rectangle
// for the overlay; the offsets and scales map a viewport fraction f to the image position offset +
// f * scale, where 0 to 1 is the picture and values outside it are the margins.
ImageViewer::FittedView ImageViewer::_fitted_view() const {
    const QWidget* viewport = scroll_area->viewport();
    const double vw = viewport->width();
    const double vh = viewport->height();
    // An unknown or zero side counts as 1, so the ratios below never divide by zero.
    const double ow = original_width && *original_width != 0 ? *original_width : 1.0;
    const double oh = original_height && *original_height != 0 ? *original_height : 1.0;
    // A viewport without room would make `s` zero and the divisions by `dw` and `dh` meaningless,
    // so the mapping falls back to the plain 0 to 1.
    if (!(vw > 0 && vh > 0 && ow > 0 && oh > 0)) return {0.0, 0.0, vw, vh, 0.0, 0.0, 1.0, 1.0};
    const double s = std::min(vw / ow, vh / oh);
    const double dw = ow * s;
    const double dh = oh * s;
    const double ox = (vw - dw) / 2.0;
    const double oy = (vh - dh) / 2.0;
    // Example: a 6000 x 3000 image in a 900 x 600 viewport has s = 0.15, so it shows at 900 x 450
    // with oy = 75. Then offset_v = -75/450 = -0.167 and scale_v = 600/450 = 1.333: the picture
    // begins at f = 75/600 = 0.125, where v is 0.
    return {ox, oy, dw, dh, -ox / dw, -oy / dh, vw / dw, vh / dh};
}

void ImageViewer::_push_display_correction() {
    // The matrix first: it switches the canvas's table off, and a table switches it on.
    grade_widget->set_display_matrix(cv::Matx33d(_display_matrix));
    if (_display_lut) grade_widget->set_display_lut(*_display_lut);
}

void ImageViewer::upload_gl_image(const cv::Mat& image_rgb_float32, std::optional<int> width,
                                  std::optional<int> height) {
    device_pixel_ratio = devicePixelRatioF();
    _gl_active = true;
    // Set before the signal at the end, whose receivers read fit_mode to work out the size they
    // need.
    fit_mode = true;
    view_stack->setCurrentIndex(1);
    // Every page of the stack counts for its minimum size: the label's picture would give
    // the canvas's page a scroll range in fit mode. Page 0 gets its picture again when
    // it is shown.
    image_label->clear();

    const QWidget* viewport = scroll_area->viewport();
    const QRect whole(0, 0, viewport->width(), viewport->height());
    grade_widget->setGeometry(whole);
    grade_widget->show();
    // The canvas is raised before the overlay and the overlay before the buttons; each raise puts
    // its widget on top, so this order is the stacking order.
    grade_widget->raise();
    _gate_overlay->setGeometry(whole);
    _gate_overlay->show();
    _gate_overlay->raise();
    // Gate buttons shown during an upload stay above the overlay, or edit mode's overlay
    // would take their clicks.
    if (!_gate_apply_button->isHidden()) {
        _gate_apply_button->raise();
        _gate_apply_all_button->raise();
    }

    // The sizes must be stored before _fitted_view, which reads them from the members.
    if (width) original_width = width;
    if (height) original_height = height;
    const FittedView view = _fitted_view();
    _gl_frozen = false;
    _push_display_correction();
    try {
        grade_widget->set_image_and_uv(image_rgb_float32, {view.offset_u, view.offset_v},
                                       {view.scale_u, view.scale_v});
        _preview_refusal.reset();
    } catch (const compute::TextureTooLargeError& e) {
        // Only the refusal for size is handled here; other exceptions reach the caller, and the
        // steps below do not run.
        logger.log(applog::Level::WARNING, "Preview image refused", crash::error_report(std::current_exception()));
        _preview_refusal = e.what();
    }
    // Runs after success too, so that the refusal of an earlier preview leaves the status line.
    _show_status();
    // The overlay gets the rectangle of the same fitted view as the canvas, which keeps the gate's
    // edges on the picture.
    _gate_overlay->update_state(gate, {view.x, view.y, view.width, view.height});
    update_zoom_combo();
    _emit_zoom_changed();
}

void ImageViewer::set_gl_params(const compute::PrintParams& params) {
    // Dropped parameters are not queued. Whoever changed them during the freeze has to send them
    // again after the next upload.
    if (_gl_frozen) return;
    grade_widget->set_params(params);
}

// Nothing is sent to the canvas: the raised flag makes set_gl_params return early, and
// upload_gl_image lowers it.
void ImageViewer::freeze_gl() { _gl_frozen = true; }

void ImageViewer::set_image(const cv::Mat& image, std::optional<int> width,
                            std::optional<int> height) {
    const gui::FlagScope quiet(suppress_signals);
    // Assigning a cv::Mat shares its pixels and does not copy them. The caller must not write to
    // the buffer afterwards, as a later update_display reads it again.
    current_image = image;
    if (width) original_width = width;
    if (height) original_height = height;
    update_display();
}

void ImageViewer::set_original_dimensions(std::optional<int> width, std::optional<int> height) {
    const gui::FlagScope quiet(suppress_signals);
    // Unlike in set_image, a missing value here erases the stored size.
    original_width = width;
    original_height = height;
    if (current_image) update_zoom_combo();
}

void ImageViewer::set_source_scale(std::optional<double> scale) {
    // The comparison is false for NaN as well, so NaN also stores 1.0.
    source_scale = scale && *scale > 0 ? *scale : 1.0;
}

void ImageViewer::update_display() {
    if (!current_image) {
        display_placeholder();
        return;
    }
    device_pixel_ratio = devicePixelRatioF();

    // The call also stores the screen's ICC bytes, from which the matrix and the table below are
    // computed.
    const QColorSpace screen_space = get_display_color_space();
    if (screen_space != display_color_space) {
        display_color_space = screen_space;
        color_management_enabled = screen_space.isValid() && source_color_space.isValid() &&
                                   screen_space != source_color_space;
        _display_matrix = _compute_display_matrix(_display_icc_bytes);
        _display_lut = _compute_display_lut(_display_icc_bytes, _display_matrix);
        // With the canvas inactive nothing needs sending, since the next upload pushes the
        // correction itself.
        if (_gl_active) _push_display_correction();
    }

    if (current_image->channels() != 3)
        throw ValueError("The viewer shows RGB images, not " +
                         std::to_string(current_image->channels()) + " channels");
    QImage shown = apply_icc_profile_correction(gui::rgb888_from_float(*current_image));
    shown.setDevicePixelRatio(device_pixel_ratio);
    QPixmap made = QPixmap::fromImage(shown);
    made.setDevicePixelRatio(device_pixel_ratio);
    // Stored before the fit or zoom below, which shows this picture.
    pixmap = std::move(made);

    if (fit_mode)
        fit_to_window();
    else
        apply_zoom();
    update_zoom_combo();
}

void ImageViewer::load_placeholder() {
    const QString path = gui::asset_path("placeholder.png");
    QPixmap picture;
    if (QFileInfo::exists(path)) {
        picture = QPixmap(path);
    } else {
        picture = QPixmap(PLAIN_PLACEHOLDER_SIZE);
        picture.fill(PLAIN_PLACEHOLDER_COLOR);
    }
    picture.setDevicePixelRatio(device_pixel_ratio);
    placeholder_pixmap = std::move(picture);
    display_placeholder();
}

void ImageViewer::_release_page_size() {
    // Both limits are reset, because a fixed size in Qt is a minimum and a maximum at once.
    // Lifting only one would still hold the page at or beyond the zoomed size.
    view_stack->setMinimumSize(0, 0);
    view_stack->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void ImageViewer::display_placeholder() {
    _gl_active = false;
    if (_preview_refusal) {
        _preview_refusal.reset();
        _show_status();
    }
    grade_widget->hide();
    _gate_overlay->hide();
    view_stack->setCurrentIndex(0);
    _release_page_size();
    // The canvas and the overlay are already hidden here, so even without a usable placeholder the
    // viewer leaves the GPU page.
    if (!placeholder_pixmap || placeholder_pixmap->isNull()) return;
    if (fit_mode) {
        const QWidget* viewport = scroll_area->viewport();
        // The target is in device pixels, and the ratio set afterwards brings it back to logical
        // size. A viewport of 800 x 600 at ratio 1.5 asks for at most 1200 x 900 pixels, which
        // then cover at most 800 x 600 on screen.
        QPixmap fitted = placeholder_pixmap->scaled(
            gui::rounded_int(viewport->width() * device_pixel_ratio),
            gui::rounded_int(viewport->height() * device_pixel_ratio), Qt::KeepAspectRatio,
            Qt::SmoothTransformation);
        fitted.setDevicePixelRatio(device_pixel_ratio);
        image_label->setPixmap(fitted);
        return;
    }
    const QPixmap zoomed = placeholder_pixmap->scaled(
        gui::rounded_int(placeholder_pixmap->width() * zoom_factor / device_pixel_ratio),
        gui::rounded_int(placeholder_pixmap->height() * zoom_factor / device_pixel_ratio),
        Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image_label->setPixmap(zoomed);
    image_label->resize(zoomed.size());
}

void ImageViewer::clear() {
    current_image.reset();
    pixmap.reset();
    original_width.reset();
    original_height.reset();
    _gl_active = false;
    grade_widget->hide();
    _gate_overlay->hide();
    view_stack->setCurrentIndex(0);
    display_placeholder();
    // Comes last, after display_placeholder has dropped any refusal, which would otherwise lead
    // the status line ahead of this message.
    set_status(_text("ready"));
}

void ImageViewer::handle_screen_change() {
    const double ratio = devicePixelRatioF();
    // The ratio and the colour space are checked separately, since moving to another screen can
    // change either one alone.
    if (ratio != device_pixel_ratio) {
        device_pixel_ratio = ratio;
        if (_gl_active) {
            if (fit_mode)
                fit_to_window();
            else
                apply_zoom();
        } else if (current_image) {
            update_display();
        } else {
            display_placeholder();
        }
    }
    // If update_display ran above, it has already taken over the new space, and this comparison
    // normally finds no difference.
    if (get_display_color_space() != display_color_space) {
        logger.debug("Display color space changed, updating color management");
        // Runs the whole setup instead of copying the space, so that the flag, bytes, matrix and
        // table all change together before the canvas or the pixmap is refreshed.
        setup_color_management();
        if (_gl_active) _push_display_correction();
        if (current_image) update_display();
    }
}

}  // namespace velmora::viewer
