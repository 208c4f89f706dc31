// The side panel: its five sections, the paper selector and the slider step buttons.
#include "velmora/app.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "gui_components/faded_pixmap_label.h"
#include "gui_components/gui_components.h"
#include "gui_components/i18n.h"
#include "gui_components/icon_button.h"
#include "gui_components/look.h"
#include "gui_components/qtoggle.h"
#include "gui_components/util.h"
#include "gui_components/wheel_passthrough.h"
#include "gui_components/widget_helpers.h"
#include "misc/errors.h"
#include "misc/papers.h"
#include "velmora/app_internal.h"

namespace velmora::app {
namespace {

const applog::Logger& logger = app_logger();

constexpr int PANEL_BUTTON_SIZE = 32;
constexpr int PANEL_ICON_SIZE = 24;
constexpr int ROLL_ICON_HEIGHT = 20;
constexpr int CONTROL_MIN_HEIGHT = 28;
// Fixed, so that the paper selector and the sliders start at the same x whatever the length of the
// translated name.
constexpr int NAME_LABEL_WIDTH = 80;
constexpr int VALUE_LABEL_MIN_WIDTH = 50;
constexpr int EXPORT_SELECTOR_WIDTH = 190;
constexpr int EXPORT_BUTTON_MIN_HEIGHT = 32;

// Positions one step button moves its slider.
constexpr int SLIDER_STEP = 5;
// Chroma has its own limits: 100 positions each way are shown as -1.00 to 1.00, with ticks at
// -100, -50, 0, 50 and 100. The step functions and the slider setup both use this constant and
// must agree.
constexpr int CHROMA_RANGE = 100;
constexpr int CHROMA_TICK_INTERVAL = 50;

}  // namespace

// The key is both the translation key of the title and the name under which update_ui_language
// finds the box again. The box has no parent yet; the section that asked for it must add it to
// control_layout.
QGroupBox* App::_add_group(const std::string& key) {
    auto* box = new QGroupBox(_text(key.c_str()));
    groupboxes.emplace_back(key, box);
    return box;
}

// The tooltip is set here for the language at construction only. A button added to the panel needs
// its own line in update_ui_language as well, or it keeps the old language after a switch.
void App::_dress_panel_button(QPushButton* button, const char* icon_name, const char* tooltip_key) {
    button->setFixedSize(PANEL_BUTTON_SIZE, PANEL_BUTTON_SIZE);
    button->setIcon(QIcon(gui::asset_path(icon_name)));
    button->setIconSize(QSize(PANEL_ICON_SIZE, PANEL_ICON_SIZE));
    button->setToolTip(_text(tooltip_key));
}

// ---- Input ------------------------------------------------------------------------------

void App::setup_input_section() {
    QGroupBox* box = _add_group("input");
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(10);
    layout->setContentsMargins(15, 15, 15, 15);

    camera_button = new QPushButton;
    _dress_panel_button(camera_button, "camera.png", "camera_tooltip");
    // clicked carries a bool, but this slot is declared without arguments and Qt drops the extra
    // one. The same holds for the other click handlers.
    connect(camera_button, &QPushButton::clicked, this, guarded_slot([this] { import_image(); }));
    scanner_button = new QPushButton;
    _dress_panel_button(scanner_button, "scanner.png", "scanner_tooltip");
    connect(scanner_button, &QPushButton::clicked, this, guarded_slot([this] { open_scanner(); }));
    reset_button = new QPushButton;
    _dress_panel_button(reset_button, "reset.png", "reset");
    connect(reset_button, &QPushButton::clicked, this, guarded_slot([this] { reset_image(); }));
    delete_button = new gui::IconButton;
    _dress_panel_button(delete_button, "delete.png", "delete_frame_title");
    // Starts disabled, so a click cannot reach delete_current_frame until something enables the
    // button.
    delete_button->setEnabled(false);
    connect(delete_button, &QPushButton::clicked, this,
            guarded_slot([this] { delete_current_frame(); }));
    rotate_left_button = new QPushButton;
    _dress_panel_button(rotate_left_button, "rotate_left.png", "rotate_left");
    connect(rotate_left_button, &QPushButton::clicked, this, guarded_slot([this] { rotate_left(); }));
    horizontal_flip_button = new QPushButton;
    _dress_panel_button(horizontal_flip_button, "horizontal_flip.png", "horizontal_flip");
    connect(horizontal_flip_button, &QPushButton::clicked, this,
            guarded_slot([this] { horizontal_flip(); }));
    rotate_right_button = new QPushButton;
    _dress_panel_button(rotate_right_button, "rotate_right.png", "rotate_right");
    connect(rotate_right_button, &QPushButton::clicked, this, guarded_slot([this] { rotate_right(); }));
    apply_rotate_flip_button = new gui::IconButton;
    _dress_panel_button(apply_rotate_flip_button, "diverge.png", "apply_to_all");
    apply_rotate_flip_button->setEnabled(false);
    connect(apply_rotate_flip_button, &QPushButton::clicked, this,
            guarded_slot([this] { apply_rotate_flip_to_all(); }));
    select_gate_button = new gui::IconButton;
    select_gate_button->setCheckable(true);
    _dress_panel_button(select_gate_button, "gate.png", "select_gate");
    select_gate_button->setEnabled(false);
    // toggled fires on setChecked() as well as on a click, so code that changes the check state
    // also runs select_gate_toggled unless it blocks the signal.
    connect(select_gate_button, &QPushButton::toggled, this,
            guarded_slot<bool>([this](bool checked) { select_gate_toggled(checked); }));
    copy_settings_button = new gui::IconButton;
    _dress_panel_button(copy_settings_button, "check_stack.png", "copy_settings_to_all");
    copy_settings_button->setEnabled(false);
    connect(copy_settings_button, &QPushButton::clicked, this,
            guarded_slot([this] { copy_settings_to_all(); }));

    // The buttons were created without a parent. Adding the two rows to the box's layout at the
    // end gives them one, and with it an owner; a button left out of both rows would have neither.
    auto* first_row = new QHBoxLayout;
    first_row->setSpacing(10);
    first_row->addWidget(camera_button);
    first_row->addWidget(scanner_button);
    first_row->addStretch(1);
    first_row->addWidget(reset_button);
    first_row->addWidget(delete_button);
    first_row->addWidget(copy_settings_button);

    roll_icon_label = new gui::FadedPixmapLabel;
    const QPixmap roll(gui::asset_path("roll.png"));
    // A missing or unreadable picture gives a null pixmap, which cannot be scaled. The label then
    // stays empty and the toggle beside it still works.
    if (!roll.isNull())
        roll_icon_label->setPixmap(roll.scaledToHeight(ROLL_ICON_HEIGHT, Qt::SmoothTransformation));
    roll_icon_label->setToolTip(_text("roll_analysis_title"));
    // Matches the toggle, which starts disabled below. The label's opacity and the toggle's
    // enabled state are set separately, so a change of one has to be followed by the other.
    roll_icon_label->set_opacity(gui::DISABLED_OPACITY);

    roll_toggle = new gui::QToggle;
    roll_toggle->setToolTip(_text("roll_analysis_title"));
    roll_toggle->setEnabled(false);
    // As with the gate button, a setChecked() from code that changes the state runs the handler
    // too.
    connect(roll_toggle, &QCheckBox::toggled, this,
            guarded_slot<bool>([this](bool checked) { roll_analysis_toggled(checked); }));

    auto* second_row = new QHBoxLayout;
    second_row->setSpacing(10);
    second_row->addWidget(rotate_left_button);
    second_row->addWidget(horizontal_flip_button);
    second_row->addWidget(rotate_right_button);
    second_row->addWidget(apply_rotate_flip_button);
    second_row->addStretch(1);
    second_row->addWidget(select_gate_button);
    second_row->addWidget(roll_icon_label);
    second_row->addWidget(roll_toggle);

    layout->addLayout(first_row);
    layout->addLayout(second_row);
    // Sections are appended to the shared control_layout, so the order of the setup calls is their
    // order on screen.
    control_layout->addWidget(box);
    control_layout->addSpacing(10);
}

// ---- Adjustments ----------------------------------------------------------------------------

void App::setup_parameters_section() {
    QGroupBox* box = _add_group("adjustments");
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(5);
    layout->setContentsMargins(15, 10, 15, 10);
    // Has to be set before the slider rows are built: _create_circular_button copies it into each
    // step button, and a later change would not reach buttons that already exist.
    circular_button_style = QString::fromLatin1(gui::CIRCULAR_BUTTON_QSS);

    // The canvas ignores the wheel itself, so the panel scrolls.
    output_histogram_canvas = new gui::OutputHistogramCanvas(this);
    layout->addWidget(output_histogram_canvas);
    layout->addSpacing(5);

    auto* paper_row = new QHBoxLayout;
    paper_row->setSpacing(5);
    paper_model_label = new QLabel(_text("paper_model"));
    paper_model_label->setFixedWidth(NAME_LABEL_WIDTH);
    paper_row->addWidget(paper_model_label);
    paper_model_selector = new QComboBox;
    // Hands the wheel on to the parent, so scrolling the panel with the pointer over the selector
    // does not change the paper. The sliders and the export selectors get the same treatment.
    gui::pass_wheel_to_parent(paper_model_selector);
    paper_model_selector->setMinimumHeight(CONTROL_MIN_HEIGHT);
    // As wide as its longest name in the language shown, also after a switch.
    paper_model_selector->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The items must follow the order of PAPER_MODEL_KEYS without gaps: selected_paper_key and
    // _set_paper_selector_key translate between row and key by position alone.
    for (const std::string& key : colour::PAPER_MODEL_KEYS)
        paper_model_selector->addItem(_paper_model_label(key, current_language_code));
    // Done after the items exist and before the signal is connected. Connected earlier, filling
    // the list would already call paper_model_changed, whose work depends on sliders that are
    // created further down.
    _set_paper_selector_key("neutral");
    connect(paper_model_selector, &QComboBox::currentIndexChanged, this,
            guarded_slot<int>([this](int index) { paper_model_changed(index); }));
    paper_row->addWidget(paper_model_selector);
    paper_row->addStretch();
    apply_adjustments_button = new gui::IconButton;
    _dress_panel_button(apply_adjustments_button, "diverge.png", "apply_to_all");
    apply_adjustments_button->setEnabled(false);
    connect(apply_adjustments_button, &QPushButton::clicked, this,
            guarded_slot([this] { apply_adjustments_to_all(); }));
    paper_row->addWidget(apply_adjustments_button);
    layout->addLayout(paper_row);
    layout->addSpacing(10);

    // The widget fields are references to App's own pointer members. Assigning row.slider in the
    // loop therefore fills brightness_slider, contrast_slider or chroma_slider, even though the
    // rows are const: const does not reach through a reference.
    struct SliderRow {
        const char* key;
        QLabel*& name_label;
        gui::IconButton*& minus;
        gui::ResettableSlider*& slider;
        gui::IconButton*& plus;
        QLabel*& value_label;
        int range;
        int tick_interval;
        void (App::*decrease)();
        void (App::*increase)();
        int spacing_after;
    };
    // The last number is the gap below the row: 3 between the sliders, 10 before the colour
    // controls.
    const SliderRow rows[] = {
        {"brightness", brightness_label_text, brightness_minus_button, brightness_slider,
         brightness_plus_button, brightness_label, SLIDER_RANGE, SLIDER_TICK_INTERVAL,
         &App::brightness_decrease, &App::brightness_increase, 3},
        {"contrast", contrast_label_text, contrast_minus_button, contrast_slider,
         contrast_plus_button, contrast_label, SLIDER_RANGE, SLIDER_TICK_INTERVAL,
         &App::contrast_decrease, &App::contrast_increase, 3},
        {"chroma", chroma_label_text, chroma_minus_button, chroma_slider, chroma_plus_button,
         chroma_label, CHROMA_RANGE, CHROMA_TICK_INTERVAL, &App::chroma_decrease,
         &App::chroma_increase, 10},
    };
    for (const SliderRow& row : rows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(5);
        row.name_label = new QLabel(_text(row.key));
        row.name_label->setFixedWidth(NAME_LABEL_WIDTH);
        line->addWidget(row.name_label);
        // The member pointer is copied into the callback. The rows are locals of this function, so
        // a callback that held a reference to its row would dangle by the time of the first click.
        row.minus = _create_circular_button("minus.png", [this, step = row.decrease] { (this->*step)(); });
        line->addWidget(row.minus);
        row.slider = new gui::ResettableSlider(Qt::Horizontal);
        gui::pass_wheel_to_parent(row.slider);
        row.slider->setMinimumHeight(CONTROL_MIN_HEIGHT);
        row.slider->setMinimum(-row.range);
        row.slider->setMaximum(row.range);
        // Range and value are set before valueChanged is connected. Otherwise building the first
        // row could run update_params, and _refresh_slider_rows would use the labels and buttons
        // of rows that do not exist yet.
        row.slider->setValue(0);
        row.slider->setTickPosition(QSlider::TicksBelow);
        row.slider->setTickInterval(row.tick_interval);
        connect(row.slider, &QSlider::valueChanged, this,
                guarded_slot<int>([this](int value) { update_params(value); }));
        line->addWidget(row.slider);
        row.plus = _create_circular_button("plus.png", [this, step = row.increase] { (this->*step)(); });
        line->addWidget(row.plus);
        // The text _refresh_slider_rows would give for position 0; nothing refreshes the label
        // during setup.
        row.value_label = new QLabel(QStringLiteral("0.00"));
        row.value_label->setMinimumWidth(VALUE_LABEL_MIN_WIDTH);
        row.value_label->setAlignment(Qt::AlignCenter);
        line->addWidget(row.value_label);
        layout->addLayout(line);
        layout->addSpacing(row.spacing_after);
    }

    // Works like SliderRow: control refers to the App member that the loop fills.
    struct Dial {
        gui::VelmoraControls*& control;
        const char* name;
        const char* left;
        const char* right;
    };
    const Dial dials[] = {{cyan_control, "cyan", "#26C6DA", "#EF5350"},
                          {magenta_control, "magenta", "#EC407A", "#66BB6A"},
                          {yellow_control, "yellow", "#FDD835", "#42A5F5"}};
    for (const Dial& dial : dials) {
        // Created without a parent; addWidget at the end of the loop body places it in the box,
        // which then owns it.
        dial.control = new gui::VelmoraControls(QString::fromLatin1(dial.name),
                                                QString::fromLatin1(dial.left),
                                                QString::fromLatin1(dial.right), nullptr,
                                                current_language_code);
        // The name and factor are passed on but velmora_changed uses neither. It has the print
        // parameters read again from the controls, so one handler serves all three.
        connect(dial.control, &gui::VelmoraControls::value_changed, this,
                guarded_slot<const QString&, double>(
                    [this](const QString& name, double factor) { velmora_changed(name, factor); }));
        layout->addWidget(dial.control);
    }

    control_layout->addWidget(box);
    control_layout->addSpacing(10);
}

// ---- Calibration, export, information ------------------------------------------------------

void App::setup_calibration_section() {
    calibration_panel = new gui::LensCalibrationPanel(this, current_language_code);
    // The panel is itself the box, so it is registered here directly and not through _add_group.
    // That way update_ui_language sets its title with the others, and its content separately.
    groupboxes.emplace_back("calibration", calibration_panel);
    // The handler stores the parameters in the session, if there is one, corrects and uploads the
    // preview when the GPU canvas is active and not frozen, and schedules a run.
    connect(calibration_panel, &gui::LensCalibrationPanel::correction_changed, this,
            guarded_slot<const lens::LensCorrectionParams&>(
                [this](const lens::LensCorrectionParams& params) { lens_correction_changed(params); }));
    control_layout->addWidget(calibration_panel);
    control_layout->addSpacing(10);
}

void App::setup_export_section() {
    QGroupBox* box = _add_group("export");
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(10);
    layout->setContentsMargins(15, 15, 15, 15);

    auto* format_row = new QHBoxLayout;
    format_row->setSpacing(10);
    format_label = new QLabel(_text("format"));
    format_row->addWidget(format_label);
    format_selector = new QComboBox;
    gui::pass_wheel_to_parent(format_selector);
    format_selector->setMinimumHeight(CONTROL_MIN_HEIGHT);
    format_selector->setFixedWidth(EXPORT_SELECTOR_WIDTH);
    // The items carry no data, so the format is known by its text alone. update_ui_language fills
    // the selector again after a switch and must add the same two entries.
    format_selector->addItem(_text("linear_tiff"));
    format_selector->addItem(_text("jpeg"));
    format_row->addStretch(1);
    format_row->addWidget(format_selector);
    layout->addLayout(format_row);

    auto* space_row = new QHBoxLayout;
    space_row->setSpacing(10);
    color_space_label = new QLabel(_text("color_space"));
    space_row->addWidget(color_space_label);
    color_space_selector = new QComboBox;
    gui::pass_wheel_to_parent(color_space_selector);
    color_space_selector->setMinimumHeight(CONTROL_MIN_HEIGHT);
    color_space_selector->setFixedWidth(EXPORT_SELECTOR_WIDTH);
    // The labels are names of colour spaces: the same in every language.
    for (const colour::ExportColorSpace& space : colour::EXPORT_COLOR_SPACES)
        color_space_selector->addItem(QString::fromStdString(space.label),
                                      QString::fromStdString(space.key));
    // Chosen by the key stored as item data, not by label or position. The default has to be one
    // of EXPORT_COLOR_SPACES: findData gives -1 for an unknown key, and the selector would show
    // nothing.
    color_space_selector->setCurrentIndex(
        color_space_selector->findData(QString::fromStdString(colour::DEFAULT_EXPORT_COLOR_SPACE)));
    space_row->addStretch(1);
    space_row->addWidget(color_space_selector);
    layout->addLayout(space_row);

    auto* button_row = new QHBoxLayout;
    button_row->setSpacing(10);
    export_button = new QPushButton(_text("export"));
    export_button->setMinimumHeight(EXPORT_BUTTON_MIN_HEIGHT);
    // update_image enables it when the first processed result arrives; before that there is no
    // print to export.
    export_button->setEnabled(false);
    connect(export_button, &QPushButton::clicked, this, guarded_slot([this] { export_image(); }));
    // Both export buttons have stretch 1 and so share the spare width equally, however long their
    // translated texts are.
    button_row->addWidget(export_button, 1);
    export_all_button = new QPushButton(_text("export_all"));
    export_all_button->setMinimumHeight(EXPORT_BUTTON_MIN_HEIGHT);
    export_all_button->setEnabled(false);
    connect(export_all_button, &QPushButton::clicked, this, guarded_slot([this] { export_all(); }));
    button_row->addWidget(export_all_button, 1);
    layout->addLayout(button_row);

    control_layout->addWidget(box);
    control_layout->addSpacing(10);
}

void App::setup_info_section() {
    info_panel = new gui::InfoPanel(this, current_language_code);
    // Registered like the other sections, but update_ui_language skips this key when it sets the
    // titles.
    groupboxes.emplace_back("information", info_panel);
    // The signal carries the language's display name; language_changed turns it into a code.
    connect(info_panel, &gui::InfoPanel::language_changed, this,
            guarded_slot<const QString&>([this](const QString& name) { language_changed(name); }));
    control_layout->addWidget(info_panel);
}

// ---- Paper selector --------------------------------------------------------------------------

QString App::_paper_model_label(const std::string& key, const std::string& lang) const {
    // These two keys have translated labels. The rest are shown under the name in PAPERS, which is
    // the same in every language.
    if (key == "none") return QString::fromStdString(i18n::tr("paper_none", lang));
    if (key == "neutral") return QString::fromStdString(i18n::tr("paper_neutral", lang));
    // Each further key in PAPER_MODEL_KEYS needs an entry in PAPERS; the lookup has no fallback
    // label.
    return QString::fromStdString(PAPERS.at(key).name);
}

// Turns the selector's row into its key, so row 0 is the first entry of PAPER_MODEL_KEYS. An empty
// or unselected combo box has index -1, which would become a huge index after the cast below; the
// check throws first.
std::string App::selected_paper_key() const {
    const int index = paper_model_selector->currentIndex();
    if (index < 0 || index >= static_cast<int>(colour::PAPER_MODEL_KEYS.size()))
        throw IndexError("The paper selector shows no paper");
    return colour::PAPER_MODEL_KEYS[static_cast<std::size_t>(index)];
}

// The reverse of selected_paper_key. An unknown key throws before the selector is touched.
// Choosing another row emits currentIndexChanged and so runs paper_model_changed; a caller that
// wants no processing run must block the signal, as update_ui_language does.
void App::_set_paper_selector_key(const std::string& key) {
    const auto& keys = colour::PAPER_MODEL_KEYS;
    const auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end()) throw ValueError("Unknown paper model: " + key);
    paper_model_selector->setCurrentIndex(static_cast<int>(found - keys.begin()));
}

