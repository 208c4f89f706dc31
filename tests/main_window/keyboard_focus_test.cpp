// Where the keyboard goes: the arrow keys step through the roll after clicks on the
// window's buttons, and stay with the controls that use them themselves.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QtTest/QTest>

#include "functionalities/frame_manager.h"
#include "gui_components/gate_overlay.h"
#include "gui_components/gui_components.h"
#include "gui_components/icon_button.h"
#include "gui_components/qtoggle.h"
#include "tests/main_window/main_window_fixture.h"

namespace main_window_tests {
namespace {

using velmora::testing::TempDir;

// A key pressed and released where the keyboard focus is, as the user's keyboard does.
void type(Qt::Key key) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key);
}

void step(App& app, Qt::Key key) {
    type(key);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
}

TEST(KeyboardFocus, ArrowKeysStepThroughTheRollAfterClicksOnButtons) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    EXPECT_EQ(QApplication::focusWidget(), &app);
    for (QWidget* area : {static_cast<QWidget*>(app.title_bar), app.control_panel})
        for (const QAbstractButton* button : area->findChildren<QAbstractButton*>())
            EXPECT_EQ(button->focusPolicy(), Qt::TabFocus) << button->toolTip().toStdString();

    QStringList answer;
    for (const fs::path& file : write_negatives(dir.path(), {"a.tif", "b.tif", "c.tif"}, 120, 80))
        answer << QString::fromStdString(file.string());
    window.prompts->open_files_answers.push_back(answer);
    QTest::mouseClick(app.camera_button, Qt::LeftButton);
    ASSERT_TRUE(wait_idle(app, LOAD_TIMEOUT_MS));
    // A window manager activates the window again when the analysis dialog closes; the
    // offscreen platform leaves that to us. The focus is where it was before the dialog.
    app.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    EXPECT_EQ(QApplication::focusWidget(), &app);
    step(app, Qt::Key_Right);
    EXPECT_EQ(app.frame_manager->current_index(), 1);

    // A push button, an icon button, the roll switch (its dialog cancelled).
    QTest::mouseClick(app.rotate_right_button, Qt::LeftButton);
    step(app, Qt::Key_Right);
    EXPECT_EQ(app.frame_manager->current_index(), 2);
    QTest::mouseClick(app.copy_settings_button, Qt::LeftButton);
    step(app, Qt::Key_Left);
    EXPECT_EQ(app.frame_manager->current_index(), 1);
    QTest::mouseClick(app.roll_toggle, Qt::LeftButton);
    ASSERT_FALSE(app.roll_toggle->isChecked());
    step(app, Qt::Key_Left);
    EXPECT_EQ(app.frame_manager->current_index(), 0);

    // A slider clicked keeps the arrows for itself.
    QTest::mouseClick(app.contrast_slider, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), app.contrast_slider);
    const int contrast = app.contrast_slider->value();
    step(app, Qt::Key_Right);
    EXPECT_EQ(app.contrast_slider->value(), contrast + app.contrast_slider->singleStep());
    EXPECT_EQ(app.frame_manager->current_index(), 0);

    // So does the gate overlay while the gate is edited; once editing ends (Escape), the
    // arrows step through the roll again.
    QTest::mouseClick(app.select_gate_button, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), app.image_viewer->_gate_overlay);
    step(app, Qt::Key_Right);
    EXPECT_EQ(app.frame_manager->current_index(), 0);
    type(Qt::Key_Escape);
    EXPECT_FALSE(app.select_gate_button->isChecked());
    step(app, Qt::Key_Right);
    EXPECT_EQ(app.frame_manager->current_index(), 1);

    // Keyboard users still reach every button with Tab.
    bool reached = false;
    for (int i = 0; i < 200 && !reached; ++i) {
        type(Qt::Key_Tab);
        reached = QApplication::focusWidget() == app.camera_button;
    }
    EXPECT_TRUE(reached);
}

}  // namespace
}  // namespace main_window_tests
