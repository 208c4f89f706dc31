// A label that draws its picture at an opacity of its own. The roll icon under an
// opacity effect, in the scrolling side panel, was drawn from a cache that a scroll did
// not always renew (the picture vanished, or showed as a thin line); the picture drawn
// faded by the label's own painting is right in every state and after every scroll.
#pragma once

#include <QLabel>

namespace velmora::gui {

class FadedPixmapLabel : public QLabel {
public:
    explicit FadedPixmapLabel(QWidget* parent = nullptr);

    // 0 (invisible) to 1 (as the picture is); 1 at construction.
    void set_opacity(double opacity);
    double opacity() const { return _opacity; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _opacity = 1.0;
};

}  // namespace velmora::gui
