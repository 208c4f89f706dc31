/*
 * Keeps named lens presets in one JSON file. A read goes through `_load`, which parses the bytes
 * with `DocumentBuilder` and has `_validate_store` check the whole document, so callers work on
 * records that already passed `validate_params`. A change takes a `ChangeLock` first, then loads,
 * edits and writes while holding it; loading before the lock would lose a change made by another
 * writer in between. Readers take no lock, because the file is replaced as a whole. Names are
 * matched by `casefold`, while callers get back the spelling in the file.
 */
#include "functionalities/lens_presets.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "misc/applog.h"
#include "misc/atomic_file.h"
#include "misc/text.h"

namespace velmora::lens {

namespace {

using nlohmann::ordered_json;

// Far beyond any real store (a preset takes about 400 bytes), small enough to read at
// once on the GUI thread.
constexpr size_t MAX_STORE_BYTES = 4 * 1024 * 1024;

std::string too_large_text() {
    return "The file is larger than " + std::to_string(MAX_STORE_BYTES) + " bytes";
}

// White space as the name rule has it: general category Zs, or the bidirectional
// classes WS, B and S (tab, line feed, the separators U+001C..U+001F, U+0085, ...).
bool is_space(UChar32 c) {
    // The category test is needed beside the directional one: the no-break space U+00A0 is a space
    // separator, but its bidirectional class is that of a number separator. U+2028 is the reverse
    // case, found by its class WS. The zero-width space U+200B passes neither test and so counts
    // as visible text.
    if (u_charType(c) == U_SPACE_SEPARATOR) return true;
    const auto dir = u_charDirection(c);
    return dir == U_WHITE_SPACE_NEUTRAL || dir == U_BLOCK_SEPARATOR ||
           dir == U_SEGMENT_SEPARATOR;
}

// Trimmed copy of valid UTF-8 text.
std::string trim_space(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t n = static_cast<int32_t>(s.size());
    int32_t begin = 0;
    // Whole code points are stepped over, not bytes, so a multi-byte space such as U+3000 is
    // removed completely. U8_NEXT moves `next` past the character it reads; `begin` follows only
    // once that character is known to be a space.
    while (begin < n) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(p, next, n, c);
        if (c < 0 || !is_space(c)) break;
        begin = next;
    }
    int32_t end = n;
    // Stops at `begin`, so text made of spaces alone, where the first loop has already reached the
    // end, gives an empty string.
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(p, 0, prev, c);
        if (c < 0 || !is_space(c)) break;
        end = prev;
    }
    return std::string(s.substr(begin, end - begin));
}

bool has_non_space(std::string_view s) { return !trim_space(s).empty(); }

std::u16string to_utf16(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // The first call has no buffer and just measures: ICU reports an overflow for non-empty text,
    // which is expected here, and sets the length in UTF-16 units. "é" takes 2 bytes and gives
    // length 1.
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        throw ValueError("Text is not valid UTF-8");
    std::u16string out(static_cast<size_t>(length), u'\0');
    // ICU functions return at once when they are handed a failure status, so the overflow from
    // measuring must be cleared before the real conversion. The buffer has no room for a
    // terminator, which ICU reports as a warning and not as a failure.
    status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), length, nullptr, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) throw ValueError("Text is not valid UTF-8");
    return out;
}

