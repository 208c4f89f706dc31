#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "gui_components/resettable_slider.h"
#include "tests/controls/controls_fixture.h"

using velmora::gui::ResettableSlider;

namespace controls_tests {
namespace {

// A slider from -200 to 200 laid out 400 pixels wide in a shown host.
struct SliderFixture {
    Host host;
    ResettableSlider* slider = new ResettableSlider(Qt::Horizontal);

    SliderFixture() {
        auto* layout = new QVBoxLayout(&host);
        layout->addWidget(slider);
        slider->setRange(-200, 200);
        slider->setTickPosition(QSlider::TicksBelow);
        host.resize(420, 60);
        show_and_wait(&host);
    }

    QRect handle_at(int value) const { return slider_handle(slider, value); }

    void double_click(Qt::MouseButton button, QPoint at) {
        QTest::mouseDClick(slider, button, Qt::NoModifier, at);
        // End the gesture as the window system does, so no press repeat keeps running.
        QTest::mouseRelease(slider, button, Qt::NoModifier, at);
    }
};

enum class Spot { HandleCentre, HandleTopLeft, HandleBottomRight, GrooveFarLeft, OldHandle };

struct DoubleClickCase {
    const char* name;
    int start;
    Qt::MouseButton button;
    Spot spot;
    bool resets;
};

class SliderDoubleClick : public ::testing::TestWithParam<DoubleClickCase> {};

TEST_P(SliderDoubleClick, ResetsOnlyForALeftDoubleClickOnTheHandle) {
    const DoubleClickCase& c = GetParam();
    SliderFixture f;
    f.slider->setValue(c.start);
    const QRect handle = f.handle_at(c.start);
    QPoint at;
    switch (c.spot) {
        case Spot::HandleCentre: at = handle.center(); break;
        case Spot::HandleTopLeft: at = handle.topLeft(); break;
        case Spot::HandleBottomRight: at = handle.bottomRight(); break;
        case Spot::GrooveFarLeft: at = QPoint(2, handle.center().y()); break;
        // Where the handle stood at the opposite value: the hit area follows the handle.
        case Spot::OldHandle: at = f.handle_at(-c.start).center(); break;
    }
    QSignalSpy changes(f.slider, &QSlider::valueChanged);
    f.double_click(c.button, at);
    if (c.resets) {
        EXPECT_EQ(f.slider->value(), 0);
        ASSERT_EQ(changes.count(), c.start == 0 ? 0 : 1);
        if (c.start != 0) {
            EXPECT_EQ(changes.at(0).at(0).toInt(), 0);
        }
    } else {
        EXPECT_NE(f.slider->value(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SliderDoubleClick,
    ::testing::Values(
        DoubleClickCase{"left_on_handle", 150, Qt::LeftButton, Spot::HandleCentre, true},
        DoubleClickCase{"left_on_handle_top_left_border", -80, Qt::LeftButton, Spot::HandleTopLeft, true},
        DoubleClickCase{"left_on_handle_bottom_right_border", 80, Qt::LeftButton, Spot::HandleBottomRight, true},
        DoubleClickCase{"left_at_zero_emits_nothing", 0, Qt::LeftButton, Spot::HandleCentre, true},
        DoubleClickCase{"left_on_groove", 150, Qt::LeftButton, Spot::GrooveFarLeft, false},
        DoubleClickCase{"left_where_handle_was", 150, Qt::LeftButton, Spot::OldHandle, false},
        DoubleClickCase{"right_on_handle", 150, Qt::RightButton, Spot::HandleCentre, false},
        DoubleClickCase{"middle_on_handle", 150, Qt::MiddleButton, Spot::HandleCentre, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResettableSlider, DoubleClickOnTheGrooveActsAsAPressThere) {
    SliderFixture f;
    f.slider->setValue(150);
    f.double_click(Qt::LeftButton, QPoint(2, f.handle_at(150).center().y()));
    // The slider's own press handling: a page step towards the click.
    EXPECT_EQ(f.slider->value(), 150 - f.slider->pageStep());
}

TEST(ResettableSlider, AcceptsTheResettingDoubleClick) {
    SliderFixture f;
    f.slider->setValue(150);
    const QPoint at = f.handle_at(150).center();
    QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(at), QPointF(f.slider->mapToGlobal(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    event.ignore();
    QApplication::sendEvent(f.slider, &event);
    EXPECT_TRUE(event.isAccepted());
    EXPECT_EQ(f.slider->value(), 0);
}

TEST(ResettableSlider, ResetWithBlockedSignalsMovesButNotifiesNobody) {
    SliderFixture f;
    f.slider->setValue(150);
    QSignalSpy changes(f.slider, &QSlider::valueChanged);
    f.slider->blockSignals(true);
    f.double_click(Qt::LeftButton, f.handle_at(150).center());
    f.slider->blockSignals(false);
    EXPECT_EQ(f.slider->value(), 0);
    EXPECT_EQ(changes.count(), 0);
}

}  // namespace
}  // namespace controls_tests
