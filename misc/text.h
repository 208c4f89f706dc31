// UTF-8 helpers shared by the modules that read text from outside.
#pragma once

#include <string>
#include <string_view>

namespace velmora::text {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing every ill-formed subsequence by U+FFFD the way the Unicode
// standard recommends (one replacement per maximal subpart): a lone continuation byte
// gives one U+FFFD each.
std::string decode_utf8_replace(std::string_view bytes);

// Text from outside made safe to show or log: ill-formed UTF-8 replaced as
// decode_utf8_replace does, then every control character (U+0000 to U+001F and U+007F to
// U+009F) replaced by `replacement`.
std::string without_controls(std::string_view bytes, std::string_view replacement = "\xEF\xBF\xBD");

// True when the UTF-8 text holds a control character (as without_controls counts them).
bool has_controls(std::string_view utf8);

// The first max_bytes bytes of the text at most, cut before a character rather than
// inside one (back over up to three continuation bytes).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Line endings "\r\n" and "\r" become "\n".
std::string normalize_newlines(std::string_view text);

}  // namespace velmora::text
