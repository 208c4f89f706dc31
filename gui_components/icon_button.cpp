/*
 * Keeps a button's opacity effect in step with its enabled state: the constructors install the
 * effect, and later changes arrive through changeEvent, which runs the same sync step.
 */
#include "gui_components/icon_button.h"

#include <QEvent>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>

#include "gui_components/look.h"
#include "gui_components/widget_helpers.h"

namespace velmora::gui {

IconButton::IconButton(QWidget* parent) : QPushButton(parent) { _install_opacity(); }

IconButton::IconButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    _install_opacity();
}

IconButton::IconButton(const QIcon& icon, const QString& text, QWidget* parent)
    : QPushButton(icon, text, parent) {
    _install_opacity();
}

void IconButton::_install_opacity() {
    _opacity = new QGraphicsOpacityEffect(this);
    // setGraphicsEffect makes the button the owner of the effect, so nothing here deletes it.
    setGraphicsEffect(_opacity);
    // A new button gets no EnabledChange event, so the first value is set by hand.
    _sync_opacity();
}

void IconButton::_sync_opacity() { _opacity->setOpacity(isEnabled() ? 1.0 : DISABLED_OPACITY); }

void IconButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) _sync_opacity();
    QPushButton::changeEvent(event);
}

IconButton* round_icon_button(std::string_view icon_name) {
    // Made without a parent: it belongs to the caller until a layout or widget adopts it.
    auto* button = new IconButton();
    button->setFixedSize(28, 28);
    const QString icon_path = asset_path(icon_name);
    if (QFileInfo::exists(icon_path)) {
        button->setIcon(QIcon(icon_path));
        button->setIconSize(QSize(18, 18));
    }
    button->setStyleSheet(QString::fromLatin1(CIRCULAR_BUTTON_QSS));
    return button;
}

}  // namespace velmora::gui
