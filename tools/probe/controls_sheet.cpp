// velmora-probe controls-sheet OUT.png [FILE]: shows every control and dialog of the widget
// kit side by side in several states and writes a screenshot of them. Meant for a look
// under Xvfb (xvfb-run -a -s "-screen 0 1920x1080x24"); FILE, when given, is the file name
// shown in the title bars.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QDeadlineTimer>
#include <QWindow>

#include <cstdio>
#include <memory>
#include <vector>

#include "gui_components/batch_results_dialog.h"
#include "gui_components/copy_settings_dialog.h"
#include "gui_components/icon_button.h"
#include "gui_components/qtoggle.h"
#include "gui_components/resettable_slider.h"
#include "gui_components/title_bar.h"
#include "gui_components/velmora_controls.h"
#include "misc/errors.h"
#include "misc/paths.h"
#include "tools/probe/probe.h"

namespace velmora::probe {
namespace {

using namespace velmora::gui;

// QIcon reports no error for a file it cannot load, so a missing asset shows up as a button
// without a picture.
QIcon asset_icon(const char* name) {
    return QIcon(QString::fromStdString((paths::assets_dir() / name).string()));
}

// The label is created without a parent. The layout it is added to gives it one, and with that an
// owner.
QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setStyleSheet("color: #9A9A9A; font-size: 11px;");
    return label;
}

// A frameless window with the title bar on top, as the main window will use it.
QWidget* title_bar_window(bool is_mac, const QString& file) {
    // Without a parent this is a top-level window, and the caller owns it. Both button orders can
    // be requested on any system, since the order follows is_mac and not the platform.
    auto* window = new QWidget(nullptr, Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new TitleBar(window, "en", is_mac);
    bar->update_title_with_filename(file);
    layout->addWidget(bar);
    layout->addWidget(caption(is_mac ? "  title bar, macOS order" : "  title bar, other systems"));
    // At a height of 56 the two title bar windows fit above each other: they are placed at y 0 and
    // 60, and the controls panel follows at 120.
    window->resize(900, 56);
    return window;
}

// Builds a grid with captions in column 0 and the controls in columns 1 to 5. Wide controls span
// all five columns, while the switches take one column each. The returned panel has no parent, so
// the caller must take ownership.
QWidget* controls_panel() {
    auto* panel = new QWidget();
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    // Next free grid row. The caption is added with row and the last widget of that row with
    // row++, so both land side by side. Swapping the two calls would put the caption one row too
    // low.
    int row = 0;

    // The positions cover the centre and both directions, so each dial shows a different state.
    const struct {
        const char *name, *left, *right;
        int position;
    } dials[] = {{"cyan", "#26C6DA", "#EF5350", 0},
                 {"magenta", "#EC407A", "#66BB6A", 60},
                 {"yellow", "#FDD835", "#42A5F5", -125}};
    for (const auto& d : dials) {
        auto* dial = new VelmoraControls(d.name, d.left, d.right);
        dial->restore_value(d.position);
        grid->addWidget(caption(QString("dial %1").arg(d.name)), row, 0);
        grid->addWidget(dial, row++, 1, 1, 5);
    }

    auto* slider = new ResettableSlider(Qt::Horizontal);
    // With a tick every 100 the range gets five ticks, at -200, -100, 0, 100 and 200. The value 80
    // lies 280 of 400 steps from the left, at 70 percent.
    slider->setRange(-200, 200);
    slider->setValue(80);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(100);
    grid->addWidget(caption("slider at 80"), row, 0);
    grid->addWidget(slider, row++, 1, 1, 5);

    grid->addWidget(caption("switches"), row, 0);
    auto* off = new QToggle();
    auto* on = new QToggle();
    // Blocking signals keeps setChecked from emitting toggled, so no slot connected to it runs and
    // the switch is put into its state silently. The other checked switches are set the same way.
    on->blockSignals(true);
    on->setChecked(true);
    on->blockSignals(false);
    auto* labelled = new QToggle("Lens correction");
    labelled->blockSignals(true);
    labelled->setChecked(true);
    labelled->blockSignals(false);
    auto* disabled_off = new QToggle("Disabled");
    disabled_off->setEnabled(false);
    auto* disabled_on = new QToggle();
    disabled_on->blockSignals(true);
    disabled_on->setChecked(true);
    disabled_on->blockSignals(false);
    disabled_on->setEnabled(false);
    // The five switches share one row and fill columns 1 to 5, which is why row is advanced once
    // after the loop and not inside it.
    int column = 1;
    for (QToggle* toggle : {off, on, labelled, disabled_off, disabled_on})
        grid->addWidget(toggle, row, column++, Qt::AlignLeft);
    ++row;

    const char* const icons[] = {"camera.png",   "scanner.png",     "reset.png",
                                 "delete.png",   "rotate_left.png", "horizontal_flip.png",
                                 "rotate_right.png", "diverge.png", "gate.png",
                                 "check_stack.png", "check.png",    "save.png",
                                 "bug.png",      "scissors.png",    "minus.png",
                                 "plus.png"};
    // The same icons are laid out twice, so each enabled button has its disabled look directly
    // below it.
    for (const bool enabled : {true, false}) {
        grid->addWidget(caption(enabled ? "icon buttons" : "icon buttons, disabled"), row, 0);
        auto* strip = new QWidget();
        auto* strip_layout = new QHBoxLayout(strip);
        strip_layout->setContentsMargins(0, 0, 0, 0);
        for (const char* name : icons) {
            auto* button = new IconButton();
            button->setIcon(asset_icon(name));
            button->setIconSize(QSize(24, 24));
            button->setFixedSize(32, 32);
            button->setToolTip(name);
            button->setEnabled(enabled);
            strip_layout->addWidget(button);
        }
        // The stretch takes up the spare width and keeps the buttons packed to the left.
        strip_layout->addStretch();
        grid->addWidget(strip, row++, 1, 1, 5);
    }

    auto* roll_label = new QLabel();
    // Only the height is given, so the width follows from the picture's aspect ratio.
    roll_label->setPixmap(QPixmap(QString::fromStdString((paths::assets_dir() / "roll.png").string()))
                              .scaledToHeight(20, Qt::SmoothTransformation));
    grid->addWidget(caption("roll picture, 20 px"), row, 0);
    grid->addWidget(roll_label, row++, 1, Qt::AlignLeft);
    // Extra width goes to the last column, so the first four switches stay close together.
    grid->setColumnStretch(5, 1);
    panel->resize(900, 480);
    return panel;
}

// Dark look close to the program's: view background #2E2E2E, accent #3B82F6.
void apply_dark_palette(QApplication& app) {
    // Fusion draws its controls from the palette, whereas native styles may ignore parts of it.
    QApplication::setStyle("Fusion");
    QPalette dark;
    dark.setColor(QPalette::Window, QColor("#2E2E2E"));
    dark.setColor(QPalette::WindowText, QColor("#E6E6E6"));
    dark.setColor(QPalette::Base, QColor("#242424"));
    dark.setColor(QPalette::Text, QColor("#E6E6E6"));
    dark.setColor(QPalette::Button, QColor("#3A3A3A"));
    dark.setColor(QPalette::ButtonText, QColor("#E6E6E6"));
    dark.setColor(QPalette::Highlight, QColor("#3B82F6"));
    // setColor without a group sets the colour for all groups, so the disabled colours must come
    // after the general ones or they would be overwritten.
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor("#7A7A7A"));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor("#7A7A7A"));
    app.setPalette(dark);
}

