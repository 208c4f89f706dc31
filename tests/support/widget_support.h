// Helpers for tests of windows and widgets: a 1920 x 1080 offscreen screen, showing and
// grabbing widgets, a wheel-counting host, wheel turns and mouse gestures delivered as the window system
// delivers them, answers to modal dialogs (one answer, or a recorded script of them) and
// the addresses handed to the browser.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

class QWheelEvent;

namespace velmora::testing {

// Points QT_QPA_PLATFORM at the offscreen platform with one 1920 x 1080 screen (logical
// pixels, also under QT_SCALE_FACTOR) whose window-system events are delivered at once.
// Call before the application object exists.
void use_large_offscreen_screen();

// HOME in a temporary folder, the large offscreen screen (unless QT_QPA_PLATFORM names
// another platform, as a screenshot run under Xvfb does) and the program's QApplication.
// Call from a GoogleTest environment's SetUp, once per test program.
void set_up_widget_application(const char* program_name);

// Runs this test program again with only the tests that `test_filter` selects and the
// extra environment settings, optionally under xvfb-run on a 1920 x 1080 x 24 screen
// (then with QT_QPA_PLATFORM=xcb unless the settings name a platform); its exit code and
// output (standard output, then standard error).
struct ChildRun {
    int exit_code = -1;
    std::string output;
};
ChildRun run_self(const std::string& test_filter,
                  const std::vector<std::pair<std::string, std::string>>& environment,
                  bool under_xvfb);

// Runs the tests that `test_filter` selects again, in a run of this program at device
// pixel ratio 2 (QT_SCALE_FACTOR=2), the calling test left out so that it never starts
// itself. Succeeds when that run ended well with nothing failed nor skipped and some test
// passed: exactly `tests` of them when given. Its output tells what went wrong otherwise.
::testing::AssertionResult passes_at_ratio_two(const std::string& test_filter,
                                               std::optional<int> tests = std::nullopt);

// A top-level widget on a black ground that hosts controls and counts the wheel events
// that reach it.
class Host : public QWidget {
public:
    Host();
    int wheel_events = 0;

protected:
    void wheelEvent(QWheelEvent* event) override;
};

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

// A drag of the addresses over the widget at the point, as the window system delivers it:
// the enter, and only when the widget accepted it, a move and the drop.
struct DragOutcome {
    bool enter_accepted = false;
    bool drop_accepted = false;
};
DragOutcome drag_and_drop(QWidget* target, const QList<QUrl>& urls, QPoint at = QPoint(10, 10));
// The same drag carrying plain text only.
DragOutcome drag_and_drop_text(QWidget* target, const QString& text, QPoint at = QPoint(10, 10));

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

// What a modal dialog showed when it opened.
struct ShownDialog {
    QString class_name;  // "QMessageBox", "QInputDialog", ...
    QString title;
    QString text;        // a message box's text, an input dialog's label
    Qt::TextFormat text_format = Qt::AutoText;  // message boxes only
    QString initial_input;  // input dialogs only
    QString shown_text;  // other dialogs: the text of their first plain-text view
};

// While it lives, answers each modal dialog that opens with the next scripted answer and
// records what the dialog showed. A dialog beyond the script is rejected (and recorded),
// so a test never hangs on an unexpected question.
class ModalScript {
public:
    using Answer = std::function<void(QWidget* dialog)>;
    explicit ModalScript(std::vector<Answer> answers = {});

    const std::vector<ShownDialog>& shown() const { return _shown; }

    // Presses a standard button of a message box.
    static Answer press(int standard_button);
    // Types the text into an input dialog and accepts it.
    static Answer type(const QString& text);
    // Closes the dialog as Cancel or Escape does.
    static Answer cancel();
    // Closes the dialog as its OK button does.
    static Answer accept();

private:
    void _poll();

    std::vector<Answer> _answers;
    std::vector<ShownDialog> _shown;
    QPointer<QWidget> _answered;
    QTimer _timer;
};

// While it lives, every address the program hands to the desktop's browser
// (QDesktopServices::openUrl) with one of the schemes is recorded instead of opened.
class UrlCapture : public QObject {
    Q_OBJECT
public:
    explicit UrlCapture(QStringList schemes = {"https", "http", "file", "ftp", "mailto"});
    ~UrlCapture() override;
    const std::vector<QUrl>& urls() const { return _urls; }

public slots:
    void open_url(const QUrl& url);

private:
    QStringList _schemes;
    std::vector<QUrl> _urls;
};

}  // namespace velmora::testing

// Readable colours in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor& colour, std::ostream* os) {
    *os << colour.name(QColor::HexArgb).toStdString();
}
QT_END_NAMESPACE
