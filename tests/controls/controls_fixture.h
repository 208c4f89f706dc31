// Helpers of the control and dialog tests for grabbing pixels, finding a slider's handle
// and answering dialogs they open themselves; the application set-up, the wheel-counting
// host and wheel turns come from the shared widget fixture.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/widget_fixture.h"

namespace controls_tests {

using velmora::testing::Host;
using velmora::testing::send_wheel;
using velmora::testing::show_and_wait;

// Where the slider's style puts its handle, for its current value or for `value`.
QRect slider_handle(const QSlider* slider, std::optional<int> value = std::nullopt);

// What the user sees of the widget where it stands in its window, as a non-premultiplied
// ARGB32 image of the widget's logical size.
QImage grab_image(QWidget* widget);

// Colours within a tolerance per channel, alpha included.
::testing::AssertionResult colour_near(const QColor& actual, const QColor& expected,
                                       int tolerance = 2);

// Runs dialog.exec(); once the dialog is the active modal widget, `answer` acts on it. A
// dialog still open after five seconds is ended with the result -1.
int exec_answering(QDialog& dialog, const std::function<void(QDialog&)>& answer);

// A key pressed where the keyboard focus is within the window (the window itself when
// nothing inside has focus).
void press_key(QWidget* window, Qt::Key key);

}  // namespace controls_tests

// Readable colours in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor& colour, std::ostream* os) {
    *os << colour.name(QColor::HexArgb).toStdString();
}
QT_END_NAMESPACE
