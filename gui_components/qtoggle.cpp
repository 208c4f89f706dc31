/*
 * Draws a check box as a sliding switch. A state change starts _animate, which runs the thumb from
 * its present position to the end for the new state; each step goes through _set_circle_pos, which
 * stores the position and asks for a repaint. paintEvent trusts that position only while the
 * animation runs.
 */
#include "gui_components/qtoggle.h"

#include <QPainter>
#include <QPropertyAnimation>
#include <QWheelEvent>

#include "gui_components/look.h"

namespace velmora::gui {

QToggle::QToggle(const QString& text, QWidget* parent)
    : QCheckBox(text, parent),
      _track_off(QStringLiteral("#5A5A5A")),
      _track_on(QString::fromLatin1(ACCENT_COLOR)),
      _thumb(QStringLiteral("#FFFFFF")) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(TRACK_H);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Placed before the signal is connected, so a new switch appears at rest without sliding.
    _pos = _end_pos();
    // The animation finds the property by this string, which must match the Q_PROPERTY name.
    _anim = new QPropertyAnimation(this, "circle_pos", this);
    _anim->setDuration(SLIDE_MS);
    connect(this, &QCheckBox::stateChanged, this, &QToggle::_animate);
}

// Checked gives 44 - 24 + 3 = 23; the 18 wide thumb then ends at 41, 3 short of the track's end.
int QToggle::_end_pos() const { return isChecked() ? TRACK_W - TRACK_H + MARGIN : MARGIN; }

void QToggle::_set_circle_pos(double pos) {
    _pos = pos;
    update();
}

void QToggle::_animate(int /*state*/) {
    _anim->stop();
    // Starting from the current position lets a second click in mid-slide turn the thumb back
    // without a jump.
    _anim->setStartValue(_pos);
    _anim->setEndValue(double(_end_pos()));
    _anim->start();
}

QSize QToggle::sizeHint() const {
    const QString label = text();
    const int width = label.isEmpty() ? TRACK_W
                                      : TRACK_W + GAP + fontMetrics().horizontalAdvance(label);
    // A text 60 pixels wide gives 44 + 8 + 60 = 112.
    return {width, TRACK_H};
}

QSize QToggle::minimumSizeHint() const { return sizeHint(); }

bool QToggle::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void QToggle::wheelEvent(QWheelEvent* event) { event->ignore(); }

void QToggle::paintEvent(QPaintEvent* /*event*/) {
    // At rest (also after a change made with signals blocked) the thumb sits at the end.
    if (_anim->state() != QAbstractAnimation::Running) _pos = _end_pos();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : DISABLED_OPACITY);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? _track_on : _track_off);
    painter.drawRoundedRect(QRectF(0, 0, TRACK_W, TRACK_H), TRACK_H / 2.0, TRACK_H / 2.0);
    painter.setBrush(_thumb);
    painter.drawEllipse(QRectF(_pos, (TRACK_H - THUMB_D) / 2, THUMB_D, THUMB_D));

    const QString label = text();
    if (!label.isEmpty()) {
        painter.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled,
                                       QPalette::WindowText));
        const int x = TRACK_W + GAP;
        painter.drawText(QRect(x, 0, width() - x, TRACK_H), Qt::AlignLeft | Qt::AlignVCenter,
                         label);
    }
}

}  // namespace velmora::gui
