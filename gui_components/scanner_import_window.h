// The scanner import window: a modal, frameless dialog over scanned sheets (contact
// sheets, strips). The user steps through the sheets, turns, mirrors and straightens
// each, places frame boxes by hand, by format preset or by dividing a strip, copies an
// orientation or a layout to the other sheets, and imports: every box is cut from its
// full-resolution sheet, straightened as shown, and written as a 16-bit RGB TIFF into a
// new private folder. Everything runs on the GUI thread.
//
// Hand-over to the main window, after exec():
//   - Accepted: `result_paths` (the frame files, sheet order, reading order within a
//     sheet), `result_sheets` (the sheet file each was cut from) and `temp_dir` (their
//     folder). The caller owns the folder from then on.
//   - Rejected: delete `temp_dir` when it is set (a retried or failed import may have
//     left one). The window never deletes the folder it handed over.
//
// Scripted use (tests, the script driver): construct with the sheet paths, then
// set_straighten_angle, add_boxes and divide_box act on the shown sheet (the first one
// after construction) exactly as its controls do; on_import() imports and, when frames
// were written, accepts (result() == QDialog::Accepted). Put a recorder into
// `warning_prompt` to take the import's warnings instead of a message box.
//
// With QT_QPA_PLATFORM exactly "offscreen" the window is headless: it is not shown
// maximised, shows no progress dialogs, divides a strip into 6 frames without asking and
// writes its warnings to the error stream instead of showing a box.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui_components/scanner_sheet.h"
#include "gui_components/sheet_canvas.h"

class QComboBox;
class QLabel;
class QListWidget;
class QMouseEvent;
class QPushButton;
class QSlider;

namespace velmora::gui {
class QToggle;
}  // namespace velmora::gui

namespace velmora::scanner {

// A format entry as the selector shows it: key, label in the window's language, ratio.
struct FormatItem {
    std::string key;
    QString label;
    std::optional<double> aspect;
};

// What the Divide Strip dialog returns.
struct ArrayRequest {
    int count = 0;
    bool horizontal = true;
    bool accepted = false;
};

// The straightening angle as its label shows it: one decimal and a degree sign ("-0.7°").
QString straighten_text(double angle);

class ScannerImportWindow : public QDialog {
    Q_OBJECT
public:
    explicit ScannerImportWindow(QWidget* parent = nullptr, std::string language_code = "en",
                                 const std::vector<std::string>& paths = {});

    // The file chooser the main window runs before it builds the window: .tif, .tiff and
    // .fff first, all files second. Empty when cancelled.
    static std::vector<std::string> pick_sheet_files(QWidget* parent,
                                                     const std::string& language_code);

    // ---- Hand-over ---------------------------------------------------------------------
    std::vector<std::string> result_paths;
    // The sheet's path as it was given, by the path of each frame cut from it.
    std::map<std::string, std::string> result_sheets;
    std::optional<std::string> temp_dir;

    // ---- Scripted layout of the shown sheet ----------------------------------------------
    // The straightening angle in degrees, through the slider (tenths, -15.0..15.0).
    void set_straighten_angle(double degrees);
    // Appends boxes (fractions of the shown sheet), as drawing them would.
    void add_boxes(const BoxList& boxes);
    // Replaces box `index` by `count` equal parts (taken within 1..100), side by side when
    // `horizontal`, one above the other otherwise; by default along the box's longer side
    // on screen, as Divide Strip proposes. The parts go to the end of the box list and the
    // first becomes selected. Nothing happens for an index that is not a box.
    void divide_box(int index, int count, std::optional<bool> horizontal = std::nullopt);
    // Shows a warning of the import; a message box (headless: a line on the error
    // stream) unless replaced.
    std::function<void(const QString& text)> warning_prompt;

    // ---- Window ------------------------------------------------------------------------
    void update_language(const std::string& code);
    // The import behind the Import Frames button.
    void on_import();

    std::string language_code;
    std::vector<Sheet> _sheets;
    int _current = -1;
    std::vector<int> _order;  // the shown sheet's box indices in reading order
    bool _headless = false;
    std::map<std::string, std::optional<double>, std::less<>> _preset_aspect;

