/*
 * Registers the widget application's set-up with Google Test during static initialisation, so it
 * runs once before the first test, and works out where a slider's style draws the handle. The
 * handle is measured on a throwaway copy of the slider, so asking about another value neither
 * moves the real one nor makes it emit anything.
 */
#include "tests/controls/controls_fixture.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <QtTest/QTest>

#include "tests/support/test_support.h"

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
    // The range goes in before the value: a QSlider starts with 0 to 99 and would clamp 150 to 99.
    probe.setRange(slider->minimum(), slider->maximum());
    probe.setValue(value.value_or(slider->value()));
    probe.setTickPosition(slider->tickPosition());
    probe.setTickInterval(slider->tickInterval());
    QStyleOptionSlider option;
    probe.initStyleOption(&option);
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle,
                                           slider);
}

void press_key(QWidget* window, Qt::Key key) {
    QWidget* focus = window->focusWidget();
    QTest::keyClick(focus ? focus : window, key);
}

}  // namespace controls_tests
