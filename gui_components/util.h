// Print curves and colour management: control positions to print-model parameters,
// the display's ICC profile, the display correction (matrix or table) and the export
// colour spaces with their profiles and transfer curves.
//
// All functions log on the logger "gui_components.util". The display and export
// functions are meant for the GUI thread; the control mappings are pure and may run
// anywhere.
#pragma once

#include <QByteArray>
#include <filesystem>
#include <functional>
#include <optional>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "gui_components/util_paper.h"
#include "misc/constants.h"

namespace velmora::colour {

class DisplayProfilePlatform;

// ---------------------------------------------------------------------------------
// Display profile lookup

inline constexpr std::string_view PROFILE_TYPE_DATA = "data";
inline constexpr std::string_view PROFILE_TYPE_PATH = "path";

// Where the display's profile is: its bytes ("data") or a profile file ("path").
// Owns its contents; holds no platform reference.
struct DisplayProfile {
    std::string type;
    std::variant<QByteArray, std::string> profile;  // bytes for "data", path for "path"
};

// The main display's profile (screen_name is accepted and ignored), or none. Never
// throws: an error is logged as "Error getting ICC profile". Without a platform, the
// platform layer of this system is used and, when it finds nothing, the profile an X11
// session publishes (a "data" record).
std::optional<DisplayProfile> get_display_icc_profile(
    const std::optional<std::string>& screen_name = std::nullopt);
std::optional<DisplayProfile> get_display_icc_profile(
    const std::optional<std::string>& screen_name, DisplayProfilePlatform& platform);

// The lookup chain over the macOS services; ordinary failures are logged inside.
std::optional<DisplayProfile> _get_macos_icc_profile(
    const std::optional<std::string>& screen_name, DisplayProfilePlatform& platform);

// The profile that an X11 session publishes for its first monitor: the root window's
// "_ICC_PROFILE" property, read through the application's own X connection. None when
// the application does not run on X11, or the property is absent, empty or not a byte
// string. Never throws.
std::optional<QByteArray> x11_root_window_icc_profile();

// The bytes a record designates, or none. Never throws.
std::optional<QByteArray> load_icc_profile_data(const std::optional<DisplayProfile>& profile_info);

// ---------------------------------------------------------------------------------
// Display correction matrix and table

// Colorant matrix of a profile: rows X, Y, Z; columns red, green, blue, each column
// the XYZ value of that colorant tag as stored (D50 connection space).
using ColorantMatrix = cv::Matx33d;

// Colorants of sRGB adapted to D50.
extern const ColorantMatrix SRGB_PRIMARY_MATRIX;

// Colorant matrix from the "rXYZ", "gXYZ" and "bXYZ" tags; none when one of them is
// missing. A read beyond the buffer (or no buffer) is a ValueError.
std::optional<ColorantMatrix> parse_icc_primaries(const QByteArray& icc_bytes);
std::optional<ColorantMatrix> parse_icc_primaries(const std::optional<QByteArray>& icc_bytes);

// The asset profiles, read on every call; none (after an error record) when unreadable.
std::optional<QByteArray> load_display_p3_icc_profile();
std::optional<QByteArray> load_linear_display_p3_icc_profile();

// Colorant matrix of "DisplayP3.icc", parsed once and kept; none when the profile has
// no colorant tags; throws when the asset cannot be read.
std::optional<ColorantMatrix> display_p3_primary_matrix();

inline constexpr int DEFAULT_LUT_SIZE = 33;

// Display correction table from linear Display P3 to the display profile: a 3-D
// cv::Mat of lut_size^3 CV_32FC3 elements; element (i, j, k) is the display colour
// of the input with blue code grid[i], green grid[j], red grid[k] (red runs fastest),
// each value a multiple of 1/255. None on any failure (logged). Never throws.
std::optional<cv::Mat> build_display_lut(const QByteArray& display_icc_bytes,
                                         int lut_size = DEFAULT_LUT_SIZE);

// ---------------------------------------------------------------------------------
// Export colour spaces

struct ExportColorSpace {
    std::string key;
    std::string label;
};

inline const std::vector<ExportColorSpace> EXPORT_COLOR_SPACES = {
    {"srgb", "sRGB"},
    {"display_p3", "Display P3"},
    {"adobe_rgb", "Adobe RGB"},
    {"prophoto_rgb", "ProPhoto RGB"},
};
inline const std::string DEFAULT_EXPORT_COLOR_SPACE = "display_p3";

// ValueError "Unknown export color space: <key>" for a key outside the table.
void _validate_export_color_space(std::string_view key);

// The space's ICC profile, the linear variant when linear is true; cached per key and
// variant. ValueError when no valid profile can be made.
QByteArray get_export_icc_profile(std::string_view key, bool linear = false);

// Colorant matrix of the space's plain profile (cached).
ColorantMatrix _export_primary_matrix(std::string_view key);

// Linear Display P3 (H x W x 3) into linear RGB of the space, clipped to 0..1, in a new
// buffer of the image's float type (64-bit for other types). "display_p3" returns the
// very same image, neither copied nor clipped.
cv::Mat convert_linear_display_p3(const cv::Mat& image, std::string_view key);

// A new image clipped to 0..1 and encoded with the space's transfer curve, computed in
// the image's float type (32-bit for other types).
cv::Mat encode_export_transfer(const cv::Mat& image, std::string_view key);

// Integer samples for a file: every value is clamped to 0..1 (NaN to 0), multiplied by
// the largest code of dst's depth (255.0 or 65535.0, in the image's float type) and
// truncated toward zero. dst must be CV_8U or CV_16U with the image's size and
// channels; it may be a band of rows of a larger array.
void store_export_samples(const cv::Mat& image, cv::Mat dst);
// The same into a new array of the given depth (CV_8U or CV_16U).
cv::Mat export_samples(const cv::Mat& image, int depth);

// ---------------------------------------------------------------------------------
// Test hooks

// Replaces what get_display_icc_profile finds on this system (both the platform layer
// and X11) by what `lookup` returns; an empty function restores the system lookup.
void set_display_profile_lookup_for_tests(std::function<std::optional<DisplayProfile>()> lookup);

// Folder in which the two Display P3 profiles are looked up (the assets folder when
// none is set).
void set_icc_assets_dir_for_tests(std::optional<std::filesystem::path> folder);
// Forgets the cached Display P3 colorants, export profiles and export matrices.
void reset_colour_caches_for_tests();

}  // namespace velmora::colour
