/*
 * Checks the dial row through its public widgets and its value_changed signal: a slider position p
 * from -200 to 200 stands for the factor 2^(p/100) and is shown as p/100 with two decimals. Each
 * test, and each case of a loop, builds its own DialFixture, so the signal counts start from zero.
 * Tests place the dial with restore_value because it emits nothing, which leaves the spy counting
 * just the action under test.
 */
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <cmath>
#include <limits>

#include "gui_components/resettable_slider.h"
#include "gui_components/velmora_controls.h"
#include "misc/errors.h"
#include "tests/controls/controls_fixture.h"

using velmora::gui::VelmoraControls;

namespace controls_tests {
namespace {

struct DialFixture {
    Host host;
    // The layout hands the dial to the host, which deletes it. The spy is declared last and so is
    // destroyed before both.
    VelmoraControls* dial = new VelmoraControls("Cyan", "#26C6DA", "#EF5350");
    QSignalSpy changes{dial, &VelmoraControls::value_changed};

    DialFixture() {
        auto* layout = new QVBoxLayout(&host);
        layout->addWidget(dial);
        host.resize(500, 60);
        show_and_wait(&host);
    }
};

TEST(VelmoraControls, StartsAtZeroWithTheDocumentedRow) {
    DialFixture f;
    EXPECT_EQ(f.dial->value_label->text(), "0.00");
    EXPECT_EQ(f.dial->slider->value(), 0);
    EXPECT_EQ(f.dial->get_value(), 1.0);
    EXPECT_EQ(f.dial->slider->minimum(), -200);
    EXPECT_EQ(f.dial->slider->maximum(), 200);
    EXPECT_EQ(f.dial->slider->tickInterval(), 100);
    EXPECT_EQ(f.dial->left_button->size(), QSize(28, 28));
    EXPECT_EQ(f.dial->right_button->size(), QSize(28, 28));
    // Left swatch, slider taking the spare width, right swatch, number.
    EXPECT_LT(f.dial->left_button->x(), f.dial->slider->x());
    EXPECT_LT(f.dial->slider->x(), f.dial->right_button->x());
    EXPECT_LT(f.dial->right_button->x(), f.dial->value_label->x());
    // Out of a host 500 wide, the two swatches of 28, the number and the spacing must leave the
    // slider more than 300.
    EXPECT_GT(f.dial->slider->width(), 300);
}

struct StepCase {
    const char* name;
    int start;
    bool right;  // which swatch is pressed
    int expected;
    const char* label;
    // 0 when the step ends where it began, as at either end of the range; otherwise 1, even if the
    // step was cut short, as from 198 to 200.
    int emissions;
};

class DialStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(DialStep, SwatchButtonsStepByFiveWithinTheRange) {
    const StepCase& c = GetParam();
    DialFixture f;
    f.dial->restore_value(c.start);
    QTest::mouseClick(c.right ? f.dial->right_button : f.dial->left_button, Qt::LeftButton);
    EXPECT_EQ(f.dial->slider->value(), c.expected);
    EXPECT_EQ(f.dial->value_label->text(), c.label);
    // ASSERT ends the test here on a wrong count, so at(0) below is not read from an empty spy.
    ASSERT_EQ(f.changes.count(), c.emissions);
    if (c.emissions == 1) {
        EXPECT_EQ(f.changes.at(0).at(0).toString(), "cyan");
        EXPECT_DOUBLE_EQ(f.changes.at(0).at(1).toDouble(), std::exp2(c.expected / 100.0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialStep,
    ::testing::Values(StepCase{"right_from_0", 0, true, 5, "0.05", 1},
                      StepCase{"left_from_0", 0, false, -5, "-0.05", 1},
                      StepCase{"right_from_198_stops_at_200", 198, true, 200, "2.00", 1},
                      StepCase{"right_at_200_changes_nothing", 200, true, 200, "2.00", 0},
                      StepCase{"left_from_minus_198", -198, false, -200, "-2.00", 1},
                      StepCase{"left_at_minus_200_changes_nothing", -200, false, -200, "-2.00", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VelmoraControls, FirstStepsGiveTheDocumentedFactors) {
    DialFixture f;
    // The clicks take the slider from 0 to 5, back to 0 and on to -5, which gives 2^0.05, 2^0 and
    // 2^-0.05. Coming back to 0 is a change too and is reported with 1.0.
    QTest::mouseClick(f.dial->right_button, Qt::LeftButton);
    QTest::mouseClick(f.dial->left_button, Qt::LeftButton);
    QTest::mouseClick(f.dial->left_button, Qt::LeftButton);
    ASSERT_EQ(f.changes.count(), 3);
    EXPECT_NEAR(f.changes.at(0).at(1).toDouble(), 1.0352649, 1e-7);
    EXPECT_DOUBLE_EQ(f.changes.at(1).at(1).toDouble(), 1.0);
    EXPECT_NEAR(f.changes.at(2).at(1).toDouble(), 0.9659363, 1e-7);
}

TEST(VelmoraControls, ColourNameKeepsItsCapitalsButIsSentInLowerCase) {
    DialFixture f;
    f.dial->increase_value();
    EXPECT_EQ(f.dial->color_name, "Cyan");
    ASSERT_EQ(f.changes.count(), 1);
    EXPECT_EQ(f.changes.at(0).at(0).toString(), "cyan");
}

struct RestoreCase {
    int position;
    const char* label;
    double factor;
};

TEST(VelmoraControls, RestoreValueShowsThePositionSilently) {
    const RestoreCase cases[] = {
        {-125, "-1.25", 0.42044820762685725}, {-200, "-2.00", 0.25}, {200, "2.00", 4.0}, {0, "0.00", 1.0}};
    for (const RestoreCase& c : cases) {
        DialFixture f;
        // Starting from 77 makes the case 0 a real move as well; on a new dial, already at 0, it
        // would prove nothing.
        f.dial->restore_value(77);
        f.dial->restore_value(c.position);
        EXPECT_EQ(f.dial->slider->value(), c.position);
        EXPECT_EQ(f.dial->value_label->text(), c.label);
        EXPECT_DOUBLE_EQ(f.dial->get_value(), c.factor);
        EXPECT_EQ(f.changes.count(), 0) << c.position;
    }
}

TEST(VelmoraControls, RestoreValueLeavesTheSliderSignalsLive) {
    DialFixture f;
    // The signals are blocked beforehand because restore_value must end with them on whatever it
    // found, not put the earlier state back. The later increase_value shows that a change gets
    // through again.
    f.dial->slider->blockSignals(true);
    f.dial->restore_value(40);
    EXPECT_FALSE(f.dial->slider->signalsBlocked());
    f.dial->increase_value();
    EXPECT_EQ(f.changes.count(), 1);
}

struct SetValueCase {
    double factor;
    int expected;
};

TEST(VelmoraControls, SetValueTruncatesTheLogarithmAndTheSliderBoundsIt) {
    // The position is 100 * log2(factor) cut toward zero: 1.5 gives 58.496 and so 58, while 0.7
    // gives -51.457 and so -51, where rounding down would give -52. 8.0 gives 300, which the
    // slider holds at 200, and 1e-300 lands far below -200.
    const SetValueCase cases[] = {{1.5, 58},   {0.7, -51},     {8.0, 200},  {0.25, -200},
                                  {1e-300, -200}, {1e300, 200}, {1.0, 0}};
    for (const SetValueCase& c : cases) {
        DialFixture f;
        f.dial->set_value(c.factor);
        EXPECT_EQ(f.dial->slider->value(), c.expected) << c.factor;
        // A change notifies like any other; staying at 0 notifies nobody.
        EXPECT_EQ(f.changes.count(), c.expected == 0 ? 0 : 1) << c.factor;
    }
}

TEST(VelmoraControls, SetValueRefusesFactorsWithoutAPosition) {
    // None of these has a finite logarithm: both zeros lead to minus infinity, negative numbers
    // and NaN to NaN, and infinity to itself.
    const double refused[] = {0.0, -0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    for (const double factor : refused) {
        DialFixture f;
        // A start at 35 instead of 0 lets a half-done change show up in the slider, the text or
        // the count after the throw.
        f.dial->restore_value(35);
        EXPECT_THROW(f.dial->set_value(factor), velmora::ValueError) << factor;
        EXPECT_EQ(f.dial->slider->value(), 35) << factor;
        EXPECT_EQ(f.dial->value_label->text(), "0.35") << factor;
        EXPECT_EQ(f.changes.count(), 0) << factor;
    }
}

TEST(VelmoraControls, DoubleClickOnTheHandleResetsAndNotifiesOnce) {
    DialFixture f;
    f.dial->restore_value(150);
    // The handle is looked up after restore_value, since its place depends on the value: at 150 it
    // sits well right of the middle.
    const QPoint at = slider_handle(f.dial->slider).center();
    QTest::mouseDClick(f.dial->slider, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(f.dial->slider, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(f.dial->slider->value(), 0);
    EXPECT_EQ(f.dial->value_label->text(), "0.00");
    // The jump from 150 to 0 is reported once, with 2^0 = 1.0; the other presses and releases of
    // the double click add nothing.
    ASSERT_EQ(f.changes.count(), 1);
    EXPECT_EQ(f.changes.at(0).at(1).toDouble(), 1.0);
}

TEST(VelmoraControls, KeyboardMovesOnceForEachNewValue) {
    DialFixture f;
    f.dial->slider->setFocus();
    QTest::keyClick(f.dial->slider, Qt::Key_Right);
    QTest::keyClick(f.dial->slider, Qt::Key_PageUp);
    // Right adds the single step of 1 and Page Up the page step of 10, so 0 becomes 1 and then 11,
    // with one signal for each key.
    EXPECT_EQ(f.dial->slider->value(), 11);
    EXPECT_EQ(f.dial->value_label->text(), "0.11");
    EXPECT_EQ(f.changes.count(), 2);
}

TEST(VelmoraControls, WheelLeavesThePositionAndReachesTheParent) {
    DialFixture f;
    f.dial->restore_value(20);
    send_wheel(f.dial->slider, f.dial->slider->rect().center());
    EXPECT_EQ(f.dial->slider->value(), 20);
    EXPECT_EQ(f.changes.count(), 0);
    EXPECT_EQ(f.host.wheel_events, 1);
}

TEST(VelmoraControls, LanguageIsOnlyKept) {
    DialFixture f;
    f.dial->update_language("de");
    EXPECT_EQ(f.dial->language_code, "de");
    // The number keeps its decimal point under "de", although German writes a comma.
    EXPECT_EQ(f.dial->value_label->text(), "0.00");
}

}  // namespace
}  // namespace controls_tests
