// The interface language: the stored choice or the system's language at start, the
// user's switch through the information panel, and the re-translation of the window.
#include "velmora/app.h"

#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>

#include <exception>

#include "gui_components/faded_pixmap_label.h"
#include "gui_components/film_strip.h"
#include "gui_components/gui_components.h"
#include "gui_components/i18n.h"
#include "gui_components/icon_button.h"
#include "gui_components/qtoggle.h"
#include "gui_components/toolkit_translations.h"
#include "gui_components/util.h"
#include "velmora/app_internal.h"
#include "velmora/system_language.h"

namespace velmora::app {
namespace {

const applog::Logger& logger = app_logger();

// Loading and saving share this key; renaming it makes a stored choice unreadable, and the next
// start falls back to the language already set.
const QString LANGUAGE_KEY = QStringLiteral("ui/language");

const char* status_name(QSettings::Status status) {
    switch (status) {
        case QSettings::NoError: return "NoError";
        case QSettings::AccessError: return "AccessError";
        case QSettings::FormatError: return "FormatError";
    }
    return "unknown";
}

// Call this from inside a catch block: std::current_exception() is null anywhere else, and the
// report would have no exception to describe.
void log_error_with_details(const char* message) {
    logger.log(applog::Level::ERROR, message, crash::error_report(std::current_exception()));
}

}  // namespace

// Sets the code and touches no widget, so it can run before the window is built;
// apply_initial_language brings the texts in line later.
void App::detect_system_language() {
    const QLocale system = QLocale::system();
    current_language_code = detect_language_code(system.uiLanguages(), system.name());
}

// Returns true only when a stored code has replaced current_language_code. Every false path leaves
// the code as it was, so a language detected earlier stays in force.
bool App::_load_language_preference() {
    QVariant value;
    QSettings::Status status = QSettings::NoError;
    try {
        value = settings->value(LANGUAGE_KEY);
        status = settings->status();
    } catch (...) {
        log_error_with_details("Failed to load language preference");
        return false;
    }
    // QSettings reports access and format errors through its status and not by throwing, so the
    // catch above does not cover them.
    if (status != QSettings::NoError) {
        logger.error("Failed to load language preference: QSettings status %s", status_name(status));
        return false;
    }
    // A key that was never written gives an invalid QVariant, which is no QString: the first start
    // ends here without a log entry.
    if (value.typeId() != QMetaType::QString) return false;
    const std::string code = value.toString().toStdString();
    // A stored code that has no language name is refused, because apply_initial_language could do
    // nothing with it.
    if (!i18n::language_name_for_code(code)) return false;
    current_language_code = code;
    return true;
}

// A failure is logged and reported, but the language in memory stays. language_changed ignores the
// result, so a switch that cannot be stored still holds until the program ends.
bool App::_save_language_preference() {
    QSettings::Status status = QSettings::NoError;
    try {
        settings->setValue(LANGUAGE_KEY, QString::fromStdString(current_language_code));
        // setValue may leave the change in memory; sync writes it out now, so the status read next
        // covers the write itself.
        settings->sync();
        status = settings->status();
    } catch (...) {
        log_error_with_details("Failed to save language preference");
        return false;
    }
    if (status != QSettings::NoError) {
        logger.error("Failed to save language preference: QSettings status %s", status_name(status));
        return false;
    }
    return true;
}

void App::apply_initial_language() {
    const std::optional<std::string_view> name = i18n::language_name_for_code(current_language_code);
    if (!name) return;
    // A string_view need not end in a null character, so its length is passed along.
    update_ui_language(QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size())));
    info_panel->set_language(current_language_code);
}

// Takes the name shown to the user, not the code. A name without a code changes nothing: no text,
// no stored setting.
void App::language_changed(const QString& language_text) {
    const std::optional<std::string_view> code =
        i18n::code_for_language_name(language_text.toStdString());
    if (!code) return;
    // Set first: every step of the re-translation reads the new code.
    current_language_code = std::string(*code);
    update_ui_language(language_text);
    _save_language_preference();
}

