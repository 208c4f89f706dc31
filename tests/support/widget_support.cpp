/*
 * Sets up the application for widget tests and stands in for the user and the desktop around it.
 * Mouse gestures are mapped to window coordinates and sent to the native window, while wheel turns
 * and drags go to a widget through the application object. Modal dialogs run nested event loops,
 * so their answers come from timers that poll for the active modal widget. A test can also start
 * its own program again as a child process, with other environment settings, and judge that run by
 * its exit code and printed summary.
 */
#include "tests/support/widget_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/QSpontaneKeyEvent>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace velmora::testing {
namespace {

// The offscreen platform's default screen (800 x 600) is smaller than the main windows.
// The screen keeps 1920 x 1080 logical pixels also in a run with QT_SCALE_FACTOR=2.
std::string screen_config() {
    const char* factor_text = std::getenv("QT_SCALE_FACTOR");
    // An unset variable, text that is no number and factors below 1 all give 1. With 1.5 the file
    // asks for 2880 x 1620 device pixels, which are 1920 x 1080 logical ones.
    const double factor = factor_text ? std::max(1.0, std::atof(factor_text)) : 1.0;
    return R"({"screens": [{"name": "screen-1", "x": 0, "y": 0, "width": )" +
           std::to_string(std::lrint(1920 * factor)) +
           R"(, "height": )" + std::to_string(std::lrint(1080 * factor)) +
           R"(, "logicalDpi": 96, "dpr": 1}], "synchronousWindowSystemEvents": true})";
}

// The native window is null until the top-level widget has been created, so the mouse helpers need
// a widget that was shown first.
QWindow* window_of(QWidget* widget) { return widget->window()->windowHandle(); }

// For a child placed at (20, 30) in its window, the point (5, 5) becomes (25, 35).
QPoint in_window(QWidget* widget, QPoint at) { return widget->mapTo(widget->window(), at); }

constexpr int ANSWER_POLL_MS = 5;
constexpr int DIALOG_TIMEOUT_MS = 5000;

}  // namespace

void use_large_offscreen_screen() {
    // Function-local and static: the folder is made on the first call and kept until the program
    // ends, so the path named in the variable stays valid.
    static TempDir config_dir;
    const auto config = config_dir / "screen.json";
    write_file(config, screen_config());
    const std::string platform = "offscreen:configfile=" + config.string();
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
}

void set_up_widget_application(const char* program_name) {
    use_temporary_home();
    // A run under Xvfb names its own platform (xcb) for screenshots.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string(platform) == "offscreen") use_large_offscreen_screen();
    make_test_application<QApplication>(program_name);
}

