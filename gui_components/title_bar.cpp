/*
 * Draws a row of coloured round buttons beside a centred label and turns mouse input on it into
 * calls on the controlled window. The constructor builds and connects everything, so the other
 * methods can rely on the child widgets existing. A drag runs through three handlers that share
 * start_pos and is_moving: the press sets them, each move shifts the window and renews the anchor,
 * and the release clears them. The label text is composed afresh from base_title, which holds the
 * application name without any file name.
 */
#include "gui_components/title_bar.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSysInfo>

#include <algorithm>
#include <cmath>

#include "gui_components/i18n.h"
#include "misc/applog.h"

namespace velmora::gui {
namespace {

const applog::Logger logger("gui_components.title_bar");

constexpr int BUTTON_DIAMETER = 12;

struct ButtonColours {
    const char* normal;
    const char* hover;
    const char* pressed;
};

// Maximize leaves the switch and takes the final return, so a value outside the enum also gets a
// defined set of colours.
ButtonColours colours_of(WindowButton kind) {
    switch (kind) {
        case WindowButton::Close: return {"#FF5F57", "#FF7369", "#E04941"};
        case WindowButton::Minimize: return {"#FFBD2E", "#FFC44F", "#E0A61D"};
        case WindowButton::Maximize: break;
    }
    return {"#28CA42", "#3AD554", "#20B639"};
}

QString app_title(const std::string& language_code) {
    return QString::fromStdString(i18n::tr("app_title", language_code));
}

}  // namespace

QPushButton* make_window_button(WindowButton kind) {
    const ButtonColours colours = colours_of(kind);
    auto* button = new QPushButton();
    button->setFixedSize(BUTTON_DIAMETER, BUTTON_DIAMETER);
    // The three-string arg() fills %1 to %3 in one pass, then the integer arg() fills the lowest
    // marker left, %4. With a diameter of 12 the radius is 6, half the side, which makes the
    // square button a circle.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; border-radius: %4px; border: none; }"
                       " QPushButton:hover { background-color: %2; }"
                       " QPushButton:pressed { background-color: %3; }")
            .arg(QLatin1String(colours.normal), QLatin1String(colours.hover),
                 QLatin1String(colours.pressed))
            .arg(BUTTON_DIAMETER / 2));
    return button;
}

bool TitleBar::platform_is_mac() { return QSysInfo::kernelType() == QLatin1String("darwin"); }

// window must not be null and must outlive the bar: toggling and dragging use it without a check.
TitleBar::TitleBar(QWidget* window, const std::string& language_code, bool is_mac)
    : QWidget(window), controlled_window(window), is_mac(is_mac) {
    setFixedHeight(HEIGHT);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);

    close_button = make_window_button(WindowButton::Close);
    minimize_button = make_window_button(WindowButton::Minimize);
    maximize_button = make_window_button(WindowButton::Maximize);

    title_label = new QLabel(app_title(language_code));
    // The title carries file names: never let Qt guess rich text.
    title_label->setTextFormat(Qt::PlainText);
    title_label->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 12px;"));
    title_label->setAlignment(Qt::AlignCenter);
    title_label->setMinimumWidth(300);

    // The title is centred in the room the buttons leave, not over the whole bar.
    if (is_mac) {
        row->addWidget(close_button);
        row->addWidget(minimize_button);
        row->addWidget(maximize_button);
        row->addStretch(1);
        row->addWidget(title_label, 1);
        row->addStretch(1);
    } else {
        row->addStretch(1);
        row->addWidget(title_label, 1);
        row->addStretch(1);
        row->addWidget(minimize_button);
        row->addWidget(maximize_button);
        row->addWidget(close_button);
    }

    // QWidget::close sends a close event, so the window can still refuse or ask before it closes.
    connect(close_button, &QPushButton::clicked, window, &QWidget::close);
    connect(minimize_button, &QPushButton::clicked, window, &QWidget::showMinimized);
    connect(maximize_button, &QPushButton::clicked, this, &TitleBar::toggle_maximize);

    // Kept apart from the label's text so that a new file name replaces the previous one instead
    // of being appended to it.
    base_title = app_title(language_code);
}

void TitleBar::toggle_maximize() {
    if (controlled_window->isMaximized())
        controlled_window->showNormal();
    else
        controlled_window->showMaximized();
}

void TitleBar::update_language(const std::string& language_code) {
    base_title = app_title(language_code);
    title_label->setText(base_title);
}

void TitleBar::update_title_with_filename(const QString& filename) {
    // A relative path is tested against the process's working directory, and a folder counts as
    // existing too.
    if (!filename.isEmpty() && QFileInfo::exists(filename)) {
        const QString name = QFileInfo(filename).fileName();
        logger.debug("Updating title bar with filename: %s", name.toUtf8().constData());
        title_label->setText(base_title + QStringLiteral(" - ") + name);
    } else {
        logger.debug("Resetting title bar to default (no filename)");
        title_label->setText(base_title);
    }
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    start_pos = event->globalPosition().toPoint();
    is_moving = true;
}

void TitleBar::mouseMoveEvent(QMouseEvent* event) {
    if (!is_moving || !start_pos) return;
    const QPoint global = event->globalPosition().toPoint();
    if (controlled_window->isMaximized()) {
        // The restored window keeps the cursor over the same share of its width.
        const int maximized_width = controlled_window->width();
        // Measured before showNormal, while the window still has its maximised width. Example:
        // window at x 0, 1920 wide, cursor at 480 gives 0.25. If it is restored at x 100 with
        // width 800, the anchor's x is 300, the offset 180 and the new x 280, so the cursor is 200
        // pixels in, again a quarter of the width.
        const double share =
            maximized_width > 0
                ? std::clamp(double(global.x() - controlled_window->x()) / maximized_width, 0.0, 1.0)
                : 0.5;
        controlled_window->showNormal();
        start_pos = QPoint(
            controlled_window->x() + int(std::lrint(share * controlled_window->width())), 0);
    }
    const QPoint offset = global - *start_pos;
    controlled_window->move(controlled_window->pos() + offset);
    // The anchor follows the cursor, so each event moves the window only by the distance covered
    // since the previous one.
    start_pos = global;
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    is_moving = false;
    start_pos.reset();
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt delivers this in place of the second press, and the base class is not called, so a
    // double-click does not start a drag.
    if (event->button() == Qt::LeftButton) toggle_maximize();
}

}  // namespace velmora::gui
