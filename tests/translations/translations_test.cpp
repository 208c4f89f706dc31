/*
 * Holds the string table and the functions that look texts up or fill them in to fixed
 * expectations. The first tests walk the whole table for missing keys, empty texts and
 * placeholders that differ between languages; later ones check single texts, fallbacks and the
 * rules that the surrounding code relies on, such as a path standing on its own line. Two small
 * helpers find and fill brace fields without using the program's own filling function, which has
 * its own test. Wording changes in the table therefore often need a matching change here.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "gui_components/i18n.h"
#include "misc/constants.h"

namespace i18n = velmora::i18n;

namespace {

// The table must hold these codes and no others for each key. A new language also needs a row in
// the selector test and in the raw decoder's message test, both of which compare sizes.
const std::vector<std::string> CODES = {"en", "zh_CN", "zh_TW", "fr", "de", "ja"};

// Every key any window reads, plus the ones kept although nothing reads them.
const std::set<std::string> EXPECTED_KEYS = {
    "app_title", "information", "language", "version", "copyright", "report_issue_tooltip",
    "issue_title", "issue_body_template", "logs_copied_notice", "issue_preview_message",
    "input", "camera_tooltip", "scanner_tooltip", "reset", "delete_frame_title",
    "delete_frame_confirm", "rotate_left",
    "rotate_right", "horizontal_flip", "select_gate", "apply_to_all", "copy_settings_to_all",
    "roll_analysis_title", "adjustments", "paper_model", "paper_none", "paper_neutral",
    "brightness", "contrast", "chroma", "increase_by", "decrease_by", "export", "format",
    "linear_tiff", "jpeg", "color_space", "export_all", "ready", "processing",
    "parameters_reset", "loaded_file", "error_invalid_file_path", "error_loading_file",
    "error_internal", "error_no_image", "rotated_left", "rotated_right", "flipped_horizontally",
    "error_no_processed_image", "frame_still_loading", "processing_full_resolution", "exported_to",
    "error_exporting_image", "settings_copied_to_all", "gate_applied_to_all",
    "export_cancelled", "language_changed", "zoom", "fit_to_window", "apply", "frame_failed",
    "calibration", "camera_make", "camera_model_label", "lens_make", "lens_model_label",
    "focal_length", "aperture", "lens_correction", "no_lens_presets", "load_lens_preset",
    "save_lens_preset", "delete_lens_preset", "lens_preset_name_title",
    "lens_preset_name_prompt", "lens_preset_name_required", "overwrite_lens_preset_title",
    "overwrite_lens_preset_message", "delete_lens_preset_title", "delete_lens_preset_message",
    "lens_preset_error_title", "lens_preset_error_detail", "lens_preset_load_error",
    "lens_preset_save_error", "lens_preset_delete_error", "analysis", "analyzing_images",
    "analyzing_n_of_m", "exporting_n_of_m", "roll_analysis_question", "inset", "confirm",
    "cancel", "copy_settings_dialog_title", "copy_settings_select_label", "copy_rotation",
    "copy_flip", "copy_gate", "copy_print_options", "copy_cmy_velmora", "ok",
    "crash_dialog_title", "crash_dialog_message", "crash_send", "crash_dont_send",
    "crash_sending", "crash_sent", "crash_saved_fallback", "scanner_window_title",
    "sheet_n_of_m", "sheets", "add_sheet", "remove_sheet", "orientation", "apply_orientation",
    "positive_preview", "straighten", "frames", "format_label", "format_free", "format_custom",
    "add_frame", "auto_array", "divide_count", "direction", "horizontal", "vertical",
    "copy_layout", "import_frames", "frames_total", "sheets_not_cut", "no_frames_imported",
    "image_metadata", "image_dimensions",
    "image_channels", "image_format", "creation_date", "exposure_params", "camera_model",
    "lens_model", "input_file_placeholder", "import", "sync", "file_operations",
    "paper_simulation", "output_file_placeholder", "author", "eula", "error_no_output_path",
    "mode", "screen_model", "gamma", "correction_options", "distortion", "chromatic_aberration",
    "vignetting", "error_rotating_image", "error_flipping_image", "error_preview_refused",
    "enable_lens_correction",
    "apply_correction", "output_histogram", "cyan", "magenta", "yellow", "delete", "camera",
    "scanner", "frames_count",
    "crash_not_sent_not_saved", "raw_decoder_stopped", "tiff_decoder_stopped", "jpeg_decoder_stopped",
    "exif_reader_stopped",
};

// Lists the fields in the order they stand, repeats included: "{0} / {1}" gives "{0}" and "{1}".
// An empty pair "{}" counts as a field as well, because the pattern allows nothing between the
// braces.
std::vector<std::string> brace_fields(const std::string& text) {
    static const std::regex field(R"(\{[^{}]*\})");
    std::vector<std::string> out;
    // The iterator refers to `text` and does not copy it, so the string must outlive the loop; the
    // default-made iterator marks the end.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), field);
         it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

std::string fill_field(std::string text, const std::string& field, const std::string& value) {
    // Each round searches from the start again until the field is gone. The value must therefore
    // not contain the field, and the field must not be empty, or the loop would not end.
    for (std::size_t at; (at = text.find(field)) != std::string::npos;)
        text.replace(at, field.size(), value);
    return text;
}

}  // namespace

TEST(StringTable, HoldsEveryKeyWithExactlySixNonEmptyTexts) {
    const auto& table = i18n::translations();
    std::set<std::string> keys;
    for (const auto& [key, entry] : table) {
        keys.insert(key);
        std::set<std::string> codes;
        for (const auto& [code, text] : entry) {
            codes.insert(code);
            EXPECT_FALSE(text.empty()) << key << " " << code;
        }
        // Compared as sets, so the order of the languages does not matter, while a missing code
        // and a surplus one both fail.
        EXPECT_EQ(codes, std::set<std::string>(CODES.begin(), CODES.end())) << key;
    }
    // Works in both directions: a key added to the table without being listed above fails just
    // like a listed key that was removed.
    EXPECT_EQ(keys, EXPECTED_KEYS);
    // Counts the entries themselves, which the set of keys cannot do as it merges equal ones.
    // Adding or removing a key means changing this number and the list.
    EXPECT_EQ(table.size(), 175u);
}

TEST(StringTable, PlaceholdersAgreeAcrossLanguages) {
    int with_fields = 0;
    for (const auto& [key, entry] : i18n::translations()) {
        // English is the yardstick for the other languages. A key without an English text makes
        // `at` throw, which fails the test.
        const auto english = brace_fields(entry.at("en"));
        if (!english.empty()) ++with_fields;
        for (const auto& [code, text] : entry) {
            // The vectors are compared in order, so a translation that swaps {0} and {1} fails
            // here, although fill_numbered would fill it correctly.
            EXPECT_EQ(brace_fields(text), english) << key << " " << code;
            // No literal braces besides the fields.
            std::string rest = text;
            // Taking the fields out of "{} images au total" leaves " images au total", which
            // passes; an unclosed "{0" would leave its brace behind and fail.
            for (const auto& f : english) rest = fill_field(rest, f, "");
            EXPECT_EQ(rest.find_first_of("{}"), std::string::npos) << key << " " << code;
        }
    }
    // Guards against a field lost from every language at once, which the comparison with English
    // cannot notice. It changes when a key gains its first field or loses its last.
    EXPECT_EQ(with_fields, 22);
}

TEST(Tr, FallsBackToEnglishThenToTheKey) {
    struct Case {
        std::string key, code, expected;
    };
    // Codes must match exactly: "DE", "zh" and "zh-CN" are unknown and give English, with no
    // attempt at a related language. Keys are exact as well, so "READY" is not found and comes
    // back unchanged, even though English is asked for.
    const std::vector<Case> cases = {
        {"ready", "en", "Ready"},     {"ready", "de", "Bereit"},   {"ready", "zh_TW", "就緒"},
        {"ready", "es", "Ready"},     {"ready", "", "Ready"},      {"ready", "DE", "Ready"},
        {"ready", "zh", "Ready"},     {"ready", "zh-CN", "Ready"}, {"no_such_key", "fr", "no_such_key"},
        {"", "en", ""},               {"READY", "en", "READY"},    {"jpeg", "ja", "JPEG"},
    };
    for (const auto& c : cases) EXPECT_EQ(i18n::tr(c.key, c.code), c.expected) << c.key << "/" << c.code;
    // Without a code the text is English.
    EXPECT_EQ(i18n::tr("ready"), "Ready");
}

TEST(Tr, FixedTextsOfEveryWindow) {
    struct Case {
        const char* key;
        const char* code;
        const char* text;
    };
    // Some texts are the same in two languages, so equal wording is no sign of a fallback.
    // Placeholders are expected unfilled, as tr returns the stored pattern, and the space at the
    // end of "[Fehler] " is part of the text.
    const Case cases[] = {
        {"linear_tiff", "en", "Linear TIFF"},    {"linear_tiff", "zh_CN", "线性 TIFF"},
        {"linear_tiff", "zh_TW", "線性 TIFF"},   {"linear_tiff", "fr", "TIFF Linéaire"},
        {"linear_tiff", "de", "Lineares TIFF"},  {"linear_tiff", "ja", "リニア TIFF"},
        {"information", "fr", "Information"},    {"information", "de", "Information"},
        {"language", "fr", "Langue"},            {"report_issue_tooltip", "fr", "Signaler un problème"},
        {"report_issue_tooltip", "zh_TW", "回報問題"},
        {"logs_copied_notice", "zh_TW", "日誌已複製到剪貼簿，請貼到 Issue 描述中。"},
        {"format_free", "de", "Frei"},           {"format_custom", "de", "Benutzerdefiniert"},
        {"cancel", "fr", "Annuler"},             {"scanner_window_title", "fr", "Planche contact"},
        {"scanner_window_title", "zh_CN", "Contact Sheet"},
        {"scanner_window_title", "zh_TW", "Contact Sheet"},
        {"ok", "fr", "OK"},                      {"ok", "zh_TW", "確定"},
        {"eula", "fr", "CLUF"},                  {"issue_title", "de", "[Fehler] "},
        {"settings_copied_to_all", "fr", "Réglages appliqués aux {0} images"},
        {"delete_frame_confirm", "de",
         "„{}“ aus dieser Sitzung entfernen? Die Datei auf der Festplatte wird nicht gelöscht."},
        {"overwrite_lens_preset_message", "en",
         "A lens preset named \"{}\" already exists. Overwrite it?"},
        {"export_cancelled", "ja", "エクスポートを中止しました — {0} / {1} 枚をエクスポート済み。"},
        {"frames_total", "fr", "{} images au total"},
        {"crash_dont_send", "en", "Don't Send"},
        {"processing", "en", "Processing..."},
    };
    for (const auto& c : cases) EXPECT_EQ(i18n::tr(c.key, c.code), c.text) << c.key << "/" << c.code;
}

TEST(Tr, RulesThatHoldInEveryLanguage) {
    for (const auto& code : CODES) {
        // Adds the language code to the message of any failure in this round, since most of the
        // checks below do not print it.
        SCOPED_TRACE(code);
        EXPECT_EQ(i18n::tr("app_title", code), "Velmora");
        // Built from the constant, so a new version number needs no change here.
        EXPECT_EQ(i18n::tr("version", code), "v" + velmora::APP_VERSION);
        // rfind with position 0 tries only the start of the text, so the result is 0 exactly when
        // the message begins with the name.
        EXPECT_EQ(i18n::tr("crash_dialog_message", code).rfind("Velmora", 0), 0u);
        const std::string title = i18n::tr("issue_title", code);
        // The whole title must be a non-empty word in square brackets and one space: "[Fehler] "
        // matches, "[Fehler]" does not. The space keeps whatever is typed after it apart from the
        // bracket.
        EXPECT_TRUE(std::regex_match(title, std::regex(R"(\[[^\]]+\] )"))) << title;
        // The licence link of the maker line is labelled with the eula text.
        const std::string copyright = i18n::tr("copyright", code);
        EXPECT_NE(copyright.find(">" + i18n::tr("eula", code) + "</a>"), std::string::npos);
        EXPECT_EQ(copyright.rfind("© <a ", 0), 0u);

        const std::string saved = fill_field(i18n::tr("crash_saved_fallback", code), "{}", "/tmp/x.json");
        // Everything after the first line break must be the path and nothing else. Without a
        // break, npos + 1 wraps round to 0 and the whole text is compared, which fails because of
        // the words before the path.
        EXPECT_EQ(saved.substr(saved.find('\n') + 1), "/tmp/x.json");

        // Two log lines are filled in to show that a break inside the logs leaves the layout
        // around them whole.
        const std::string body = fill_field(i18n::tr("issue_body_template", code), "{logs}", "l1\nl2");
        // The headings may be worded freely in each language, but the lines are fixed: two empty
        // ones under the first heading, and the logs between code fences under the second.
        const std::regex layout("## [^\n]+\n\n\n## [^\n]+\n```\nl1\nl2\n```\n");
        EXPECT_TRUE(std::regex_match(body, layout)) << body;
    }
    // Here the field is filled by the test's own helper, so a failure points to the French text
    // and not to fill_numbered.
    EXPECT_EQ(fill_field(i18n::tr("settings_copied_to_all", "fr"), "{0}", "12"),
              "Réglages appliqués aux 12 images");
    EXPECT_EQ(i18n::tr("issue_body_template", "en"),
              "## Describe the problem\n\n\n## Logs\n```\n{logs}\n```\n");
}

TEST(Languages, SelectorOrderAndLookupsBothWays) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"English", "en"}, {"简体中文", "zh_CN"}, {"繁體中文", "zh_TW"},
        {"Français", "fr"}, {"Deutsch", "de"},     {"日本語", "ja"}};
    // Stops the test on a size mismatch, as the loop would otherwise index past the end of the
    // shorter list.
    ASSERT_EQ(i18n::LANGUAGE_CODES.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Compared by position, so reordering the languages fails even if every pair is still
        // present.
        EXPECT_EQ(i18n::LANGUAGE_CODES[i].name, expected[i].first);
        EXPECT_EQ(i18n::LANGUAGE_CODES[i].code, expected[i].second);
        EXPECT_EQ(i18n::code_for_language_name(expected[i].first), expected[i].second);
        EXPECT_EQ(i18n::language_name_for_code(expected[i].second), expected[i].first);
    }
    // Both lookups are exact and give no value on a near miss: a plain c for the ç in "Français",
    // or lower-case letters in "zh_cn". There is no fallback to English as in tr.
    EXPECT_EQ(i18n::code_for_language_name("Francais"), std::nullopt);
    EXPECT_EQ(i18n::language_name_for_code("zh_cn"), std::nullopt);
    EXPECT_EQ(i18n::language_name_for_code("xx"), std::nullopt);
}

TEST(FillNumbered, FillsEachPlaceholderOnceAndLeavesTheRest) {
    struct Case {
        std::string text;
        std::vector<std::string> values;
        std::string expected;
    };
    // The fourth case shows why filling must be a single pass: replacing {0} by "{1}" and then {1}
    // by "2" would give "2 / 2". In the fifth, two values cover the numbers 0 and 1, so {2} stays.
    // "{0000}" stays too, so leading zeros do not make another spelling of {0}.
    const Case cases[] = {
        {"Exporting image {0} / {1}…", {"3", "12"}, "Exporting image 3 / 12…"},
        {"{1} before {0}", {"a", "b"}, "b before a"},
        {"{0} and {0}", {"x"}, "x and x"},
        // A value is never scanned again, whatever it holds.
        {"{0} / {1}", {"{1}", "2"}, "{1} / 2"},
        // Placeholders without a value, named ones and stray braces stay.
        {"{0} {2}", {"a", "b"}, "a {2}"},
        {"{logs} {} {", {"a"}, "{logs} {} {"},
        {"{0000}", {"a"}, "{0000}"},
        {"", {"a"}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(i18n::fill_numbered(c.text, c.values), c.expected) << c.text;
}

TEST(MessageText, TheRawDecodersStopReadsInEveryLanguage) {
    // The file name itself contains a colon and a space. Cutting at the first one would take
    // "roll" for the file and "7.dng: it aborted (SIGABRT)" for the reason; the expected texts
    // keep "roll: 7.dng" together.
    const std::string message = "The raw decoder stopped on roll: 7.dng: it aborted (SIGABRT)";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"en", message},
        {"zh_CN", "RAW 解码器在处理 roll: 7.dng 时停止：it aborted (SIGABRT)"},
        {"zh_TW", "RAW 解碼器在處理 roll: 7.dng 時停止：it aborted (SIGABRT)"},
        {"fr", "Le décodeur RAW s'est arrêté sur roll: 7.dng : it aborted (SIGABRT)"},
        {"de", "Der RAW-Decoder ist bei roll: 7.dng abgebrochen: it aborted (SIGABRT)"},
        {"ja", "RAW デコーダーが roll: 7.dng の処理中に停止しました：it aborted (SIGABRT)"},
    };
    ASSERT_EQ(expected.size(), CODES.size());
    // Only the sentence around the file name and the reason is translated; the reason stays as the
    // English message gave it. The loop after this one checks near misses, such as a message that
    // names a file but gives no reason.
    for (const auto& [code, text] : expected) EXPECT_EQ(i18n::message_text(message, code), text) << code;
    // Every other message stays the program's English text.
    for (const std::string other : {"Could not decode a.cr3: Unsupported file format or not RAW file",
                                     "The raw decoder stopped on a.dng", "The raw decoder", ""})
        EXPECT_EQ(i18n::message_text(other, "de"), other);
}

// The three kinds differ in more than the decoder's name: the EXIF message speaks of a reader,
// which has its own word in German and Japanese. The JPEG case repeats the colon inside a file
// name.
TEST(MessageText, EachDecodersStopIsWordedForItsKindOfFile) {
    const struct {
        std::string message, de, ja;
    } cases[] = {
        {"The TIFF decoder stopped on scan.tif: it crashed (SIGSYS)",
         "Der TIFF-Decoder ist bei scan.tif abgebrochen: it crashed (SIGSYS)",
         "TIFF デコーダーが scan.tif の処理中に停止しました：it crashed (SIGSYS)"},
        {"The JPEG decoder stopped on a: b.jpg: it did not finish within 3 s",
         "Der JPEG-Decoder ist bei a: b.jpg abgebrochen: it did not finish within 3 s",
         "JPEG デコーダーが a: b.jpg の処理中に停止しました：it did not finish within 3 s"},
        {"The EXIF reader stopped on x.pef: its answer was malformed",
         "Der EXIF-Leser ist bei x.pef abgebrochen: its answer was malformed",
         "EXIF リーダーが x.pef の処理中に停止しました：its answer was malformed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(i18n::message_text(c.message, "de"), c.de);
        EXPECT_EQ(i18n::message_text(c.message, "ja"), c.ja);
        // In English the message must come back letter for letter, so taking it apart and putting
        // it together again may lose nothing.
        EXPECT_EQ(i18n::message_text(c.message, "en"), c.message);
    }
}
