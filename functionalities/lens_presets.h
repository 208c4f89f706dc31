// The user's named lens presets, kept in one JSON file that is validated whole on every
// read and replaced atomically on every change. Changes hold an advisory lock on
// ".lens_presets.json.lock" beside the file (named after the store's own file name).
#pragma once

#include <array>
#include <exception>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "functionalities/lens_params.h"
#include "misc/errors.h"

namespace velmora::lens {

// A preset record as read from the file or handed in by a caller: any JSON value, which
// validate_params decides about. Objects keep their keys in the order they were given.
using PresetRecord = nlohmann::ordered_json;

inline constexpr int STORE_VERSION = 1;
inline constexpr std::array<std::string_view, 11> PRESET_FIELDS = {
    "enabled",      "camera_make", "camera_model", "lens_make",
    "lens_model",   "focal_length", "aperture",    "distance",
    "correct_distortion", "correct_tca", "correct_vignetting"};
inline constexpr std::array<std::string_view, 4> STRING_FIELDS = {
    "camera_make", "camera_model", "lens_make", "lens_model"};
inline constexpr std::array<std::string_view, 4> BOOLEAN_FIELDS = {
    "enabled", "correct_distortion", "correct_tca", "correct_vignetting"};

// The store's failure: an English message (its text) and a machine-readable code.
class LensPresetError : public Error {
public:
    explicit LensPresetError(const std::string& message, std::string code = "preset_error",
                             std::exception_ptr cause = nullptr,
                             std::source_location where = std::source_location::current())
        : Error(message, std::move(cause), where), code_(std::move(code)) {}
    const char* kind() const noexcept override { return "LensPresetError"; }
    const std::string& code() const noexcept { return code_; }

private:
    std::string code_;
};

// `save` without overwriting found the name taken; always the code "exists".
class LensPresetExistsError : public LensPresetError {
public:
    explicit LensPresetExistsError(const std::string& message,
                                   std::source_location where = std::source_location::current())
        : LensPresetError(message, "exists", nullptr, where) {}
    const char* kind() const noexcept override { return "LensPresetExistsError"; }
};

class LensPresetStore {
public:
    // Without a path the store stands for "lens_presets.json" in the per-user
    // application-support folder. Touches no file.
    explicit LensPresetStore(std::optional<std::filesystem::path> path = std::nullopt);

    const std::filesystem::path& path() const { return _path; }

    // Stored names, sorted by their case folding.
    std::vector<std::string> names() const;
    // An independent copy of the stored record whose name matches under case folding.
    PresetRecord get(const std::string& name) const;
    // Stores the record and returns the name it is stored under (an existing name keeps
    // its letter case). LensPresetExistsError when the name is taken and !overwrite.
    std::string save(const std::string& name, const PresetRecord& params,
                     bool overwrite = false) const;
    void delete_preset(const std::string& name) const;

    // The validated deep copy of a record, its three numbers as doubles; throws
    // LensPresetError "invalid_params" at the first rule it breaks.
    static PresetRecord validate_params(const PresetRecord& params);

private:
    static std::filesystem::path _default_store_path();
    static std::string _clean_name(const std::string& name);
    static std::optional<std::string> _find_name(const PresetRecord& presets,
                                                 const std::string& name);
    static double _number(const PresetRecord& params, std::string_view field);
    PresetRecord _load() const;
    static void _validate_store(PresetRecord& data);
    void _write(const PresetRecord& data) const;

    std::filesystem::path _path;
};

// Conversions between the parameters record and a preset record (the record is
// expected to have passed validate_params).
PresetRecord to_preset_record(const LensCorrectionParams& params);
LensCorrectionParams from_preset_record(const PresetRecord& record);

// The preset file's layout: keys sorted by code point, two-space indent, UTF-8 kept,
// doubles always with a point or an exponent; no final line feed. ValueError for a
// non-finite number or a text that is not UTF-8.
std::string dump_preset_json(const PresetRecord& value);

// Full Unicode case folding of UTF-8 text (one-to-many mappings included), as UTF-8.
// ValueError for bytes that are not UTF-8.
std::string casefold(std::string_view text);

}  // namespace velmora::lens
