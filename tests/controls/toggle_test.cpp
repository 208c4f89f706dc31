#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>

#include "gui_components/qtoggle.h"
#include "tests/controls/controls_fixture.h"

using velmora::gui::QToggle;

namespace controls_tests {
namespace {

const QColor TRACK_OFF("#5A5A5A");
const QColor TRACK_ON("#3B82F6");
const QColor WHITE("#FFFFFF");
constexpr int MID_ROW = 12;

struct ToggleFixture {
    Host host;
    QToggle* toggle;
    QPropertyAnimation* anim;

    explicit ToggleFixture(const QString& text = {}) : toggle(new QToggle(text)) {
        auto* layout = new QHBoxLayout(&host);
        layout->addWidget(toggle);
        layout->addStretch();
        show_and_wait(&host);
        anim = toggle->findChild<QPropertyAnimation*>();
    }

    void wait_at_rest() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return anim->state() == QAbstractAnimation::Stopped; },
                                    velmora::testing::EVENT_WAIT_MS));
    }

    double circle_pos() const { return toggle->property("circle_pos").toDouble(); }
};

// Left edge of the thumb as drawn: the first nearly white pixel of the middle row.
int drawn_thumb_left(const QImage& image) {
    for (int x = 0; x < QToggle::TRACK_W; ++x)
        if (image.pixelColor(x, MID_ROW).lightness() > 240) return x;
    return -1;
}

TEST(QToggle, SizeHintsFollowTheText) {
    QToggle bare;
    EXPECT_EQ(bare.sizeHint(), QSize(44, 24));
    EXPECT_EQ(bare.minimumSizeHint(), QSize(44, 24));
    QToggle labelled("Lens correction");
    const int advance = QFontMetrics(labelled.font()).horizontalAdvance("Lens correction");
    EXPECT_EQ(labelled.sizeHint(), QSize(52 + advance, 24));
    EXPECT_EQ(labelled.minimumSizeHint(), labelled.sizeHint());
    // A new text (a language switch) asks for a new width.
    labelled.setText("Objektivkorrektur");
    EXPECT_EQ(labelled.sizeHint().width(),
              52 + QFontMetrics(labelled.font()).horizontalAdvance("Objektivkorrektur"));
}

TEST(QToggle, NewSwitchIsOffWithItsThumbAtTheLeft) {
    ToggleFixture f;
    EXPECT_FALSE(f.toggle->isChecked());
    EXPECT_EQ(f.toggle->size(), QSize(44, 24));
    const QImage image = grab_image(f.toggle);
    EXPECT_TRUE(colour_near(image.pixelColor(36, MID_ROW), TRACK_OFF));
    EXPECT_TRUE(colour_near(image.pixelColor(12, MID_ROW), WHITE));
    EXPECT_NEAR(drawn_thumb_left(image), 3, 1);
    EXPECT_EQ(f.circle_pos(), 3.0);
}

TEST(QToggle, CheckingSlidesTheThumbLinearlyOver150ms) {
    ToggleFixture f;
    f.toggle->setChecked(true);
    ASSERT_EQ(f.anim->state(), QAbstractAnimation::Running);
    EXPECT_EQ(f.anim->duration(), 150);
    EXPECT_EQ(f.anim->startValue().toDouble(), 3.0);
    EXPECT_EQ(f.anim->endValue().toDouble(), 23.0);
    // Linear: half the time is half the way.
    f.anim->pause();
    f.anim->setCurrentTime(75);
    EXPECT_DOUBLE_EQ(f.circle_pos(), 13.0);
    f.anim->setCurrentTime(30);
    EXPECT_DOUBLE_EQ(f.circle_pos(), 7.0);
    f.anim->resume();
    f.wait_at_rest();
    EXPECT_EQ(f.circle_pos(), 23.0);
    const QImage image = grab_image(f.toggle);
    // The track follows the state at once; the thumb rests at the right.
    EXPECT_TRUE(colour_near(image.pixelColor(8, MID_ROW), TRACK_ON));
    EXPECT_TRUE(colour_near(image.pixelColor(32, MID_ROW), WHITE));
    EXPECT_NEAR(drawn_thumb_left(image), 23, 1);
}

TEST(QToggle, SecondChangeMidSlideTurnsBackFromWhereTheThumbIs) {
    ToggleFixture f;
    QTest::mouseClick(f.toggle, Qt::LeftButton);
    // Halfway through the slide (no event loop runs until the next click).
    f.anim->setCurrentTime(75);
    ASSERT_EQ(f.anim->state(), QAbstractAnimation::Running);
    QTest::mouseClick(f.toggle, Qt::LeftButton);
    EXPECT_FALSE(f.toggle->isChecked());
    EXPECT_EQ(f.anim->state(), QAbstractAnimation::Running);
    EXPECT_DOUBLE_EQ(f.anim->startValue().toDouble(), 13.0);
    EXPECT_EQ(f.anim->endValue().toDouble(), 3.0);
    EXPECT_LT(f.anim->currentTime(), 75);
    f.wait_at_rest();
    EXPECT_EQ(f.circle_pos(), 3.0);
}

