#include "gui_components/wheel_passthrough.h"

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace velmora::gui {
namespace {

class WheelPassthrough : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        // Ignored and swallowed: the widget never moves, Qt offers the event to the parent.
        event->ignore();
        return true;
    }
};

}  // namespace

void pass_wheel_to_parent(QWidget* widget) {
    widget->installEventFilter(new WheelPassthrough(widget));
}

}  // namespace velmora::gui
