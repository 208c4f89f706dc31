// The main window as it is built: frame, side panel and its sections, the initial state
// of every control, the palette, and the thread it registers.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "functionalities/processing_thread.h"
#include "gui_components/faded_pixmap_label.h"
#include "gui_components/film_strip.h"
#include "gui_components/histograms.h"
#include "gui_components/icon_button.h"
#include "gui_components/image_viewer.h"
#include "gui_components/info_panel.h"
#include "gui_components/lens_calibration_panel.h"
#include "gui_components/qtoggle.h"
#include "gui_components/resettable_slider.h"
#include "gui_components/title_bar.h"
#include "gui_components/velmora_controls.h"
#include "tests/main_window/main_window_fixture.h"
#include "velmora/thread_registry.h"

namespace main_window_tests {
namespace {

using velmora::testing::TempDir;

// Checks the window's frame and geometry first as opened, then at two sizes. The title sits in a
// label of the window's own title bar, because a frameless window gets none from the system, and
// the window title itself stays empty.
TEST(Construction, FramelessWindowWithAFixedSidePanelAndNoScrollBars) {
    // Declared before the window so that it is destroyed after it: the folder with the settings
    // file outlives the window that was opened on it.
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;

    EXPECT_TRUE(app.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(app.minimumSize(), QSize(1200, 800));
    EXPECT_TRUE(app.isMaximized());
    EXPECT_TRUE(app.acceptDrops());
    EXPECT_TRUE(app.windowTitle().isEmpty());
    EXPECT_EQ(app.title_bar->title_label->text(), "Velmora");

    // The side panel keeps 400 pixels at any window size; the viewer takes the rest.
    for (const QSize size : {QSize(1200, 800), QSize(1700, 1000)}) {
        // The window starts maximised, so it has to return to its normal state before a resize can
        // decide its size. 1200 x 800 is also the minimum size, the tightest case for the fixed
        // panel.
        app.showNormal();
        app.resize(size);
        // Lets pending events run, so that the widths below are read after the layout has followed
        // the resize.
        QTest::qWait(0);
        EXPECT_EQ(app.control_panel_container->width(), 400) << size.width();
        // Viewer side, handle and panel must add up exactly: in a splitter 1200 wide with a handle
        // of 5, the viewer side would have to be 795.
        EXPECT_EQ(app.splitter->widget(0)->width() + app.splitter->handleWidth() + 400,
                  app.splitter->width());
    }
    EXPECT_EQ(app.scroll_area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(app.scroll_area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The hidden bar still exists and holds the scroll position; text_fit_test.cpp scrolls the
    // panel by setting its value.
    EXPECT_FALSE(app.scroll_area->verticalScrollBar()->isVisible());
    EXPECT_EQ(app.scroll_area->frameShape(), QFrame::NoFrame);

    // isVisible() is true only when the ancestors are shown too, so the viewer's check below also
    // proves that the window is on show.
    EXPECT_FALSE(app.film_strip->isVisible());
    EXPECT_TRUE(app.image_viewer->isVisible());
    EXPECT_FALSE(app.image_viewer->_gl_active);
}

TEST(Construction, SectionsStackInOrderWithTheirSpacing) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;

    std::vector<std::string> keys;
    for (const auto& [key, box] : app.groupboxes) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"input", "adjustments", "calibration", "export",
                                               "information"}));
    // Compared by address: the list entry and the named member must be the same widget.
    EXPECT_EQ(app.groupboxes[2].second, app.calibration_panel);
    EXPECT_EQ(app.groupboxes[4].second, app.info_panel);

    // Each box but the last is followed by 10 pixels; a stretch closes the panel.
    QVBoxLayout* layout = app.control_layout;
    // Five boxes, four spacings and one stretch make ten items. The test stops here on another
    // count, since itemAt() returns null past the end and the lines below dereference its result.
    ASSERT_EQ(layout->count(), 10);
    // Box i lies at item 2i and its spacing at 2i + 1, so the last round, i = 3, reads items 6 and
    // 7. The fifth box and the stretch, items 8 and 9, are checked after the loop.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(layout->itemAt(2 * i)->widget(), app.groupboxes[static_cast<std::size_t>(i)].second);
        QSpacerItem* spacing = layout->itemAt(2 * i + 1)->spacerItem();
        ASSERT_NE(spacing, nullptr) << i;
        EXPECT_EQ(spacing->sizeHint().height(), 10) << i;
    }
    EXPECT_EQ(layout->itemAt(8)->widget(), app.info_panel);
    ASSERT_NE(layout->itemAt(9)->spacerItem(), nullptr);
    // An item that expands vertically takes up the spare height, which keeps the boxes together at
    // the top.
    EXPECT_TRUE(layout->itemAt(9)->spacerItem()->expandingDirections().testFlag(Qt::Vertical));
    EXPECT_EQ(layout->spacing(), 10);
}