    // Pointer position, in whole global pixels, at the last step of a title-bar drag;
    // none before the first left-button press on the bar.
    std::optional<QPoint> _drag_pos;

    SheetCanvas* canvas = nullptr;
    QPushButton* maximize_btn = nullptr;
    QLabel* _title_label = nullptr;
    QPushButton* cancel_btn = nullptr;
    QLabel* total_label = nullptr;
    QPushButton* import_btn = nullptr;
    // Sheets group.
    QPushButton* prev_sheet_btn = nullptr;
    QLabel* sheet_pos_label = nullptr;
    QPushButton* next_sheet_btn = nullptr;
    QPushButton* remove_sheet_btn = nullptr;
    // Orientation group.
    QPushButton* rot_left_btn = nullptr;
    QPushButton* flip_btn = nullptr;
    QPushButton* rot_right_btn = nullptr;
    QPushButton* apply_orientation_btn = nullptr;
    gui::QToggle* positive_toggle = nullptr;
    QLabel* straighten_label = nullptr;
    QPushButton* straighten_minus = nullptr;
    QSlider* straighten_slider = nullptr;
    QPushButton* straighten_plus = nullptr;
    QLabel* straighten_value = nullptr;
    // Frames group.
    QLabel* format_label = nullptr;
    QComboBox* format_combo = nullptr;
    QPushButton* add_frame_btn = nullptr;
    QPushButton* auto_array_btn = nullptr;
    QPushButton* copy_layout_btn = nullptr;
    QListWidget* frame_list = nullptr;

    // Shell.
    void _apply_dark_palette();
    QWidget* _build_title_bar();
    QWidget* _build_tools();
    QWidget* _build_action_bar();
    QPushButton* _icon_button(std::string_view icon_name, std::function<void()> cb,
                              const QString& tooltip, int size = 32, int icon = 20,
                              const char* qss = nullptr);
    QPushButton* _nav_button(const QString& text, std::function<void()> cb);
    // The title bar's mouse presses and moves, in place of its own handling (it handles
    // no release and no double click): a left-button drag moves the window; one that
    // starts on the maximised window restores it first.
    void _bar_press(QMouseEvent* event);
    void _bar_move(QMouseEvent* event);
    void _toggle_maximize();
    QString _text(std::string_view key) const;

    // Sheet list and navigation.
    QWidget* _build_sheets_group();
    void _add_paths(const std::vector<std::string>& paths);
    void _go_to_sheet(int index);
    void _prev_sheet();
    void _next_sheet();
    void _remove_current_sheet();
    void _update_sheet_nav();
    void _update_title();
    void _show_current(bool reset_view = true);
    Sheet* _current_sheet();

    // Orientation and straightening.
    QWidget* _build_orientation_group();
    // (rows, columns) of the preview after its quarter turns.
    std::pair<int, int> _oriented_dims(const Sheet& sheet) const;
    QPixmap _render_sheet_pixmap(const Sheet& sheet) const;
    void _rerender_pixmap_only();
    void _on_straighten(int value);
    void _step_straighten(int delta);
    void _rotate_right();
    void _rotate_left();
    void _flip_h();
    void _apply_orientation_all();

    // Frame boxes and formats.
    QWidget* _build_frames_group();
    std::vector<FormatItem> _format_items() const;
    void _push_boxes_to_canvas(const Sheet& sheet);
    void _sync_tools_to_sheet(const Sheet& sheet);
    void _rebuild_frame_list(const Sheet& sheet);
    void _on_boxes_changed(const BoxList& boxes);
    void _refresh_boxes();
    void _on_selection_changed(int index);
    void _on_frame_row(int row);
    void _on_format(int index);
    void _add_frame();

    // Strip division and layout copy.
    void _auto_array();
    ArrayRequest _ask_array(bool default_horizontal);
    void _copy_layout();

    // Import.
    void _refresh_totals();
    int _frame_total() const;
    // Cuts and writes every frame; returns the file names of sheets that could not be cut.
    std::vector<QString> _cut_frames();
    void _warn(const QString& text);
};

}  // namespace velmora::scanner