// Measures first and converts second, as `to_utf16` does. An unpaired surrogate has no UTF-8 form
// and ends in a ValueError.
std::string to_utf8(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const auto* src = reinterpret_cast<const UChar*>(text.data());
    u_strToUTF8(nullptr, 0, &length, src, static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        throw ValueError("Text cannot be encoded as UTF-8");
    std::string out(static_cast<size_t>(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), length, nullptr, src, static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) throw ValueError("Text cannot be encoded as UTF-8");
    return out;
}

// Being noreturn lets `_number` end with this call and no return value.
[[noreturn]] void invalid_params(const std::string& message) {
    throw LensPresetError(message, "invalid_params");
}

// The first key of an object's members, in file order, that repeats an earlier one. An
// ordered set costs n log n whatever the keys are (a hashed one could be made slow by
// keys chosen to collide).
std::optional<std::string> first_repeated_key(const ordered_json::object_t& members) {
    // The views point into `members`, which outlives the set and is not changed here, so no key is
    // copied. For the keys a, b, a the third insertion fails and "a" is returned.
    std::set<std::string_view> seen;
    for (const auto& member : members)
        if (!seen.insert(member.first).second) return member.first;
    return std::nullopt;
}

// Builds the parsed document with keys in file order and refuses an object that
// repeats a key. Objects are checked as they complete, inner before outer. Members are
// appended straight to the object, since its own insertion looks each key up linearly.
class DocumentBuilder {
public:
    using json = ordered_json;

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
    bool string(json::string_t& v) { return put(json(v)); }
    bool binary(json::binary_t& v) { return put(json::binary(v)); }

    bool start_object(std::size_t) {
        open_.push_back(place(json::object()));
        return true;
    }
    bool key(json::string_t& k) {
        pending_key_ = k;
        return true;
    }
    bool end_object() {
        duplicate_ = first_repeated_key(open_.back()->get_ref<const json::object_t&>());
        if (duplicate_) return false;
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open_.push_back(place(json::array()));
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error_ = ex.what();
        return false;
    }

    json root;
    std::optional<std::string> duplicate_;
    std::string error_;

private:
    bool put(json value) {
        place(std::move(value));
        return true;
    }
    // Puts a value where the parser stands: as the root when no container is open, else at the end
    // of the innermost one. The returned address is what `start_object` and `start_array` push, so
    // it must be that of the stored value, not of the argument. A member uses up `pending_key_` at
    // once, which leaves it free for the keys of a nested object.
    json* place(json value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        json* top = open_.back();
        if (top->is_array()) {
            top->push_back(std::move(value));
            return &top->back();
        }
        // A repeated key is appended too: the object's end refuses the whole document.
        auto& members = top->get_ref<json::object_t&>();
        members.emplace_back(std::move(pending_key_), std::move(value));
        return &members.back().second;
    }

    // The containers still open, from the root to the innermost. Only the last one is ever
    // appended to, and its finished children are no longer listed here, so a reallocation of its
    // storage cannot leave a dangling pointer in this list.
    std::vector<json*> open_;
    std::string pending_key_;
};

void write_string(std::string& out, const std::string& s) {
    if (!text::is_valid_utf8(s)) throw ValueError("Text is not valid UTF-8");
    out += '"';
    for (const char ch : s) {
        // Made unsigned because a plain char may be negative: the first byte of "é", 0xC3, would
        // then compare below 0x20 and be escaped as a control character. As 195 it is copied
        // unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void write_double(std::string& out, double v) {
    if (!std::isfinite(v)) throw ValueError("Out of range float values are not JSON compliant");
    char buf[64];
    // Gives the shortest text that reads back as the same double, independent of the locale. 50.0
    // comes out as "50" and gets ".0" below, so that it is read again as a floating-point number;
    // 1e22 comes out as "1e+22" and is left alone because of its exponent.
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    out += s;
}

void write_value(std::string& out, const ordered_json& v, int depth) {
    // Members stand one level deeper than the bracket that closes them: at depth 0 they are
    // indented by 2 spaces and the bracket by none, at depth 1 by 4 and 2. The opening bracket is
    // not indented here, since it follows a key or an indent the caller has already written.
    const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
    const std::string closing(static_cast<size_t>(depth) * 2, ' ');
    switch (v.type()) {
        case ordered_json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            // Pointers are sorted instead of the members themselves, because `v` is const and
            // keeps its own order. This makes the file's text independent of the order in which
            // presets and fields were added.
            std::vector<const std::string*> keys;
            for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(&it.key());
            // Byte order of UTF-8 is code-point order.
            std::sort(keys.begin(), keys.end(),
                      [](const std::string* a, const std::string* b) { return *a < *b; });
            out += "{\n";
            for (size_t i = 0; i < keys.size(); ++i) {
                out += indent;
                write_string(out, *keys[i]);
                out += ": ";
                write_value(out, v.at(*keys[i]), depth + 1);
                if (i + 1 < keys.size()) out += ',';
                out += '\n';
            }
            out += closing + "}";
            return;
        }
        case ordered_json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            for (size_t i = 0; i < v.size(); ++i) {
                out += indent;
                write_value(out, v[i], depth + 1);
                if (i + 1 < v.size()) out += ',';
                out += '\n';
            }
            out += closing + "]";
            return;
        }
        case ordered_json::value_t::string: write_string(out, v.get_ref<const std::string&>()); return;
        case ordered_json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case ordered_json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
        case ordered_json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
        case ordered_json::value_t::number_float: write_double(out, v.get<double>()); return;
        case ordered_json::value_t::null: out += "null"; return;
        default: throw TypeError("Value is not JSON serializable");
    }
}