// The index is not needed, because the print parameters take the paper from selected_paper_key. No
// slider has moved, so unlike update_params this leaves the slider rows alone.
void App::paper_model_changed(int /*index*/) {
    _sync_current_frame_params();
    _push_gl_params();
    _schedule_processing(_control_debounce_ms());
}

// ---- Step buttons ---------------------------------------------------------------------------

void App::_step_slider(QSlider* slider, int delta, int lower, int upper) {
    // The last step is cut short at the limit: chroma at 98 plus 5 gives 100, not 103. At the
    // limit itself the value does not change, so Qt emits no valueChanged and no run is scheduled.
    slider->setValue(std::clamp(slider->value() + delta, lower, upper));
}

// The step functions only move their slider. Its valueChanged signal leads to update_params, which
// refreshes the label and buttons, pushes the GPU preview and schedules the run, just as for a
// drag.
void App::brightness_increase() { _step_slider(brightness_slider, SLIDER_STEP, -SLIDER_RANGE, SLIDER_RANGE); }
void App::brightness_decrease() { _step_slider(brightness_slider, -SLIDER_STEP, -SLIDER_RANGE, SLIDER_RANGE); }
void App::contrast_increase() { _step_slider(contrast_slider, SLIDER_STEP, -SLIDER_RANGE, SLIDER_RANGE); }
void App::contrast_decrease() { _step_slider(contrast_slider, -SLIDER_STEP, -SLIDER_RANGE, SLIDER_RANGE); }
// Chroma is held to CHROMA_RANGE, the range its slider was given, and not to SLIDER_RANGE.
void App::chroma_increase() { _step_slider(chroma_slider, SLIDER_STEP, -CHROMA_RANGE, CHROMA_RANGE); }
void App::chroma_decrease() { _step_slider(chroma_slider, -SLIDER_STEP, -CHROMA_RANGE, CHROMA_RANGE); }

