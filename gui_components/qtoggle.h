// The program's on/off switch: a pill-shaped track with a round thumb that slides between
// its ends, and an optional text to the right.
//
// Underneath it is a QCheckBox: checked state, signals (toggled, stateChanged, clicked),
// click and keyboard handling are the check box's own. Only the look, the size hints, the
// hit area (the whole widget, text included), the cursor and the wheel (always passed on to
// the parent) differ. Disabled, it is drawn at 40 % opacity.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QString>

class QPropertyAnimation;

namespace velmora::gui {

class QToggle : public QCheckBox {
    Q_OBJECT
    // Left edge of the thumb; written only by the slide animation.
    Q_PROPERTY(double circle_pos READ _get_circle_pos WRITE _set_circle_pos)

public:
    // Geometry in logical pixels (documented names _TRACK_W, _TRACK_H, _MARGIN, _GAP).
    static constexpr int TRACK_W = 44;
    static constexpr int TRACK_H = 24;  // also the widget's fixed height
    static constexpr int MARGIN = 3;    // inset of the resting thumb from a track end
    static constexpr int GAP = 8;       // between the track and the text
    static constexpr int THUMB_D = TRACK_H - 6;
    static constexpr int SLIDE_MS = 150;

    // The text comes translated from the owner; without one the switch is 44 x 24.
    explicit QToggle(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    double _get_circle_pos() const { return _pos; }
    void _set_circle_pos(double pos);
    // Thumb's rest position for the current state: 23 checked, 3 unchecked.
    int _end_pos() const;
    void _animate(int state);

    QColor _track_off;
    QColor _track_on;
    QColor _thumb;
    double _pos = 0.0;
    QPropertyAnimation* _anim = nullptr;
};

}  // namespace velmora::gui