[[noreturn]] void write_failed(const std::string& text) {
    // Called from a catch block, this keeps the caught exception as the cause. `ChangeLock` also
    // calls it after a failed system call with no exception in flight, and the cause is then null.
    throw LensPresetError("Could not save lens presets: " + text, "write_failed",
                          std::current_exception());
}

// An exclusive advisory lock on a file beside the store for one load-modify-write, so
// that concurrent changes (threads, or two windows of the program) all survive. The
// store itself is replaced by a rename and cannot carry the lock. The lock file exists
// only while a change runs: its holder removes it, and whoever then gets the lock of
// the removed file takes the lock again on the path's current file.
class ChangeLock {
public:
    // Without `create_folder`, a missing folder means there is no store to change, and
    // nothing is locked or created.
    ChangeLock(const std::filesystem::path& store, bool create_folder) {
        // Made absolute once, so that the destructor removes the same file even if the working
        // directory changes meanwhile. A store at /a/presets.json is locked through
        // /a/.presets.json.lock.
        const std::filesystem::path target = std::filesystem::absolute(store).lexically_normal();
        const std::filesystem::path folder = target.parent_path();
        path_ = folder / ("." + target.filename().string() + ".lock");
        if (create_folder) {
            try {
                std::filesystem::create_directories(folder);
            } catch (const std::filesystem::filesystem_error& e) {
                write_failed(e.what());
            }
        }
        for (;;) {
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd_ < 0) {
                // The open creates a missing file, so ENOENT here points to the folder. `fd_`
                // stays -1, which tells the destructor that there is nothing to unlock or remove.
                if (errno == ENOENT && !create_folder) return;
                write_failed(errno_text(errno, path_));
            }
            // Blocks until the holder is done, and starts again when a signal interrupts the wait.
            // The lock belongs to this opening of the file, and each `ChangeLock` opens it anew,
            // so two threads of one process exclude each other too.
            while (::flock(fd_, LOCK_EX) != 0)
                if (errno != EINTR) fail_locked(errno);
            struct stat held {}, named {};
            // Compares the file we locked with the one the path names now. Say B waits on inode 7
            // while A holds it: A removes the file and B gets its lock, but C may already have
            // created and locked inode 9 under the same path. Without this test B and C would both
            // go on to change the store.
            if (::fstat(fd_, &held) != 0) fail_locked(errno);
            if (::stat(path_.c_str(), &named) == 0) {
                if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) return;
            } else if (errno != ENOENT) {
                fail_locked(errno);
            }
            ::close(fd_);  // removed by the holder before us
        }
    }
    // Removing must come before closing. If the lock were released first, a waiter could take it
    // and find its file still in place, and the unlink would then pull that file away and let a
    // third writer lock a new one.
    ~ChangeLock() {
        if (fd_ < 0) return;
        ::unlink(path_.c_str());  // still held: nobody else can be using this file
        ::close(fd_);
    }
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;

