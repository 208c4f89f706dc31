/*
 * Asks the style where the handle lies at the current value, so the hit test follows the drawn
 * slider.
 */
#include "gui_components/resettable_slider.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace velmora::gui {

void ResettableSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option,
                                                 QStyle::SC_SliderHandle, this);
    if (event->button() == Qt::LeftButton && handle.contains(event->position().toPoint())) {
        // QSlider bounds the value: with a minimum of 10, this lands on 10.
        setValue(0);
        event->accept();
        return;
    }
    QSlider::mouseDoubleClickEvent(event);
}

}  // namespace velmora::gui