// Needs all the section setups to have run, since it writes to their widgets without checks. The
// display name affects nothing but the status line; the language itself comes from
// current_language_code.
void App::update_ui_language(const std::optional<QString>& language_display_name) {
    const std::string& lang = current_language_code;
    const auto text = [&lang](const char* key) { return QString::fromStdString(i18n::tr(key, lang)); };

    // The toolkit's own buttons and dialogs speak the language too.
    gui::install_toolkit_translations(lang);
    title_bar->update_language(lang);
    image_viewer->update_language(lang);
    // The group keys double as translation keys. The information box is left out of this loop; its
    // panel gets the language through update_language below.
    for (const auto& [key, box] : groupboxes)
        if (key != "information") box->setTitle(text(key.c_str()));
    info_panel->update_language(lang);
    info_panel->set_language(lang);

    camera_button->setToolTip(text("camera_tooltip"));
    scanner_button->setToolTip(text("scanner_tooltip"));
    reset_button->setToolTip(text("reset"));
    delete_button->setToolTip(text("delete_frame_title"));
    select_gate_button->setToolTip(text("select_gate"));
    roll_toggle->setToolTip(text("roll_analysis_title"));
    roll_icon_label->setToolTip(text("roll_analysis_title"));
    rotate_left_button->setToolTip(text("rotate_left"));
    horizontal_flip_button->setToolTip(text("horizontal_flip"));
    rotate_right_button->setToolTip(text("rotate_right"));

    // The step of the sliders in displayed units.
    const QString decrease = text("decrease_by") + QStringLiteral(" 0.05");
    // The 0.05 is SLIDER_STEP in app_sections.cpp, 5 positions, divided by the 100 that
    // _refresh_slider_rows uses. A new step has to be written here too.
    const QString increase = text("increase_by") + QStringLiteral(" 0.05");
    brightness_label_text->setText(text("brightness"));
    brightness_minus_button->setToolTip(decrease);
    brightness_plus_button->setToolTip(increase);
    contrast_label_text->setText(text("contrast"));
    contrast_minus_button->setToolTip(decrease);
    contrast_plus_button->setToolTip(increase);
    chroma_label_text->setText(text("chroma"));
    chroma_minus_button->setToolTip(decrease);
    chroma_plus_button->setToolTip(increase);
    cyan_control->update_language(lang);
    magenta_control->update_language(lang);
    yellow_control->update_language(lang);

    copy_settings_button->setToolTip(text("copy_settings_to_all"));
    apply_adjustments_button->setToolTip(text("apply_to_all"));
    apply_rotate_flip_button->setToolTip(text("apply_to_all"));
    film_strip->update_language(lang);
    calibration_panel->update_language(lang);

    export_button->setText(text("export"));
    export_all_button->setText(text("export_all"));
    format_label->setText(text("format"));
    color_space_label->setText(text("color_space"));
    // The format is known only by its text: read it before the texts change.
    const std::string format = get_format_type_from_selector();
    format_selector->clear();
    format_selector->addItem(text("linear_tiff"));
    format_selector->addItem(text("jpeg"));
    // Anything that was not read as TIFF comes back as JPEG.
    format_selector->setCurrentText(format == "TIFF" ? text("linear_tiff") : text("jpeg"));

    image_viewer->set_status(language_display_name && !language_display_name->isEmpty()
                                 ? text("language_changed") + QLatin1Char(' ') + *language_display_name
                                 : text("ready"));

    paper_model_label->setText(text("paper_model"));
    // The chosen paper stays chosen and nothing new is rendered.
    const std::string paper = selected_paper_key();
    // clear() and the first addItem() move the current index. Unblocked, each move would reach
    // paper_model_changed, which can ask for the selected paper while the list is empty, and
    // selected_paper_key throws then. The block lasts to the end of the function, so it covers the
    // final selection too.
    const QSignalBlocker blocker(paper_model_selector);
    paper_model_selector->clear();
    for (const std::string& key : colour::PAPER_MODEL_KEYS)
        paper_model_selector->addItem(_paper_model_label(key, lang));
    // The paper is found again by its key, because its label may differ in the new language.
    _set_paper_selector_key(paper);
}

}  // namespace velmora::app
