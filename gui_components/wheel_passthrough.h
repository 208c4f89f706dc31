// Side-panel controls never react to the mouse wheel: the wheel scrolls the panel.
#pragma once

class QWidget;

namespace velmora::gui {

// From now on every wheel event over the widget is ignored before the widget sees it,
// so it travels on to the parent widget. The filter lives and dies with the widget.
void pass_wheel_to_parent(QWidget* widget);

}  // namespace velmora::gui
