/*
 * Paints a label's picture at an adjustable opacity.
 */
#include "gui_components/faded_pixmap_label.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace velmora::gui {

FadedPixmapLabel::FadedPixmapLabel(QWidget* parent) : QLabel(parent) {}

void FadedPixmapLabel::set_opacity(double opacity) {
    // Clamped before the comparison, so 1.5 on a label already at 1.0 causes no repaint.
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == _opacity) return;
    _opacity = opacity;
    update();
}

void FadedPixmapLabel::paintEvent(QPaintEvent* event) {
    const QPixmap shown = pixmap();
    // Without a picture QLabel paints as usual, and the opacity has no effect.
    if (shown.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setOpacity(_opacity);
    style()->drawItemPixmap(&painter, contentsRect(), static_cast<int>(alignment()), shown);
}

}  // namespace velmora::gui
