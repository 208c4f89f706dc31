// The import window's shell: state, frame, title bar, tool panel, action bar, the two
// button factories and the language switch.
#include "gui_components/scanner_import_window.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <functional>
#include <iostream>

#include "gui_components/i18n.h"
#include "gui_components/icon_button.h"
#include "gui_components/look.h"
#include "gui_components/qtoggle.h"
#include "gui_components/title_bar.h"
#include "gui_components/widget_helpers.h"
#include "misc/crash_handler.h"

namespace velmora::scanner {
namespace {

// The title bar: its mouse presses and moves go to the window, nothing else of the mouse
// is handled.
class TitleBarArea : public QWidget {
public:
    using Handler = std::function<void(QMouseEvent*)>;
    // The bar knows nothing of the window; what a press or a move does is decided by the two
    // handlers given here.
    TitleBarArea(Handler press, Handler move) : _press(std::move(press)), _move(std::move(move)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override { _press(event); }
    // Mouse tracking is off by default in a QWidget, so moves arrive while a button is held down,
    // which is what a drag needs.
    void mouseMoveEvent(QMouseEvent* event) override { _move(event); }

private:
    Handler _press;
    Handler _move;
};

// A global pointer position in whole pixels, each coordinate to the nearest.
QPoint whole_pixels(const QPointF& position) {
    return {gui::rounded_int(position.x()), gui::rounded_int(position.y())};
}

}  // namespace

// The widgets are built before the paths are loaded, because showing the first sheet writes to the
// canvas, the tools, the labels and the frame list at once.
ScannerImportWindow::ScannerImportWindow(QWidget* parent, std::string language_code,
                                         const std::vector<std::string>& paths)
    : QDialog(parent), language_code(std::move(language_code)) {
    // True for Qt's offscreen platform alone. It keeps the window from being maximised and from
    // opening progress, question and warning dialogs that would wait on a user.
    _headless = qEnvironmentVariableIsSet("QT_QPA_PLATFORM") &&
                qgetenv("QT_QPA_PLATFORM") == QByteArrayLiteral("offscreen");

    // Set before the window is first shown, since changing the flags of a visible window hides it.
    // Without the system frame, dragging depends on the bar built below.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setModal(true);
    setMinimumSize(1200, 800);
    _apply_dark_palette();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_build_title_bar());

    auto* body = new QHBoxLayout();
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    // Reads the member through this: the parameter of the same name has already been moved from in
    // the initialiser list.
    canvas = new SheetCanvas(this, this->language_code);
    // Qt does not support exceptions that pass out of a slot, so the handlers here run through
    // crash::run_guarded.
    connect(canvas, &SheetCanvas::boxes_changed, this, [this](const BoxList& boxes) {
        crash::run_guarded([&] { _on_boxes_changed(boxes); });
    });
    connect(canvas, &SheetCanvas::selection_changed, this, [this](int index) {
        crash::run_guarded([&] { _on_selection_changed(index); });
    });
    body->addWidget(canvas, 1);
    body->addWidget(_build_tools());
    layout->addLayout(body, 1);

    if (!paths.empty()) _add_paths(paths);
    // Needed when no path was given or none could be loaded: this sets the total to 0 and disables
    // the import button, and the next call disables the sheet buttons.
    _refresh_totals();
    _update_sheet_nav();
    if (!_headless) showMaximized();
}

// Looks the text up on each call, so after a change of language_code the same key gives the new
// wording.
QString ScannerImportWindow::_text(std::string_view key) const {
    return QString::fromStdString(i18n::tr(key, language_code));
}

void ScannerImportWindow::_apply_dark_palette() {
    // Starts from the present palette, so the colour roles not set below keep their values.
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(60, 60, 60));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(50, 50, 50));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(70, 70, 70));
    dark.setColor(QPalette::ButtonText, Qt::white);
    setPalette(dark);
    setAutoFillBackground(true);
}

