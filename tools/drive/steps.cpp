// The steps of a script. Arguments are read strictly: a missing or mistyped argument
// fails the step, so that a script never runs something other than it says.
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeySequence>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "gui_components/gate_overlay.h"
#include "gui_components/gui_components.h"
#include "gui_components/i18n.h"
#include "gui_components/icon_button.h"
#include "gui_components/info_panel.h"
#include "gui_components/resettable_slider.h"
#include "gui_components/qtoggle.h"
#include "gui_components/scanner_import_window.h"
#include "gui_components/util_paper.h"
#include "gui_components/velmora_controls.h"
#include "misc/crash_handler.h"
#include "tests/support/widget_support.h"
#include "tools/drive/drive.h"

namespace velmora::drive {
namespace {

constexpr int DEFAULT_IDLE_TIMEOUT_MS = 60000;
constexpr int MAX_DIVIDE = 100;  // the most frames a strip is divided into
constexpr int MAX_PRESSES = 100;  // the most presses of one button a step makes

QJsonValue required(const QJsonObject& step, const char* name) {
    const QJsonValue value = step.value(QLatin1String(name));
    if (value.isUndefined()) throw std::runtime_error(std::string("missing argument \"") + name + "\"");
    return value;
}

QString required_text(const QJsonObject& step, const char* name) {
    const QJsonValue value = required(step, name);
    if (!value.isString()) throw std::runtime_error(std::string("\"") + name + "\" must be a text");
    return value.toString();
}

QStringList required_files(const QJsonObject& step) {
    const QJsonValue value = required(step, "files");
    if (!value.isArray()) throw std::runtime_error("\"files\" must be a list of paths");
    QStringList files;
    for (const QJsonValue& file : value.toArray()) {
        if (!file.isString()) throw std::runtime_error("\"files\" must be a list of paths");
        files << file.toString();
    }
    return files;
}

// The value as a whole number from `lowest` to `highest`.
int whole_number(const QJsonValue& value, const char* name, int lowest, int highest) {
    if (!value.isDouble() || value.toDouble() != value.toInt() || value.toInt() < lowest ||
        value.toInt() > highest)
        throw std::runtime_error(std::string("\"") + name + "\" must be a whole number from " +
                                 std::to_string(lowest) + " to " + std::to_string(highest));
    return value.toInt();
}

// open {"files": [...]}: the open button, its dialog answered with the files.
void open_files(Context& context, const QJsonObject& step) {
    context.prompts.open_files_answers.push_back(required_files(step));
    context.window.camera_button->click();
}

// drop {"files": [...]}: the files dragged onto the window and dropped.
void drop_files(Context& context, const QJsonObject& step) {
    QList<QUrl> urls;
    for (const QString& file : required_files(step))
        urls << QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
    const testing::DragOutcome outcome = testing::drag_and_drop(&context.window, urls);
    if (!outcome.enter_accepted) throw std::runtime_error("the window refused the drag");
}

// language {"code": "de"}: the language picked in the information panel.
void switch_language(Context& context, const QJsonObject& step) {
    const std::string code = required_text(step, "code").toStdString();
    const std::optional<std::string_view> name = i18n::language_name_for_code(code);
    if (!name) throw std::runtime_error("unknown language code " + code);
    context.window.info_panel->language_selector->setCurrentText(
        QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size())));
}

// set {"control": NAME, "value": N}: a slider moved to the position.
void set_control(Context& context, const QJsonObject& step) {
    app::App& w = context.window;
    const std::map<QString, QSlider*> sliders{
        {"brightness", w.brightness_slider}, {"contrast", w.contrast_slider},
        {"chroma", w.chroma_slider},         {"cyan", w.cyan_control->slider},
        {"magenta", w.magenta_control->slider}, {"yellow", w.yellow_control->slider}};
    const QString name = required_text(step, "control");
    const auto found = sliders.find(name);
    if (found == sliders.end()) throw std::runtime_error("unknown control " + name.toStdString());
    QSlider* slider = found->second;
    slider->setValue(whole_number(required(step, "value"), "value", slider->minimum(), slider->maximum()));
}

