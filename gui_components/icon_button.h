// A push button that is drawn fully opaque while usable and at 40 % opacity over its
// whole area (icon, background, border) while disabled, whether it was disabled itself or
// through a disabled parent (DISABLED_OPACITY of look.h). The checked state of a checkable
// button plays no part.
#pragma once

#include <QPushButton>

#include <string_view>

class QGraphicsOpacityEffect;

namespace velmora::gui {

class IconButton : public QPushButton {
    Q_OBJECT
public:
    explicit IconButton(QWidget* parent = nullptr);
    explicit IconButton(const QString& text, QWidget* parent = nullptr);
    IconButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void _install_opacity();
    void _sync_opacity();

    QGraphicsOpacityEffect* _opacity = nullptr;
};

// A round icon button of a zoom bar: 28 x 28, CIRCULAR_BUTTON_QSS, and the named picture
// of the assets folder as its 18 x 18 icon when that file exists (no icon otherwise).
IconButton* round_icon_button(std::string_view icon_name);

}  // namespace velmora::gui
