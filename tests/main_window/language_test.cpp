// The interface language: detection from the system's languages, the stored choice, the
// switch in the information panel and the re-translation of every text of the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include <cstdlib>
#include <functional>

#include "gui_components/faded_pixmap_label.h"
#include "gui_components/film_strip.h"
#include "gui_components/i18n.h"
#include "gui_components/icon_button.h"
#include "gui_components/image_viewer.h"
#include "gui_components/info_panel.h"
#include "gui_components/lens_calibration_panel.h"
#include "gui_components/qtoggle.h"
#include "tests/main_window/main_window_fixture.h"
#include "tests/support/negative_scans.h"
#include "velmora/user_prompts.h"
#include "velmora/system_language.h"

namespace main_window_tests {
namespace {

using velmora::testing::LogCapture;
using velmora::testing::TempDir;

// Expected texts come from the program's own translation table, so comparing with them shows that
// a widget used the right key and language, not that the table is right.
// EachLanguageShowsItsOwnTexts writes its texts out for that reason.
QString tr(const char* key, const std::string& lang) {
    return QString::fromStdString(velmora::i18n::tr(key, lang));
}

// Reads the shown texts from top to bottom, so a comparison checks order and number as well as
// wording. An empty box gives an empty vector.
std::vector<QString> items(const QComboBox* box) {
    std::vector<QString> texts;
    for (int i = 0; i < box->count(); ++i) texts.push_back(box->itemText(i));
    return texts;
}

// Keeps the records of the exact logger name "velmora.app" at ERROR or above. Warnings and the
// records of other loggers don't count.
std::vector<velmora::applog::Record> window_errors(const LogCapture& log) {
    std::vector<velmora::applog::Record> errors;
    for (const auto& record : log.records())
        if (record.logger == "velmora.app" && record.level >= velmora::applog::Level::ERROR)
            errors.push_back(record);
    return errors;
}

// Calls the detection directly with made-up system settings and opens no window, so the result
// doesn't depend on the machine that runs the test.
TEST(LanguageDetection, FirstEntryTheProgramSpeaksDecides) {
    struct Case {
        QStringList ui_languages;
        QString locale_name;
        std::string expected;
    };
    // Languages the program lacks are stepped over: es-ES, de-DE, fr-FR gives "de", while pt-BR,
    // ko-KR has no match and ends at "en". Case and separator don't matter, as "DE_at" shows. With
    // an empty list the locale name decides: "ja_JP" gives "ja", and "C" or an empty name gives
    // "en". For Chinese, TW, HK, MO or the script Hant leads to zh_TW, and a bare "zh" to zh_CN.
    const Case cases[] = {
        {{"zh-Hant-TW"}, "zh_TW", "zh_TW"},
        {{"zh-HK"}, "zh_HK", "zh_TW"},
        {{"zh-MO"}, "zh_MO", "zh_TW"},
        {{"zh-Hant"}, "C", "zh_TW"},
        {{"zh-Hans-HK"}, "zh_HK", "zh_TW"},  // the region decides behind a simplified script
        {{"zh-Hans-CN"}, "zh_CN", "zh_CN"},
        {{"zh-CN"}, "zh_CN", "zh_CN"},
        {{"zh-SG"}, "zh_SG", "zh_CN"},
        {{"zh"}, "C", "zh_CN"},
        {{"es-ES", "de-DE", "fr-FR"}, "es_ES", "de"},
        {{"pt-BR", "ko-KR"}, "pt_BR", "en"},
        {{"zh", "en"}, "zh_CN", "zh_CN"},
        {{"DE_at"}, "de_AT", "de"},
        {{"en-GB", "fr-FR"}, "en_GB", "en"},
        {{"FR-ca"}, "fr_CA", "fr"},
        {{}, "ja_JP", "ja"},
        {{}, "fr_CA", "fr"},
        {{}, "C", "en"},
        {{}, "", "en"},
    };
    // A failing row doesn't stop the loop, and the message prints both inputs because many rows
    // expect the same code.
    for (const Case& c : cases)
        EXPECT_EQ(velmora::app::detect_language_code(c.ui_languages, c.locale_name), c.expected)
            << c.ui_languages.join(',').toStdString() << " / " << c.locale_name.toStdString();
}

// Runs in a second process whose system language is Japanese (started below).
TEST(InJapaneseSystem, StoredCodeCountsOnlyWhenExactElseTheSystemDecides) {
    // The variable is set by RunsWithTheSystemInJapanese for its child process. In an ordinary run
    // the test ends here, since the rows that expect "ja" need a Japanese system.
    if (!std::getenv(SYSTEM_LOCALE_VARIABLE)) GTEST_SKIP() << "runs in its own process";
    // An empty optional stands for settings without a stored code, which is a different case from
    // a stored empty string.
    struct Case {
        std::optional<std::string> stored;
        std::string expected;
    };
    // The codes "fr" and "zh_TW" match exactly and win over the system. "FR" has the wrong case,
    // "English" is a display name rather than a code, and "5" and the empty string are no codes
    // either, so these four fall back to "ja" just as a missing entry does.
    const Case cases[] = {{std::nullopt, "ja"}, {"fr", "fr"}, {"zh_TW", "zh_TW"}, {"FR", "ja"},
                          {"English", "ja"}, {"5", "ja"},     {"", "ja"}};
    for (const Case& c : cases) {
        // Each row gets its own folder, so no stored value reaches the next row. Declared first,
        // the folder is destroyed last, after the window that uses the settings file in it.
        TempDir dir;
        write_language(dir / "settings.ini", c.stored);
        // The capture starts before the window is built, because the stored code is read during
        // construction and an error logged then would otherwise be missed.
        LogCapture log;
        Window window = open_window(dir / "settings.ini");
        const std::string label = c.stored.value_or("(none)");
        EXPECT_EQ(window->current_language_code, c.expected) << label;
        // The selector has to show the same language as the code, or the user would see a choice
        // that isn't in force.
        EXPECT_EQ(window->info_panel->language_selector->currentText().toStdString(),
                  *velmora::i18n::language_name_for_code(c.expected))
            << label;
        // A detected language is never written; a rejected value is left as it was.
        EXPECT_EQ(stored_language(dir / "settings.ini"), c.stored) << label;
        // Falling back from an unusable stored code is normal operation and must not be logged as
        // an error.
        EXPECT_TRUE(window_errors(log).empty()) << label;
    }
}

// Covers texts set during construction. The other tests mostly look at a window after a switch,
// which would hide a widget that is built in English and translated later.
TEST(InJapaneseSystem, EveryTextIsBuiltInTheDetectedLanguage) {
    if (!std::getenv(SYSTEM_LOCALE_VARIABLE)) GTEST_SKIP() << "runs in its own process";
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    ASSERT_EQ(app.current_language_code, "ja");
    // The boxes are reached by position, with the widget as the second member of each pair: 0 is
    // input, 1 adjustments and 3 export. Inserting or reordering a box shifts these indices here
    // and in the tests below.
    EXPECT_EQ(app.groupboxes[0].second->title(), tr("input", "ja"));
    EXPECT_EQ(app.groupboxes[3].second->title(), tr("export", "ja"));
    EXPECT_EQ(app.info_panel->title(), tr("information", "ja"));
    EXPECT_EQ(app.calibration_panel->title(), tr("calibration", "ja"));
    EXPECT_EQ(app.image_viewer->fit_button->text(), tr("fit_to_window", "ja"));
    EXPECT_EQ(app.camera_button->toolTip(), tr("camera_tooltip", "ja"));
    // Start-up ends with the same status message as a switch: the translated phrase, a space, then
    // the language's name in its own script.
    EXPECT_EQ(app.image_viewer->status_bar->text(), tr("language_changed", "ja") + " 日本語");
    EXPECT_EQ(items(app.paper_model_selector),
              (std::vector<QString>{tr("paper_none", "ja"), tr("paper_neutral", "ja"), "E7", "S3", "P3", "U3"}));
    // Index 1 is the neutral paper, the choice of a fresh window. Filling the list in Japanese
    // must not move it.
    EXPECT_EQ(app.paper_model_selector->currentIndex(), 1);
    EXPECT_EQ(items(app.format_selector), (std::vector<QString>{tr("linear_tiff", "ja"), "JPEG"}));
}

TEST(LanguageDetection, RunsWithTheSystemInJapanese) {
    // Starts this test program again with a filter for the two tests above and the system language
    // set in the child's environment, so this process keeps its own language.
    const velmora::testing::ChildRun run =
        velmora::testing::run_self("InJapaneseSystem.*", {{SYSTEM_LOCALE_VARIABLE, "ja_JP"}}, false);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The exit code alone isn't enough: GoogleTest also returns 0 when tests are skipped or the
    // filter matches none. Skipped tests aren't in the passed count, so "2 tests" shows that both
    // ran. Another InJapaneseSystem test changes this number.
    EXPECT_NE(run.output.find("[  PASSED  ] 2 tests"), std::string::npos) << run.output;
}

TEST(LanguageSwitch, DeutschRetranslatesEveryTextAndIsStored) {
    TempDir dir;
    // A stored code fixes the starting language, whatever the system's language is.
    write_language(dir / "settings.ini", "en");
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    EXPECT_EQ(app.image_viewer->status_bar->text(), "Language changed to English");

    // The user's choices of format and paper survive the switch, and it renders nothing.
    app.format_selector->setCurrentIndex(1);
    // JPEG and "e7" both differ from the starting choices, TIFF and neutral, so a refill of the
    // lists that fell back to the defaults would show below.
    app._set_paper_selector_key("e7");
    const int pushes = app.param_push_count;
    // The two choices above may have asked for a render. Clearing the flag and stopping the timer
    // means that a render scheduled later can be blamed on the switch.
    app.processing_scheduled = false;
    app.update_timer->stop();

    // The selector's change signal runs the whole switch before this call returns, so the checks
    // below need no waiting.
    app.info_panel->language_selector->setCurrentText("Deutsch");

    EXPECT_EQ(app.current_language_code, "de");
    EXPECT_EQ(stored_language(dir / "settings.ini"), "de");
    EXPECT_EQ(app.image_viewer->status_bar->text(), tr("language_changed", "de") + " Deutsch");
    // The format is still JPEG although the text of entry 0 has changed, so the choice doesn't
    // hang on a translated text.
    EXPECT_EQ(app.get_format_type_from_selector(), "JPEG");
    EXPECT_EQ(app.format_selector->itemText(0), tr("linear_tiff", "de"));
    EXPECT_EQ(app.selected_paper_key(), "e7");
    EXPECT_EQ(app.paper_model_selector->itemText(0), tr("paper_none", "de"));
    EXPECT_EQ(app.param_push_count, pushes);
    EXPECT_FALSE(app.processing_scheduled);

    // Step tooltips are put together from a translated phrase, a space and the step size, which
    // stays "0.05" with a point in German too.
    const QString decrease = tr("decrease_by", "de") + " 0.05";
    const QString increase = tr("increase_by", "de") + " 0.05";
    // Each row holds a name for the failure message, a function that reads the widget, and the
    // expected text. The functions run in the loop below, after the switch. A new translated text
    // in the window needs a row here to be covered.
    const std::vector<std::tuple<const char*, std::function<QString()>, QString>> texts{
        {"input box", [&] { return app.groupboxes[0].second->title(); }, tr("input", "de")},
        {"adjustments box", [&] { return app.groupboxes[1].second->title(); }, tr("adjustments", "de")},
        {"calibration box", [&] { return app.calibration_panel->title(); }, tr("calibration", "de")},
        {"export box", [&] { return app.groupboxes[3].second->title(); }, tr("export", "de")},
        {"information box", [&] { return app.info_panel->title(); }, tr("information", "de")},
        {"viewer fit", [&] { return app.image_viewer->fit_button->text(); }, tr("fit_to_window", "de")},
        {"camera", [&] { return app.camera_button->toolTip(); }, tr("camera_tooltip", "de")},
        {"scanner", [&] { return app.scanner_button->toolTip(); }, tr("scanner_tooltip", "de")},
        {"reset", [&] { return app.reset_button->toolTip(); }, tr("reset", "de")},
        {"delete", [&] { return app.delete_button->toolTip(); }, tr("delete_frame_title", "de")},
        {"gate", [&] { return app.select_gate_button->toolTip(); }, tr("select_gate", "de")},
        {"roll", [&] { return app.roll_toggle->toolTip(); }, tr("roll_analysis_title", "de")},
        {"roll icon", [&] { return app.roll_icon_label->toolTip(); }, tr("roll_analysis_title", "de")},
        {"rotate left", [&] { return app.rotate_left_button->toolTip(); }, tr("rotate_left", "de")},
        {"flip", [&] { return app.horizontal_flip_button->toolTip(); }, tr("horizontal_flip", "de")},
        {"rotate right", [&] { return app.rotate_right_button->toolTip(); }, tr("rotate_right", "de")},
        {"brightness", [&] { return app.brightness_label_text->text(); }, tr("brightness", "de")},
        {"contrast", [&] { return app.contrast_label_text->text(); }, tr("contrast", "de")},
        {"chroma", [&] { return app.chroma_label_text->text(); }, tr("chroma", "de")},
        {"brightness -", [&] { return app.brightness_minus_button->toolTip(); }, decrease},
        {"contrast +", [&] { return app.contrast_plus_button->toolTip(); }, increase},
        {"chroma -", [&] { return app.chroma_minus_button->toolTip(); }, decrease},
        {"copy settings", [&] { return app.copy_settings_button->toolTip(); }, tr("copy_settings_to_all", "de")},
        {"apply adjustments", [&] { return app.apply_adjustments_button->toolTip(); }, tr("apply_to_all", "de")},
        {"apply rotation", [&] { return app.apply_rotate_flip_button->toolTip(); }, tr("apply_to_all", "de")},
        {"export", [&] { return app.export_button->text(); }, tr("export", "de")},
        {"export all", [&] { return app.export_all_button->text(); }, tr("export_all", "de")},
        {"format", [&] { return app.format_label->text(); }, tr("format", "de")},
        {"colour space", [&] { return app.color_space_label->text(); }, tr("color_space", "de")},
        {"paper", [&] { return app.paper_model_label->text(); }, tr("paper_model", "de")},
        {"lens correction", [&] { return app.calibration_panel->correction_checkbox->text(); }, tr("lens_correction", "de")},
    };
    for (const auto& [name, actual, expected] : texts) EXPECT_EQ(actual(), expected) << name;
    // Every widget that keeps its language was told.
    EXPECT_EQ(app.film_strip->language_code(), "de");
    EXPECT_EQ(app.image_viewer->language_code, "de");
    EXPECT_EQ(app.info_panel->language_code(), "de");
    EXPECT_EQ(app.calibration_panel->language_code(), "de");
    // The colour-space names are not translated.
    EXPECT_EQ(app.color_space_selector->itemText(1), "Display P3");
}

// The texts the window shows in each language, written out: a key that falls back to
// English, or a column mixed up, shows here.
TEST(LanguageSwitch, EachLanguageShowsItsOwnTexts) {
    struct Row {
        const char* language;
        QString input, brightness, export_all, fit, reset;
    };
    // The window starts in English and a selector sends no signal when its current entry is chosen
    // again, so English stands last: every row is then a real switch, and the last one proves that
    // the way back works.
    const Row rows[] = {
        {"简体中文", "输入", "曝光", "全部导出", "适合窗口", "重置"},
        {"繁體中文", "輸入", "曝光", "全部匯出", "符合視窗", "重設"},
        {"Français", "Entrée", "Exposition", "Tout exporter", "Ajuster à la fenêtre", "Réinitialiser"},
        {"Deutsch", "Eingabe", "Belichtung", "Alle exportieren", "An Fenster anpassen", "Zurücksetzen"},
        {"日本語", "入力", "露光", "すべてエクスポート", "ウィンドウに合わせる", "リセット"},
        {"English", "Input", "Exposure", "Export All", "Fit to Window", "Reset"},
    };
    TempDir dir;
    write_language(dir / "settings.ini", "en");
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.language);
        app.info_panel->language_selector->setCurrentText(QString::fromUtf8(row.language));
        EXPECT_EQ(app.groupboxes[0].second->title(), row.input);
        EXPECT_EQ(app.brightness_label_text->text(), row.brightness);
        EXPECT_EQ(app.export_all_button->text(), row.export_all);
        EXPECT_EQ(app.image_viewer->fit_button->text(), row.fit);
        EXPECT_EQ(app.reset_button->toolTip(), row.reset);
    }
}

