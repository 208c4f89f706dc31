// The film list (panning, film drawing, canister) and the frame tile painter.
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

#include "gui_components/film_strip.h"
#include "misc/constants.h"
#include "misc/crash_handler.h"

namespace velmora::gui {
namespace {

constexpr int EDGE_PRINT_PX = 10;
constexpr int FULL_HEIGHT_FROM = TONGUE_LEN + STEP_W;  // 124: where the film has full height
const QColor SELECTED_PEN(255, 255, 255, 178);
const QColor HOVER_PEN(255, 255, 255, 64);

// A text of the edge print on its own patch of film base, which hides the holes under it.
void paint_edge_text(QPainter& painter, int centre_x, int centre_y, const QString& text) {
    QFont font = painter.font();
    font.setPixelSize(EDGE_PRINT_PX);
    painter.setFont(font);
    const QFontMetrics metrics = painter.fontMetrics();
    const int tw = metrics.horizontalAdvance(text);
    const int fh = metrics.height();
    const QRect box(centre_x - tw / 2 - 4, centre_y - fh / 2 - 1, tw + 8, fh + 2);
    painter.fillRect(box, QColor(FILM_BASE_COLOR));
    painter.setPen(QColor(EDGE_PRINT_COLOR));
    painter.drawText(box, Qt::AlignCenter, text);
}

}  // namespace

// ---- Gestures -----------------------------------------------------------------------

void ThumbnailList::wheelEvent(QWheelEvent* event) {
    event->accept();
    try {
        int step = event->angleDelta().y();
        if (step == 0) step = event->angleDelta().x();
        QScrollBar* bar = horizontalScrollBar();
        bar->setValue(bar->value() - step);
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

void ThumbnailList::mousePressEvent(QMouseEvent* event) {
    try {
        if (event->button() != Qt::LeftButton) {
            QListWidget::mousePressEvent(event);
            return;
        }
        // Nothing is selected on press: the release decides between a click and a pan.
        _press_pos = event->position();
        _press_scroll = horizontalScrollBar()->value();
        _dragging = false;
        event->accept();
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

void ThumbnailList::mouseMoveEvent(QMouseEvent* event) {
    try {
        if (!_press_pos || !(event->buttons() & Qt::LeftButton)) {
            QListWidget::mouseMoveEvent(event);
            return;
        }
        const double dx = event->position().x() - _press_pos->x();
        if (!_dragging && std::abs(dx) > DRAG_THRESHOLD) {
            _dragging = true;
            setCursor(Qt::ClosedHandCursor);
        }
        // The content follows the pointer's whole travel since the press.
        if (_dragging) horizontalScrollBar()->setValue(_press_scroll - static_cast<int>(dx));
        event->accept();
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

void ThumbnailList::mouseReleaseEvent(QMouseEvent* event) {
    try {
        if (event->button() != Qt::LeftButton || !_press_pos) {
            QListWidget::mouseReleaseEvent(event);
            return;
        }
        _release_left(event);
    } catch (...) {
        _press_pos.reset();
        _dragging = false;
        unsetCursor();
        crash::handle_exception(std::current_exception());
    }
}

void ThumbnailList::_release_left(QMouseEvent* event) {
    const bool was_drag = _dragging;
    _press_pos.reset();
    _dragging = false;
    unsetCursor();
    event->accept();
    if (was_drag) return;
    setFocus();
    // Spacers carry no flags: a click there only takes the focus.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && (index.flags() & Qt::ItemIsSelectable)) setCurrentIndex(index);
}

// ---- Drawing ------------------------------------------------------------------------

void ThumbnailList::paintEvent(QPaintEvent* event) {
    try {
        const int width = viewport()->width();
        const int height = viewport()->height();
        {
            QPainter painter(viewport());
            painter.fillRect(viewport()->rect(), QColor(PERF_COLOR));
            if (count() > 0) _paint_film(painter, horizontalScrollBar()->value(), width, height);
        }
        // The delegate paints the tiles over the film; the spacers leave it showing.
        QListWidget::paintEvent(event);
        if (count() > 0) _paint_canister();
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

void ThumbnailList::_paint_film(QPainter& painter, int scroll, int width, int height) {
    painter.setRenderHint(QPainter::Antialiasing);
    const double x0 = -scroll;
    const int mid = height / 2;
    const int film_end = std::max(width, visualItemRect(item(count() - 1)).right() + 1);

    // Outline: the leader tongue (the lower half, left corners rounded), an S-shaped step
    // up to full height, then full height to the end of the film.
    constexpr double step_middle = TONGUE_LEN + STEP_W / 2.0;
    QPainterPath film;
    film.moveTo(x0 + TONGUE_LEN, mid);
    film.cubicTo(x0 + step_middle, mid, x0 + step_middle, 0, x0 + FULL_HEIGHT_FROM, 0);
    film.lineTo(film_end, 0);
    film.lineTo(film_end, height);
    film.lineTo(x0 + TIP_RADIUS, height);
    film.quadTo(x0, height, x0, height - TIP_RADIUS);
    film.lineTo(x0, mid + TIP_RADIUS);
    film.quadTo(x0, mid, x0 + TIP_RADIUS, mid);
    film.closeSubpath();
    painter.fillPath(film, QColor(FILM_BASE_COLOR));
    painter.setClipPath(film);

    // Only the columns that can be visible (the scroll value is never negative).
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(PERF_COLOR));
    const int top_row = BAND_H / 2;
    const int bottom_row = height - BAND_H / 2;
    for (int i = scroll / PERF_PITCH; i <= (scroll + width) / PERF_PITCH; ++i) {
        const int cx = i * PERF_PITCH + PERF_PITCH / 2;
        const int left = cx - PERF_W / 2;
        for (int row : {top_row, bottom_row}) {
            // The tongue and the step have no top holes.
            if (row == top_row && left < FULL_HEIGHT_FROM) continue;
            painter.drawRoundedRect(QRectF(left - scroll, row - PERF_H / 2, PERF_W, PERF_H),
                                    PERF_RADIUS, PERF_RADIUS, Qt::AbsoluteSize);
        }
    }
    _paint_leader_print(painter, scroll, height);
}

void ThumbnailList::_paint_leader_print(QPainter& painter, int scroll, int h) {
    const int y = h - BAND_H / 2;
    paint_edge_text(painter, TONGUE_LEN / 2 - scroll, y,
                    QStringLiteral("v") + QString::fromStdString(APP_VERSION));

    // Two arrowheads in the middle of the leader's full-height part, towards the frames.
    const int ax = FULL_HEIGHT_FROM + (HEAD_LEN - FULL_HEIGHT_FROM) / 2 - scroll;
    painter.fillRect(QRect(ax - 12, y - 6, 24, 12), QColor(FILM_BASE_COLOR));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(EDGE_PRINT_COLOR));
    for (int d : {-10, 2}) {
        const QPointF arrow[] = {QPointF(ax + d, y - 4), QPointF(ax + d, y + 4),
                                 QPointF(ax + d + 7, y)};
        painter.drawPolygon(arrow, 3);
    }
}

void ThumbnailList::_paint_canister() {
    const QPixmap canister = _canister_pixmap();
    if (canister.isNull()) return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int width = viewport()->width();
    painter.drawPixmap(QRect(width - CANISTER_W, 0, CANISTER_W, viewport()->height()), canister);
}

// ---- Frame tiles --------------------------------------------------------------------

void FilmFrameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    // The spacers: nothing drawn, the painter untouched.
    if (!(index.flags() & Qt::ItemIsEnabled)) return;
    painter->save();
    try {
        const QRect r = option.rect;
        const QVariant picture = index.data(Qt::UserRole);
        if (picture.canConvert<QPixmap>()) {
            const QPixmap pixmap = picture.value<QPixmap>();
            const QSizeF s = pixmap.deviceIndependentSize();
            painter->drawPixmap(QPointF(r.x() + (r.width() - s.width()) / 2.0,
                                        r.y() + FRAME_TOP + (THUMB_H - s.height()) / 2.0),
                                pixmap);
        }
        const QRect tile(r.x() + FRAME_GAP / 2, r.y() + FRAME_TOP, r.width() - FRAME_GAP, THUMB_H);
        painter->setBrush(Qt::NoBrush);
        if (option.state & QStyle::State_Selected) {
            painter->setPen(QPen(SELECTED_PEN, 2));
            painter->drawRect(tile.adjusted(-2, -2, 1, 1));
        } else if (option.state & QStyle::State_MouseOver) {
            painter->setPen(QPen(HOVER_PEN, 1));
            painter->drawRect(tile.adjusted(-1, -1, 0, 0));
        }
        // The number lies on the centre line of the bottom hole row.
        paint_edge_text(*painter, r.center().x(), r.bottom() - BAND_H / 2 + 1,
                        QString::number(index.row()));
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
    painter->restore();
}

}  // namespace velmora::gui
