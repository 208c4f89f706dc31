#include "misc/redaction.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::redaction {
namespace {

constexpr const char* REDACTED = "[redacted]";
constexpr std::size_t MIN_TOKEN_RUN = 32;

bool is_token_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '+' ||
           c == '=';
}

// Bare tokens and hashes: long runs that mix letters and digits. Plain words, numbers
// and dates never reach 32 such characters with both.
std::string redact_token_runs(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_token_char(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        bool letter = false, digit = false;
        while (end < text.size() && is_token_char(text[end])) {
            letter |= std::isalpha(static_cast<unsigned char>(text[end])) != 0;
            digit |= std::isdigit(static_cast<unsigned char>(text[end])) != 0;
            ++end;
        }
        if (end - i >= MIN_TOKEN_RUN && letter && digit)
            out += REDACTED;
        else
            out.append(text, i, end - i);
        i = end;
    }
    return out;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The scanners below take the leftmost match and continue after it, as a regular
// expression replacement would, but in one pass: a backtracking matcher takes time with
// the square of a long run of letters (seconds for a log tail of 16 KB).

// E-mail addresses: local@domain, the local part of letters, digits and ._%+-, the domain
// of labels of letters, digits and '-' joined by points, ending in a point and two or more
// letters (the end of the last label that begins so).
bool is_local_char(char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '.' || c == '_' || c == '%' ||
           c == '+' || c == '-';
}
bool is_label_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-'; }

// The end of the address whose '@' stands at `at`, or npos.
std::size_t email_end(const std::string& text, std::size_t at) {
    std::size_t p = at + 1;
    const auto label_end = [&](std::size_t from) {
        while (from < text.size() && is_label_char(text[from])) ++from;
        return from;
    };
    std::size_t end = label_end(p);
    if (end == p) return std::string::npos;
    std::vector<std::size_t> label_starts;  // of the labels after a point
    for (p = end; p + 1 < text.size() && text[p] == '.' && is_label_char(text[p + 1]);) {
        label_starts.push_back(p + 1);
        p = label_end(p + 1);
    }
    for (auto it = label_starts.rbegin(); it != label_starts.rend(); ++it) {
        std::size_t letters = *it;
        while (letters < text.size() && is_ascii_letter(text[letters])) ++letters;
        if (letters - *it >= 2) return letters;
    }
    return std::string::npos;
}

std::string redact_emails(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0, run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_local_char(text[i])) continue;
        if (text[i] == '@' && run_start < i) {
            if (const std::size_t end = email_end(text, i); end != std::string::npos) {
                out.append(text, copied, run_start - copied);
                out += "[email]";
                copied = end;
                run_start = end;
                i = end - 1;
                continue;
            }
        }
        run_start = i + 1;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// "name: value" and "name=value" whose name (letters, digits and _.-) holds key, token,
// secret, password, passwd, pwd or auth in any letter case. The name and its separator
// (a quote, blanks, ':' or '=', blanks, a quote) stay; the value goes, up to white space
// or one of "',;& and with an authorisation scheme word (bearer, basic, token) before it.
bool is_name_char(char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '.' || c == '-';
}
bool is_value_char(char c) {
    return !(c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
             c == '"' || c == '\'' || c == ',' || c == ';' || c == '&');
}

bool starts_with_word(const std::string& text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    return true;
}

bool names_a_secret(const std::string& text, std::size_t begin, std::size_t end) {
    static constexpr std::string_view WORDS[] = {"key",    "token",  "secret", "password",
                                                 "passwd", "pwd",    "auth"};
    for (std::size_t i = begin; i < end; ++i)
        for (const std::string_view word : WORDS)
            if (end - i >= word.size() && starts_with_word(text, i, word)) return true;
    return false;
}

// After a name ending at `p`: where its separator ends and where the value ends, when
// both are there.
std::optional<std::pair<std::size_t, std::size_t>> secret_value(const std::string& text,
                                                                std::size_t p) {
    const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    const auto blanks = [&](std::size_t i) {
        while (at(i) == ' ' || at(i) == '\t') ++i;
        return i;
    };
    if (at(p) == '"' || at(p) == '\'') ++p;
    p = blanks(p);
    if (at(p) != ':' && at(p) != '=') return std::nullopt;
    p = blanks(p + 1);
    if (at(p) == '"' || at(p) == '\'') ++p;
    const std::size_t separator_end = p;
    const auto value_end = [&](std::size_t i) {
        while (i < text.size() && is_value_char(text[i])) ++i;
        return i;
    };
    for (const std::string_view scheme : {"bearer", "basic", "token"}) {
        if (!starts_with_word(text, p, scheme)) continue;
        const std::size_t after = blanks(p + scheme.size());
        if (after > p + scheme.size() && value_end(after) > after)
            return std::pair{separator_end, value_end(after)};
    }
    const std::size_t end = value_end(p);
    if (end == p) return std::nullopt;
    return std::pair{separator_end, end};
}

std::string redact_named_secrets(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_name_char(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t name_end = i;
        while (name_end < text.size() && is_name_char(text[name_end])) ++name_end;
        if (names_a_secret(text, i, name_end)) {
            if (const auto value = secret_value(text, name_end)) {
                out.append(text, i, value->first - i);
                out += REDACTED;
                i = value->second;
                continue;
            }
        }
        out.append(text, i, name_end - i);
        i = name_end;
    }
    return out;
}

}  // namespace

std::string scrub_home(const std::string& text) {
    const char* env = std::getenv("HOME");
    std::string home = env ? env : "";
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.size() <= 1) return text;
    auto ends_component = [](char c) {
        return !(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
                 (static_cast<unsigned char>(c) & 0x80));
    };
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(home, pos);
        if (hit == std::string::npos) break;
        const std::size_t end = hit + home.size();
        const bool whole = end == text.size() || ends_component(text[end]);
        out.append(text, pos, hit - pos);
        out += whole ? std::string("~") : home;
        pos = end;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string redact_secrets(const std::string& text) {
    return redact_token_runs(redact_named_secrets(redact_emails(text)));
}

std::string redact_for_report(const std::string& text) {
    return redact_secrets(scrub_home(text));
}

}  // namespace velmora::redaction