QWidget* ScannerImportWindow::_build_title_bar() {
    auto* bar = new TitleBarArea(
        [this](QMouseEvent* event) { crash::run_guarded([&] { _bar_press(event); }); },
        [this](QMouseEvent* event) { crash::run_guarded([&] { _bar_move(event); }); });
    bar->setFixedHeight(gui::TitleBar::HEIGHT);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);

    auto* close_btn = gui::make_window_button(gui::WindowButton::Close);
    // Closing from the bar rejects the dialog, exactly as Cancel does.
    connect(close_btn, &QPushButton::clicked, this, &QDialog::reject);
    maximize_btn = gui::make_window_button(gui::WindowButton::Maximize);
    connect(maximize_btn, &QPushButton::clicked, this, [this] { crash::run_guarded([this] { _toggle_maximize(); }); });

    // This wording lasts until _update_title runs, which adds the sheet's number and the count
    // when a sheet is shown.
    _title_label = new QLabel(_text("scanner_window_title"));
    _title_label->setTextFormat(Qt::PlainText);
    _title_label->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 12px;"));
    _title_label->setAlignment(Qt::AlignCenter);

    row->addWidget(close_btn);
    row->addWidget(maximize_btn);
    row->addStretch(1);
    row->addWidget(_title_label, 1);
    row->addStretch(1);
    return bar;
}

void ScannerImportWindow::_bar_press(QMouseEvent* event) {
    // Records where the drag starts. Releases are not handled; the button test in _bar_move ends
    // the drag instead.
    if (event->button() == Qt::LeftButton) _drag_pos = whole_pixels(event->globalPosition());
}