// paper {"key": "e7"}: the paper picked in the selector.
void pick_paper(Context& context, const QJsonObject& step) {
    const std::string key = required_text(step, "key").toStdString();
    const auto& keys = colour::PAPER_MODEL_KEYS;
    const auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end()) throw std::runtime_error("unknown paper " + key);
    context.window.paper_model_selector->setCurrentIndex(static_cast<int>(found - keys.begin()));
}

// key {"key": "Right"}: the key (a name as QKeySequence reads it, modifiers allowed:
// "Ctrl+S") pressed and released on the main window itself, as a key press that no
// control with the keyboard focus has taken.
void press_key(Context& context, const QJsonObject& step) {
    const QString name = required_text(step, "key");
    const QKeySequence sequence = QKeySequence::fromString(name, QKeySequence::PortableText);
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown)
        throw std::runtime_error("unknown key " + name.toStdString());
    QTest::keyClick(&context.window, sequence[0].key(), sequence[0].keyboardModifiers());
}

// reset: the reset button.
void reset_frame(Context& context, const QJsonObject&) { context.window.reset_button->click(); }

// The boxes of a scanner_import step: each [x, y, w, h], fractions of the sheet that lie
// on it.
std::vector<straighten::FrameBox> required_boxes(const QJsonObject& step) {
    const QJsonValue value = required(step, "boxes");
    const std::runtime_error wrong("\"boxes\" must be a list of [x, y, w, h] fractions of the sheet");
    if (!value.isArray()) throw wrong;
    std::vector<straighten::FrameBox> boxes;
    for (const QJsonValue& entry : value.toArray()) {
        const QJsonArray numbers = entry.toArray();
        if (!entry.isArray() || numbers.size() != 4) throw wrong;
        for (const QJsonValue& number : numbers)
            if (!number.isDouble()) throw wrong;
        const straighten::FrameBox box{numbers[0].toDouble(), numbers[1].toDouble(),
                                       numbers[2].toDouble(), numbers[3].toDouble()};
        if (box.x < 0.0 || box.y < 0.0 || box.width <= 0.0 || box.height <= 0.0 ||
            box.x + box.width > 1.0 || box.y + box.height > 1.0)
            throw wrong;
        boxes.push_back(box);
    }
    return boxes;
}

// scanner_import {"files": [...], "angle": A, "boxes": [[x, y, w, h], ...], "divide": N,
// "turns": T, "mirror": true}: the scanner button; its sheet dialog answered with the
// files, the import window laid out on its first sheet (its turn-right button pressed T
// times and its mirror button once when asked, then the straightening angle in degrees,
// the boxes, box 0 divided into N frames when given) and imported. An import that accepts hands its frames over; one
// that wrote nothing leaves its warning among the questions asked, and the window is
// closed. The step fails when the window did not open, a sheet did not load or the angle
// is out of the window's range.
void scanner_import(Context& context, const QJsonObject& step) {
    std::vector<std::string> sheets;
    for (const QString& file : required_files(step)) sheets.push_back(QFile::encodeName(file).toStdString());
    if (sheets.empty()) throw std::runtime_error("\"files\" must name at least one sheet");
    testing::ScannerLayout layout;
    const QJsonValue angle = required(step, "angle");
    if (!angle.isDouble()) throw std::runtime_error("\"angle\" must be a number of degrees");
    layout.angle = angle.toDouble();
    layout.boxes = required_boxes(step);
    if (step.contains("divide")) {
        layout.divide = whole_number(step.value("divide"), "divide", 1, MAX_DIVIDE);
        if (layout.boxes.empty()) throw std::runtime_error("\"divide\" needs a box to divide");
    }
    if (step.contains("turns")) layout.turns = whole_number(step.value("turns"), "turns", 0, MAX_PRESSES);
    if (step.contains("mirror")) {
        const QJsonValue mirror = step.value("mirror");
        if (!mirror.isBool()) throw std::runtime_error("\"mirror\" must be true or false");
        layout.mirror = mirror.toBool();
    }

    // Why the window was closed without running the layout; shared, as the answer
    // outlives the step when the window never asks for it.
    const auto refused = std::make_shared<std::string>();
    context.prompts.scanner_sheet_answers.push_back(sheets);
    context.prompts.scanner_import_answers.push_back(
        [refused, layout, expected = sheets.size()](scanner::ScannerImportWindow& window) {
            if (window._sheets.size() != expected) {
                *refused = "only " + std::to_string(window._sheets.size()) + " of " +
                           std::to_string(expected) + " sheets loaded";
                return false;
            }
            const double tenths = std::nearbyint(*layout.angle * 10.0);
            if (tenths < window.straighten_slider->minimum() || tenths > window.straighten_slider->maximum()) {
                *refused = "\"angle\" must lie from " + std::to_string(window.straighten_slider->minimum() / 10) +
                           " to " + std::to_string(window.straighten_slider->maximum() / 10) + " degrees";
                return false;
            }
            return testing::import_with_layout(window, layout);
        });
    context.window.scanner_button->click();
    if (!context.prompts.scanner_import_answers.empty()) {
        context.prompts.scanner_sheet_answers.clear();
        context.prompts.scanner_import_answers.clear();
        throw std::runtime_error("the import window did not open");
    }
    if (!refused->empty()) throw std::runtime_error(*refused);
}

