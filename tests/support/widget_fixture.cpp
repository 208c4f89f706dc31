/*
 * Prepares the process for widget tests, then drives widgets and answers modal dialogs. The set-up
 * writes a screen description into a temporary folder and names it in QT_QPA_PLATFORM before the
 * application is made, because Qt picks its platform then. A modal dialog blocks the code that
 * opened it in a nested event loop, so ModalScript works from a timer: a tick finds the new
 * dialog, records what it shows and hands it to the next answer.
 */
#include "tests/support/widget_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QWheelEvent>
#include <QtTest/QSpontaneKeyEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

namespace velmora::testing {
namespace {

// The offscreen platform's default screen (800 x 600) is smaller than the main window;
// widget tests run on a 1920 x 1080 screen. Window-system events are delivered at once,
// so a window reports its new geometry right after a state change. The screen keeps
// 1920 x 1080 logical pixels also in the run with QT_SCALE_FACTOR=2.
std::string screen_config() {
    const char* factor_text = std::getenv("QT_SCALE_FACTOR");
    // Text that is no number reads as 0 and is lifted to 1, as is a factor below 1. A factor of 2
    // writes a 3840 x 2160 screen, which Qt divides back to 1920 x 1080.
    const double factor = factor_text ? std::max(1.0, std::atof(factor_text)) : 1.0;
    return R"({"screens": [{"name": "screen-1", "x": 0, "y": 0, "width": )" +
           std::to_string(std::lrint(1920 * factor)) +
           R"(, "height": )" + std::to_string(std::lrint(1080 * factor)) +
           R"(, "logicalDpi": 96, "dpr": 1}], "synchronousWindowSystemEvents": true})";
}

}  // namespace

void set_up_widget_application(const char* program_name) {
    use_temporary_home();
    // Static, so the folder object lives until the program ends and not just for this call.
    static TempDir config_dir;
    const auto config = config_dir / "screen.json";
    write_file(config, screen_config());
    const std::string platform = "offscreen:configfile=" + config.string();
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    make_test_application<QApplication>(program_name);
}

Host::Host() {
    QPalette dark = palette();
    dark.setColor(QPalette::Window, Qt::black);
    setPalette(dark);
    resize(600, 200);
}

void Host::wheelEvent(QWheelEvent* event) {
    ++wheel_events;
    event->accept();
}

void show_and_wait(QWidget* widget) {
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget->window()));
}

void send_wheel(QWidget* target, QPoint local_pos) {
    QWheelEvent event(QPointF(local_pos), QPointF(target->mapToGlobal(local_pos)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // QCoreApplication::sendEvent would clear the spontaneous mark again, so the event goes
    // straight to notify.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
}

ModalScript::ModalScript(std::vector<Answer> answers) : _answers(std::move(answers)) {
    std::reverse(_answers.begin(), _answers.end());  // taken from the back
    QObject::connect(&_timer, &QTimer::timeout, [this] { _poll(); });
    _timer.start(5);
}

void ModalScript::_poll() {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->isVisible() || dialog == _answered) return;
    // Marked before the answer runs: a click may open a further dialog, whose event loop lets this
    // timer tick again.
    _answered = dialog;
    ShownDialog shown;
    shown.class_name = QString::fromLatin1(dialog->metaObject()->className());
    shown.title = dialog->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        shown.text = box->text();
        shown.text_format = box->textFormat();
    } else if (auto* input = qobject_cast<QInputDialog*>(dialog)) {
        shown.text = input->labelText();
        shown.initial_input = input->textValue();
    }
    _shown.push_back(shown);
    Answer answer = cancel();
    if (!_answers.empty()) {
        // Taken off the list before it is called, so a dialog opened from within this answer gets
        // the next one.
        answer = std::move(_answers.back());
        _answers.pop_back();
    }
    answer(dialog);
}

ModalScript::Answer ModalScript::press(int standard_button) {
    return [standard_button](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr) << "expected a message box";
        QAbstractButton* button = box->button(static_cast<QMessageBox::StandardButton>(standard_button));
        ASSERT_NE(button, nullptr) << "the message box has no such button";
        button->click();
    };
}

ModalScript::Answer ModalScript::type(const QString& text) {
    return [text](QWidget* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        ASSERT_NE(input, nullptr) << "expected an input dialog";
        input->setTextValue(text);
        input->accept();
    };
}

ModalScript::Answer ModalScript::cancel() {
    return [](QWidget* dialog) {
        if (auto* d = qobject_cast<QDialog*>(dialog)) d->reject();
    };
}

}  // namespace velmora::testing
