// One enlarger filter dial: a swatch button that lowers the filter, a resettable slider,
// a swatch button in the complementary colour that raises it, and the value as a number.
//
// The slider position v (-SLIDER_RANGE..SLIDER_RANGE) stands for the filter factor
// 2^(v / SLIDER_SCALE); the label shows v / 100 with two decimals.
#pragma once

#include <QString>
#include <QWidget>

#include <string>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace velmora::gui {

class ResettableSlider;

class VelmoraControls : public QWidget {
    Q_OBJECT
public:
    // Positions one press of a swatch button moves the slider.
    static constexpr int BUTTON_STEP = 5;

    // left_color and right_color are style-sheet colours ("#26C6DA"). The language code is
    // only kept: the dial shows no translated text.
    VelmoraControls(const QString& color_name, const QString& left_color,
                    const QString& right_color, QWidget* parent = nullptr,
                    std::string language_code = "en");

    // The factor of the current position: 0.25 at -200, 1.0 at 0, 4.0 at 200.
    double get_value() const;
    // Moves the slider to the truncated position of the factor, notifying as any change
    // does. A factor that is zero, negative or not finite has no position: ValueError,
    // and the slider stays where it was.
    void set_value(double factor);
    // Shows a stored position without notifying anybody; the slider's signals are live
    // again afterwards.
    void restore_value(int position);
    void update_language(const std::string& code);

    const QString color_name;  // as given; value_changed sends it in lower case
    std::string language_code;
    // Documented name: layout (renamed: it would hide QWidget::layout).
    QHBoxLayout* row_layout = nullptr;
    QPushButton* left_button = nullptr;
    ResettableSlider* slider = nullptr;
    QPushButton* right_button = nullptr;
    QLabel* value_label = nullptr;

signals:
    // Every change of position except restore_value: the lower-cased colour name and the
    // new factor.
    void value_changed(const QString& color_name, double factor);

public slots:
    void slider_value_changed(int position);
    void increase_value();
    void decrease_value();
};

}  // namespace velmora::gui
