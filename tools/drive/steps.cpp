// The steps of a script. Arguments are read strictly: a missing or mistyped argument
// fails the step, so that a script never runs something other than it says.
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeySequence>
#include <QPushButton>
#include <QUrl>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "gui_components/i18n.h"
#include "gui_components/info_panel.h"
#include "gui_components/resettable_slider.h"
#include "gui_components/util_paper.h"
#include "gui_components/velmora_controls.h"
#include "misc/crash_handler.h"
#include "tests/support/widget_support.h"
#include "tools/drive/drive.h"

namespace velmora::drive {
namespace {

constexpr int DEFAULT_IDLE_TIMEOUT_MS = 60000;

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
    const QJsonValue value = required(step, "value");
    QSlider* slider = found->second;
    if (!value.isDouble() || value.toDouble() != value.toInt() || value.toInt() < slider->minimum() ||
        value.toInt() > slider->maximum())
        throw std::runtime_error("\"value\" must be a whole number from " +
                                 std::to_string(slider->minimum()) + " to " +
                                 std::to_string(slider->maximum()));
    slider->setValue(value.toInt());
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

void click_enabled(QPushButton* button, const char* name) {
    if (!button->isEnabled()) throw std::runtime_error(std::string("the ") + name + " button is disabled");
    button->click();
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
    click_enabled(context.window.export_button, "export");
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
    click_enabled(context.window.export_all_button, "export all");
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

}  // namespace

const std::map<std::string, StepRunner>& step_runners() {
    static const std::map<std::string, StepRunner> runners{
        {"open", open_files},      {"drop", drop_files}, {"language", switch_language},
        {"set", set_control},      {"paper", pick_paper}, {"grab", grab_window},
        {"dump", dump_state},      {"wait_idle", wait_idle}, {"key", press_key},
        {"reset", reset_frame},    {"export", export_current}, {"export_all", export_roll},
    };
    return runners;
}

}  // namespace velmora::drive
