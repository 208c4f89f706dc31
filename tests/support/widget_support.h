// Helpers for tests of windows and widgets: a 1920 x 1080 offscreen screen, showing and
// grabbing widgets, wheel turns and mouse gestures delivered as the window system
// delivers them, and answers to modal dialogs.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace velmora::testing {

// Points QT_QPA_PLATFORM at the offscreen platform with one 1920 x 1080 screen (logical
// pixels, also under QT_SCALE_FACTOR) whose window-system events are delivered at once.
// Call before the application object exists.
void use_large_offscreen_screen();

// Shows the widget and waits until its window is exposed.
void show_and_wait(QWidget* widget);

// What the user sees of the widget where it stands in its window, as a non-premultiplied
// ARGB32 image of the widget's logical size.
QImage grab_image(QWidget* widget);

// Colours within a tolerance per channel, alpha included.
::testing::AssertionResult colour_near(const QColor& actual, const QColor& expected,
                                       int tolerance = 2);

// A wheel turn over the point as the window system delivers it (spontaneous), so an
// ignored event travels on to the parents.
void send_wheel(QWidget* target, QPoint local_pos, QPoint angle_delta = QPoint(0, 120),
                Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Mouse gestures sent to the window beneath the widget, so that Qt routes them as it
// routes the user's (transparency, focus on click, propagation, grabs). Points are in the
// widget's coordinates.
void press(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton);
void move(QWidget* widget, QPoint to);
void release(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton);
// Press at the first point, move through the others, release at the last.
void drag(QWidget* widget, const std::vector<QPoint>& path,
          Qt::MouseButton button = Qt::LeftButton);
void click(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton);

// Runs dialog.exec(); once the dialog is the active modal widget, `answer` acts on it. A
// dialog still open after five seconds is ended with the result -1.
int exec_answering(QDialog& dialog, const std::function<void(QDialog&)>& answer);

// For modal dialogs that the code under test opens itself: while it lives, the first
// modal dialog other than `skip` (and other than a progress dialog) that becomes active
// is handed to `answer` (once). A
// dialog still open five seconds after it appeared is ended with the result -1.
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(QDialog&)> answer, const QWidget* skip = nullptr);
    bool answered() const { return _answered; }

private:
    QTimer _poll;
    std::function<void(QDialog&)> _answer;
    const QWidget* _skip;
    bool _answered = false;
};

}  // namespace velmora::testing

// Readable colours in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor& colour, std::ostream* os) {
    *os << colour.name(QColor::HexArgb).toStdString();
}
QT_END_NAMESPACE
