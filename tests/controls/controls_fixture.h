// Shared set-up of the control and dialog tests: one QApplication on the offscreen platform
// with a 1920 x 1080 screen, HOME in a temporary folder, and helpers for grabbing pixels,
// sending wheel turns and answering modal dialogs.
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

namespace controls_tests {

// A top-level widget on a black ground that hosts controls and counts the wheel events
// that reach it.
class Host : public QWidget {
public:
    Host();
    int wheel_events = 0;

protected:
    void wheelEvent(QWheelEvent* event) override;
};

// Where the slider's style puts its handle, for its current value or for `value`.
QRect slider_handle(const QSlider* slider, std::optional<int> value = std::nullopt);

// Shows the widget and waits until it is exposed.
void show_and_wait(QWidget* widget);

// What the user sees of the widget where it stands in its window, as a non-premultiplied
// ARGB32 image of the widget's logical size.
QImage grab_image(QWidget* widget);

// A wheel turn over the point as the window system delivers it (spontaneous), so an
// ignored event travels on to the parents.
void send_wheel(QWidget* target, QPoint local_pos);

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