private:
    // Closes the descriptor itself, since the destructor does not run for an object whose
    // constructor throws. The error number is passed by value because the close may overwrite
    // errno.
    [[noreturn]] void fail_locked(int err) {
        ::close(fd_);
        fd_ = -1;
        write_failed(errno_text(err, path_));
    }

    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace

// The folded text can be longer than its source, so its length is measured first: "Straße" has 6
// units and folds to "strasse" with 7, the same as "STRASSE". There is no normalization, so "é" as
// one code point and as "e" with a combining accent remain different names.
std::string casefold(std::string_view text) {
    const std::u16string src = to_utf16(text);
    UErrorCode status = U_ZERO_ERROR;
    const auto* s = reinterpret_cast<const UChar*>(src.data());
    const int32_t n = static_cast<int32_t>(src.size());
    const int32_t length = u_strFoldCase(nullptr, 0, s, n, U_FOLD_CASE_DEFAULT, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        throw ValueError(std::string("Case folding failed: ") + u_errorName(status));
    std::u16string folded(static_cast<size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), length, s, n, U_FOLD_CASE_DEFAULT,
                  &status);
    if (U_FAILURE(status)) throw ValueError(std::string("Case folding failed: ") + u_errorName(status));
    return to_utf8(folded);
}

std::string dump_preset_json(const PresetRecord& value) {
    std::string out;
    write_value(out, value, 0);
    return out;
}

// Does not check the values. A default-constructed `LensCorrectionParams`, with its empty names
// and a focal length of 0, gives a record that `validate_params` refuses. The keys must stay the
// same set as `PRESET_FIELDS`, or `save` rejects the record.
PresetRecord to_preset_record(const LensCorrectionParams& p) {
    PresetRecord r = PresetRecord::object();
    r["enabled"] = p.enabled;
    r["camera_make"] = p.camera_make;
    r["camera_model"] = p.camera_model;
    r["lens_make"] = p.lens_make;
    r["lens_model"] = p.lens_model;
    r["focal_length"] = p.focal_length;
    r["aperture"] = p.aperture;
    r["distance"] = p.distance;
    r["correct_distortion"] = p.correct_distortion;
    r["correct_tca"] = p.correct_tca;
    r["correct_vignetting"] = p.correct_vignetting;
    return r;
}

// A missing key or a value of the wrong type ends in the JSON library's own exception and not in a
// `LensPresetError`, so the record has to be validated beforehand.
LensCorrectionParams from_preset_record(const PresetRecord& r) {
    LensCorrectionParams p;
    p.enabled = r.at("enabled").get<bool>();
    p.camera_make = r.at("camera_make").get<std::string>();
    p.camera_model = r.at("camera_model").get<std::string>();
    p.lens_make = r.at("lens_make").get<std::string>();
    p.lens_model = r.at("lens_model").get<std::string>();
    p.focal_length = r.at("focal_length").get<double>();
    p.aperture = r.at("aperture").get<double>();
    p.distance = r.at("distance").get<double>();
    p.correct_distortion = r.at("correct_distortion").get<bool>();
    p.correct_tca = r.at("correct_tca").get<bool>();
    p.correct_vignetting = r.at("correct_vignetting").get<bool>();
    return p;
}

LensPresetStore::LensPresetStore(std::optional<std::filesystem::path> path)
    : _path(path ? std::move(*path) : _default_store_path()) {}

std::filesystem::path LensPresetStore::_default_store_path() {
    std::string home;
    // An unset or empty HOME falls back to the home folder in the user's account entry.
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return std::filesystem::path(home) / "Library" / "Application Support" / "Velmora" /
           "lens_presets.json";
}