ChildRun run_self(const std::string& test_filter,
                  const std::vector<std::pair<std::string, std::string>>& environment,
                  bool under_xvfb) {
    // The kernel's link to the running binary holds whatever the working directory is and however
    // the program was started.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv;
    // With -a, xvfb-run looks for a free display number, so test programs running side by side do
    // not collide; -s passes the screen size on to the server. What follows in argv is the command
    // it runs.
    if (under_xvfb) argv = {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1920x1080x24"};
    argv.push_back(self);
    argv.push_back("--gtest_filter=" + test_filter);
    std::vector<std::pair<std::string, std::optional<std::string>>> env(environment.begin(),
                                                                       environment.end());
    // A platform chosen by the caller wins; xcb is added only when none of the settings names one.
    const auto names_platform = [&] {
        for (const auto& [name, value] : environment)
            if (name == "QT_QPA_PLATFORM") return true;
        return false;
    };
    if (under_xvfb && !names_platform()) env.emplace_back("QT_QPA_PLATFORM", "xcb");
    const CommandResult result = run_program(argv, env);
    return {result.exit_code, result.out + result.err};
}

::testing::AssertionResult passes_at_ratio_two(const std::string& test_filter, std::optional<int> tests) {
    // In a GoogleTest filter the excluded patterns follow a single '-' and are parted by ':'. So
    // "Zoom.*" called from Zoom.Twice becomes "Zoom.*-Zoom.Twice", and "Zoom.*-Zoom.Slow" becomes
    // "Zoom.*-Zoom.Slow:Zoom.Twice". Without the exclusion a matching caller would start itself
    // again in every child. Outside a running test there is no caller and the filter stays as
    // given.
    std::string filter = test_filter;
    if (const ::testing::TestInfo* caller = ::testing::UnitTest::GetInstance()->current_test_info())
        filter += (filter.find('-') == std::string::npos ? "-" : ":") + std::string(caller->test_suite_name()) +
                  "." + caller->name();
    const ChildRun run = run_self(filter, {{"QT_SCALE_FACTOR", "2"}}, false);
    static const std::string SUMMARY = "[  PASSED  ] ";
    // The last match is taken, since a test may print such a line itself. From "[  PASSED  ] 12
    // tests." atoi reads 12 and stops at the space; without a summary the count is 0, which fails
    // below.
    const std::size_t at = run.output.rfind(SUMMARY);
    const int passed = at == std::string::npos ? 0 : std::atoi(run.output.c_str() + at + SUMMARY.size());
    // The exit code alone is not enough: a filter that matches no test, or a run whose tests were
    // all skipped, can also end with 0. The words are searched for in the whole output, so a test
    // that merely prints one of them fails the check too.
    if (run.exit_code == 0 && run.output.find("FAILED") == std::string::npos &&
        run.output.find("SKIPPED") == std::string::npos && passed > 0 && (!tests || passed == *tests))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at ratio 2, " << filter << ": exit code " << run.exit_code << ", "
                                         << passed << " passed" << (tests ? " of " + std::to_string(*tests) : "")
                                         << "\n"
                                         << run.output;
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
    // On a timeout ASSERT_TRUE records the failure and leaves this helper only; the calling test
    // goes on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget->window()));
}

QImage grab_image(QWidget* widget) {
    // Grabbing a child alone would fill it with its own palette's window colour; the
    // window's grab shows what lies behind the widget.
    QWidget* window = widget->window();
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    QImage image = window->grab(area).toImage().convertToFormat(QImage::Format_ARGB32);
    // At a higher pixel density, probes still address logical pixels (nearest sample).
    image.setDevicePixelRatio(1.0);
    // At ratio 2 a 100 x 40 widget is grabbed as 200 x 80 pixels and brought back to 100 x 40. The
    // fast transformation picks existing pixels, where a smooth one would blend neighbours into
    // colours that were not drawn.
    return image.scaled(widget->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

::testing::AssertionResult colour_near(const QColor& actual, const QColor& expected,
                                       int tolerance) {
    // Each channel is compared by itself: with tolerance 2, red 100 against 102 passes and against
    // 103 fails, however well the others agree.
    const bool near = std::abs(actual.red() - expected.red()) <= tolerance &&
                      std::abs(actual.green() - expected.green()) <= tolerance &&
                      std::abs(actual.blue() - expected.blue()) <= tolerance &&
                      std::abs(actual.alpha() - expected.alpha()) <= tolerance;
    if (near) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actual.name(QColor::HexArgb).toStdString() << " is not within " << tolerance
           << " of " << expected.name(QColor::HexArgb).toStdString();
}

void send_wheel(QWidget* target, QPoint local_pos, QPoint angle_delta,
                Qt::KeyboardModifiers modifiers) {
    QWheelEvent event(QPointF(local_pos), QPointF(target->mapToGlobal(local_pos)), QPoint(),
                      angle_delta, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    // QApplication hands an ignored wheel event to the parents only if it is spontaneous, and
    // sendEvent would reset that mark; hence the direct call of notify.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
}

void press(QWidget* widget, QPoint at, Qt::MouseButton button) {
    QTest::mousePress(window_of(widget), button, {}, in_window(widget, at));
}

void move(QWidget* widget, QPoint to) { QTest::mouseMove(window_of(widget), in_window(widget, to)); }

void release(QWidget* widget, QPoint at, Qt::MouseButton button) {
    QTest::mouseRelease(window_of(widget), button, {}, in_window(widget, at));
}

// The path needs at least one point, as front and back are undefined on an empty vector. A single
// point gives a press and a release without a move.
void drag(QWidget* widget, const std::vector<QPoint>& path, Qt::MouseButton button) {
    press(widget, path.front(), button);
    for (std::size_t i = 1; i < path.size(); ++i) move(widget, path[i]);
    release(widget, path.back(), button);
}

void click(QWidget* widget, QPoint at, Qt::MouseButton button) {
    press(widget, at, button);
    release(widget, at, button);
}

namespace {

DragOutcome deliver_drag(QWidget* target, const QMimeData& data, QPoint at) {
    DragOutcome outcome;
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // Drop events start out ignored, so this is true only if a handler accepted the enter.
    outcome.enter_accepted = enter.isAccepted();
    if (!outcome.enter_accepted) return outcome;
    // Qt directs the move and the drop to the widget that accepted the enter, so the three must be
    // sent in this order. The answer to the move is not looked at; the drop follows in either
    // case.
    QDragMoveEvent move_event(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move_event);
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    outcome.drop_accepted = drop.isAccepted();
    return outcome;
}

}  // namespace

DragOutcome drag_and_drop(QWidget* target, const QList<QUrl>& urls, QPoint at) {
    QMimeData data;
    data.setUrls(urls);
    return deliver_drag(target, data, at);
}

DragOutcome drag_and_drop_text(QWidget* target, const QString& text, QPoint at) {
    QMimeData data;
    data.setText(text);
    return deliver_drag(target, data, at);
}

int exec_answering(QDialog& dialog, const std::function<void(QDialog&)>& answer) {
    QTimer poll;
    bool answered = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (answered || QApplication::activeModalWidget() != &dialog || !dialog.isVisible()) return;
        // Set before the call, because an answer that runs an event loop of its own lets the timer
        // tick again and would otherwise be entered twice.
        answered = true;
        answer(dialog);
    });
    poll.start(ANSWER_POLL_MS);
    // A dialog the answer failed to close ends with -1 instead of hanging the test.
    QTimer::singleShot(DIALOG_TIMEOUT_MS, &dialog, [&dialog] { dialog.done(-1); });
    return dialog.exec();
}

ModalAnswer::ModalAnswer(std::function<void(QDialog&)> answer, const QWidget* skip)
    : _answer(std::move(answer)), _skip(skip) {
    QObject::connect(&_poll, &QTimer::timeout, [this] {
        if (_answered) return;
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog == _skip || !dialog->isVisible()) return;
        // Returns before `_answered` is set, so the dialog that comes after the progress dialog
        // still gets the answer.
        if (qobject_cast<QProgressDialog*>(dialog)) return;  // closes itself
        _answered = true;
        QPointer<QDialog> guard(dialog);
        // Started before the answer, so it also covers one that blocks in a nested loop. The timer
        // is dropped if the dialog is destroyed, and the visibility test keeps the result of a
        // dialog that has already closed from being replaced by -1.
        QTimer::singleShot(DIALOG_TIMEOUT_MS, dialog, [guard] {
            if (guard && guard->isVisible()) guard->done(-1);
        });
        _answer(*dialog);
    });
    _poll.start(ANSWER_POLL_MS);
}

ModalScript::ModalScript(std::vector<Answer> answers) : _answers(std::move(answers)) {
    // Answers given as A, B, C are held as C, B, A, so pop_back yields A first without shifting
    // the rest.
    std::reverse(_answers.begin(), _answers.end());  // taken from the back
    QObject::connect(&_timer, &QTimer::timeout, [this] { _poll(); });
    _timer.start(5);
}

void ModalScript::_poll() {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->isVisible() || dialog == _answered) return;
    _answered = dialog;
    ShownDialog shown;
    shown.class_name = QString::fromLatin1(dialog->metaObject()->className());
    shown.title = dialog->windowTitle();
    // The two known kinds are tested first: an input dialog can itself contain a plain-text editor
    // and would otherwise be recorded as some other dialog.
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        shown.text = box->text();
        shown.text_format = box->textFormat();
    } else if (auto* input = qobject_cast<QInputDialog*>(dialog)) {
        shown.text = input->labelText();
        shown.initial_input = input->textValue();
    } else if (auto* view = dialog->findChild<QPlainTextEdit*>()) {
        shown.shown_text = view->toPlainText();
    }
    // Recorded before the answer acts, since that may change the dialog's texts or close it.
    _shown.push_back(shown);
    Answer answer = cancel();
    if (!_answers.empty()) {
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

ModalScript::Answer ModalScript::accept() {
    return [](QWidget* dialog) {
        auto* d = qobject_cast<QDialog*>(dialog);
        ASSERT_NE(d, nullptr) << "expected a dialog";
        // Calls accept on the dialog itself, so it works without finding an OK button, and an
        // override of accept still runs.
        d->accept();
    };
}

UrlCapture::UrlCapture(QStringList schemes) : _schemes(std::move(schemes)) {
    // Qt calls the handler by its name at run time. Renaming `open_url` or making it no slot would
    // still compile, but addresses would no longer arrive.
    for (const QString& scheme : _schemes) QDesktopServices::setUrlHandler(scheme, this, "open_url");
}

UrlCapture::~UrlCapture() {
    // Handlers belong to the whole process, one for each scheme, so they must go with this object;
    // afterwards openUrl reaches the desktop again.
    for (const QString& scheme : _schemes) QDesktopServices::unsetUrlHandler(scheme);
}

void UrlCapture::open_url(const QUrl& url) { _urls.push_back(url); }

}  // namespace velmora::testing
