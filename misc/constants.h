// The application's version, slider scales, gates, pixel budgets and print-model constants.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Three values for the red, green and blue channel.
using Triple = std::array<double, 3>;

// Kept frame area of a source image in its stored orientation: fractions of its
// width (x, width) and height (y, height), origin top-left.
struct Gate {
    double x = 0.0, y = 0.0, width = 1.0, height = 1.0;
    bool operator==(const Gate&) const = default;
};

inline const std::string APP_VERSION = "1.7.1";

// The maker, as the organisation name, the copyright line and exported files name it.
inline constexpr std::string_view ORGANISATION_NAME = "kestrune";
inline constexpr std::string_view ORGANISATION_DOMAIN = "kestrune.com";
inline constexpr std::string_view MAKER_DISPLAY_NAME = "Kestrune";
inline constexpr std::string_view MAKER_WEB_SITE = "https://kestrune.com";
inline constexpr std::string_view MAKER_LICENCE_PAGE = "https://kestrune.com/eula";
inline constexpr std::string_view COPYRIGHT_YEAR = "2026";
// The issue trackers the information panel opens: the maker's new-issue address, to which
// a report appends its query, and a second tracker's new-issue page, opened as it is.
inline constexpr std::string_view ISSUE_TRACKER_URL = "https://github.com/kestrune/velmora/issues/new";
inline constexpr std::string_view SECOND_ISSUE_TRACKER_URL =
    "https://gitee.com/kestrune/velmora/issues/new";
static_assert(ISSUE_TRACKER_URL.starts_with("https://") &&
              SECOND_ISSUE_TRACKER_URL.starts_with("https://") &&
              MAKER_WEB_SITE.starts_with("https://") && MAKER_LICENCE_PAGE.starts_with("https://"),
              "addresses opened in the browser are https:// only");
inline constexpr double SLIDER_SCALE = 100.0;
inline constexpr double SIGMOIDAL_ALPHA_BASE = 2.2;
inline constexpr double CHROMA_NEUTRAL = 1.0;
inline constexpr double CONTRAST_SLIDER_SCALE = 100.0;
inline constexpr int SLIDER_RANGE = 200;
inline constexpr int SLIDER_TICK_INTERVAL = 100;
inline constexpr double DEFAULT_BORDER_PERCENTAGE = 10.0;
inline constexpr Gate DEFAULT_GATE{0.1, 0.1, 0.8, 0.8};
inline constexpr Gate SCANNER_GATE{0.05, 0.05, 0.9, 0.9};
// Half of the density equivalent of a base-2 exposure offset: 0.5 * log10(2^offset),
// evaluated in that order (the power first); the stored constants depend on it.
inline double half_offset(double offset) { return 0.5 * std::log10(std::pow(2.0, offset)); }

inline constexpr double OFFSET_SIG = -5.5;
inline const double HALF_OFFSET_SIG = half_offset(OFFSET_SIG);
inline constexpr Triple OFFSET_RICHARDS{-4.25, -4.25, -4.25};
inline const Triple HALF_OFFSET_RICHARDS{half_offset(OFFSET_RICHARDS[0]),
                                         half_offset(OFFSET_RICHARDS[1]),
                                         half_offset(OFFSET_RICHARDS[2])};
inline constexpr Triple RICHARDS_D_MIN{0.03, 0.03, 0.03};
inline constexpr Triple RICHARDS_D_ASYM{4.0, 4.0, 4.0};
inline constexpr Triple RICHARDS_D_MAX{3.5, 3.3, 3.2};
inline constexpr Triple RICHARDS_NU{2.5, 2.5, 2.5};
inline constexpr Triple RICHARDS_DMAX_BETA{5.0, 5.0, 5.0};
inline constexpr double RICHARDS_SLOPE_DEFAULT = 2.5;
inline constexpr double RICHARDS_SLOPE_MIN = 1.0;
inline constexpr double RICHARDS_SLOPE_MAX = 11.0;
inline constexpr double KEY_TONE = 0.5;
inline constexpr std::int64_t MAX_PREVIEW_PIXELS = 26000000;
inline constexpr std::int64_t ANALYSIS_PREVIEW_MAX_PIXELS = 1000000;
inline constexpr int THUMB_SOURCE_MAX_PX = 240;
inline const std::string ERROR_INTERNAL = "__internal_error__";

}  // namespace velmora
