// Zoom, fit and scrolling. A zoom factor of 1.0 shows one pixel of the full-resolution
// image per device pixel; on the GPU path only the size of the empty page changes and
// the canvas is told which part of the image the viewport shows, on the CPU path the
// full-size pixmap is rescaled onto the label.
#include "gui_components/image_viewer.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>

#include <algorithm>

#include "compute/widget.h"
#include "functionalities/image_loader_thread.h"
#include "gui_components/gate_overlay.h"
#include "gui_components/widget_helpers.h"
#include "misc/errors.h"

namespace velmora::viewer {
namespace {

// The factor limits and the percent limits below describe one range (0.1 is 10 %, 1.0 is 100 %).
// Change them together: _set_zoom_factor clamps with the first pair, the step methods and
// update_zoom_combo with the second.
constexpr double MIN_ZOOM = 0.1;
constexpr double MAX_ZOOM = 1.0;
constexpr int MIN_ZOOM_PCT = 10;
constexpr int MAX_ZOOM_PCT = 100;
constexpr int BUTTON_STEP_PCT = 5;

QString percent_text(double pct) { return QString::number(gui::rounded_int(pct)) + u'%'; }

// Its ratio for a bar: value over maximum, the middle for a bar without range.
double bar_ratio(const QScrollBar* bar) {
    // Value 300 of maximum 1200 gives 0.25. A maximum of 0 means there is nothing to scroll; the
    // 0.5 then opens an image that outgrows the viewport at its centre.
    return bar->maximum() > 0 ? static_cast<double>(bar->value()) / bar->maximum() : 0.5;
}

}  // namespace

std::pair<int, int> ImageViewer::_zoomed_size() const {
    // Dividing by source_scale refers the loaded size to the full resolution: 1000 loaded pixels
    // at source_scale 0.5 stand for 2000, so zoom 0.5 asks for 1000 device pixels. Both optionals
    // are dereferenced unchecked; callers test them first.
    return zoomed_logical_size(*original_width, *original_height, zoom_factor / source_scale,
                               device_pixel_ratio);
}

void ImageViewer::_show_scaled(const QPixmap& source, double width, double height) {
    // Width and height are device pixels and form a box: the aspect ratio is kept, so one side may
    // come out smaller than asked.
    QPixmap scaled = source.scaled(gui::rounded_int(width), gui::rounded_int(height),
                                   Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Without the ratio Qt would lay the pixmap out at its device size; 1000 pixels at ratio 2
    // must take 500 logical ones.
    scaled.setDevicePixelRatio(device_pixel_ratio);
    image_label->setPixmap(scaled);
}

void ImageViewer::apply_zoom() {
    if (_gl_active) {
        if (!original_width || !original_height) return;
        // Read before the page is resized, because the new size changes the bars' range and with
        // it the ratio.
        const auto [rel_x, rel_y] = _get_scroll_ratio();
        const auto [zw, zh] = _zoomed_size();
        view_stack->setFixedSize(zw, zh);
        fit_mode = false;
        // The ratios are multiplied by the bars' maximum, which has to be that of the new page
        // size, so the restore is handed to _defer and not run here.
        _defer([this, rel_x, rel_y] { _restore_and_update_uv(rel_x, rel_y); });
        _emit_zoom_changed();
        return;
    }
    if (!pixmap) {
        if (placeholder_pixmap) display_placeholder();
        return;
    }
    if (!current_image) {
        display_placeholder();
        return;
    }
    if (!original_width || !original_height) throw ValueError(ORIGINAL_DIMENSIONS_NOT_SET);
    const auto [rel_x, rel_y] = _get_scroll_ratio();
    _show_scaled(*pixmap, *original_width * zoom_factor / source_scale,
                 *original_height * zoom_factor / source_scale);
    // The label is sized in logical pixels, so the pixmap's device size would be too large at a
    // ratio above 1.
    image_label->resize(image_label->pixmap().deviceIndependentSize().toSize());
    fit_mode = false;
    _defer([this, rel_x, rel_y] { restore_scroll_position(rel_x, rel_y); });
    _emit_zoom_changed();
}

void ImageViewer::fit_to_window() {
    const QWidget* viewport = scroll_area->viewport();
    if (_gl_active) {
        // Set first, since both _update_gl_uv and the percentage read-out branch on fit_mode.
        fit_mode = true;
        _release_page_size();
        view_stack->resize(viewport->size());
        _update_gl_uv();
        update_zoom_combo();
        _emit_zoom_changed();
        return;
    }
    if (!current_image) {
        if (placeholder_pixmap) display_placeholder();
        return;
    }
    if (!pixmap) return;
    const auto [rel_x, rel_y] = _get_scroll_ratio();
    fit_mode = true;
    // A viewport 800 logical pixels wide at ratio 2 asks for 1600 device pixels, which keeps the
    // fitted image sharp.
    _show_scaled(*pixmap, viewport->width() * device_pixel_ratio,
                 viewport->height() * device_pixel_ratio);
    // Has to follow the scaling: in fit mode the percentage is computed from the width of the
    // pixmap now on the label.
    update_zoom_combo();
    _defer([this, rel_x, rel_y] { restore_scroll_position(rel_x, rel_y); });
    _emit_zoom_changed();
}

void ImageViewer::set_full_size() {
    // Taken before apply_zoom changes the scroll ranges, so that the same part of the image stays
    // in view at 100 %.
    const auto [rel_x, rel_y] = _get_scroll_ratio();
    _update_zoom_ui(MAX_ZOOM_PCT);
    zoom_factor = 1.0;
    fit_mode = false;
    if (_gl_active || current_image)
        apply_zoom();
    else
        display_placeholder();
    _defer([this, rel_x, rel_y] { restore_scroll_position(rel_x, rel_y); });
}

void ImageViewer::zoom_changed(int value) {
    zoom_factor = value / 100.0;
    fit_mode = false;
    zoom_value_label->setText(QString::number(value) + u'%');
    if (_gl_active || current_image)
        apply_zoom();
    else
        display_placeholder();
    // apply_zoom may have emitted already, so listeners can get the signal twice for one change
    // and must tolerate that.
    _emit_zoom_changed();
}

void ImageViewer::zoom_increase() {
    // From 98 the step ends at 100, not 103. At the limit the value stays the same and the slider
    // emits no change.
    zoom_slider->setValue(std::min(zoom_slider->value() + BUTTON_STEP_PCT, MAX_ZOOM_PCT));
}

void ImageViewer::zoom_decrease() {
    zoom_slider->setValue(std::max(zoom_slider->value() - BUTTON_STEP_PCT, MIN_ZOOM_PCT));
}

// Takes a factor from code, not from the slider: 0.02 becomes 0.1 and 1.7 becomes 1.0. The slider
// shows the rounded percentage, but the exact factor is kept: 0.333 shows 33 % and stays 0.333.
void ImageViewer::_set_zoom_factor(double factor) {
    // NaN takes the lowest zoom.
    zoom_factor = factor >= MIN_ZOOM ? std::min(MAX_ZOOM, factor) : MIN_ZOOM;
    fit_mode = false;
    _update_zoom_ui(gui::rounded_int(zoom_factor * 100));
    if (_gl_active || current_image) apply_zoom();
    _emit_zoom_changed();
}

void ImageViewer::_update_zoom_ui(int pct) {
    // Unblocked, the slider's change could reach zoom_changed, which ends fit mode and replaces
    // the factor by a whole percentage.
    zoom_slider->blockSignals(true);
    zoom_slider->setValue(pct);
    zoom_slider->blockSignals(false);
    zoom_value_label->setText(QString::number(pct) + u'%');
}

void ImageViewer::update_zoom_combo() {
    if (!_gl_active && !current_image) return;
    const QString shown = get_current_zoom_percentage();
    QString digits = shown;
    while (digits.startsWith(u'%')) digits.remove(0, 1);
    while (digits.endsWith(u'%')) digits.chop(1);
    // A fitted image at 7 % puts the slider at 10. Text that is no number converts to 0 and ends
    // at 10 as well.
    _update_zoom_ui(std::clamp(digits.toInt(), MIN_ZOOM_PCT, MAX_ZOOM_PCT));
    // The slider stays within its range; the read-out tells the true percentage.
    zoom_value_label->setText(shown);
}

void ImageViewer::_emit_zoom_changed() {
    if (!suppress_signals) emit zoom_level_changed();
}

QString ImageViewer::get_current_zoom_percentage() const {
    if (_gl_active) {
        if (!original_width || !original_height || *original_width == 0 || *original_height == 0)
            return QStringLiteral("100%");
        if (!fit_mode) return percent_text(zoom_factor * 100);
        const double aspect = static_cast<double>(*original_width) / *original_height;
        const QWidget* viewport = scroll_area->viewport();
        const double vw = viewport->width();
        const double vh = viewport->height();
        // A viewport wider in shape than the image is limited by its height. For a 6000 x 4000
        // image in 1200 x 600, 2.0 exceeds 1.5, so 900 pixels are shown: 15 % with both scales at
        // 1. The lower bound of 1.0 avoids dividing by a zero height.
        const double shown_width =
            vw / std::max(vh, 1.0) > aspect ? gui::truncated_int(vh * aspect) : vw;
        return percent_text(shown_width * device_pixel_ratio / *original_width * source_scale * 100);
    }
    if (!current_image) return percent_text(zoom_factor * 100);
    if (!original_width || !original_height) throw ValueError(ORIGINAL_DIMENSIONS_NOT_SET);
    if (fit_mode && pixmap) {
        const double shown_width = image_label->pixmap().width();  // device pixels
        // 1500 shown pixels of a loaded width of 3000 are half of it; at source_scale 0.5 that is
        // 25 % of the full resolution.
        return percent_text(shown_width / *original_width * source_scale * 100);
    }
    return percent_text(zoom_factor * 100);
}

std::pair<int, int> ImageViewer::get_needed_dimensions(int width, int height) const {
    if (width <= 0 || height <= 0) return {0, 0};
    const QWidget* viewport = scroll_area->viewport();
    // A view without room needs nothing, and has no shape to fit into.
    if (fit_mode && (viewport->width() <= 0 || viewport->height() <= 0)) return {0, 0};
    // The loader's own rule, so that the preview it makes is the size asked for here.
    return workers::_compute_needed_dims(width, height, width / source_scale, height / source_scale,
                                         viewport->width(), viewport->height(), fit_mode, zoom_factor,
                                         device_pixel_ratio);
}

std::pair<double, double> ImageViewer::_get_scroll_ratio() const {
    return {bar_ratio(scroll_area->horizontalScrollBar()),
            bar_ratio(scroll_area->verticalScrollBar())};
}

void ImageViewer::restore_scroll_position(double rel_x, double rel_y) {
    QScrollBar* h = scroll_area->horizontalScrollBar();
    QScrollBar* v = scroll_area->verticalScrollBar();
    // The ratio is applied to the current maximum: 0.25 of 2000 scrolls to 500. A bar without
    // range goes to 0.
    h->setValue(gui::truncated_int(rel_x * h->maximum()));
    v->setValue(gui::truncated_int(rel_y * v->maximum()));
}

void ImageViewer::_restore_and_update_uv(double rel_x, double rel_y) {
    restore_scroll_position(rel_x, rel_y);
    _update_gl_uv();
}

void ImageViewer::_update_gl_uv() {
    // Returning early leaves the previous mapping and overlay rectangle in place; the zero tests
    // also protect the divisions by the image size.
    if (!_gl_active || _gl_frozen || !original_width || !original_height ||
        *original_width == 0 || *original_height == 0)
        return;
    const QWidget* viewport = scroll_area->viewport();
    const double vw = viewport->width();
    const double vh = viewport->height();
    if (!(vw > 0 && vh > 0)) return;

    overlays::ImageRect rect;
    compute::ViewPair offset;
    compute::ViewPair scale;
    if (fit_mode) {
        const FittedView view = _fitted_view();
        rect = {view.x, view.y, view.width, view.height};
        offset = {view.offset_u, view.offset_v};
        scale = {view.scale_u, view.scale_v};
    } else {
        const auto [zoomed_w, zoomed_h] = _zoomed_size();
        // A zoomed image too small to have a pixel keeps the previous mapping.
        if (zoomed_w <= 0 || zoomed_h <= 0) return;
        const double zw = zoomed_w;
        const double zh = zoomed_h;
        const double sx = scroll_area->horizontalScrollBar()->value();
        const double sy = scroll_area->verticalScrollBar()->value();
        // Centred along an axis where the image is smaller than the viewport.
        const double ox = std::max(0.0, (vw - zw) / 2.0);
        const double oy = std::max(0.0, (vh - zh) / 2.0);
        // The rectangle is the image in viewport coordinates, offset and scale are the viewport in
        // image fractions. With vw 800, zw 1600 and sx 400 the image starts at -400 and the view
        // covers 0.25 to 0.75. With zw 400, ox is 200 and the view covers -0.5 to 1.5, leaving
        // equal margins.
        rect = {ox - sx, oy - sy, zw, zh};
        offset = {(sx - ox) / zw, (sy - oy) / zh};
        scale = {vw / zw, vh / zh};
    }
    // Mapping and overlay take the same geometry in one go; updating one alone would shift the
    // gate against the image.
    grade_widget->set_uv_transform(offset, scale);
    _gate_overlay->update_state(gate, rect);
}

void ImageViewer::_on_gl_scroll() {
    if (_gl_active) _update_gl_uv();
}

}  // namespace velmora::viewer
