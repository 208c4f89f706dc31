// The side panel's controls: paper selector, sliders and their step buttons, the export
// selectors, the wheel that always scrolls the panel, and the debounced processing run.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>

#include "gui_components/faded_pixmap_label.h"
#include "gui_components/histograms.h"
#include "gui_components/i18n.h"
#include "gui_components/icon_button.h"
#include "gui_components/image_viewer.h"
#include "gui_components/info_panel.h"
#include "gui_components/resettable_slider.h"
#include "gui_components/velmora_controls.h"
#include "misc/errors.h"
#include "misc/paths.h"
#include "tests/main_window/main_window_fixture.h"

namespace main_window_tests {
namespace {

using velmora::testing::LogCapture;
using velmora::testing::TempDir;

// Counts the wheel events that reach a widget.
class WheelCounter : public QObject {
public:
    int count = 0;
    // Returning false passes the event on, so the watched widget still handles the wheel and
    // scrolls.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Wheel) ++count;
        return false;
    }
};

TEST(PaperSelector, ListsThePapersInKeyOrderWithNeutralChosen) {
    TempDir dir;
    // The language is stored before the window opens, because the test compares English label
    // texts.
    write_language(dir / "settings.ini", "en");
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    EXPECT_EQ(app.selected_paper_key(), "neutral");
    EXPECT_EQ(app.paper_model_selector->currentText(), "Neutral");
    EXPECT_EQ(app.paper_model_selector->count(), 6);

    app.paper_model_selector->setCurrentIndex(2);
    EXPECT_EQ(app.selected_paper_key(), "e7");
    EXPECT_EQ(app._paper_model_label("u3", "ja"), "U3");

    // Keys are case-sensitive: "E7" is refused although "e7" exists, and the refusal leaves the
    // selection where it was.
    EXPECT_THROW(app._set_paper_selector_key("E7"), velmora::ValueError);
    EXPECT_EQ(app.selected_paper_key(), "e7");
    EXPECT_THROW(app._paper_model_label("sepia", "en"), velmora::KeyError);
}

TEST(Sliders, RangesTicksAndTheStartingLabels) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    struct Row {
        const char* name;
        QSlider* slider;
        QLabel* label;
        int range;
        int ticks;
    };
    // Each range is symmetric about 0 with a tick at every half: brightness and contrast get ticks
    // at -200, -100, 0, 100 and 200, chroma at -100, -50, 0, 50 and 100.
    for (const Row& row : {Row{"brightness", app.brightness_slider, app.brightness_label, 200, 100},
                           Row{"contrast", app.contrast_slider, app.contrast_label, 200, 100},
                           Row{"chroma", app.chroma_slider, app.chroma_label, 100, 50}}) {
        EXPECT_EQ(row.slider->minimum(), -row.range) << row.name;
        EXPECT_EQ(row.slider->maximum(), row.range) << row.name;
        EXPECT_EQ(row.slider->tickInterval(), row.ticks) << row.name;
        EXPECT_EQ(row.slider->tickPosition(), QSlider::TicksBelow) << row.name;
        EXPECT_EQ(row.slider->value(), 0) << row.name;
        EXPECT_EQ(row.label->text(), "0.00") << row.name;
        EXPECT_EQ(row.label->alignment(), Qt::AlignCenter) << row.name;
    }
    for (velmora::gui::VelmoraControls* dial : {app.cyan_control, app.magenta_control, app.yellow_control})
        EXPECT_EQ(dial->slider->value(), 0);
    EXPECT_EQ(app.cyan_control->color_name, "cyan");
    EXPECT_EQ(app.yellow_control->color_name, "yellow");
}

