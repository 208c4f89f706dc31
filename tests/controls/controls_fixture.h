// Helpers of the control and dialog tests: a slider's handle and keys pressed where the
// focus is; the application set-up, the host window and the rest come from
// tests/support/widget_support.h.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QSlider>
#include <QWidget>

#include <optional>

#include "tests/support/widget_support.h"

namespace controls_tests {

// Where the slider's style puts its handle, for its current value or for `value`.
QRect slider_handle(const QSlider* slider, std::optional<int> value = std::nullopt);

using velmora::testing::colour_near;
using velmora::testing::Host;
using velmora::testing::exec_answering;
using velmora::testing::grab_image;
using velmora::testing::send_wheel;
using velmora::testing::show_and_wait;

// A key pressed where the keyboard focus is within the window (the window itself when
// nothing inside has focus).
void press_key(QWidget* window, Qt::Key key);

}  // namespace controls_tests