TEST(QToggle, ChangeWithBlockedSignalsJumpsWithoutSliding) {
    ToggleFixture f;
    QSignalSpy toggled(f.toggle, &QToggle::toggled);
    f.toggle->blockSignals(true);
    f.toggle->setChecked(true);
    f.toggle->blockSignals(false);
    EXPECT_NE(f.anim->state(), QAbstractAnimation::Running);
    EXPECT_EQ(toggled.count(), 0);
    const QImage image = grab_image(f.toggle);
    EXPECT_NEAR(drawn_thumb_left(image), 23, 1);
    EXPECT_TRUE(colour_near(image.pixelColor(8, MID_ROW), TRACK_ON));
}

TEST(QToggle, DisabledSwitchIsDrawnAt40PercentWithTheDisabledTextColour) {
    ToggleFixture f("Roll");
    QPalette palette = f.toggle->palette();
    palette.setColor(QPalette::Normal, QPalette::WindowText, Qt::red);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Qt::green);
    f.toggle->setPalette(palette);
    // How strongly the text shows in one colour over the other, at its strongest pixel.
    const auto text_ink = [&](const QImage& image, bool green) {
        int best = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 52; x < f.toggle->width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                best = std::max(best, green ? c.green() - c.red() : c.red() - c.green());
            }
        return best;
    };
    // Over the host's black ground, 40 % opacity leaves 0.4 of each colour.
    const auto faded = [](const QColor& c) {
        return QColor(std::lrint(0.4 * c.red()), std::lrint(0.4 * c.green()), std::lrint(0.4 * c.blue()));
    };

    const QImage enabled = grab_image(f.toggle);
    EXPECT_TRUE(colour_near(enabled.pixelColor(36, MID_ROW), TRACK_OFF));
    EXPECT_TRUE(colour_near(enabled.pixelColor(12, MID_ROW), WHITE));
    EXPECT_GT(text_ink(enabled, false), 200);
    EXPECT_EQ(text_ink(enabled, true), 0);

    f.toggle->setEnabled(false);
    const QImage disabled = grab_image(f.toggle);
    EXPECT_TRUE(colour_near(disabled.pixelColor(36, MID_ROW), faded(TRACK_OFF)));
    // Each shape is faded on its own: the thumb over the faded track.
    const QColor track = faded(TRACK_OFF);
    EXPECT_TRUE(colour_near(disabled.pixelColor(12, MID_ROW),
                            QColor(102 + std::lrint(0.6 * track.red()), 102 + std::lrint(0.6 * track.green()),
                                   102 + std::lrint(0.6 * track.blue()))));
    EXPECT_NEAR(text_ink(disabled, true), 102, 3);
    EXPECT_EQ(text_ink(disabled, false), 0);

    f.toggle->setChecked(true);
    f.wait_at_rest();
    EXPECT_TRUE(colour_near(grab_image(f.toggle).pixelColor(8, MID_ROW), faded(TRACK_ON)));
}

TEST(QToggle, ClickOnTheTextTogglesTheSwitch) {
    ToggleFixture f("Lens correction");
    QSignalSpy toggled(f.toggle, &QToggle::toggled);
    QTest::mouseClick(f.toggle, Qt::LeftButton, Qt::NoModifier, QPoint(f.toggle->width() - 3, 12));
    EXPECT_TRUE(f.toggle->isChecked());
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_TRUE(toggled.at(0).at(0).toBool());
    QTest::mouseClick(f.toggle, Qt::LeftButton, Qt::NoModifier, QPoint(20, 12));
    EXPECT_FALSE(f.toggle->isChecked());
}

TEST(QToggle, KeyboardTogglesAsACheckBox) {
    ToggleFixture f;
    QSignalSpy state(f.toggle, &QToggle::stateChanged);
    f.toggle->setFocus();
    QTest::keyClick(f.toggle, Qt::Key_Space);
    EXPECT_TRUE(f.toggle->isChecked());
    ASSERT_EQ(state.count(), 1);
    EXPECT_EQ(state.at(0).at(0).toInt(), int(Qt::Checked));
}

TEST(QToggle, WheelLeavesTheStateAndReachesTheParent) {
    ToggleFixture f;
    QSignalSpy toggled(f.toggle, &QToggle::toggled);
    send_wheel(f.toggle, QPoint(20, 12));
    EXPECT_FALSE(f.toggle->isChecked());
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_EQ(f.host.wheel_events, 1);
}

}  // namespace
}  // namespace controls_tests
