// The import window's frames group: format presets and the aspect lock, Add Frame, the
// frame list, the exchange of boxes and selection with the canvas in reading order, and
// the two layout tools Divide Strip and Copy Layout.
#include "gui_components/scanner_import_window.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "gui_components/i18n.h"
#include "gui_components/wheel_passthrough.h"
#include "gui_components/widget_helpers.h"
#include "misc/crash_handler.h"

namespace velmora::scanner {
namespace {

// Keeps the shown sheet's boxes, the canvas and the frame list in step, with the sheet's box
// vector as the source for both views. Edits from the canvas, Add Frame, add_boxes and divide_box
// change that vector first and then pass through _refresh_boxes, which renews canvas, list and
// total in that order. The canvas speaks in box indices and the list in reading positions; _order
// translates between them and is rebuilt whenever boxes go to either. Copy Layout writes to the
// other sheets' data and leaves the shown sheet untouched.
constexpr int DEFAULT_DIVISION = 6;
// Bounds both the dialog's spin box and the clamp in divide_box, so a direct call gets the same
// upper limit as the dialog.
constexpr int MAX_DIVISION = 100;

// Position of a box index in the reading order, or -1.
int reading_position(const std::vector<int>& order, int index) {
    // With order {2, 0, 1}, box 0 is at position 1. An index that is not in the order, such as -1
    // for no selection, gives -1, which QListWidget takes as no current row.
    const auto at = std::find(order.begin(), order.end(), index);
    return at == order.end() ? -1 : static_cast<int>(at - order.begin());
}

}  // namespace

// Has to run before a sheet is shown, because it also fills _preset_aspect, from which
// _show_current, _on_format and _add_frame take the ratio.
QWidget* ScannerImportWindow::_build_frames_group() {
    auto* group = new QGroupBox(_text("frames"));
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(15, 15, 15, 15);
    column->setSpacing(10);

    auto* row = new QHBoxLayout();
    format_label = new QLabel(_text("format_label"));
    format_combo = new QComboBox();
    gui::pass_wheel_to_parent(format_combo);
    for (const FormatItem& item : _format_items()) {
        // The key travels as item data, and sheets store that key rather than the label or the
        // position, so a change of language does not disturb a sheet's preset.
        format_combo->addItem(item.label, QString::fromStdString(item.key));
        _preset_aspect[item.key] = item.aspect;
    }
    // Connected once filled: filling runs no format change.
    connect(format_combo, &QComboBox::currentIndexChanged, this,
            [this](int index) { crash::run_guarded([this, index] { _on_format(index); }); });
    add_frame_btn = _icon_button("plus.png", [this] { _add_frame(); }, _text("add_frame"));
    auto_array_btn = _icon_button("scissors.png", [this] { _auto_array(); }, _text("auto_array"));
    copy_layout_btn =
        _icon_button("check_stack.png", [this] { _copy_layout(); }, _text("copy_layout"));
    row->addWidget(format_label);
    row->addWidget(format_combo, 1);
    row->addWidget(add_frame_btn);
    row->addWidget(auto_array_btn);
    row->addWidget(copy_layout_btn);
    column->addLayout(row);

    frame_list = new QListWidget();
    // A row of -1 can arrive here when the list is cleared without a blocker, as _show_current
    // does with no sheet; _on_frame_row ignores it.
    connect(frame_list, &QListWidget::currentRowChanged, this,
            [this](int r) { crash::run_guarded([this, r] { _on_frame_row(r); }); });
    column->addWidget(frame_list, 1);
    return group;
}

// The items keep the order of PRESETS. update_language relies on this when it puts new labels on
// the combo entries by position.
std::vector<FormatItem> ScannerImportWindow::_format_items() const {
    std::vector<FormatItem> items;
    for (const FormatPreset& preset : PRESETS) {
        // A translated preset holds a text key to look up in the current language; any other holds
        // the label itself as UTF-8, passed with its length.
        const QString label = preset.translated
                                  ? _text(preset.label)
                                  : QString::fromUtf8(preset.label.data(),
                                                      static_cast<qsizetype>(preset.label.size()));
        items.push_back({std::string(preset.key), label, preset.aspect});
    }
    return items;
}

void ScannerImportWindow::_push_boxes_to_canvas(const Sheet& sheet) {
    _order = straighten::reading_order(sheet.boxes);
    // Turns the order round: _order gives the box at each position, numbers gives the 1-based
    // position of each box. With order {2, 0, 1} the numbers are {2, 3, 1}, so box 2 is shown as
    // frame 1.
    std::vector<int> numbers(sheet.boxes.size(), 0);
    for (std::size_t r = 0; r < _order.size(); ++r)
        numbers[static_cast<std::size_t>(_order[r])] = static_cast<int>(r) + 1;
    canvas->set_boxes(sheet.boxes, numbers);
}

void ScannerImportWindow::_rebuild_frame_list(const Sheet& sheet) {
    _order = straighten::reading_order(sheet.boxes);
    // Without the blocker, clearing and refilling would run _on_frame_row and move the canvas
    // selection that is read below.
    const QSignalBlocker block(frame_list);
    frame_list->clear();
    for (std::size_t r = 0; r < _order.size(); ++r)
        frame_list->addItem(QStringLiteral("Frame %1").arg(r + 1));
    // The selection comes from the canvas as a box index and is translated to a row, so the canvas
    // must already hold this sheet's boxes.
    frame_list->setCurrentRow(reading_position(_order, canvas->box_overlay->selected_index()));
}

void ScannerImportWindow::_sync_tools_to_sheet(const Sheet& sheet) {
    {
        // Blocked, because showing a sheet's preset must not run _on_format, which would write the
        // combo's value back into the sheet.
        const QSignalBlocker block(format_combo);
        // findData gives -1 for a key that is not in the combo; the first entry is then shown
        // while the sheet keeps its own key.
        format_combo->setCurrentIndex(
            std::max(0, format_combo->findData(QString::fromStdString(sheet.preset))));
    }
    {
        // Blocked so that _on_straighten does not store the rounded angle and render the sheet a
        // second time.
        const QSignalBlocker block(straighten_slider);
        // The slider counts tenths of a degree: an angle of 2.5 sets it to 25.
        straighten_slider->setValue(gui::rounded_int(sheet.angle * 10.0));
    }
    // Set by hand, since the blocked slider does not run _on_straighten, which otherwise updates
    // this text.
    straighten_value->setText(straighten_text(sheet.angle));
}

void ScannerImportWindow::_on_format(int) {
    Sheet* sheet = _current_sheet();
    if (!sheet) return;
    sheet->preset = format_combo->currentData().toString().toStdString();
    // The new ratio goes to the canvas as its lock; boxes already on the sheet are not resized
    // here.
    canvas->set_aspect_lock(_preset_aspect[sheet->preset]);
}

void ScannerImportWindow::_add_frame() {
    Sheet* sheet = _current_sheet();
    if (!sheet) return;
    const std::optional<double> ratio = _preset_aspect[sheet->preset];
    double w = 0.3;
    if (ratio && *ratio != 0.0) {
        // Box sides are fractions of the shown sheet, so a pixel ratio needs the sheet's
        // dimensions. With ratio 1.5 on 2000 rows and 3000 columns, w is 0.3 * 1.5 * 2000 / 3000 =
        // 0.3, a box of 900 by 600 pixels.
        const auto [rows, cols] = _oriented_dims(*sheet);
        // The preset's pixel ratio on the shown sheet, as wide as fits (then not kept).
        w = std::min(0.9, 0.3 * *ratio * rows / cols);
    }
    // Centred both ways: the left margin is half of what w leaves, and 0.35 + 0.3 / 2 = 0.5
    // vertically.
    sheet->boxes.push_back({(1.0 - w) / 2.0, 0.35, w, 0.3});
    _refresh_boxes();
    // Selects by box index, and the new box is last in the vector wherever it falls in reading
    // order. This follows the refresh, so that the canvas already has the box.
    canvas->set_selected(static_cast<int>(sheet->boxes.size()) - 1);
}

// Appends to the boxes already there; nothing is replaced, merged or clipped here.
void ScannerImportWindow::add_boxes(const BoxList& boxes) {
    Sheet* sheet = _current_sheet();
    if (!sheet) return;
    sheet->boxes.insert(sheet->boxes.end(), boxes.begin(), boxes.end());
    _refresh_boxes();
}

void ScannerImportWindow::_on_boxes_changed(const BoxList& boxes) {
    Sheet* sheet = _current_sheet();
    if (!sheet) return;
    sheet->boxes = boxes;
    // Moving a box can change the reading order, so the numbers and the list are rebuilt even when
    // the count is the same.
    _refresh_boxes();
}

void ScannerImportWindow::_refresh_boxes() {
    Sheet* sheet = _current_sheet();
    if (!sheet) return;
    _push_boxes_to_canvas(*sheet);
    // Must follow the push to the canvas, because the list takes its current row from the canvas
    // selection.
    _rebuild_frame_list(*sheet);
    _refresh_totals();
}

void ScannerImportWindow::_on_selection_changed(int index) {
    // Stops the row change from returning to the canvas through _on_frame_row.
    const QSignalBlocker block(frame_list);
    frame_list->setCurrentRow(reading_position(_order, index));
}

void ScannerImportWindow::_on_frame_row(int row) {
    if (row >= 0 && row < static_cast<int>(_order.size()))
        canvas->set_selected(_order[static_cast<std::size_t>(row)]);
}

// ---- Divide Strip and Copy Layout -------------------------------------------------------

void ScannerImportWindow::_auto_array() {
    Sheet* sheet = _current_sheet();
    if (!sheet) return;
    const int index = canvas->box_overlay->selected_index();
    if (index < 0 || index >= static_cast<int>(sheet->boxes.size())) return;
    // Fractions of width and height are not comparable until scaled to pixels. On 1000 rows and
    // 600 columns, a box 0.5 wide and 0.4 high is 300 by 400 pixels, so the default is vertical.
    const auto [rows, cols] = _oriented_dims(*sheet);
    const Box& box = sheet->boxes[static_cast<std::size_t>(index)];
    // Across the longer side on screen; a square box counts as horizontal.
    const bool default_horizontal = box.width * cols >= box.height * rows;
    // With no one to answer a dialog, the headless run divides into six parts along the longer
    // side.
    const ArrayRequest request = _headless ? ArrayRequest{DEFAULT_DIVISION, default_horizontal, true}
                                           : _ask_array(default_horizontal);
    if (!request.accepted) return;
    divide_box(index, request.count, request.horizontal);
}

void ScannerImportWindow::divide_box(int index, int count, std::optional<bool> horizontal) {
    Sheet* sheet = _current_sheet();
    if (!sheet || index < 0 || index >= static_cast<int>(sheet->boxes.size())) return;
    const Box divided = sheet->boxes[static_cast<std::size_t>(index)];
    if (!horizontal) {
        const auto [rows, cols] = _oriented_dims(*sheet);
        horizontal = divided.width * cols >= divided.height * rows;
    }
    // A count of 0 or less becomes 1 and a count of 250 becomes 100, so callers need not check it.
    const BoxList parts = straighten::subdivide_strip(
        divided, std::clamp(count, 1, MAX_DIVISION), *horizontal);
    BoxList boxes;
    for (std::size_t i = 0; i < sheet->boxes.size(); ++i)
        if (static_cast<int>(i) != index) boxes.push_back(sheet->boxes[i]);
    // The remaining boxes close up and the parts follow them. Dividing box 1 of three into four
    // leaves the old boxes 0 and 2 at indices 0 and 1, the parts at 2 to 5, and first_part at 2.
    const int first_part = static_cast<int>(boxes.size());
    boxes.insert(boxes.end(), parts.begin(), parts.end());
    sheet->boxes = std::move(boxes);
    _refresh_boxes();
    canvas->set_selected(first_part);
}

ArrayRequest ScannerImportWindow::_ask_array(bool default_horizontal) {
    QDialog dialog(this);
    dialog.setWindowTitle(_text("auto_array"));
    auto* column = new QVBoxLayout(&dialog);

    auto* count_row = new QHBoxLayout();
    auto* count = new QSpinBox();
    // The dialog starts at two parts, although divide_box itself also accepts one.
    count->setRange(2, MAX_DIVISION);
    count->setValue(DEFAULT_DIVISION);
    count_row->addWidget(new QLabel(_text("divide_count")));
    count_row->addWidget(count, 1);
    column->addLayout(count_row);

    column->addWidget(new QLabel(_text("direction")));

    auto* direction_row = new QHBoxLayout();
    auto* horizontal = new QRadioButton(_text("horizontal"));
    auto* vertical = new QRadioButton(_text("vertical"));
    auto* directions = new QButtonGroup(&dialog);
    directions->addButton(horizontal);
    directions->addButton(vertical);
    (default_horizontal ? horizontal : vertical)->setChecked(true);
    direction_row->addWidget(horizontal);
    direction_row->addWidget(vertical);
    direction_row->addStretch(1);
    column->addLayout(direction_row);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    column->addWidget(buttons);

    // The accepted flag carries the cancel; _auto_array returns on it before it looks at the count
    // of 0.
    if (dialog.exec() != QDialog::Accepted) return {0, default_horizontal, false};
    return {count->value(), horizontal->isChecked(), true};
}

// Boxes, angle, rotation, mirror and format go to every other sheet; they show it when
// they are next displayed.
void ScannerImportWindow::_copy_layout() {
    const Sheet* sheet = _current_sheet();
    if (!sheet) return;
    for (std::size_t i = 0; i < _sheets.size(); ++i) {
        if (static_cast<int>(i) == _current) continue;
        Sheet& other = _sheets[i];
        // Boxes are fractions of the sheet, so they can be copied between sheets of different
        // pixel sizes.
        other.boxes = sheet->boxes;
        other.angle = sheet->angle;
        other.rotation = sheet->rotation;
        other.flip = sheet->flip;
        other.preset = sheet->preset;
    }
    // The total counts boxes over the whole list: copying six boxes from one of three sheets makes
    // it 18.
    _refresh_totals();
}

}  // namespace velmora::scanner
