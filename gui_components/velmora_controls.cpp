/*
 * Lays out the dial as one row and makes the slider the only holder of its value. A button press
 * or set_value just moves the slider, whose valueChanged signal runs slider_value_changed, which
 * rewrites the label and emits value_changed. restore_value leaves that path by blocking the
 * slider's signals, so it updates the label itself. get_value computes the factor from the
 * position at each call.
 */
#include "gui_components/velmora_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>

#include "gui_components/resettable_slider.h"
#include "gui_components/util.h"
#include "gui_components/wheel_passthrough.h"
#include "misc/constants.h"
#include "misc/errors.h"

namespace velmora::gui {
namespace {

constexpr int SWATCH_DIAMETER = 28;

// v / 100 with two decimals, locale-independent: "0.00", "-1.25".
QString position_text(int position) { return QString::number(position / 100.0, 'f', 2); }

// Half of the 28-pixel side as corner radius, 14, turns the square button into a disc. The button
// has no parent until the constructor adds it to the row's layout.
QPushButton* make_swatch(const QString& color) {
    auto* button = new QPushButton();
    button->setFixedSize(SWATCH_DIAMETER, SWATCH_DIAMETER);
    button->setStyleSheet(QStringLiteral("background-color: ") + color +
                          QStringLiteral("; border-radius: %1px;").arg(SWATCH_DIAMETER / 2));
    return button;
}

}  // namespace

VelmoraControls::VelmoraControls(const QString& color_name, const QString& left_color,
                                 const QString& right_color, QWidget* parent,
                                 std::string language_code)
    : QWidget(parent), color_name(color_name), language_code(std::move(language_code)) {
    row_layout = new QHBoxLayout(this);
    row_layout->setContentsMargins(0, 3, 0, 3);
    row_layout->setSpacing(10);

    left_button = make_swatch(left_color);
    connect(left_button, &QPushButton::clicked, this, &VelmoraControls::decrease_value);

    slider = new ResettableSlider(Qt::Horizontal);
    // Without this filter, scrolling the panel with the pointer over a dial would change the
    // filter.
    pass_wheel_to_parent(slider);
    slider->setMinimumHeight(SWATCH_DIAMETER);
    slider->setMinimum(-SLIDER_RANGE);
    slider->setMaximum(SLIDER_RANGE);
    // Set before connecting: building the dial notifies nobody.
    slider->setValue(0);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(SLIDER_TICK_INTERVAL);
    connect(slider, &QSlider::valueChanged, this, &VelmoraControls::slider_value_changed);

    right_button = make_swatch(right_color);
    connect(right_button, &QPushButton::clicked, this, &VelmoraControls::increase_value);

    value_label = new QLabel(position_text(0));
    value_label->setMinimumWidth(50);
    value_label->setAlignment(Qt::AlignCenter);

    row_layout->addWidget(left_button);
    // The stretch of 1 gives the slider all the spare width; the swatches keep their fixed size.
    row_layout->addWidget(slider, 1);
    row_layout->addWidget(right_button);
    row_layout->addWidget(value_label);
}

void VelmoraControls::slider_value_changed(int position) {
    value_label->setText(position_text(position));
    emit value_changed(color_name.toLower(), colour::get_brightness_val_from_slider_val(position));
}

// The slider clamps to its range and signals only a real change, so a press at either end notifies
// nobody.
void VelmoraControls::increase_value() { slider->setValue(slider->value() + BUTTON_STEP); }

void VelmoraControls::decrease_value() { slider->setValue(slider->value() - BUTTON_STEP); }

double VelmoraControls::get_value() const {
    return colour::get_brightness_val_from_slider_val(slider->value());
}

void VelmoraControls::set_value(double factor) {
    // Checked before any conversion: the logarithm of such a factor is -inf or NaN.
    if (!std::isfinite(factor) || factor <= 0.0)
        throw ValueError("A filter factor must be a finite number above 0, got " +
                         QString::number(factor).toStdString());
    // Truncation makes the stored factor approximate: 1.5 lies at position 58.496, becomes 58, and
    // get_value then returns about 1.495. If the truncated position is the current one, nothing is
    // emitted.
    const double position = std::trunc(colour::get_slider_val_from_brightness(factor));
    // The slider bounds the value anyway; clamping first keeps the conversion in range.
    slider->setValue(static_cast<int>(std::clamp(position, double(slider->minimum()),
                                                 double(slider->maximum()))));
}

void VelmoraControls::restore_value(int position) {
    slider->blockSignals(true);
    slider->setValue(position);
    slider->blockSignals(false);
    // With the signals blocked, slider_value_changed did not run, so the label would still show
    // the old number.
    value_label->setText(position_text(position));
}

void VelmoraControls::update_language(const std::string& code) { language_code = code; }

}  // namespace velmora::gui
