/*
 * Shows one pixmap at a chosen scale in a scroll area and keeps the box editor aligned with it.
 * New sheets, zooming and resizes in fit mode settle _scale first and then call _render, which
 * redraws the label, rewrites the zoom bar and hands the image rectangle to the overlay. _fit
 * decides whether a viewport resize recomputes the scale; the slider and set_zoom clear it,
 * fit_to_window sets it again. The overlay sits on the viewport and does not move with the label,
 * so scrolling has to resync it as well.
 */
#include "gui_components/sheet_canvas.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <exception>

#include "gui_components/i18n.h"
#include "gui_components/icon_button.h"
#include "gui_components/wheel_passthrough.h"
#include "gui_components/widget_helpers.h"
#include "misc/crash_handler.h"

namespace velmora::scanner {
namespace {

using gui::rounded_int;

// These limits and the percentages below describe one range and must change together: 0.1 is 10 %,
// 1.0 is 100 %. They bind _set_scale only; a fitted scale may lie outside them.
constexpr double MIN_SCALE = 0.1;
constexpr double MAX_SCALE = 1.0;
constexpr int MIN_PCT = 10;
constexpr int MAX_PCT = 100;
constexpr int BUTTON_STEP_PCT = 5;
// A factor, where the buttons add points: from 20 % a wheel step in gives 22 %, a button press 25
// %.
constexpr double WHEEL_STEP = 1.1;
constexpr const char* VIEW_QSS = "border: none; background-color: #2E2E2E;";

}  // namespace

SheetCanvas::SheetCanvas(QWidget* parent, std::string language_code)
    : QWidget(parent), language_code(std::move(language_code)) {
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    scroll_area = new QScrollArea();
    // The label keeps the size _render gives it; the bars never show but still scroll.
    scroll_area->setWidgetResizable(false);
    // _img_rect computes the image position on the assumption of this centring; another alignment
    // would put the boxes beside the image.
    scroll_area->setAlignment(Qt::AlignCenter);
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_area->setStyleSheet(QString::fromLatin1(VIEW_QSS));

    image_label = new QLabel();
    image_label->setAlignment(Qt::AlignCenter);
    image_label->setStyleSheet(QString::fromLatin1(VIEW_QSS));
    scroll_area->setWidget(image_label);

    QWidget* viewport = scroll_area->viewport();
    viewport->setStyleSheet(QStringLiteral("background-color: #2E2E2E;"));

    // Made after the label, so it lies above it.
    box_overlay = new overlays::BoxOverlay(viewport);
    // No layout manages the overlay, so its size is set here and again after each viewport resize.
    box_overlay->setGeometry(0, 0, viewport->width(), viewport->height());
    box_overlay->setCursor(Qt::CrossCursor);
    connect(box_overlay, &overlays::BoxOverlay::boxes_changed, this, &SheetCanvas::boxes_changed);
    connect(box_overlay, &overlays::BoxOverlay::selection_changed, this,
            &SheetCanvas::selection_changed);

    // The overlay covers the viewport and gets the pointer events over it, so both are filtered
    // for the wheel and the middle button; resizes are taken from the viewport alone.
    viewport->installEventFilter(this);
    box_overlay->installEventFilter(this);

    const auto resync = [this] { crash::run_guarded([this] { _sync_overlay(); }); };
    connect(scroll_area->horizontalScrollBar(), &QScrollBar::valueChanged, this, resync);
    connect(scroll_area->verticalScrollBar(), &QScrollBar::valueChanged, this, resync);
    main->addWidget(scroll_area, 1);

    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(8, 6, 8, 6);
    bar->setSpacing(6);
    // The slider does not exist yet; zoom_out reads it only on a click, after construction.
    zoom_minus = _round_button("minus.png", [this] { zoom_out(); });
    zoom_slider = new QSlider(Qt::Horizontal);
    zoom_slider->setRange(MIN_PCT, MAX_PCT);
    zoom_slider->setValue(MAX_PCT);
    zoom_slider->setFixedWidth(120);
    gui::pass_wheel_to_parent(zoom_slider);
    // Connected after the value is set: building the canvas stays in fit mode.
    connect(zoom_slider, &QSlider::valueChanged, this,
            [this](int value) { crash::run_guarded([this, value] { _on_slider(value); }); });
    zoom_plus = _round_button("plus.png", [this] { zoom_in(); });
    zoom_value = new QLabel(QStringLiteral("100%"));
    zoom_value->setFixedWidth(42);
    // The parameter hides the field of the same name and was moved from in the initialiser list,
    // hence the explicit this.
    fit_button = new QPushButton(
        QString::fromStdString(i18n::tr("fit_to_window", this->language_code)));
    fit_button->setMinimumHeight(28);
    connect(fit_button, &QPushButton::clicked, this,
            [this] { crash::run_guarded([this] { fit_to_window(); }); });
    bar->addWidget(zoom_minus);
    bar->addWidget(zoom_slider);
    bar->addWidget(zoom_plus);
    bar->addWidget(zoom_value);
    bar->addWidget(fit_button);
    bar->addStretch(1);
    main->addLayout(bar);
}

QPushButton* SheetCanvas::_round_button(std::string_view icon_name,
                                        std::function<void()> callback) {
    QPushButton* button = gui::round_icon_button(icon_name);
    // The connection owns the callback and ends with the button or the canvas, whichever is
    // destroyed first.
    connect(button, &QPushButton::clicked, this,
            [callback = std::move(callback)] { crash::run_guarded(callback); });
    return button;
}

// ---- Sheet, boxes and the overlay ---------------------------------------------------

void SheetCanvas::set_pixmap(std::optional<QPixmap> pixmap) {
    _pixmap = std::move(pixmap);
    if (!_pixmap) {
        image_label->clear();
        _boxes.clear();
        box_overlay->update_state({}, std::nullopt, std::nullopt);
        return;
    }
    // A scale chosen by hand carries over to the new sheet. Fitting has to come before _render,
    // which reads _scale.
    if (_fit) _apply_fit_scale();
    _render();
}

// The copies are kept because scrolling, zooming and resizing send them to the overlay again
// without asking the owner. After boxes_changed the owner must therefore call this, or the next
// resync hands the overlay the boxes from before the edit. A call without numbers drops the
// earlier ones.
void SheetCanvas::set_boxes(const BoxList& boxes, std::optional<std::vector<int>> numbers) {
    _boxes = boxes;
    _numbers = std::move(numbers);
    box_overlay->update_state(_boxes, _img_rect(), _numbers);
}

void SheetCanvas::set_selected(int index) { box_overlay->set_selected(index); }

void SheetCanvas::set_aspect_lock(std::optional<double> ratio) {
    box_overlay->set_aspect_lock(ratio);
}

std::optional<overlays::ImageRect> SheetCanvas::_img_rect() const {
    if (!_pixmap) return std::nullopt;
    const double w = _pixmap->width() * _scale;
    const double h = _pixmap->height() * _scale;
    const QWidget* viewport = scroll_area->viewport();
    // Centred while smaller than the viewport, otherwise shifted by the bar value. In an 800 wide
    // viewport, a 1000 wide pixmap at scale 0.5 gives x = (800 - 500) / 2 = 150; at scale 1.0 with
    // the bar at 120, x = 0 - 120 = -120.
    const double x = std::max(0.0, (viewport->width() - w) / 2.0) -
                     scroll_area->horizontalScrollBar()->value();
    const double y = std::max(0.0, (viewport->height() - h) / 2.0) -
                     scroll_area->verticalScrollBar()->value();
    return overlays::ImageRect{x, y, w, h};
}

void SheetCanvas::_render() {
    if (!_pixmap) return;
    double ratio = devicePixelRatioF();
    if (ratio == 0.0) ratio = 1.0;
    // At least one pixel, as a 3 pixel side at scale 0.1 would round to 0.
    const int w = std::max(1, rounded_int(_pixmap->width() * _scale));
    const int h = std::max(1, rounded_int(_pixmap->height() * _scale));
    // Scaled from the full pixmap each time, so repeated zooming does not add up blur. The copy is
    // made in device pixels: 500 logical pixels at a ratio of 2 need 1000, which the ratio set
    // below shows at 500 again.
    QPixmap copy = _pixmap->scaled(QSize(rounded_int(w * ratio), rounded_int(h * ratio)),
                                   Qt::KeepAspectRatio, Qt::SmoothTransformation);
    copy.setDevicePixelRatio(ratio);
    image_label->setPixmap(copy);
    // The scroll area leaves the label's size alone, so this call is what changes the bar ranges.
    // The overlay is synced after it because its rectangle depends on the bar values.
    image_label->resize(w, h);
    _update_zoom_ui();
    _sync_overlay();
}

void SheetCanvas::_sync_overlay() { box_overlay->update_state(_boxes, _img_rect(), _numbers); }

void SheetCanvas::_sync_overlay_geometry() {
    const QWidget* viewport = scroll_area->viewport();
    box_overlay->setGeometry(0, 0, viewport->width(), viewport->height());
    box_overlay->raise();
    // Both branches end in an overlay sync, since _render does one itself. With a scale chosen by
    // hand the label stays as it is and only its place in the viewport changes.
    if (_fit && _pixmap) {
        _apply_fit_scale();
        _render();
    } else {
        _sync_overlay();
    }
}

// ---- Zoom -------------------------------------------------------------------------------

void SheetCanvas::fit_to_window() {
    // Without a pixmap only the mode is set, and the next set_pixmap does the fitting.
    _fit = true;
    _apply_fit_scale();
    _render();
}

void SheetCanvas::set_zoom(double factor, std::optional<QPoint> anchor) {
    // Otherwise the next viewport resize would replace the chosen scale with the fitted one.
    _fit = false;
    _set_scale(factor, anchor);
}

void SheetCanvas::_apply_fit_scale() {
    if (!_pixmap) return;
    const int pw = _pixmap->width();
    const int ph = _pixmap->height();
    // Avoids a division by zero; the previous scale stays.
    if (pw <= 0 || ph <= 0) return;
    // The smaller ratio lets the whole image fit: 2000 x 1000 in a view of 800 x 600 gives
    // min(0.4, 0.6) = 0.4, shown as 800 x 400.
    const QWidget* viewport = scroll_area->viewport();
    // No margin and no clamp: a small preview in a large view is enlarged beyond 100 %.
    _scale = std::min(static_cast<double>(viewport->width()) / pw,
                      static_cast<double>(viewport->height()) / ph);
}

int SheetCanvas::_current_pct() const { return rounded_int(_scale * 100); }

void SheetCanvas::_update_zoom_ui() {
    const int pct = _current_pct();
    {
        // Unblocked, setValue would reach _on_slider, which ends fit mode and replaces the scale
        // by the slider's whole percentage: a fitted 0.437 would become 0.44, and 1.6 would drop
        // to 1.0.
        const QSignalBlocker block(zoom_slider);
        zoom_slider->setValue(std::clamp(pct, MIN_PCT, MAX_PCT));
    }
    // The label tells the true percentage, the slider the clamped one.
    zoom_value->setText(QString::number(pct) + QLatin1Char('%'));
}

void SheetCanvas::_on_slider(int value) {
    _fit = false;
    _set_scale(value / 100.0);
}

void SheetCanvas::zoom_in() {
    // Moving the slider does the zooming, through _on_slider. At the limit the value does not
    // change, no signal comes and the view stays as it is.
    zoom_slider->setValue(std::min(zoom_slider->value() + BUTTON_STEP_PCT, MAX_PCT));
}

void SheetCanvas::zoom_out() {
    // The step starts from the clamped slider value: from a fit at 160 % the slider stands at 100,
    // so the first press gives 95 %.
    zoom_slider->setValue(std::max(zoom_slider->value() - BUTTON_STEP_PCT, MIN_PCT));
}

void SheetCanvas::_set_scale(double scale, std::optional<QPoint> anchor) {
    scale = (scale >= MIN_SCALE) ? std::min(scale, MAX_SCALE) : MIN_SCALE;  // NaN: lowest
    double fx = 0.5;
    double fy = 0.5;
    const bool anchored = anchor && _pixmap;
    if (anchored) {
        const overlays::ImageRect before = *_img_rect();
        if (before.width > 0 && before.height > 0) {
            // The anchor as a fraction of the image, measured before _scale changes because it
            // refers to the old rectangle. An anchor beside the image counts as its nearest edge.
            fx = std::clamp((anchor->x() - before.x) / before.width, 0.0, 1.0);
            fy = std::clamp((anchor->y() - before.y) / before.height, 0.0, 1.0);
        }
    }
    _scale = scale;
    _render();
    if (!anchored) return;
    // Bring the image point that was under the anchor back under it, as far as the bars'
    // ranges allow.
    const QWidget* viewport = scroll_area->viewport();
    const double w = _pixmap->width() * scale;
    const double h = _pixmap->height() * scale;
    // Solves _img_rect for the bar value, after _render has set the new ranges. Example: viewport
    // 800, pixmap 2000, scale 0.5, bar 100 and anchor 300 give fx = (300 + 100) / 1000 = 0.4; at
    // scale 1.0 the bar goes to 0.4 * 2000 - 300 = 500, and the point lies at 800 - 500 = 300
    // again.
    scroll_area->horizontalScrollBar()->setValue(
        rounded_int(fx * w - anchor->x() + std::max(0.0, (viewport->width() - w) / 2.0)));
    scroll_area->verticalScrollBar()->setValue(
        rounded_int(fy * h - anchor->y() + std::max(0.0, (viewport->height() - h) / 2.0)));
}

// ---- Wheel and middle-button pan ---------------------------------------------------------

bool SheetCanvas::eventFilter(QObject* obj, QEvent* event) {
    // Exceptions must not pass through Qt's event delivery. A failed event is reported and then
    // goes on to its target.
    try {
        return _filter(obj, event);
    } catch (...) {
        crash::handle_exception(std::current_exception());
        return false;
    }
}

bool SheetCanvas::_filter(QObject* obj, QEvent* event) {
    QWidget* viewport = scroll_area->viewport();
    if (obj == viewport && event->type() == QEvent::Resize) {
        _sync_overlay_geometry();
        // Only observed: the viewport still has to receive its own resize.
        return false;
    }
    if (obj == viewport || obj == box_overlay) {
        // True keeps the event from the overlay and the scroll area, so a wheel step does not
        // scroll twice; a break lets it through, which leaves the other buttons to the box editor.
        switch (event->type()) {
            case QEvent::Wheel:
                _handle_wheel(static_cast<QWheelEvent*>(event));
                return true;
            case QEvent::MouseButtonPress: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->button() != Qt::MiddleButton) break;
                // Global coordinates make successive positions comparable whichever of the two
                // widgets reports them.
                _pan_last = mouse->globalPosition().toPoint();
                viewport->setCursor(Qt::ClosedHandCursor);
                return true;
            }
            case QEvent::MouseMove: {
                // A set position also marks a running pan; without one the move belongs to the
                // overlay.
                if (!_pan_last) break;
                const QPoint now = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
                const QPoint delta = now - *_pan_last;
                _pan_last = now;
                QScrollBar* h = scroll_area->horizontalScrollBar();
                QScrollBar* v = scroll_area->verticalScrollBar();
                // Subtracted so that the image follows the pointer: 10 pixels to the right lower
                // the bar by 10. The bars' valueChanged then resyncs the overlay.
                h->setValue(h->value() - delta.x());
                v->setValue(v->value() - delta.y());
                return true;
            }
            case QEvent::MouseButtonRelease: {
                if (static_cast<QMouseEvent*>(event)->button() != Qt::MiddleButton) break;
                _pan_last.reset();
                viewport->unsetCursor();
                return true;
            }
            default:
                break;
        }
    }
    return QWidget::eventFilter(obj, event);
}

void SheetCanvas::_handle_wheel(QWheelEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    const QPoint delta = event->angleDelta();
    if (mods & (Qt::ControlModifier | Qt::MetaModifier)) {
        // One step per event, whatever its size; a zero delta zooms out.
        const double step = delta.y() > 0 ? WHEEL_STEP : 1.0 / WHEEL_STEP;
        // The position is relative to the widget that got the event; the overlay fills the
        // viewport from its origin, so it serves as a viewport point in both cases.
        set_zoom(_scale * step, event->position().toPoint());
    } else if (mods & Qt::ShiftModifier) {
        QScrollBar* h = scroll_area->horizontalScrollBar();
        h->setValue(h->value() - delta.y());
    } else {
        QScrollBar* v = scroll_area->verticalScrollBar();
        // The angle delta is used directly as pixels, so a usual notch of 120 scrolls by 120. A
        // purely sideways delta moves the vertical bar as well.
        v->setValue(v->value() - (delta.y() != 0 ? delta.y() : delta.x()));
    }
}

}  // namespace velmora::scanner