// A button of the window clicked as the user clicks it; a disabled one fails the step.
void click_enabled(QAbstractButton* button, const char* what) {
    if (!button->isEnabled()) throw std::runtime_error(std::string("the ") + what + " is disabled");
    button->click();
}

// rotate_left, rotate_right, flip: the turn and mirror buttons of the input section.
void turn_left(Context& context, const QJsonObject&) {
    click_enabled(context.window.rotate_left_button, "rotate-left button");
}
void turn_right(Context& context, const QJsonObject&) {
    click_enabled(context.window.rotate_right_button, "rotate-right button");
}
void mirror(Context& context, const QJsonObject&) {
    click_enabled(context.window.horizontal_flip_button, "mirror button");
}

// Gate editing switched on with the gate button, unless it is on already.
void enter_gate_editing(Context& context) {
    if (!context.window.select_gate_button->isChecked())
        click_enabled(context.window.select_gate_button, "gate button");
}

// gate {"rect": [x, y, w, h]}: gate editing on, then the rectangle (fractions of the
// image as shown) committed by the gate overlay as at the mouse's release after drawing
// it. Gate editing stays on.
void draw_gate(Context& context, const QJsonObject& step) {
    const QJsonValue value = required(step, "rect");
    const QJsonArray rect = value.toArray();
    const bool numbers = value.isArray() && rect.size() == 4 &&
                         std::all_of(rect.begin(), rect.end(), [](const QJsonValue& v) { return v.isDouble(); });
    if (!numbers) throw std::runtime_error("\"rect\" must be four numbers: x, y, width, height");
    const Gate gate{rect[0].toDouble(), rect[1].toDouble(), rect[2].toDouble(), rect[3].toDouble()};
    if (gate.x < 0.0 || gate.y < 0.0 || gate.width <= 0.0 || gate.height <= 0.0 || gate.x + gate.width > 1.0 ||
        gate.y + gate.height > 1.0)
        throw std::runtime_error("\"rect\" must lie within the image and have a size");
    enter_gate_editing(context);
    overlays::GateOverlay* overlay = context.window.image_viewer->_gate_overlay;
    overlay->set_gate(gate);
    emit overlay->gate_changed(gate);
}

// gate_apply_all: gate editing on, then the viewer's Apply to All button.
void apply_gate_to_all(Context& context, const QJsonObject&) {
    enter_gate_editing(context);
    QPushButton* button = context.window.image_viewer->_gate_apply_all_button;
    if (!button->isVisible()) throw std::runtime_error("the viewer offers no Apply to All");
    button->click();
}

