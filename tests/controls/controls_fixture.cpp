#include "tests/controls/controls_fixture.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdlib>

namespace controls_tests {
namespace {

class Environment : public ::testing::Environment {
public:
    void SetUp() override { velmora::testing::set_up_widget_application("test_controls"); }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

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
