// The six interface languages and the lookup of visible texts by key.
//
// Always call the lookup qualified (velmora::i18n::tr): inside a QObject an unqualified
// tr silently resolves to Qt's own translation function.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::i18n {

// Display names, each written in its own language.
inline constexpr std::string_view LANGUAGE_ENGLISH = "English";
inline constexpr std::string_view LANGUAGE_SIMPLIFIED_CHINESE = "简体中文";
inline constexpr std::string_view LANGUAGE_TRADITIONAL_CHINESE = "繁體中文";
inline constexpr std::string_view LANGUAGE_FRENCH = "Français";
inline constexpr std::string_view LANGUAGE_GERMAN = "Deutsch";
inline constexpr std::string_view LANGUAGE_JAPANESE = "日本語";

inline constexpr std::string_view DEFAULT_LANGUAGE = "en";

struct Language {
    std::string_view name;  // display name
    std::string_view code;  // "en", "zh_CN", "zh_TW", "fr", "de", "ja"
};

// Display name to code, in the order the language selector lists them.
inline constexpr std::array<Language, 6> LANGUAGE_CODES{{
    {LANGUAGE_ENGLISH, "en"},
    {LANGUAGE_SIMPLIFIED_CHINESE, "zh_CN"},
    {LANGUAGE_TRADITIONAL_CHINESE, "zh_TW"},
    {LANGUAGE_FRENCH, "fr"},
    {LANGUAGE_GERMAN, "de"},
    {LANGUAGE_JAPANESE, "ja"},
}};

// Code of a display name, or none when the name is not one of the six.
std::optional<std::string_view> code_for_language_name(std::string_view name);
// Display name of a code (compared exactly), or none.
std::optional<std::string_view> language_name_for_code(std::string_view code);

// The visible text of key in the language: the stored text, else the English text,
// else the key itself. Placeholders ("{}", "{0}", "{logs}") are left for the caller.
// Never throws for text arguments, never logs; safe from any thread.
std::string tr(std::string_view key, std::string_view lang_code = DEFAULT_LANGUAGE);

// Fills the numbered placeholders of a text in one pass: "{0}" with values[0], "{1}" with
// values[1], and so on. Placeholders without a value, other braces and placeholders inside
// the values stay as they are.
std::string fill_numbered(std::string_view text, const std::vector<std::string>& values);

// The rows that word a decoder's stop on a file: its file name {0} and what happened {1}.
inline constexpr const char* STOP_MESSAGE_KEYS[] = {"raw_decoder_stopped", "tiff_decoder_stopped",
                                                    "jpeg_decoder_stopped", "exif_reader_stopped"};

// A failure's English message as the user reads it in the language: a message the
// string table words itself (STOP_MESSAGE_KEYS: its file name and what happened, the
// latter kept in English) in that language, every other message unchanged.
std::string message_text(std::string_view message, std::string_view lang_code);

// Fills the first "{}" of a text with the value; a text without one comes back unchanged.
std::string fill_brace(std::string_view text, std::string_view value);

// Key to (language code to text); complete and read-only once first used.
using Translations = std::map<std::string, std::map<std::string, std::string, std::less<>>,
                              std::less<>>;
const Translations& translations();

}  // namespace velmora::i18n