// Validity is tested first because `trim_space` expects valid UTF-8. Inner spaces and letter case
// are kept: "  Wide Angle " becomes "Wide Angle".
std::string LensPresetStore::_clean_name(const std::string& name) {
    // Bytes that are not UTF-8 are no usable name either.
    std::string cleaned = text::is_valid_utf8(name) ? trim_space(name) : std::string();
    if (cleaned.empty())
        throw LensPresetError("Lens preset name must be a non-empty string", "invalid_name");
    return cleaned;
}

std::optional<std::string> LensPresetStore::_find_name(const PresetRecord& presets,
                                                       const std::string& name) {
    // Throws "invalid_name" for a blank name, so the callers get that error and not "not_found".
    // `_validate_store` refuses two names with the same folding, hence the first match is the only
    // one. The stored spelling is returned, which callers need to index or erase the member.
    const std::string folded = casefold(_clean_name(name));
    for (auto it = presets.begin(); it != presets.end(); ++it) {
        if (casefold(it.key()) == folded) return it.key();
    }
    return std::nullopt;
}

// Integers are accepted and converted, so 50 gives 50.0. The field must exist, which
// `validate_params` makes sure of before it calls this.
double LensPresetStore::_number(const PresetRecord& params, std::string_view field) {
    const auto& v = params.at(std::string(field));
    if (v.is_number()) {  // booleans are not numbers here
        const double d = v.get<double>();
        if (std::isfinite(d)) return d;
    }
    invalid_params("Lens preset field must be a finite number: " + std::string(field));
}

PresetRecord LensPresetStore::validate_params(const PresetRecord& params) {
    if (!params.is_object()) invalid_params("Lens preset parameters must be an object");

    // Equal size together with every expected name present means exactly these fields. An
    // additional field makes the size 12, and a misspelt one keeps it at 11 but fails the lookup.
    // This has to come before the `at` calls below, which would throw the library's exception for
    // a missing key.
    bool fields_ok = params.size() == PRESET_FIELDS.size();
    for (const auto field : PRESET_FIELDS)
        fields_ok = fields_ok && params.contains(std::string(field));
    if (!fields_ok) invalid_params("Lens preset parameters have invalid fields");

    for (const auto field : STRING_FIELDS) {
        // The text is tested for content but not trimmed: " Canon " is accepted and stored with
        // its spaces.
        const auto& v = params.at(std::string(field));
        if (!v.is_string() || !text::is_valid_utf8(v.get_ref<const std::string&>()) ||
            !has_non_space(v.get_ref<const std::string&>()))
            invalid_params("Lens preset field must be a non-empty string: " + std::string(field));
    }
    for (const auto field : BOOLEAN_FIELDS) {
        if (!params.at(std::string(field)).is_boolean())
            invalid_params("Lens preset field must be a boolean: " + std::string(field));
    }

    const double focal_length = _number(params, "focal_length");
    const double aperture = _number(params, "aperture");
    const double distance = _number(params, "distance");
    // Both limits are inclusive for focal length and aperture: 1 and 2000 pass, 0.99 does not.
    // Distance has no upper limit beyond being finite.
    if (!(focal_length >= 1.0 && focal_length <= 2000.0))
        invalid_params("Focal length must be between 1 and 2000");
    if (!(aperture >= 0.5 && aperture <= 64.0)) invalid_params("Aperture must be between 0.5 and 64");
    if (!(distance > 0.0)) invalid_params("Distance must be positive");

    const bool enabled = params.at("enabled").get<bool>();
    // The three corrections are switched together with `enabled`. A record with `enabled` false
    // and the flags left at their default of true is refused.
    for (const char* field : {"correct_distortion", "correct_tca", "correct_vignetting"}) {
        if (params.at(field).get<bool>() != enabled)
            invalid_params("Correction flags must match the enabled state");
    }

    // Assigning to existing keys keeps their order. The numbers are stored back as doubles so that
    // a focal length given as the integer 50 is written as 50.0.
    PresetRecord copy = params;
    copy["focal_length"] = focal_length;
    copy["aperture"] = aperture;
    copy["distance"] = distance;
    return copy;
}

