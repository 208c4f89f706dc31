// The import window's orientation group: quarter turns, mirror, orientation to all
// sheets, straightening and the inverted preview; and the sheet's display pixmap.
#include "gui_components/scanner_import_window.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "compute/interface.h"
#include "gui_components/look.h"
#include "gui_components/qtoggle.h"
#include "gui_components/wheel_passthrough.h"
#include "gui_components/widget_helpers.h"
#include "misc/crash_handler.h"

namespace velmora::scanner {
namespace {

// Holds the shown sheet's rotation, mirror and straightening angle in line with what the canvas
// displays. Quarter turns and mirroring rewrite the boxes together with the sheet's state, so each
// frame stays over the same part of the picture, and then show the sheet afresh. Straightening
// changes the angle alone and renders a new pixmap, leaving the boxes where they are. The angle
// controls all work by moving the slider, whose signal runs _on_straighten, so the sheet is
// written in one place.
constexpr int STRAIGHTEN_LIMIT = 150;  // tenths of a degree

// The remainder of a negative number is negative in C++, hence the added 4: -1 gives 3 and 5 gives
// 1.
int wrapped_turns(int rotation) { return ((rotation % 4) + 4) % 4; }

}  // namespace

// One decimal is enough, since the slider moves in tenths of a degree.
QString straighten_text(double angle) {
    return QString::number(angle, 'f', 1) + QStringLiteral("\u00B0");
}

QWidget* ScannerImportWindow::_build_orientation_group() {
    auto* group = new QGroupBox(_text("orientation"));
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(15, 15, 15, 15);
    column->setSpacing(10);

    auto* turns = new QHBoxLayout();
    rot_left_btn = _icon_button("rotate_left.png", [this] { _rotate_left(); }, _text("rotate_left"));
    flip_btn = _icon_button("horizontal_flip.png", [this] { _flip_h(); }, _text("horizontal_flip"));
    rot_right_btn =
        _icon_button("rotate_right.png", [this] { _rotate_right(); }, _text("rotate_right"));
    apply_orientation_btn = _icon_button("check_stack.png", [this] { _apply_orientation_all(); },
                                         _text("apply_orientation"));
    positive_toggle = new gui::QToggle(_text("positive_preview"));
    // Inverting the preview is a matter of display: a new pixmap is rendered and no sheet data
    // changes.
    connect(positive_toggle, &QCheckBox::toggled, this,
            [this] { crash::run_guarded([this] { _rerender_pixmap_only(); }); });
    turns->addWidget(rot_left_btn);
    turns->addWidget(flip_btn);
    turns->addWidget(rot_right_btn);
    turns->addWidget(apply_orientation_btn);
    turns->addStretch(1);
    turns->addWidget(positive_toggle);
    column->addLayout(turns);

    auto* straighten = new QHBoxLayout();
    straighten_label = new QLabel(_text("straighten"));
    straighten_minus = _icon_button("minus.png", [this] { _step_straighten(-1); }, QString(), 28,
                                    16, gui::CIRCULAR_BUTTON_QSS);
    straighten_slider = new QSlider(Qt::Horizontal);
    straighten_slider->setRange(-STRAIGHTEN_LIMIT, STRAIGHTEN_LIMIT);
    // Set before the signal is connected, so building the panel does not run _on_straighten.
    straighten_slider->setValue(0);
    gui::pass_wheel_to_parent(straighten_slider);
    connect(straighten_slider, &QSlider::valueChanged, this,
            [this](int value) { crash::run_guarded([this, value] { _on_straighten(value); }); });
    straighten_plus = _icon_button("plus.png", [this] { _step_straighten(1); }, QString(), 28, 16,
                                   gui::CIRCULAR_BUTTON_QSS);
    straighten_value = new QLabel(straighten_text(0.0));
    // The fixed width keeps the slider beside it from changing length as the text goes from 0.0 to
    // -15.0 degrees.
    straighten_value->setFixedWidth(46);
    straighten->addWidget(straighten_label);
    straighten->addWidget(straighten_minus);
    straighten->addWidget(straighten_slider, 1);
    straighten->addWidget(straighten_plus);
    straighten->addWidget(straighten_value);
    column->addLayout(straighten);
    return group;
}

std::pair<int, int> ScannerImportWindow::_oriented_dims(const Sheet& sheet) const {
    const int rows = sheet.preview.rows;
    const int cols = sheet.preview.cols;
    // An odd number of quarter turns swaps the sides: a preview of 2000 rows and 3000 columns with
    // rotation 1 gives {3000, 2000}. The result is always rows first, and mirroring has no effect
    // on it.
    if (wrapped_turns(sheet.rotation) % 2 == 1) return {cols, rows};
    return {rows, cols};
}

QPixmap ScannerImportWindow::_render_sheet_pixmap(const Sheet& sheet) const {
    // Rotation and mirror come first, so the straightening below turns about the centre of the
    // sheet as it is shown.
    cv::Mat image = straighten::oriented_source(sheet.preview, sheet.rotation, sheet.flip);
    // An angle of practically zero skips the resampling, which would cost time and soften the
    // picture for nothing.
    if (std::abs(sheet.angle) > 1e-6) {
        // The same turn about (w/2, h/2) as the cut's, so the boxes placed on the preview
        // cover what is cut; linear here, cubic in the cut.
        const cv::Mat turn = cv::getRotationMatrix2D(
            cv::Point2f(static_cast<float>(image.cols / 2.0), static_cast<float>(image.rows / 2.0)),
            sheet.angle, 1.0);
        cv::Mat turned;
        // The output keeps the input's size, so the box fractions still refer to the same width
        // and height. Corners turned out of the picture are lost, and the gaps are filled with the
        // nearest edge pixels.
        cv::warpAffine(compute::ensure_contiguous(image), turned, turn, image.size(),
                       cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        image = turned;
    }
    return _pixmap_from_float(image, positive_toggle->isChecked());
}

void ScannerImportWindow::_rerender_pixmap_only() {
    if (_current < 0 || _current >= static_cast<int>(_sheets.size())) return;
    // Replaces the picture alone; boxes, selection list and the fit to the window are not touched,
    // which suits a slider being dragged.
    canvas->set_pixmap(_render_sheet_pixmap(_sheets[static_cast<std::size_t>(_current)]));
}

void ScannerImportWindow::_on_straighten(int value) {
    Sheet* sheet = _current_sheet();
    if (!sheet) return;
    // Slider tenths to degrees: 25 becomes 2.5. The import reads this same field when it cuts the
    // frames.
    sheet->angle = value / 10.0;
    straighten_value->setText(straighten_text(sheet->angle));
    _rerender_pixmap_only();
}

void ScannerImportWindow::_step_straighten(int delta) {
    // Moving the slider does the rest through its signal. At the limit, 150 + 1 is clamped back to
    // 150, the value does not change, and so nothing is rendered.
    straighten_slider->setValue(
        std::clamp(straighten_slider->value() + delta, -STRAIGHTEN_LIMIT, STRAIGHTEN_LIMIT));
}

void ScannerImportWindow::set_straighten_angle(double degrees) {
    // Angles are rounded to the slider's step and held within 15 degrees: 3.14 becomes 31, stored
    // as 3.1, and 20 becomes 150, stored as 15.0.
    straighten_slider->setValue(std::clamp(gui::rounded_int(degrees * 10.0), -STRAIGHTEN_LIMIT,
                                           STRAIGHTEN_LIMIT));
}

// A mirrored sheet's stored rotation runs the other way, so that on screen the picture
// always turns the way the button says.
void ScannerImportWindow::_rotate_right() {
    Sheet* sheet = _current_sheet();
    if (!sheet) return;
    // Wrapped to 0 to 3: an unmirrored sheet at 3 goes to 0, and a mirrored one at 0 goes to 3.
    sheet->rotation = wrapped_turns(sheet->rotation + (sheet->flip ? -1 : 1));
    BoxList turned;
    // A clockwise turn takes the point (x, y) to (1 - y, x), so the box's old bottom edge gives
    // its new left edge and the sides swap. The box {0.1, 0.2, 0.3, 0.4} becomes {0.4, 0.1, 0.4,
    // 0.3}.
    for (const Box& b : sheet->boxes) turned.push_back({1.0 - b.y - b.height, b.x, b.height, b.width});
    sheet->boxes = std::move(turned);
    _show_current(true);
    _refresh_totals();
}

void ScannerImportWindow::_rotate_left() {
    Sheet* sheet = _current_sheet();
    if (!sheet) return;
    sheet->rotation = wrapped_turns(sheet->rotation + (sheet->flip ? 1 : -1));
    BoxList turned;
    // The inverse of the right turn: (x, y) goes to (y, 1 - x). The box {0.4, 0.1, 0.4, 0.3}
    // returns to {0.1, 0.2, 0.3, 0.4}.
    for (const Box& b : sheet->boxes) turned.push_back({b.y, 1.0 - b.x - b.width, b.height, b.width});
    sheet->boxes = std::move(turned);
    _show_current(true);
    _refresh_totals();
}

// The angle stays as it is: the mirrored film is shown turned the same way on screen.
void ScannerImportWindow::_flip_h() {
    Sheet* sheet = _current_sheet();
    if (!sheet) return;
    sheet->flip = !sheet->flip;
    BoxList mirrored;
    // The old right edge becomes the left edge measured from the other side: x 0.1 with width 0.3
    // gives 0.6. Mirroring twice restores the box.
    for (const Box& b : sheet->boxes) mirrored.push_back({1.0 - b.x - b.width, b.y, b.width, b.height});
    sheet->boxes = std::move(mirrored);
    _show_current(true);
    _refresh_totals();
}

// Rotation and mirror only: the other sheets keep their boxes and angles as they are.
void ScannerImportWindow::_apply_orientation_all() {
    const Sheet* sheet = _current_sheet();
    if (!sheet) return;
    for (std::size_t i = 0; i < _sheets.size(); ++i) {
        // The shown sheet is the source and does not change, so nothing has to be redrawn here.
        if (static_cast<int>(i) == _current) continue;
        _sheets[i].rotation = sheet->rotation;
        _sheets[i].flip = sheet->flip;
    }
}

}  // namespace velmora::scanner