// A step is 5 slider units, cut off at the bound: 198 + 5 would be 203 and becomes 200, while 3 -
// 5 gives -2 with no bound in the way.
TEST(Sliders, StepButtonsMoveByFiveWithinTheRange) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    struct Step {
        const char* name;
        QSlider* slider;
        QPushButton* button;
        int start;
        int expected;
        QPushButton* disabled_after;  // the button a bound now switches off, if any
    };
    const Step steps[] = {
        {"brightness 198 +", app.brightness_slider, app.brightness_plus_button, 198, 200, app.brightness_plus_button},
        {"brightness 200 +", app.brightness_slider, app.brightness_plus_button, 200, 200, app.brightness_plus_button},
        {"brightness -197 -", app.brightness_slider, app.brightness_minus_button, -197, -200, app.brightness_minus_button},
        {"contrast 3 +", app.contrast_slider, app.contrast_plus_button, 3, 8, nullptr},
        {"contrast 3 -", app.contrast_slider, app.contrast_minus_button, 3, -2, nullptr},
        {"chroma -97 -", app.chroma_slider, app.chroma_minus_button, -97, -100, app.chroma_minus_button},
        {"chroma 96 +", app.chroma_slider, app.chroma_plus_button, 96, 100, app.chroma_plus_button},
    };
    for (const Step& step : steps) {
        step.slider->setValue(step.start);
        // The spy is made after the starting value is set, so it counts only what the button
        // causes.
        QSignalSpy changes(step.slider, &QSlider::valueChanged);
        // Starting at 200 has already disabled the plus button, so the second row goes through
        // click() instead of a mouse event.
        if (step.button->isEnabled())
            QTest::mouseClick(step.button, Qt::LeftButton);
        else
            step.button->click();  // a disabled button does nothing at all
        EXPECT_EQ(step.slider->value(), step.expected) << step.name;
        // One step must arrive as a single change, even when it is cut short. A start equal to the
        // expected value must send no signal at all.
        EXPECT_EQ(changes.count(), step.start == step.expected ? 0 : 1) << step.name;
        if (step.disabled_after) {
            EXPECT_FALSE(step.disabled_after->isEnabled()) << step.name;
        }
    }
    // The handlers step alone too, and stop at the bound without a change.
    app.brightness_slider->setValue(200);
    // Calling the handler directly goes round the disabled button, so this checks the handler's
    // own bound.
    QSignalSpy changes(app.brightness_slider, &QSlider::valueChanged);
    app.brightness_increase();
    EXPECT_EQ(changes.count(), 0);

    // A change of any slider rewrites all three labels; a dial rewrites none.
    app.contrast_slider->setValue(-35);
    // Labels show the slider value divided by 100 with two decimals, so -35 reads "-0.35" and the
    // brightness left at 200 reads "2.00".
    EXPECT_EQ(app.contrast_label->text(), "-0.35");
    EXPECT_EQ(app.brightness_label->text(), "2.00");
    EXPECT_TRUE(app.contrast_minus_button->isEnabled());
    app.brightness_slider->setValue(0);
    app.cyan_control->slider->setValue(40);
    EXPECT_EQ(app.brightness_label->text(), "0.00");
    // Leaving the upper bound switches the plus button on again.
    EXPECT_TRUE(app.brightness_plus_button->isEnabled());

    for (QPushButton* button : {static_cast<QPushButton*>(app.brightness_minus_button),
                                static_cast<QPushButton*>(app.chroma_plus_button)}) {
        EXPECT_EQ(button->size(), QSize(28, 28));
        EXPECT_EQ(button->iconSize(), QSize(18, 18));
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_EQ(button->styleSheet(), app.circular_button_style);
    }
}