void ScannerImportWindow::_bar_move(QMouseEvent* event) {
    // Ignores moves without a left press on the bar before them, and moves made with another
    // button held.
    if (!_drag_pos || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint pointer = whole_pixels(event->globalPosition());
    if (isMaximized()) {
        // The restored window takes up the drag where the pointer is.
        showNormal();
        const int w = width();
        const int x = w > 0 ? static_cast<int>(w * (static_cast<double>(pointer.x()) / w)) : pointer.x();
        _drag_pos = QPoint(x, 0);
    }
    // Moves by the distance since the last event, then makes the pointer the new reference. From
    // (500, 20) to (510, 25) the window goes 10 right and 5 down; without the update below, that
    // distance would be added again at the next move.
    move(pos() + (pointer - *_drag_pos));
    _drag_pos = pointer;
}

void ScannerImportWindow::_toggle_maximize() {
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

QWidget* ScannerImportWindow::_build_tools() {
    auto* panel = new QWidget();
    // The panel keeps this width at any window size; the canvas, added with stretch 1, takes up
    // the rest.
    panel->setFixedWidth(400);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(10);
    // The three group builders also create the widgets that _show_current and update_language use
    // later, so all of them must have run before either is called.
    column->addWidget(_build_sheets_group());
    column->addWidget(_build_orientation_group());
    column->addWidget(_build_frames_group());
    column->addStretch(1);
    column->addWidget(_build_action_bar());
    return panel;
}

QWidget* ScannerImportWindow::_build_action_bar() {
    auto* bar = new QWidget();
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(5, 4, 5, 0);
    row->setSpacing(10);

    cancel_btn = new QPushButton(_text("cancel"));
    cancel_btn->setMinimumHeight(28);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);

    // Starts at zero; _refresh_totals puts in the real count and also decides whether the import
    // button is enabled.
    total_label = new QLabel(_text("frames_total").replace(QStringLiteral("{}"), QStringLiteral("0")));
    // The total takes a second line where the panel is too narrow for it beside the
    // buttons, whose texts are never cut.
    total_label->setWordWrap(true);

    import_btn = new QPushButton(_text("import_frames"));
    import_btn->setStyleSheet(QString::fromLatin1(gui::PRIMARY_BUTTON_QSS));
    import_btn->setCursor(Qt::PointingHandCursor);
    // on_import catches what it raises itself.
    connect(import_btn, &QPushButton::clicked, this, [this] { on_import(); });

    row->addWidget(total_label);
    row->addStretch(1);
    row->addWidget(cancel_btn);
    row->addWidget(import_btn);
    return bar;
}

QPushButton* ScannerImportWindow::_icon_button(std::string_view icon_name,
                                               std::function<void()> cb,
                                               const QString& tooltip, int size, int icon,
                                               const char* qss) {
    auto* button = new gui::IconButton();
    button->setFixedSize(size, size);
    const QString icon_path = gui::asset_path(icon_name);
    // If the icon file is not there, the button stays without a picture but keeps its tooltip and
    // its action.
    if (QFileInfo::exists(icon_path)) {
        button->setIcon(QIcon(icon_path));
        button->setIconSize(QSize(icon, icon));
    }
    button->setToolTip(tooltip);
    // A null or empty style sheet leaves the button with the look IconButton gives it.
    if (qss && *qss) button->setStyleSheet(QString::fromLatin1(qss));
    // The callback is moved into the connection, which keeps it as long as the button and the
    // window both exist. The clicked signal's checked argument is dropped.
    connect(button, &QPushButton::clicked, this,
            [cb = std::move(cb)] { crash::run_guarded(cb); });
    return button;
}

QPushButton* ScannerImportWindow::_nav_button(const QString& text, std::function<void()> cb) {
    auto* button = new gui::IconButton(text);
    button->setFixedSize(32, 32);
    // Works on a copy of the button's font, which takes effect only when it is set back.
    QFont font = button->font();
    font.setPointSize(16);
    font.setBold(true);
    button->setFont(font);
    connect(button, &QPushButton::clicked, this,
            [cb = std::move(cb)] { crash::run_guarded(cb); });
    return button;
}

// Renews texts in place on the existing widgets, so the sheets, boxes and selected preset stay as
// they are. The code is stored first, because _text reads it for each lookup that follows.
void ScannerImportWindow::update_language(const std::string& code) {
    language_code = code;
    canvas->language_code = code;
    _update_title();
    _update_sheet_nav();

    remove_sheet_btn->setToolTip(_text("remove_sheet"));
    rot_left_btn->setToolTip(_text("rotate_left"));
    flip_btn->setToolTip(_text("horizontal_flip"));
    rot_right_btn->setToolTip(_text("rotate_right"));
    apply_orientation_btn->setToolTip(_text("apply_orientation"));
    straighten_label->setText(_text("straighten"));
    positive_toggle->setText(_text("positive_preview"));
    format_label->setText(_text("format_label"));
    add_frame_btn->setToolTip(_text("add_frame"));
    auto_array_btn->setToolTip(_text("auto_array"));
    copy_layout_btn->setToolTip(_text("copy_layout"));
    cancel_btn->setText(_text("cancel"));
    import_btn->setText(_text("import_frames"));
    canvas->fit_button->setText(_text("fit_to_window"));
    {
        // Blocked so that renaming the entries cannot run _on_format.
        const QSignalBlocker block(format_combo);
        // Labels are replaced by position rather than by refilling the combo, which keeps the
        // current entry and the keys in the item data. This holds because _format_items returns
        // the same order each time.
        const std::vector<FormatItem> items = _format_items();
        for (std::size_t i = 0; i < items.size(); ++i)
            format_combo->setItemText(static_cast<int>(i), items[i].label);
    }
    // The total is a translated phrase with the number filled in, so it has to be put together
    // again.
    _refresh_totals();
    // Gives the canvas the same boxes and numbers again, now that its language_code has changed;
    // the sheet's data is not altered.
    if (Sheet* sheet = _current_sheet()) _push_boxes_to_canvas(*sheet);
}

void ScannerImportWindow::_warn(const QString& text) {
    // A prompt that has been set takes the text before anything else is tried, headless or not, so
    // a caller can receive the warnings itself.
    if (warning_prompt) {
        warning_prompt(text);
        return;
    }
    // Headless, no box may wait for an answer nobody can give.
    if (_headless) {
        std::cerr << text.toStdString() << std::endl;
        return;
    }
    QMessageBox box(QMessageBox::Warning, _text("scanner_window_title"), text, QMessageBox::Ok,
                    this);
    box.setTextFormat(Qt::PlainText);  // the text names files
    // Blocks until the user answers. When some sheets could not be cut, on_import therefore
    // accepts the dialog only after this box is closed.
    box.exec();
}

}  // namespace velmora::scanner