// roll {"on": true, "inset": 10}: the roll switch turned on, its dialog confirmed with
// the inset (0, 5, 10, 15 or 25), or turned off; nothing when it is in that state already.
void switch_roll(Context& context, const QJsonObject& step) {
    const QJsonValue on = required(step, "on");
    if (!on.isBool()) throw std::runtime_error("\"on\" must be true or false");
    if (on.toBool()) {
        const QJsonValue inset = required(step, "inset");
        const std::vector<double> insets{0.0, 5.0, 10.0, 15.0, 25.0};
        if (!inset.isDouble() || std::find(insets.begin(), insets.end(), inset.toDouble()) == insets.end())
            throw std::runtime_error("\"inset\" must be 0, 5, 10, 15 or 25");
        if (context.window.roll_toggle->isChecked()) return;
        context.prompts.roll_inset_answers.push_back(inset.toDouble());
    } else if (!context.window.roll_toggle->isChecked()) {
        return;
    }
    click_enabled(context.window.roll_toggle, "roll switch");
}

// copy_settings {"groups": [...]}: the copy-settings button, its dialog answered with
// the groups ticked ("rotation", "flip", "gate", "print_options", "cmy_velmora"); an
// empty list cancels the dialog, whose OK needs a ticked box.
void copy_settings(Context& context, const QJsonObject& step) {
    const QJsonValue value = required(step, "groups");
    if (!value.isArray()) throw std::runtime_error("\"groups\" must be a list of names");
    gui::CopySettingsSelection selection;
    const std::map<QString, bool gui::CopySettingsSelection::*> groups{
        {"rotation", &gui::CopySettingsSelection::rotation},
        {"flip", &gui::CopySettingsSelection::flip},
        {"gate", &gui::CopySettingsSelection::gate},
        {"print_options", &gui::CopySettingsSelection::print_options},
        {"cmy_velmora", &gui::CopySettingsSelection::cmy_velmora}};
    for (const QJsonValue& name : value.toArray()) {
        const auto found = groups.find(name.toString());
        if (!name.isString() || found == groups.end())
            throw std::runtime_error("unknown group " + name.toString().toStdString());
        selection.*(found->second) = true;
    }
    context.prompts.copy_group_answers.push_back(value.toArray().isEmpty()
                                                     ? std::nullopt
                                                     : std::optional<gui::CopySettingsSelection>(selection));
    click_enabled(context.window.copy_settings_button, "copy-settings button");
}

// delete {"confirm": true}: the delete button, its question answered Yes or No.
void delete_frame(Context& context, const QJsonObject& step) {
    const QJsonValue confirm = required(step, "confirm");
    if (!confirm.isBool()) throw std::runtime_error("\"confirm\" must be true or false");
    context.prompts.question_answers.push_back(confirm.toBool() ? QMessageBox::Yes : QMessageBox::No);
    click_enabled(context.window.delete_button, "delete button");
}

// The export section set as a step asks: "format" "tiff" or "jpeg" and "space" a
// colour-space key, each only when given.
void choose_export_settings(app::App& window, const QJsonObject& step) {
    if (step.contains("format")) {
        const QString format = required_text(step, "format");
        if (format != "tiff" && format != "jpeg")
            throw std::runtime_error("\"format\" must be \"tiff\" or \"jpeg\"");
        // The selector's items: the linear TIFF, then the JPEG.
        window.format_selector->setCurrentIndex(format == "tiff" ? 0 : 1);
    }
    if (step.contains("space")) {
        const QString space = required_text(step, "space");
        const int index = window.color_space_selector->findData(space);
        if (index < 0) throw std::runtime_error("unknown colour space " + space.toStdString());
        window.color_space_selector->setCurrentIndex(index);
    }
}

// export {"file": "x.tif", "format", "space", "replace": true}: the export button, its
// save dialog answered with the file; "replace" true agrees to replace the files that
// exist, otherwise the export declines.
void export_current(Context& context, const QJsonObject& step) {
    choose_export_settings(context.window, step);
    context.prompts.save_file_answers.push_back(required_text(step, "file"));
    const QJsonValue replace = step.value("replace");
    if (!replace.isUndefined() && !replace.isBool()) throw std::runtime_error("\"replace\" must be true or false");
    if (replace.toBool(false))
        context.prompts.question_answers.insert(context.prompts.question_answers.end(), 2, QMessageBox::Yes);
    click_enabled(context.window.export_button, "export button");
    // Answers the export did not ask for answer nothing later.
    context.prompts.save_file_answers.clear();
    context.prompts.question_answers.clear();
}

