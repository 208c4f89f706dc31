/*
 * Measures each visible text in a widget tree in pixels against the room its widget has for it,
 * and reports those that do not fit. texts_cut_short gathers the widgets and hands each to the
 * check for its type. The checks append to one shared vector, through describe, when the needed
 * width exceeds the room. Widths come from the current geometry, so the layout must be done before
 * the call. save_screenshot works apart from this and writes a picture of a widget.
 */
#include "tests/support/text_fit.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

#include "gui_components/elided_label.h"

namespace velmora::testing {
namespace {

std::string describe(const QWidget* widget, const QString& text, int needed, int room) {
    return widget->metaObject()->className() + std::string(" '") + widget->objectName().toStdString() + "' \"" +
           text.toStdString() + "\": needs " + std::to_string(needed) + " px, has " + std::to_string(room);
}

// A widget's own texts drop their "&" shortcut markers as drawn.
QString drawn(QString text) { return text.remove(QRegularExpression(QStringLiteral("&(?!&)"))); }

void check_label(const QLabel* label, std::vector<std::string>& cut) {
    // A wrapped label breaks its lines and rich text would be measured with its markup, so the
    // width of the raw string says nothing about either.
    if (label->text().isEmpty() || label->wordWrap() || qobject_cast<const gui::ElidedLabel*>(label) ||
        label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()))
        return;
    const QFontMetrics metrics(label->font());
    const int needed = metrics.horizontalAdvance(label->text());
    // A negative indent, the QLabel default, counts as 0 here. Contents 100 px wide with margin 2
    // and indent 5 leave 100 - 4 - 5 = 91.
    const int room = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
    if (needed > room) cut.push_back(describe(label, label->text(), needed, room));
}

void check_button(const QPushButton* button, std::vector<std::string>& cut) {
    if (button->text().isEmpty()) return;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    // An icon takes its width plus a 4 px gap from the text: one of 16 px costs 20.
    const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
    const int needed = QFontMetrics(button->font()).horizontalAdvance(drawn(button->text()));
    const int room = contents.width() - icon;
    if (needed > room) cut.push_back(describe(button, button->text(), needed, room));
}

void check_combo(const QComboBox* combo, std::vector<std::string>& cut) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    const QRect field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    const QFontMetrics metrics(combo->font());
    // Every item is measured, not just the current one, since any may be chosen later. The icon is
    // added to the needed width, so the report includes it.
    for (int i = 0; i < combo->count(); ++i) {
        const QString text = combo->itemText(i);
        const int icon = combo->itemIcon(i).isNull() ? 0 : combo->iconSize().width() + 4;
        const int needed = metrics.horizontalAdvance(text) + icon;
        if (needed > field.width()) cut.push_back(describe(combo, text, needed, field.width()));
    }
}

void check_group(const QGroupBox* group, std::vector<std::string>& cut) {
    if (group->title().isEmpty()) return;
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
    const int needed = QFontMetrics(group->font()).horizontalAdvance(drawn(group->title()));
    // The style's label rectangle may reach past the group box, so its right edge is clipped to
    // the last column. QRect's right() is inclusive, hence the + 1: left 10 and right 130 in a box
    // 100 wide give 99 - 10 + 1 = 90.
    const int room = std::min(label.right(), group->width() - 1) - label.left() + 1;
    if (needed > room) cut.push_back(describe(group, group->title(), needed, room));
}

}  // namespace

std::vector<std::string> texts_cut_short(const QWidget* root, const std::vector<const QWidget*>& left_out) {
    std::vector<std::string> cut;
    QList<const QWidget*> widgets{root};
    for (const QWidget* child : root->findChildren<const QWidget*>()) widgets.push_back(child);
    for (const QWidget* widget : widgets) {
        // Visibility is taken relative to the window, so the window itself need not be on screen.
        if (!widget->isVisibleTo(root->window()) || widget->width() <= 0) continue;
        if (std::any_of(left_out.begin(), left_out.end(),
                        [widget](const QWidget* out) { return out == widget || out->isAncestorOf(widget); }))
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) check_label(label, cut);
        else if (const auto* button = qobject_cast<const QPushButton*>(widget)) check_button(button, cut);
        else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) check_combo(combo, cut);
        else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) check_group(group, cut);
    }
    return cut;
}

void save_screenshot(QWidget* widget, const std::string& name) {
    const char* folder = std::getenv("VELMORA_SCREENSHOT_DIR");
    if (!folder) return;
    QWidget* window = widget->window();
    QPixmap shot = window->screen()->grabWindow(window->winId());
    if (widget != window) {
        // The picture is in device pixels while widget geometry is in logical ones. At ratio 2, a
        // 100 x 50 widget at (10, 20) is cut out as 200 x 100 at (20, 40).
        const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
        const qreal ratio = shot.devicePixelRatio();
        shot = shot.copy(QRect(area.topLeft() * ratio, area.size() * ratio));
    }
    // Without a picture from the window system, Qt renders the widget itself.
    if (shot.isNull()) shot = widget->grab();
    shot.save(QString::fromStdString((std::filesystem::path(folder) / (name + ".png")).string()));
}

}  // namespace velmora::testing
