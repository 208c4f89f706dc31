#include "tests/controls/controls_fixture.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/QSpontaneKeyEvent>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tests/support/test_support.h"

namespace controls_tests {
namespace {

// The offscreen platform's default screen (800 x 600) is smaller than the main window;
// window-state tests run on a 1920 x 1080 screen. Window-system events are delivered at
// once, so a window reports its new geometry right after a state change.
// The screen keeps 1920 x 1080 logical pixels also in the run with QT_SCALE_FACTOR=2.
std::string screen_config() {
    const char* factor_text = std::getenv("QT_SCALE_FACTOR");
    const double factor = factor_text ? std::max(1.0, std::atof(factor_text)) : 1.0;
    return R"({"screens": [{"name": "screen-1", "x": 0, "y": 0, "width": )" +
           std::to_string(std::lrint(1920 * factor)) +
           R"(, "height": )" + std::to_string(std::lrint(1080 * factor)) +
           R"(, "logicalDpi": 96, "dpr": 1}], "synchronousWindowSystemEvents": true})";
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        velmora::testing::use_temporary_home();
        static velmora::testing::TempDir config_dir;
        const auto config = config_dir / "screen.json";
        velmora::testing::write_file(config, screen_config());
        const std::string platform = "offscreen:configfile=" + config.string();
        setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
        velmora::testing::make_test_application<QApplication>("test_controls");
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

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

namespace {

// Hands out the slider's own style option.
struct ProbeSlider : QSlider {
    using QSlider::QSlider;
    using QSlider::initStyleOption;
};

}  // namespace

QRect slider_handle(const QSlider* slider, std::optional<int> value) {
    ProbeSlider probe(slider->orientation());
    probe.setStyle(slider->style());
    probe.resize(slider->size());
    probe.setRange(slider->minimum(), slider->maximum());
    probe.setValue(value.value_or(slider->value()));
    probe.setTickPosition(slider->tickPosition());
    probe.setTickInterval(slider->tickInterval());
    QStyleOptionSlider option;
    probe.initStyleOption(&option);
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle,
                                           slider);
}

void show_and_wait(QWidget* widget) {
    widget->show();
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
    return image.scaled(widget->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void send_wheel(QWidget* target, QPoint local_pos) {
    QWheelEvent event(QPointF(local_pos), QPointF(target->mapToGlobal(local_pos)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
}

::testing::AssertionResult colour_near(const QColor& actual, const QColor& expected,
                                       int tolerance) {
    const bool near = std::abs(actual.red() - expected.red()) <= tolerance &&
                      std::abs(actual.green() - expected.green()) <= tolerance &&
                      std::abs(actual.blue() - expected.blue()) <= tolerance &&
                      std::abs(actual.alpha() - expected.alpha()) <= tolerance;
    if (near) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actual.name(QColor::HexArgb).toStdString() << " is not within " << tolerance
           << " of " << expected.name(QColor::HexArgb).toStdString();
}

int exec_answering(QDialog& dialog, const std::function<void(QDialog&)>& answer) {
    QTimer poll;
    bool answered = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (answered || QApplication::activeModalWidget() != &dialog || !dialog.isVisible()) return;
        answered = true;
        answer(dialog);
    });
    poll.start(5);
    // A dialog the answer failed to close ends with -1 instead of hanging the test.
    QTimer::singleShot(5000, &dialog, [&dialog] { dialog.done(-1); });
    return dialog.exec();
}

void press_key(QWidget* window, Qt::Key key) {
    QWidget* focus = window->focusWidget();
    QTest::keyClick(focus ? focus : window, key);
}

}  // namespace controls_tests