PresetRecord LensPresetStore::_load() const {
    const std::filesystem::path path = _path;
    std::string bytes;
    try {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // A store that was never saved is not an error: it reads as an empty one of the
            // current version, so `names` returns nothing and the first `save` has a document to
            // add to.
            if (errno == ENOENT) {
                PresetRecord empty = PresetRecord::object();
                empty["version"] = STORE_VERSION;
                empty["presets"] = PresetRecord::object();
                return empty;
            }
            throw IOError(errno_text(errno, path));
        }
        struct stat st {};
        // Opening a folder for reading succeeds, so it has to be told apart here. Should fstat
        // fail, `st` stays zeroed and the limit inside the read loop still applies.
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            throw IOError(errno_text(EISDIR, path));
        }
        // Refused by its size before a byte is read; the read stops at the limit too, for
        // a file that grows meanwhile or reports no size.
        if (st.st_size > static_cast<off_t>(MAX_STORE_BYTES)) {
            ::close(fd);
            throw IOError(too_large_text());
        }
        bytes.reserve(static_cast<size_t>(std::max<off_t>(st.st_size, 0)));
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int err = errno;
                ::close(fd);
                throw IOError(errno_text(err, path));
            }
            if (n == 0) break;
            // Tested before appending, so `bytes` never grows past the limit: a file of exactly
            // 4194304 bytes is read, one byte more is refused.
            if (bytes.size() + static_cast<size_t>(n) > MAX_STORE_BYTES) {
                ::close(fd);
                throw IOError(too_large_text());
            }
            bytes.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);

        // The JSON library would skip a byte-order mark silently; the file format has none.
        if (bytes.starts_with("\xEF\xBB\xBF"))
            throw ValueError("Unexpected UTF-8 byte-order mark at the start of the file");
        if (!text::is_valid_utf8(bytes)) throw UnicodeDecodeError("The file is not valid UTF-8");

        DocumentBuilder builder;
        // The result is false both for a syntax error and when the builder stops at a repeated
        // key. The repeat is looked at first because `error_` is empty in that case.
        const bool ok = PresetRecord::sax_parse(bytes, &builder);
        if (builder.duplicate_) throw ValueError("Duplicate JSON key: " + *builder.duplicate_);
        if (!ok) throw ValueError(builder.error_.empty() ? "Invalid JSON" : builder.error_);
        PresetRecord data = std::move(builder.root);
        bytes.clear();
        _validate_store(data);
        return data;
    } catch (const LensPresetError&) {
        // Errors from `_validate_store` keep their own codes, such as "unsupported_version".
        // Without this handler before the general one they could be wrapped as "read_failed".
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw LensPresetError(std::string("Could not read lens presets: ") + e.what(),
                              "read_failed", std::current_exception());
    }
}

// Changes `data` as well as checking it: each record is replaced by its validated copy, so
// integers in the file become doubles. One bad record makes the whole store unreadable.
void LensPresetStore::_validate_store(PresetRecord& data) {
    if (!data.is_object() || data.size() != 2 || !data.contains("version") ||
        !data.contains("presets"))
        throw LensPresetError("Lens preset file has an invalid structure", "invalid_store");
    // Only a JSON integer counts: 1.0 and true are refused.
    const auto& version = data["version"];
    // The parser stores 1 as unsigned and -1 as signed. The unsigned test comes first because
    // `is_number_integer` is true for both kinds.
    const bool version_ok =
        version.is_number_unsigned() ? version.get<std::uint64_t>() == STORE_VERSION
        : version.is_number_integer() ? version.get<std::int64_t>() == STORE_VERSION
                                      : false;
    if (!version_ok)
        throw LensPresetError("Lens preset file version is not supported", "unsupported_version");
    auto& presets = data["presets"];
    if (!presets.is_object())
        throw LensPresetError("Lens presets must be an object", "invalid_store");

    std::set<std::string> folded_names;
    for (auto it = presets.begin(); it != presets.end(); ++it) {
        const std::string cleaned = _clean_name(it.key());
        if (cleaned != it.key())
            throw LensPresetError("Stored lens preset names cannot have surrounding whitespace",
                                  "invalid_store");
        // "Zoom" and "ZOOM" both fold to "zoom" and are refused together, since `_find_name` could
        // otherwise reach just the first of them.
        if (!folded_names.insert(casefold(cleaned)).second)
            throw LensPresetError("Stored lens preset names must be unique", "invalid_store");
        it.value() = validate_params(it.value());
    }
}

