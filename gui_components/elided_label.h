// A one-line plain-text label that never cuts its text off unseen: when the text is
// wider than the label, it is shown shortened in the middle with an ellipsis and its
// tooltip shows the whole text. text() is always the whole text, and the label asks for
// no more room than the ellipsis, so a long text never widens its window.
#pragma once

#include <QLabel>

namespace velmora::gui {

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    // The text as it is drawn at the label's present width.
    QString shown_text() const;
    bool is_elided() const { return shown_text() != text(); }

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmora::gui