// Scripted answers, but the questions asked with the real message box.
class RealQuestions : public velmora::testing::ScriptedPrompts {
public:
    // Forwards to the program's own dialog prompts, which block until the box is closed. A test
    // using this class must arrange the answer before it triggers a question; the other prompts
    // stay scripted.
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button) override {
        return velmora::app::DialogPrompts().question(parent, title, text, buttons, default_button);
    }
};

// The texts of the Yes and No buttons of the delete question, which is answered No.
std::pair<QString, QString> delete_question_buttons(App& app) {
    std::pair<QString, QString> texts;
    // The message box runs its own event loop inside the click on the delete button, so code after
    // that click can't reach it. A timer is served by that inner loop and can read and answer the
    // box.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No modal widget yet, one of another kind, or a box not yet shown: leave the timer
        // running and look again at the next timeout.
        if (!box || !box->isVisible()) return;
        // Stopped before the answer is clicked, so that no further timeout handles the same box
        // while it closes.
        watch.stop();
        texts = {box->button(QMessageBox::Yes)->text(), box->button(QMessageBox::No)->text()};
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    });
    // An interval of 0 fires whenever the event loop is idle. It has to start before the blocking
    // click. If no box appeared, both texts would stay empty and the caller's comparison would
    // fail.
    watch.start(0);
    QTest::mouseClick(app.delete_button, Qt::LeftButton);  // returns once the box is answered
    return texts;
}