TEST(Sliders, MissingStepIconsAreLoggedAndTheButtonsStillStep) {
    // An assets folder like the program's, without "minus.png".
    TempDir assets;
    // Links stand in for copies, and every entry but the one icon is there, so any warning about
    // another icon would be a real one.
    for (const auto& entry : fs::directory_iterator(velmora::paths::assets_dir()))
        if (entry.path().filename() != "minus.png")
            fs::create_symlink(entry.path(), assets / entry.path().filename().string());
    // The folder is swapped before the window is made, since the buttons get their icons then, and
    // set back right after, so that later tests find the program's own assets.
    velmora::paths::set_assets_dir_for_tests(assets.path());
    LogCapture log;
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    velmora::paths::set_assets_dir_for_tests(std::nullopt);
    App& app = *window.app;

    const auto warnings = log.matching("velmora.app", "Icon " + (assets / "minus.png").string() + " not found");
    // One warning for each of the three minus buttons: brightness, contrast and chroma.
    EXPECT_EQ(warnings.size(), 3u);
    EXPECT_TRUE(log.matching("velmora.app", "plus.png").empty());
    EXPECT_EQ(app.chroma_minus_button->size(), QSize(28, 28));
    EXPECT_TRUE(app.chroma_minus_button->icon().isNull());
    // The button has no picture but keeps its size and its handler, so one click takes chroma from
    // 0 to -5.
    QTest::mouseClick(app.chroma_minus_button, Qt::LeftButton);
    EXPECT_EQ(app.chroma_slider->value(), -5);
}

TEST(ExportSection, TiffAndDisplayP3AtStartWithFixedSelectors) {
    TempDir dir;
    write_language(dir / "settings.ini", "en");
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    EXPECT_EQ(app.format_selector->currentText(), "Linear TIFF");
    EXPECT_EQ(app.get_format_type_from_selector(), "TIFF");
    ASSERT_EQ(app.color_space_selector->count(), 4);
    const std::pair<const char*, const char*> spaces[] = {
        {"sRGB", "srgb"}, {"Display P3", "display_p3"}, {"Adobe RGB", "adobe_rgb"}, {"ProPhoto RGB", "prophoto_rgb"}};
    // The visible text and the item data are checked separately, because the export uses the data
    // key and not the name on show.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(app.color_space_selector->itemText(i), spaces[i].first);
        EXPECT_EQ(app.color_space_selector->itemData(i).toString(), spaces[i].second);
    }
    EXPECT_EQ(app.color_space_selector->currentIndex(), 1);
    EXPECT_EQ(app.get_export_color_space_from_selector(), "display_p3");
    for (QComboBox* box : {app.format_selector, app.color_space_selector}) {
        EXPECT_EQ(box->width(), 190);
        EXPECT_GE(box->height(), 28);
    }
    app.format_selector->setCurrentIndex(1);
    EXPECT_EQ(app.get_format_type_from_selector(), "JPEG");
    // A text in any of the six languages stands for TIFF; anything unknown for the default.
    app.format_selector->setItemText(1, QString::fromStdString(velmora::i18n::tr("linear_tiff", "ja")));
    // Index 1 is still selected but now carries the Japanese TIFF text, so the answer must come
    // from the text and not from the position.
    EXPECT_EQ(app.get_format_type_from_selector(), "TIFF");
    // The added entry lands at index 4, after the four known spaces. Its key is unknown to the
    // export, so Display P3 is returned.
    app.color_space_selector->addItem("CMYK", "cmyk");
    app.color_space_selector->setCurrentIndex(4);
    EXPECT_EQ(app.get_export_color_space_from_selector(), "display_p3");
}

