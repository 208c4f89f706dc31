/*
 * Checks that an IconButton dims itself through a QGraphicsOpacityEffect: 1.0 while it is enabled,
 * 0.4 while it or its container is disabled. The opacity is read from the effect itself and, in
 * the last test, from the colour drawn on a grabbed image of the host. Steps within a test share
 * one button, so each starts from the state the previous one left.
 */
#include <QGraphicsOpacityEffect>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "gui_components/icon_button.h"
#include "tests/controls/controls_fixture.h"

using velmora::gui::IconButton;

namespace controls_tests {
namespace {

double opacity_of(IconButton* button) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
    // -1.0 lies outside the effect's range of 0 to 1, so a button without the effect fails the
    // comparison instead of crashing the test.
    return effect ? effect->opacity() : -1.0;
}

// A red 32 x 32 button inside a container on the black host.
struct ButtonFixture {
    Host host;
    // Container and button start without a parent; the layouts put the button into the container
    // and the container into the host, which then deletes both.
    QWidget* container = new QWidget();
    IconButton* button = new IconButton();

    ButtonFixture() {
        button->setStyleSheet("QPushButton { background: #FF0000; border: none; }");
        button->setFixedSize(32, 32);
        auto* inner = new QVBoxLayout(container);
        inner->addWidget(button);
        auto* outer = new QVBoxLayout(&host);
        outer->addWidget(container);
        show_and_wait(&host);
    }

    QColor drawn_centre() {
        const QImage image = grab_image(&host);
        return image.pixelColor(button->mapTo(&host, button->rect().center()));
    }
};

TEST(IconButton, OpacityFollowsTheEnabledState) {
    struct Step {
        const char* what;
        std::function<void(ButtonFixture&)> act;
        double opacity;
    };
    const Step steps[] = {
        {"new", [](ButtonFixture&) {}, 1.0},
        {"disabled", [](ButtonFixture& f) { f.button->setEnabled(false); }, 0.4},
        {"enabled", [](ButtonFixture& f) { f.button->setEnabled(true); }, 1.0},
        {"container disabled", [](ButtonFixture& f) { f.container->setEnabled(false); }, 0.4},
        {"container enabled", [](ButtonFixture& f) { f.container->setEnabled(true); }, 1.0},
        {"self disabled", [](ButtonFixture& f) { f.button->setEnabled(false); }, 0.4},
        {"container toggled while self disabled",
         [](ButtonFixture& f) {
             // Qt remembers that the button was disabled explicitly, so enabling the container
             // again does not enable it and the opacity stays at 0.4.
             f.container->setEnabled(false);
             f.container->setEnabled(true);
         },
         0.4},
    };
    ButtonFixture f;
    for (const Step& step : steps) {
        step.act(f);
        EXPECT_DOUBLE_EQ(opacity_of(f.button), step.opacity) << step.what;
    }
}

TEST(IconButton, DisabledRightAfterConstructionIsDimFromTheFirstPaint) {
    IconButton button;
    // The button is not shown here, so the dimming has to follow from setEnabled itself, not from
    // a show or paint event.
    button.setEnabled(false);
    EXPECT_DOUBLE_EQ(opacity_of(&button), 0.4);
}

TEST(IconButton, SettingTheSameStateChangesNothing) {
    ButtonFixture f;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(f.button->graphicsEffect());
    QSignalSpy changes(effect, &QGraphicsOpacityEffect::opacityChanged);
    f.button->setEnabled(true);
    EXPECT_EQ(changes.count(), 0);
}

TEST(IconButton, CheckedStateDoesNotAffectTheDimming) {
    ButtonFixture f;
    f.button->setCheckable(true);
    f.button->setChecked(true);
    f.button->setEnabled(false);
    EXPECT_DOUBLE_EQ(opacity_of(f.button), 0.4);
    EXPECT_TRUE(f.button->isChecked());
}

TEST(IconButton, WholeButtonIsDrawnDimmedOverItsBackground) {
    ButtonFixture f;
    EXPECT_TRUE(colour_near(f.drawn_centre(), QColor(255, 0, 0), 3));
    f.button->setEnabled(false);
    // Red at opacity 0.4 over black gives 255 * 0.4 = 102; the tolerance of 3 takes up rounding.
    EXPECT_TRUE(colour_near(f.drawn_centre(), QColor(102, 0, 0), 3));
    f.container->setEnabled(false);
    // The button's own flag is on again, but the disabled container still keeps it disabled, so
    // the colour stays dim until the container is enabled.
    f.button->setEnabled(true);
    EXPECT_TRUE(colour_near(f.drawn_centre(), QColor(102, 0, 0), 3));
    f.container->setEnabled(true);
    EXPECT_TRUE(colour_near(f.drawn_centre(), QColor(255, 0, 0), 3));
}

}  // namespace
}  // namespace controls_tests