// Builds the windows, waits until the screen really shows them, then saves that part of the
// screen. A window that never appears or a failed save ends in an exception, wrong arguments in
// status 2.
int controls_sheet(const Args& args) {
    if (args.empty() || args.size() > 2) {
        std::fprintf(stderr, "usage: velmora-probe controls-sheet OUT.png [FILE]\n");
        return 2;
    }
    static int argc = 1;
    static char name[] = "velmora-probe";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    apply_dark_palette(app);
    const QString file = args.size() == 2 ? QString::fromStdString(args[1]) : QString();

    // Declared after app, so the widgets are destroyed before it. Widgets must not outlive the
    // QApplication.
    std::vector<std::unique_ptr<QWidget>> windows;
    // Takes ownership of the window. It is moved before it is shown, so that it is first requested
    // at its final position.
    const auto place = [&](QWidget* window, QPoint at) {
        windows.emplace_back(window);
        window->move(at);
        window->show();
    };
    place(title_bar_window(false, file), {0, 0});
    place(title_bar_window(true, file), {0, 60});
    place(controls_panel(), {0, 120});

    auto* analysis = new BatchResultsDialog();
    analysis->set_total(12);
    // Progress is set before the dialog is shown, so its first paint already has it.
    analysis->on_progress(3, 12);
    place(analysis, {920, 0});
    auto* exporting = new ExportProgressDialog();
    exporting->set_total(10);
    place(exporting, {920, 130});
    // Sent once the dialog has been shown, and with 20 where set_total was given 10, so the sheet
    // captures an update to a visible dialog.
    exporting->on_progress(5, 20);
    auto* roll = new RollAnalysisDialog(nullptr, "en", 10.9);
    place(roll, {920, 300});
    auto* copy = new CopySettingsDialog();
    // Two boxes are ticked here and the rest keep their initial state.
    copy->gate_checkbox->setChecked(true);
    copy->cmy_checkbox->setChecked(true);
    place(copy, {1400, 0});

    // A widget has no window handle until its native window exists, and isExposed turns true only
    // once the window system reports it as visible. Grabbing the screen earlier could miss a
    // window.
    const auto all_exposed = [&] {
        for (const auto& window : windows)
            if (!window->windowHandle() || !window->windowHandle()->isExposed()) return false;
        return true;
    };
    // Expose events arrive through the event loop, so the wait has to process events instead of
    // sleeping. After five seconds it gives up with an error, which keeps a run without a working
    // display from hanging.
    const QDeadlineTimer deadline(5000);
    while (!all_exposed()) {
        if (deadline.hasExpired()) throw RuntimeError("a window was not shown");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Let the last repaints land.
    const QDeadlineTimer settle(300);
    while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    // Everything the screen shows in the area the windows cover.
    QRect area;
    // Uniting with the initial null rectangle yields the other one, so the first window sets the
    // area. Two 900x56 windows at y 0 and 60 give 900x116. frameGeometry includes any frame the
    // window manager adds.
    for (const auto& window : windows) area |= window->frameGeometry();
    // Window id 0 stands for the whole screen, so the shot also holds the gaps between windows and
    // shows overlaps as they appear.
    const QPixmap shot = QApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                                    area.height());
    // RGB32 has no alpha channel, so the saved picture is opaque whatever the grabbed pixmap
    // contains.
    QImage sheet(shot.size(), QImage::Format_RGB32);
    sheet.fill(QColor("#101010"));
    QPainter painter(&sheet);
    painter.drawPixmap(0, 0, shot);
    painter.end();
    // Qt picks the format from the file suffix, and save returns false for a suffix it does not
    // know as well as for a failed write.
    if (!sheet.save(QString::fromStdString(args[0]))) throw IOError("Could not write " + args[0]);
    std::printf("%s: %dx%d\n", args[0].c_str(), sheet.width(), sheet.height());
    return 0;
}

const ProbeCommand command("controls-sheet", "OUT.png [FILE]", controls_sheet);

}  // namespace
}  // namespace velmora::probe
