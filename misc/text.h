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

// Line endings "\r\n" and "\r" become "\n".
std::string normalize_newlines(std::string_view text);

}  // namespace velmora::text