TEST(Wheel, NoControlOfThePanelTakesTheWheelAndThePanelScrolls) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    // A window too low for the whole panel, so that it has something to scroll.
    app.showNormal();
    app.resize(1200, 800);
    // One turn of the event loop lets the new size reach the layout, so that the scroll bar's
    // range is up to date when it is read.
    QTest::qWait(0);
    QScrollBar* bar = app.scroll_area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    WheelCounter reached_panel;
    // The viewport is where a wheel event must end up for the panel to scroll, so the counter sits
    // there and not on the controls.
    app.scroll_area->viewport()->installEventFilter(&reached_panel);
    const std::vector<std::pair<const char*, QWidget*>> targets{
        {"histogram", app.output_histogram_canvas}, {"paper", app.paper_model_selector},
        {"brightness", app.brightness_slider},      {"contrast", app.contrast_slider},
        {"chroma", app.chroma_slider},              {"format", app.format_selector},
        {"colour space", app.color_space_selector}, {"cyan dial", app.cyan_control->slider}};
    int expected = 0;
    for (const auto& [name, widget] : targets) {
        // Each round starts from the top, and the panel is then scrolled only as far as the
        // control needs to come into view.
        bar->setValue(0);
        app.scroll_area->ensureWidgetVisible(widget);
        const int before = bar->value();
        const int paper = app.paper_model_selector->currentIndex();
        const int format = app.format_selector->currentIndex();
        const int space = app.color_space_selector->currentIndex();
        // An angle of -120 is one notch downwards, which would change a combo box or a slider that
        // took the wheel itself.
        velmora::testing::send_wheel(widget, widget->rect().center(), QPoint(0, -120));
        // The count must rise by exactly one per control: an event that is swallowed leaves it
        // behind, and one that is delivered twice puts it ahead.
        EXPECT_EQ(reached_panel.count, ++expected) << name;
        EXPECT_EQ(app.paper_model_selector->currentIndex(), paper) << name;
        EXPECT_EQ(app.format_selector->currentIndex(), format) << name;
        EXPECT_EQ(app.color_space_selector->currentIndex(), space) << name;
        // A control near the end may already have brought the panel to its lowest position, where
        // a notch cannot move it further.
        if (before < bar->maximum()) {
            EXPECT_GT(bar->value(), before) << name;
        }
    }
    const std::vector<QSlider*> sliders{app.brightness_slider, app.contrast_slider, app.chroma_slider,
                                        app.cyan_control->slider};
    for (QSlider* slider : sliders) EXPECT_EQ(slider->value(), 0);
    // No parameter was pushed either, which also rules out a value that changed and came back.
    EXPECT_EQ(app.param_push_count, 0);
}

// How strongly the roll icon stands out of the panel as the screen shows it: the sum of
// each pixel's largest channel difference from the panel's colour beside the icon.
double roll_icon_ink(App& app) {
    QCoreApplication::processEvents();  // the repaints the last change asked for
    // The grab takes what is on the screen rather than rendering the widget anew, so a wrong
    // repaint after a scroll shows up in it.
    const QImage shot = app.screen()->grabWindow(app.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = shot.devicePixelRatio();
    const QRect label(app.roll_icon_label->mapTo(&app, QPoint(0, 0)), app.roll_icon_label->size());
    // Widget positions are in logical pixels and the grab is in device pixels. At a ratio of 2, a
    // label at (10, 20) starts at pixel (20, 40).
    const QRect pixels(label.topLeft() * ratio, label.size() * ratio);
    // The reference colour is taken two pixels left of the icon at half its height, so that spot
    // must show plain panel.
    const QRgb panel = shot.pixel(pixels.left() - 2, pixels.center().y());
    double ink = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            // With a panel of (40, 40, 40), a pixel of (140, 120, 90) adds 100, its largest
            // difference. Blending at 40 % scales each difference by 0.4, and so the sum too,
            // apart from rounding.
            ink += std::max({std::abs(qRed(p) - qRed(panel)), std::abs(qGreen(p) - qGreen(panel)),
                             std::abs(qBlue(p) - qBlue(panel))});
        }
    return ink;
}

