// Shared set-up of the widget tests: one QApplication on the offscreen platform with a
// 1920 x 1080 screen and HOME in a temporary folder, a host that counts the wheel turns
// reaching it, and answers for the modal dialogs that the code under test opens itself.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

class QWheelEvent;

namespace velmora::testing {

// Call from a GoogleTest environment's SetUp, once per test program.
void set_up_widget_application(const char* program_name);

// A top-level widget on a black ground that hosts controls and counts the wheel events
// that reach it.
class Host : public QWidget {
public:
    Host();
    int wheel_events = 0;

protected:
    void wheelEvent(QWheelEvent* event) override;
};

// Shows the widget and waits until it is exposed.
void show_and_wait(QWidget* widget);

// A wheel turn over the point as the window system delivers it (spontaneous), so an
// ignored event travels on to the parents.
void send_wheel(QWidget* target, QPoint local_pos);

// What a modal dialog showed when it opened.
struct ShownDialog {
    QString class_name;  // "QMessageBox", "QInputDialog", ...
    QString title;
    QString text;        // a message box's text, an input dialog's label
    Qt::TextFormat text_format = Qt::AutoText;  // message boxes only
    QString initial_input;  // input dialogs only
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

private:
    void _poll();

    std::vector<Answer> _answers;
    std::vector<ShownDialog> _shown;
    QPointer<QWidget> _answered;
    QTimer _timer;
};

}  // namespace velmora::testing
