#include "misc/redaction.h"

#include <cctype>
#include <cstdlib>
#include <regex>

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
    static const std::regex email(
        R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})");
    // The name and its separator stay; an authorisation scheme word goes with the value.
    static const std::regex named_secret(
        R"(([A-Za-z0-9_.\-]*(?:key|token|secret|password|passwd|pwd|auth)[A-Za-z0-9_.\-]*)"  // name
        R"(["']?[ \t]*[:=][ \t]*["']?))"        // separator
        R"((?:(?:bearer|basic|token)[ \t]+)?)"  // scheme word
        R"([^\s"',;&]+)",                       // value
        std::regex::ECMAScript | std::regex::icase);
    std::string out = std::regex_replace(text, email, "[email]");
    out = std::regex_replace(out, named_secret, std::string("$1") + REDACTED);
    return redact_token_runs(out);
}

std::string redact_for_report(const std::string& text) {
    return redact_secrets(scrub_home(text));
}

}  // namespace velmora::redaction