// The roll icon beside the roll switch is drawn at 40 % without a roll and at 100 % with
// one, as the screen shows it, also after the panel scrolled.
TEST(RollIcon, DrawnAtItsOpacityInEveryStateAndAfterEveryScroll) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    app.showNormal();
    app.resize(1200, 600);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    QScrollBar* bar = app.scroll_area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Down a notch (the icon still in view) and back to the top, by the wheel.
    const auto scrolled_inks = [&] {
        // The first entry is the icon before any scroll. Up to two more follow, one for each notch
        // after which the icon's top edge is still in view.
        std::vector<double> inks{roll_icon_ink(app)};
        for (const int notch : {-120, 120}) {
            velmora::testing::send_wheel(app.scroll_area->viewport(), QPoint(100, 100), QPoint(0, notch));
            if (app.roll_icon_label->mapTo(app.scroll_area->viewport(), QPoint(0, 0)).y() >= 0)
                inks.push_back(roll_icon_ink(app));
        }
        return inks;
    };

    const std::vector<double> faded = scrolled_inks();
    EXPECT_DOUBLE_EQ(app.roll_icon_label->opacity(), 0.4);
    // Two files make a roll, and small images keep the load short.
    open_files(window, write_negatives(dir.path(), {"a.tif", "b.tif"}, 120, 80));
    EXPECT_DOUBLE_EQ(app.roll_icon_label->opacity(), 1.0);
    const std::vector<double> full = scrolled_inks();
    // At least one measurement after a scroll is needed in each state, or the comparison would
    // cover only the unscrolled panel.
    ASSERT_GE(faded.size(), 2u);
    ASSERT_GE(full.size(), 2u);
    // An icon that is not drawn at all would give 0 and make the ratios below meaningless.
    EXPECT_GT(full[0], 0.0);
    for (const double ink : full) EXPECT_NEAR(ink, full[0], full[0] * 0.02);
    // Measured against the full icon, so the result does not depend on the icon's shape or
    // colours. A faded icon redrawn at full strength after a scroll would give about 1 instead of
    // 0.4.
    for (const double ink : faded) EXPECT_NEAR(ink / full[0], 0.4, 0.05);
}

TEST(Debounce, ABurstOfChangesPushesEachAndRunsOnce) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    ASSERT_FALSE(app.image_viewer->_gl_active);  // no image: the CPU path's 150 ms

    // Two paper changes, the second 20 ms or more after the first: the run stays due
    // when the first made it due.
    app.paper_model_selector->setCurrentIndex(2);
    EXPECT_EQ(app.update_timer->interval(), 150);
    EXPECT_TRUE(app.processing_scheduled);
    // Sleeps until 130 ms or less are left, without letting the timer fire.
    age_pending_run(app, 130);
    app.paper_model_selector->setCurrentIndex(3);
    // A restarted timer would have about 150 ms left here, so a value of at most 130 shows that
    // the second change did not put the run off.
    EXPECT_LE(app.update_timer->remainingTime(), 130);
    EXPECT_EQ(app.param_push_count, 2);
    // Parameters are pushed at once with each change, while the run itself waits for the timer.
    EXPECT_EQ(app.processing_run_count, 0);
    ASSERT_TRUE(wait_idle(app));
    EXPECT_EQ(app.param_push_count, 2);
    EXPECT_EQ(app.processing_run_count, 1);
    EXPECT_FALSE(app.processing_scheduled);

    // A slider step, a dial and a paper change while that run is pending: one run, and
    // the pending time-out is left alone.
    app.brightness_plus_button->click();
    // Read after the first of the three changes, which is the one that starts the timer; the other
    // two must not raise it.
    const int remaining = app.update_timer->remainingTime();
    app.magenta_control->slider->setValue(-10);
    app.paper_model_selector->setCurrentIndex(0);
    EXPECT_LE(app.update_timer->remainingTime(), remaining);
    // The two pushes from before plus one each for the slider, the dial and the paper.
    EXPECT_EQ(app.param_push_count, 5);
    ASSERT_TRUE(wait_idle(app));
    // Three changes add a single run to the one already counted.
    EXPECT_EQ(app.processing_run_count, 2);

    // With the GPU canvas showing the image the debounce is 50 ms.
    app.image_viewer->_gl_active = true;
    app.chroma_slider->setValue(20);
    EXPECT_EQ(app.update_timer->interval(), 50);
    // The flag was set by hand with no image open, so it is put back before the pending run is
    // handled. The interval was already chosen at the slider change.
    app.image_viewer->_gl_active = false;
    ASSERT_TRUE(wait_idle(app));
    EXPECT_EQ(app.processing_run_count, 3);
}

}  // namespace
}  // namespace main_window_tests
