// The program's slider: a QSlider that a left double-click on its handle sets back to 0.
#pragma once

#include <QSlider>

namespace velmora::gui {

class ResettableSlider : public QSlider {
    Q_OBJECT
public:
    using QSlider::QSlider;

protected:
    // A left double-click inside the handle (its border included) sets the value to 0 and
    // is consumed; every other double-click is the slider's own (a press).
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

}  // namespace velmora::gui