// The toolkit's own buttons speak the window's language from the start and after every
// switch: the delete question answers in German with Qt's German texts.
TEST(LanguageSwitch, TheToolkitsButtonsSpeakTheWindowsLanguage) {
    struct Row {
        const char* language;
        QString yes, no;
    };
    // German stands at both ends: the first row tests the start-up language without a switch, the
    // last a return to it after the others. The ampersand marks the shortcut letter and is part of
    // the button text.
    const Row rows[] = {
        {"Deutsch", "&Ja", "&Nein"},
        {"English", "&Yes", "&No"},
        {"简体中文", "是(&Y)", "否(&N)"},
        {"繁體中文", "是(&Y)", "否(&N)"},
        {"Français", "&Oui", "&Non"},
        {"日本語", "はい(&Y)", "いいえ(&N)"},
        {"Deutsch", "&Ja", "&Nein"},
    };
    TempDir dir;
    write_language(dir / "settings.ini", "de");
    Window window = open_window(dir / "settings.ini", std::make_unique<RealQuestions>());
    App& app = *window.app;
    // The delete question needs a frame to ask about.
    open_files(window, write_negatives(dir.path(), {"a.tif"}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.language);
        // The first row is the language the window started in.
        if (&row != &rows[0]) app.info_panel->language_selector->setCurrentText(QString::fromUtf8(row.language));
        EXPECT_EQ(delete_question_buttons(app), std::make_pair(row.yes, row.no));
        // The question was answered No, so the frame must still be there; the next row needs it
        // for its own question.
        EXPECT_EQ(app.frame_manager->count(), 1);
    }
}