gui::IconButton* App::_create_circular_button(const std::string& icon_name,
                                              std::function<void()> callback) {
    // The program's round button: 28 x 28, its picture at 18 x 18 when the file exists.
    gui::IconButton* button = gui::round_icon_button(icon_name);
    const QString icon_path = gui::asset_path(icon_name);
    // A missing picture is only logged; the button is still styled, connected and returned.
    if (!QFileInfo::exists(icon_path))
        logger.warning("Icon %s not found", icon_path.toUtf8().constData());
    button->setStyleSheet(circular_button_style);
    // The callback is moved into the slot, which keeps it for as long as the connection lasts. The
    // button itself has no place yet: the caller must add it to a layout.
    connect(button, &QPushButton::clicked, this, guarded_slot(std::move(callback)));
    return button;
}

// Brings the value labels and step buttons in line with the sliders. update_params calls it on
// every slider change, so code that moves a slider with its signals blocked has to call it itself.
void App::_refresh_slider_rows() {
    const std::pair<QSlider*, QLabel*> rows[] = {{brightness_slider, brightness_label},
                                                 {contrast_slider, contrast_label},
                                                 {chroma_slider, chroma_label}};
    // Dividing by 100.0 keeps the fraction: position 35 shows 0.35 and -5 shows -0.05. With an
    // integer 100 both would show 0.00.
    for (const auto& [slider, label] : rows)
        label->setText(QString::number(slider->value() / 100.0, 'f', 2));
    const std::tuple<QSlider*, QPushButton*, QPushButton*> steps[] = {
        {brightness_slider, brightness_minus_button, brightness_plus_button},
        {contrast_slider, contrast_minus_button, contrast_plus_button},
        {chroma_slider, chroma_minus_button, chroma_plus_button}};
    // A step button is disabled once its slider stands at that end. The limits are read from the
    // slider, so chroma's own range needs no special case: at 100 its plus button is off and its
    // minus button on.
    for (const auto& [slider, minus, plus] : steps) {
        minus->setEnabled(slider->value() > slider->minimum());
        plus->setEnabled(slider->value() < slider->maximum());
    }
}

}  // namespace velmora::app