// export_all {"folder", "format", "space", "answer": "replace"|"skip"|"cancel"}: the
// export-all button, its folder dialog answered with the folder and, when files exist
// already, the question answered ("cancel" when no answer is given).
void export_roll(Context& context, const QJsonObject& step) {
    choose_export_settings(context.window, step);
    const std::map<QString, app::ExistingFilesChoice> answers{
        {"replace", app::ExistingFilesChoice::replace_all},
        {"skip", app::ExistingFilesChoice::skip_existing},
        {"cancel", app::ExistingFilesChoice::cancel}};
    app::ExistingFilesChoice answer = app::ExistingFilesChoice::cancel;
    if (step.contains("answer")) {
        const auto found = answers.find(required_text(step, "answer"));
        if (found == answers.end())
            throw std::runtime_error("\"answer\" must be \"replace\", \"skip\" or \"cancel\"");
        answer = found->second;
    }
    context.prompts.folder_answers.push_back(required_text(step, "folder"));
    context.prompts.existing_files_answers.push_back(answer);
    click_enabled(context.window.export_all_button, "export-all button");
    context.prompts.folder_answers.clear();
    context.prompts.existing_files_answers.clear();
}

// grab {"file": "x.png"}: the window as drawn, as a PNG file.
void grab_window(Context& context, const QJsonObject& step) {
    const QString file = required_text(step, "file");
    if (!context.window.grab().toImage().save(file, "PNG"))
        throw std::runtime_error("could not write " + file.toStdString());
}

// dump: the window's state as one line of JSON on standard output.
void dump_state(Context& context, const QJsonObject&) {
    QJsonObject state = context.window.debug_state();
    state.insert("step", context.step_number);
    state.insert("crashes", crash::captured_error_count());
    state.insert("gui_stall_ms", context.stalls.take_longest_ms());
    QJsonArray asked;
    for (const testing::ScriptedPrompts::Asked& question : context.prompts.asked())
        asked.append(QJsonObject{{"kind", QString::fromStdString(question.kind)},
                                 {"title", question.title},
                                 {"text", question.text}});
    state.insert("asked", asked);
    const QByteArray line = QJsonDocument(state).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// wait_idle {"timeout_ms": N}: until no loader, worker or timer is pending.
void wait_idle(Context& context, const QJsonObject& step) {
    const int timeout_ms = step.value("timeout_ms").toInt(DEFAULT_IDLE_TIMEOUT_MS);
    const auto idle = [&context] {
        if (!context.window.is_idle()) return false;
        // A worker that has just ended may have posted its result: take it, and look
        // again at what the result started.
        QCoreApplication::processEvents();
        return context.window.is_idle();
    };
    if (!QTest::qWaitFor(idle, timeout_ms))
        throw std::runtime_error("still busy after " + std::to_string(timeout_ms) + " ms");
}

// sleep {"ms": N}: N milliseconds pass with the event loop running, as they pass for a
// user looking at the window.
void sleep_step(Context&, const QJsonObject& step) {
    constexpr int MAX_SLEEP_MS = 3600000;
    QTest::qWait(whole_number(required(step, "ms"), "ms", 0, MAX_SLEEP_MS));
}

}  // namespace

const std::map<std::string, StepRunner>& step_runners() {
    static const std::map<std::string, StepRunner> runners{
        {"open", open_files},      {"drop", drop_files}, {"language", switch_language},
        {"set", set_control},      {"paper", pick_paper}, {"grab", grab_window},
        {"dump", dump_state},      {"wait_idle", wait_idle}, {"key", press_key},
        {"reset", reset_frame},    {"scanner_import", scanner_import}, {"rotate_left", turn_left},
        {"rotate_right", turn_right}, {"flip", mirror}, {"gate", draw_gate},
        {"gate_apply_all", apply_gate_to_all}, {"roll", switch_roll}, {"copy_settings", copy_settings},
        {"delete", delete_frame}, {"export", export_current}, {"export_all", export_roll},
        {"sleep", sleep_step},
    };
    return runners;
}

}  // namespace velmora::drive