TEST(LanguageSwitch, StoredFrenchStartsInFrenchAndOddChoicesChangeNothing) {
    TempDir dir;
    write_language(dir / "settings.ini", "fr");
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    EXPECT_EQ(app.current_language_code, "fr");
    EXPECT_EQ(app.info_panel->language_selector->currentText(), "Français");
    EXPECT_EQ(app.image_viewer->status_bar->text(), tr("language_changed", "fr") + " Français");
    EXPECT_EQ(app.groupboxes[1].second->title(), tr("adjustments", "fr"));

    // A name that is not one of the six: no switch, no write.
    app.language_changed("Klingon");
    EXPECT_EQ(app.current_language_code, "fr");
    EXPECT_EQ(stored_language(dir / "settings.ini"), "fr");

    // Without a name the status line says "ready".
    app.update_ui_language();
    EXPECT_EQ(app.image_viewer->status_bar->text(), tr("ready", "fr"));
}

TEST(LanguageSwitch, EnglishStepTooltipsAndJapanesePaperNames) {
    TempDir dir;
    write_language(dir / "settings.ini", "en");
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    EXPECT_EQ(app.brightness_minus_button->toolTip(), "Decrease by 0.05");
    EXPECT_EQ(app.chroma_plus_button->toolTip(), "Increase by 0.05");
    EXPECT_EQ(items(app.paper_model_selector),
              (std::vector<QString>{"None", "Neutral", "E7", "S3", "P3", "U3"}));

    app.info_panel->language_selector->setCurrentText("日本語");
    EXPECT_EQ(items(app.paper_model_selector),
              (std::vector<QString>{tr("paper_none", "ja"), tr("paper_neutral", "ja"), "E7", "S3", "P3", "U3"}));
    // The key stays "neutral" while the list shows the Japanese name. Code that needs the paper or
    // format must ask for these values and not compare shown texts.
    EXPECT_EQ(app.selected_paper_key(), "neutral");
    EXPECT_EQ(app.get_format_type_from_selector(), "TIFF");
}

TEST(LanguageSwitch, AStoreThatFailsIsLoggedAndTheWindowGoesOn) {
    TempDir dir;
    const fs::path settings = dir / "settings.ini";
    fs::create_directory(settings);  // a folder where the file should be: nothing reads or writes
    // Must exist before the window, since the failed read is logged while the window is being
    // built.
    LogCapture log;
    Window window = open_window(settings);
    App& app = *window.app;
    // Nothing could be read, so the language comes from detection; this line expects the test
    // run's system settings to lead to English.
    EXPECT_EQ(app.current_language_code, "en");  // detected
    EXPECT_FALSE(log.matching("velmora.app", "Failed to load language preference: QSettings status AccessError").empty());

    app.info_panel->language_selector->setCurrentText("Deutsch");
    // The switch takes effect in the open window although the choice can't be stored; the failure
    // ends up in the log and doesn't undo it.
    EXPECT_EQ(app.current_language_code, "de");
    EXPECT_EQ(app.export_button->text(), tr("export", "de"));
    EXPECT_FALSE(log.matching("velmora.app", "Failed to save language preference: QSettings status AccessError").empty());
}

}  // namespace
}  // namespace main_window_tests
