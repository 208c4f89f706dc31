// The viewer's construction, its gate controls, its texts and the events it watches.
#include "gui_components/image_viewer.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <exception>

#include "compute/widget.h"
#include "gui_components/gate_overlay.h"
#include "gui_components/i18n.h"
#include "gui_components/icon_button.h"
#include "gui_components/look.h"
#include "gui_components/wheel_passthrough.h"
#include "gui_components/widget_helpers.h"
#include "misc/crash_handler.h"

namespace velmora::viewer {
namespace {

constexpr int MIN_ZOOM_PCT = 10;
constexpr int MAX_ZOOM_PCT = 100;
// Zooming in multiplies by this and zooming out divides by it, so one step each way cancels out:
// 0.5 becomes 0.55, then 0.5 again.
constexpr double WHEEL_ZOOM_STEP = 1.1;
// Window-state changes come in bursts; the screen is looked at once they have settled.
constexpr int SCREEN_CHANGE_DELAY_MS = 300;
constexpr int GATE_BUTTON_GAP = 12;
constexpr int GATE_BUTTON_BOTTOM_MARGIN = 20;
constexpr std::size_t STATUS_HISTORY_LENGTH = 10;
// The loading animation is drawn large and shown at a tenth of its size.
constexpr int LOADING_SHRINK = 10;

constexpr const char* SCROLL_AREA_QSS = "border: none;";
constexpr const char* IMAGE_LABEL_QSS = "border: none; background-color: #2E2E2E;";
constexpr const char* LOADING_LABEL_QSS = "background-color: transparent;";
// The second gate button: a dark translucent pill with an accent outline.
constexpr const char* APPLY_ALL_BUTTON_QSS =
    "QPushButton{background-color:rgba(40, 40, 40, 220);color:#DCDCDC;"
    "border:1px solid #3B82F6;border-radius:16px;padding:8px 28px;font-weight:bold;}"
    "QPushButton:hover{background-color:rgba(59, 130, 246, 70);color:white;}"
    "QPushButton:pressed{background-color:rgba(36, 92, 181, 140);}";

}  // namespace

// Widget sizes are in logical pixels, so the zoomed size is divided by the pixel ratio: 3000 x
// 2000 at zoom 0.5 and ratio 2 gives 750 x 500, which covers 1500 x 1000 screen pixels. The ratio
// must not be zero.
std::pair<int, int> zoomed_logical_size(double original_w, double original_h, double zoom_factor,
                                        double dpr) {
    return {gui::rounded_int(original_w * zoom_factor / dpr),
            gui::rounded_int(original_h * zoom_factor / dpr)};
}

ImageViewer::ImageViewer(QWidget* parent, std::string language_code)
    : QWidget(parent), language_code(std::move(language_code)) {
    main_layout = new QVBoxLayout(this);

    scroll_area = new QScrollArea();
    scroll_area->setWidgetResizable(true);
    scroll_area->setStyleSheet(QString::fromLatin1(SCROLL_AREA_QSS));
    // The bars are only hidden. They still hold the scroll position: dragging in _filter sets
    // their values, and their valueChanged signals drive _on_gl_scroll.
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    image_label = new QLabel();
    image_label->setAlignment(Qt::AlignCenter);
    image_label->setStyleSheet(QString::fromLatin1(IMAGE_LABEL_QSS));

    _gl_size_dummy = new QWidget();
    view_stack = new QStackedWidget();
    view_stack->addWidget(image_label);
    view_stack->addWidget(_gl_size_dummy);
    scroll_area->setWidget(view_stack);

    // Children of the viewport, each made later lying above the earlier ones and above
    // the scrolled page; none of them scrolls.
    QWidget* viewport = scroll_area->viewport();
    // The size at this moment is provisional, as no layout has run yet. The resize branch of
    // _filter gives these children their final geometry.
    const QRect whole(0, 0, viewport->width(), viewport->height());
    grade_widget = new compute::ImageGradeWidget(viewport);
    grade_widget->setGeometry(whole);
    grade_widget->hide();

    loading_label = new QLabel(viewport);
    loading_label->setAlignment(Qt::AlignCenter);
    loading_label->setStyleSheet(QString::fromLatin1(LOADING_LABEL_QSS));
    loading_label->setGeometry(whole);
    loading_label->hide();

    _gate_overlay = new overlays::GateOverlay(viewport);
    _gate_overlay->setGeometry(whole);
    _gate_overlay->hide();
    // Callbacks go through crash::run_guarded because Qt does not support exceptions that leave a
    // slot.
    connect(_gate_overlay, &overlays::GateOverlay::gate_changed, this, [this](const Gate& edited) {
        crash::run_guarded([&] { _on_overlay_gate_changed(edited); });
    });
    // Signal joined to signal: finishing in the overlay and clicking the apply button below both
    // end in gate_edit_finished, so listeners need only that one.
    connect(_gate_overlay, &overlays::GateOverlay::edit_finished, this,
            &ImageViewer::gate_edit_finished);

    _gate_apply_button = new QPushButton(_text("apply"), viewport);
    _gate_apply_button->setCursor(Qt::PointingHandCursor);
    _gate_apply_button->setStyleSheet(QString::fromLatin1(gui::PRIMARY_BUTTON_QSS));
    connect(_gate_apply_button, &QPushButton::clicked, this,
            [this] { crash::run_guarded([this] { emit gate_edit_finished(); }); });
    // Hidden explicitly, since a child that was never hidden would appear together with its
    // parent. The hidden state also tells the other methods that edit mode is off.
    _gate_apply_button->hide();

    _gate_apply_all_button = new QPushButton(_text("apply_to_all"), viewport);
    _gate_apply_all_button->setCursor(Qt::PointingHandCursor);
    _gate_apply_all_button->setStyleSheet(QString::fromLatin1(APPLY_ALL_BUTTON_QSS));
    connect(_gate_apply_all_button, &QPushButton::clicked, this,
            [this] { crash::run_guarded([this] { emit gate_apply_to_all(); }); });
    _gate_apply_all_button->hide();

    const QString movie_path = gui::asset_path("loading.gif");
    // Without the file no movie is made, which is why show_loading and hide_loading test the
    // pointer before using it.
    if (QFileInfo::exists(movie_path)) {
        _loading_movie = new QMovie(movie_path, QByteArray(), this);
        // The reader gets the size without playing the movie, and the division is in whole
        // numbers: 640 x 480 is shown at 64 x 48.
        const QSize natural = QImageReader(movie_path).size();
        _loading_movie->setScaledSize(
            QSize(natural.width() / LOADING_SHRINK, natural.height() / LOADING_SHRINK));
        loading_label->setMovie(_loading_movie);
    }

    const auto follow_scroll = [this] { crash::run_guarded([this] { _on_gl_scroll(); }); };
    connect(scroll_area->horizontalScrollBar(), &QScrollBar::valueChanged, this, follow_scroll);
    connect(scroll_area->verticalScrollBar(), &QScrollBar::valueChanged, this, follow_scroll);

    // Installed only after the overlay, labels and gate buttons exist, because the resize branch
    // of _filter uses them. Qt asks the newest filter first, so _filter sees viewport events
    // before the scroll area handles them. The grade widget covers the viewport when shown and
    // would receive the mouse itself, so it is watched too.
    viewport->installEventFilter(this);
    grade_widget->installEventFilter(this);

    bottom_controls = new QHBoxLayout();
    zoom_label = new QLabel(_text("zoom"));
    zoom_minus_button = _create_icon_button("minus.png", [this] { zoom_decrease(); });
    zoom_slider = new QSlider(Qt::Horizontal);
    gui::pass_wheel_to_parent(zoom_slider);
    zoom_slider->setRange(MIN_ZOOM_PCT, MAX_ZOOM_PCT);
    zoom_slider->setValue(MAX_ZOOM_PCT);
    zoom_slider->setFixedWidth(120);
    zoom_slider->setMinimumHeight(28);
    // Connected only now: building the viewer runs no zoom.
    connect(zoom_slider, &QSlider::valueChanged, this,
            [this](int value) { crash::run_guarded([this, value] { zoom_changed(value); }); });
    zoom_plus_button = _create_icon_button("plus.png", [this] { zoom_increase(); });
    zoom_value_label = new QLabel(QStringLiteral("100%"));
    // At least 42 wide, wider for a read-out that needs it (a tiny frame fitted to the view
    // is shown at tens of thousands of per cent).
    zoom_value_label->setMinimumWidth(42);
    zoom_value_label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    fit_button = new QPushButton(_text("fit_to_window"));
    fit_button->setMinimumHeight(28);
    connect(fit_button, &QPushButton::clicked, this,
            [this] { crash::run_guarded([this] { fit_to_window(); }); });
    bottom_controls->addWidget(zoom_label);
    bottom_controls->addWidget(zoom_minus_button);
    bottom_controls->addWidget(zoom_slider);
    bottom_controls->addWidget(zoom_plus_button);
    bottom_controls->addWidget(zoom_value_label);
    bottom_controls->addWidget(fit_button);
    bottom_controls->addStretch();
    // Status texts carry file names: plain text, shortened with the whole text in the
    // tooltip when the line is too narrow for it.
    status_bar = new gui::ElidedLabel(QString());
    // Needs status_bar to exist already. Going through set_status also records the text in the
    // history.
    set_status(_text("ready"));
    status_bar->setMinimumHeight(24);
    bottom_controls->addWidget(status_bar);

    main_layout->addWidget(scroll_area);
    main_layout->addLayout(bottom_controls);

    device_pixel_ratio = devicePixelRatioF();
    setup_color_management();
    load_placeholder();

    screen_change_timer = new QTimer(this);
    // Each start() begins the wait anew, so a burst ends in one call: changes at 0, 100 and 200 ms
    // run handle_screen_change once, at about 500 ms.
    screen_change_timer->setSingleShot(true);
    connect(screen_change_timer, &QTimer::timeout, this,
            [this] { crash::run_guarded([this] { handle_screen_change(); }); });
}

ImageViewer::~ImageViewer() {
    // Takes back the filter set by _follow_window. None was set when the viewer is its own window.
    if (_followed_window && _followed_window != this) _followed_window->removeEventFilter(this);
}

QString ImageViewer::_text(std::string_view key) const {
    return QString::fromStdString(i18n::tr(key, language_code));
}

QPushButton* ImageViewer::_create_icon_button(std::string_view icon_name,
                                              std::function<void()> callback) {
    QPushButton* button = gui::round_icon_button(icon_name);
    // The callback is moved into the connection and lives as long as it does. With the viewer as
    // context, the connection ends when either the button or the viewer is destroyed.
    connect(button, &QPushButton::clicked, this,
            [callback = std::move(callback)] { crash::run_guarded(callback); });
    return button;
}

void ImageViewer::_defer(std::function<void()> step) {
    // A zero delay runs the step from the event loop, after the current handler has returned. With
    // the viewer as context, a step still waiting when the viewer is destroyed is dropped.
    QTimer::singleShot(0, this, [step = std::move(step)] { crash::run_guarded(step); });
}

// ---- Texts, status and loading ----------------------------------------------------------

void ImageViewer::update_language(const std::string& code) {
    // Must come first, because _text looks everything up in this language.
    language_code = code;
    zoom_label->setText(_text("zoom"));
    fit_button->setText(_text("fit_to_window"));
    _gate_apply_button->setText(_text("apply"));
    _gate_apply_all_button->setText(_text("apply_to_all"));
    if (_status_message == QString::fromStdString(i18n::tr("ready", "en")) ||
        _status_message == _text("ready"))
        _status_message = _text("ready");
    // Runs even when the message itself did not change, since the words that introduce a preview
    // refusal are looked up anew for each display.
    _show_status();
}

void ImageViewer::set_status(const QString& message) {
    // The message is kept apart from the displayed line, so a refusal can be put in front of it
    // without losing it.
    _status_message = message;
    _show_status();
}

void ImageViewer::_show_status() {
    QString text = _status_message;
    // A refusal leads the line: its translated introduction, a space, the reason, then a dash and
    // the current message. With an empty message the dash is left out too.
    if (_preview_refusal) {
        text = _text("error_preview_refused") + QLatin1Char(' ') + QString::fromStdString(*_preview_refusal);
        if (!_status_message.isEmpty()) text += QStringLiteral(" \u2014 ") + _status_message;
    }
    // The history holds displayed lines, not bare messages, and skips a line equal to the last
    // one: A, A, B, A is kept as A, B, A. Past the limit the oldest entry goes.
    if (status_history.empty() || status_history.back() != text) {
        status_history.push_back(text);
        if (status_history.size() > STATUS_HISTORY_LENGTH) status_history.pop_front();
    }
    status_bar->setText(text);
}

void ImageViewer::show_loading() {
    // The gate overlay and its buttons were made later and would otherwise lie above the label.
    loading_label->raise();
    if (_loading_movie) _loading_movie->start();
    loading_label->show();
}

void ImageViewer::hide_loading() {
    // Stopped as well as hidden, so the animation does not keep running unseen.
    if (_loading_movie) _loading_movie->stop();
    loading_label->hide();
}

// ---- Gate editing -----------------------------------------------------------------------

void ImageViewer::set_gate(const Gate& new_gate) {
    // The way in for a gate set by code: it is stored and passed on to the overlay, and this
    // method emits no signal itself.
    gate = new_gate;
    _gate_overlay->set_gate(gate);
}

void ImageViewer::_on_overlay_gate_changed(const Gate& edited) {
    // The way in for a gate edited by the user. The overlay already holds it, so it is stored and
    // announced but not sent back.
    gate = edited;
    emit gate_changed(gate);
}

void ImageViewer::set_gate_edit_mode(bool on) {
    // Only entering edit mode changes the zoom; leaving it does not bring the earlier zoom back.
    if (on && _gl_active) fit_to_window();
    _gate_overlay->set_edit_mode(on);
    if (on) {
        // Visibility has to be settled before _position_gate_buttons runs, because that method
        // centres one button or two depending on what is hidden.
        _gate_apply_all_button->setVisible(_gate_apply_all_enabled);
        _gate_apply_button->show();
        _position_gate_buttons();
        _gate_apply_button->raise();
        _gate_apply_all_button->raise();
    } else {
        _gate_apply_button->hide();
        _gate_apply_all_button->hide();
    }
}

void ImageViewer::set_gate_apply_all_enabled(bool enabled) {
    // Stored even outside edit mode, where the next set_gate_edit_mode(true) picks it up.
    _gate_apply_all_enabled = enabled;
    // The apply button being shown is the viewer's record of edit mode.
    if (_gate_apply_button->isHidden()) return;
    _gate_apply_all_button->setVisible(enabled);
    // Showing or hiding the second button changes the width of the row, so the first one has to
    // move as well.
    _position_gate_buttons();
    _gate_apply_all_button->raise();
}

void ImageViewer::_position_gate_buttons() {
    // The buttons are in no layout, so they must be sized to their current texts before their
    // widths are used. In an 800 x 600 viewport, buttons 100 and 140 wide and 36 high make a row
    // of 252: the first goes to x 274, the second to 386, both at y 544.
    _gate_apply_button->adjustSize();
    _gate_apply_all_button->adjustSize();
    // isHidden() asks about the button alone. isVisible() would also be false while the window is
    // not shown yet, and the second button would be left out of the sum.
    const bool both = !_gate_apply_all_button->isHidden();
    const int gap = both ? GATE_BUTTON_GAP : 0;
    const int total =
        _gate_apply_button->width() + (both ? _gate_apply_all_button->width() + gap : 0);
    const QWidget* viewport = scroll_area->viewport();
    // Floor division; a negative result is raised to 0 anyway.
    const int x = std::max(0, (viewport->width() - total) / 2);
    const int y = std::max(0, viewport->height() - _gate_apply_button->height() -
                                  GATE_BUTTON_BOTTOM_MARGIN);
    _gate_apply_button->move(x, y);
    _gate_apply_all_button->move(x + _gate_apply_button->width() + gap, y);
}

// ---- Events -----------------------------------------------------------------------------

void ImageViewer::changeEvent(QEvent* event) {
    try {
        if (event->type() == QEvent::WindowStateChange)
            screen_change_timer->start(SCREEN_CHANGE_DELAY_MS);
        else if (event->type() == QEvent::ParentChange)
            _follow_window();
    } catch (...) {
        // Caught here because Qt does not support exceptions that leave an event handler. The base
        // class still gets the event afterwards.
        crash::handle_exception(std::current_exception());
    }
    QWidget::changeEvent(event);
}

void ImageViewer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    try {
        // Repeated on show because windowHandle() is null until the native window has been
        // created, so an earlier parent change may have found no handle to connect to.
        _follow_window();
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

void ImageViewer::_follow_window() {
    // The top-level widget, which reports state changes, and its native window, which reports
    // screen changes, are tracked separately because either can be replaced without the other.
    // Calling this again with nothing changed does nothing.
    QWidget* top = window();
    if (top != _followed_window) {
        if (_followed_window && _followed_window != this) _followed_window->removeEventFilter(this);
        _followed_window = top;
        // A window-state change is sent to the window alone; the viewer's own
        // changeEvent sees it only when the viewer is the window.
        if (top != this) top->installEventFilter(this);
    }
    QWindow* handle = top->windowHandle();
    // Leaving early also prevents a second connection to the same handle.
    if (handle == _followed_handle) return;
    // A lambda cannot be named when disconnecting, so the null slot drops every connection from
    // this signal to the viewer.
    if (_followed_handle) disconnect(_followed_handle, &QWindow::screenChanged, this, nullptr);
    // A null handle is remembered too, so the next call connects as soon as there is a real one.
    _followed_handle = handle;
    if (handle)
        connect(handle, &QWindow::screenChanged, this,
                [this] { screen_change_timer->start(SCREEN_CHANGE_DELAY_MS); });
}

bool ImageViewer::eventFilter(QObject* obj, QEvent* event) {
    try {
        return _filter(obj, event);
    } catch (...) {
        crash::handle_exception(std::current_exception());
        // False lets the event go on to its target as if no filter were there.
        return false;
    }
}

bool ImageViewer::_filter(QObject* obj, QEvent* event) {
    QWidget* viewport = scroll_area->viewport();
    if (obj == _followed_window) {
        if (event->type() == QEvent::WindowStateChange)
            screen_change_timer->start(SCREEN_CHANGE_DELAY_MS);
        // The window is only observed: its events are never held back.
        return false;
    }
    if (obj == viewport) {
        if (event->type() == QEvent::Resize) {
            // No layout manages these children, so each viewport resize has to be passed on to
            // them by hand.
            const QRect whole(0, 0, viewport->width(), viewport->height());
            grade_widget->setGeometry(whole);
            loading_label->setGeometry(whole);
            _gate_overlay->setGeometry(whole);
            // The order matters: raising the overlay puts it above the gate buttons, so in edit
            // mode they are raised again after it and stay clickable.
            _gate_overlay->raise();
            if (!_gate_apply_button->isHidden()) {
                _position_gate_buttons();
                _gate_apply_button->raise();
                _gate_apply_all_button->raise();
            }
            if (_gl_active) _update_gl_uv();
        } else if (event->type() == QEvent::Wheel) {
            auto* wheel = static_cast<QWheelEvent*>(event);
            // Without Ctrl the event falls through to the end of the method, and the scroll area
            // scrolls as usual.
            if (wheel->modifiers() & Qt::ControlModifier) {
                // Only the sign of the delta counts, so a small movement of a fine wheel zooms as
                // far as a full notch.
                const double step =
                    wheel->angleDelta().y() > 0 ? WHEEL_ZOOM_STEP : 1.0 / WHEEL_ZOOM_STEP;
                _set_zoom_factor(zoom_factor * step);
                // Holding the event back keeps the same wheel turn from scrolling as well.
                return true;
            }
        }
    }
    if (obj == viewport || obj == grade_widget) {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->button() != Qt::LeftButton) break;
                // Global coordinates give the same position whichever of the two widgets receives
                // the event, and scrolling does not shift them.
                const QPointF at = mouse->globalPosition();
                _drag_last_pos = QPoint(gui::rounded_int(at.x()), gui::rounded_int(at.y()));
                viewport->setCursor(Qt::ClosedHandCursor);
                return true;
            }
            case QEvent::MouseMove: {
                // The stored position doubles as the drag flag: it is set only between a left
                // press and its release, so plain hovering is passed on.
                if (!_drag_last_pos) break;
                const QPointF at = static_cast<QMouseEvent*>(event)->globalPosition();
                const QPoint now(gui::rounded_int(at.x()), gui::rounded_int(at.y()));
                const QPoint moved = now - *_drag_last_pos;
                // Moved forward on each event, so the next difference covers only the newest
                // movement.
                _drag_last_pos = now;
                QScrollBar* h = scroll_area->horizontalScrollBar();
                QScrollBar* v = scroll_area->verticalScrollBar();
                // Subtracted so that the picture follows the pointer: dragging 15 to the right
                // takes a value of 100 to 85. setValue keeps to the bar's range, so a drag past
                // the edge simply stops there.
                h->setValue(h->value() - moved.x());
                v->setValue(v->value() - moved.y());
                return true;
            }
            case QEvent::MouseButtonRelease: {
                if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) break;
                // Ends the drag; later moves are passed on until the next left press.
                _drag_last_pos.reset();
                viewport->unsetCursor();
                return true;
            }
            default:
                break;
        }
    }
    return QWidget::eventFilter(obj, event);
}

}  // namespace velmora::viewer