void LensPresetStore::_write(const PresetRecord& data) const {
    const std::filesystem::path target = std::filesystem::absolute(_path).lexically_normal();
    try {
        std::filesystem::create_directories(target.parent_path());
        AtomicFile file(target, 0600);
        // The complete text is built before any of it is handed to the file, so a value that
        // cannot be written throws ahead of the write and the commit. The final line feed is added
        // here because `dump_preset_json` leaves it out.
        file.write(dump_preset_json(data) + "\n");
        file.commit();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        write_failed(e.what());
    }
}

std::vector<std::string> LensPresetStore::names() const {
    const PresetRecord data = _load();
    // Pairs of folded and stored name, so that sorting ignores case: "beta", "Zoom" and "Alpha"
    // come out as Alpha, beta, Zoom, where byte order would put Zoom before beta.
    std::vector<std::pair<std::string, std::string>> keyed;
    const auto& presets = data.at("presets");
    for (auto it = presets.begin(); it != presets.end(); ++it)
        keyed.emplace_back(casefold(it.key()), it.key());
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (auto& [folded, name] : keyed) out.push_back(std::move(name));
    return out;
}

// The store is read before the name is looked at, so an unreadable file is reported even when the
// name is blank.
PresetRecord LensPresetStore::get(const std::string& name) const {
    const PresetRecord data = _load();
    const auto& presets = data.at("presets");
    const auto stored = _find_name(presets, name);
    if (!stored) throw LensPresetError("Lens preset not found: " + _clean_name(name), "not_found");
    return presets.at(*stored);
}

std::string LensPresetStore::save(const std::string& name, const PresetRecord& params,
                                  bool overwrite) const {
    // Name and record are checked before the lock is taken, so refused input creates neither a
    // folder nor a lock file.
    const std::string cleaned = _clean_name(name);
    PresetRecord validated = validate_params(params);
    // Held until the function returns, which covers the load, the test for an existing name and
    // the write. Two savers of the same new name therefore cannot both find it free.
    const ChangeLock lock(_path, true);
    PresetRecord data = _load();
    auto& presets = data["presets"];
    const auto stored = _find_name(presets, cleaned);
    if (stored && !overwrite) throw LensPresetExistsError("Lens preset already exists: " + *stored);
    // With "Portrait" stored, saving "PORTRAIT" with `overwrite` replaces that record and returns
    // "Portrait".
    const std::string key = stored ? *stored : cleaned;
    presets[key] = std::move(validated);
    _write(data);
    return key;
}

void LensPresetStore::delete_preset(const std::string& name) const {
    // Passing false keeps a deletion from creating the folder. If it is missing, no lock is taken,
    // `_load` gives an empty store and the call ends in "not_found".
    const ChangeLock lock(_path, false);
    PresetRecord data = _load();
    auto& presets = data["presets"];
    const auto stored = _find_name(presets, name);
    if (!stored) throw LensPresetError("Lens preset not found: " + _clean_name(name), "not_found");
    presets.erase(*stored);
    // Deleting the last preset leaves a file with an empty "presets" object, not a missing file.
    _write(data);
}

}  // namespace velmora::lens
