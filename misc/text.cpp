/*
 * Checks, repairs and cleans UTF-8 text. One scanner measures the sequence at a position, positive
 * when well formed and negative when not: validation stops at the first negative, while decoding
 * writes U+FFFD and steps over that many bytes. The control-character search relies on well-formed
 * input, so without_controls decodes first.
 */
#include "misc/text.h"

namespace velmora::text {
namespace {

// Length of the well-formed sequence at bytes[i], or the length of its maximal
// ill-formed subpart negated (at least 1).
int sequence_length(std::string_view bytes, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = b(i);
    if (lead < 0x80) return 1;
    int need;
    // These bounds hold for the second byte only; the cases below narrow them to shut out overlong
    // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        if (i + k >= bytes.size()) return -k;
        const unsigned char c = b(i + k);
        const bool ok = (k == 1) ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        // The offending byte is not counted, so it is read afresh: E2 82 41 gives -2, then 41
        // stands as "A".
        if (!ok) return -k;
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = sequence_length(bytes, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::string decode_utf8_replace(std::string_view bytes) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = sequence_length(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append(REPLACEMENT);
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

namespace {

// The length of the control character at text[i] of valid UTF-8, or 0.
std::size_t control_at(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    // U+0080 to U+009F: C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return 2;
    return 0;
}

}  // namespace

std::string without_controls(std::string_view bytes, std::string_view replacement) {
    const std::string text = decode_utf8_replace(bytes);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = control_at(text, i)) {
            out.append(replacement);
            i += n;
        } else {
            // Copying single bytes is enough: continuation bytes are 80 to BF, so none is mistaken
            // for a control or for the lead C2.
            out.push_back(text[i++]);
        }
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t cut = max_bytes;
    // text[cut] is the first byte left out; while it continues a character, the cut moves back.
    // With 61 E2 82 AC and a limit of 3, the cut goes from 3 to 1 and leaves "a".
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
    return text.substr(0, cut);
}

bool has_controls(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i)
        if (control_at(utf8, i)) return true;
    return false;
}

std::string normalize_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "\r\n" pair counts as one line end, so "\r\r\n" becomes two newlines.
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace velmora::text