TEST(Construction, OnlyTheAlwaysUsableControlsStartEnabled) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;

    const std::vector<std::pair<const char*, QWidget*>> enabled{
        {"camera", app.camera_button},         {"scanner", app.scanner_button},
        {"reset", app.reset_button},           {"rotate left", app.rotate_left_button},
        {"flip", app.horizontal_flip_button},  {"rotate right", app.rotate_right_button},
        {"brightness -", app.brightness_minus_button}, {"brightness +", app.brightness_plus_button},
        {"contrast -", app.contrast_minus_button},     {"contrast +", app.contrast_plus_button},
        {"chroma -", app.chroma_minus_button},         {"chroma +", app.chroma_plus_button}};
    // isEnabled() also counts the ancestors, so a disabled section would fail its buttons here.
    // EXPECT lets one run name every wrong control.
    for (const auto& [name, widget] : enabled) EXPECT_TRUE(widget->isEnabled()) << name;

    const std::vector<std::pair<const char*, QWidget*>> disabled{
        {"delete", app.delete_button},          {"apply rotation", app.apply_rotate_flip_button},
        {"gate", app.select_gate_button},       {"copy settings", app.copy_settings_button},
        {"roll", app.roll_toggle},              {"apply adjustments", app.apply_adjustments_button},
        {"export", app.export_button},          {"export all", app.export_all_button},
        {"calibration", app.calibration_panel}};
    for (const auto& [name, widget] : disabled) EXPECT_FALSE(widget->isEnabled()) << name;

    // Disabled icon buttons and the roll icon are drawn at 40 %.
    for (QWidget* button : {static_cast<QWidget*>(app.delete_button), static_cast<QWidget*>(app.apply_rotate_flip_button),
                            static_cast<QWidget*>(app.select_gate_button), static_cast<QWidget*>(app.copy_settings_button)}) {
        // The cast gives null both for a missing effect and for one of another class, so the
        // assertion below catches either before the opacity is read.
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
        ASSERT_NE(effect, nullptr);
        EXPECT_DOUBLE_EQ(effect->opacity(), 0.4);
    }
    EXPECT_DOUBLE_EQ(app.roll_icon_label->opacity(), 0.4);

    EXPECT_TRUE(app.select_gate_button->isCheckable());
    EXPECT_FALSE(app.select_gate_button->isChecked());
    EXPECT_FALSE(app.roll_toggle->isChecked());
    for (QPushButton* button : {app.camera_button, app.scanner_button, app.reset_button,
                                static_cast<QPushButton*>(app.delete_button), app.rotate_left_button,
                                app.horizontal_flip_button, app.rotate_right_button,
                                static_cast<QPushButton*>(app.apply_rotate_flip_button),
                                static_cast<QPushButton*>(app.select_gate_button),
                                static_cast<QPushButton*>(app.copy_settings_button)}) {
        EXPECT_EQ(button->size(), QSize(32, 32));
        EXPECT_EQ(button->iconSize(), QSize(24, 24));
        // With no text on these buttons a null icon would leave them blank; the tool tip tells
        // which one failed.
        EXPECT_FALSE(button->icon().isNull()) << button->toolTip().toStdString();
        EXPECT_TRUE(button->text().isEmpty());
    }
}

TEST(Construction, DarkPaletteAndDisabledTextGrey) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    // QPalette keeps separate colours for the active, inactive and disabled groups, so a right
    // colour in one proves nothing about the others.
    const QPalette palette = window->palette();
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Window), QColor(60, 60, 60));
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Base), QColor(50, 50, 50));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::AlternateBase), QColor(45, 45, 45));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Button), QColor(70, 70, 70));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::ButtonText), QColor(Qt::white));
    // Disabling greys the text only: the window background stays the same 60 as in the active
    // group.
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Window), QColor(60, 60, 60));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        EXPECT_EQ(palette.color(QPalette::Disabled, role), QColor(120, 120, 120)) << role;
        EXPECT_EQ(palette.color(QPalette::Active, role), QColor(Qt::white)) << role;
    }
}

TEST(Construction, RegistersItsIdleWorkerAndRunsNoHandler) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;

    const auto listed = velmora::app::registered_threads();
    // Exactly one entry: a thread still registered from an earlier window in this process would
    // fail here. The assertion also guards the access to the first element.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].data(), app.processing_thread.data());
    EXPECT_FALSE(app.processing_thread->isRunning());
    // A parent would delete the thread object together with itself, and Qt aborts the program when
    // a QThread is destroyed while still running.
    EXPECT_EQ(app.processing_thread->parent(), nullptr);

    // Building and translating ran no control handler and scheduled nothing.
    QTest::qWait(0);
    // Read only after the wait above, so that a call queued during construction would already have
    // been counted.
    EXPECT_EQ(app.param_push_count, 0);
    EXPECT_EQ(app.processing_run_count, 0);
    EXPECT_FALSE(app.processing_scheduled);
    EXPECT_TRUE(app.is_idle());
    EXPECT_FALSE(app.update_timer->isActive());
    EXPECT_TRUE(app.update_timer->isSingleShot());
    window.app->close();
}

TEST(Construction, AlsoAtPixelRatioTwo) {
    // Qt sizes are in device-independent pixels, so the numbers expected above stay the same at
    // ratio two, where a 32-pixel button covers 64 physical pixels. The argument is a GoogleTest
    // filter, its patterns separated by colons.
    EXPECT_TRUE(velmora::testing::passes_at_ratio_two("Construction.*:Sliders.*:Wheel.*:Debounce.*"));
}

}  // namespace
}  // namespace main_window_tests
