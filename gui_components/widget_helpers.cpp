/*
 * Converts doubles to int through one clamping step, because casting an out-of-range double is
 * undefined behaviour, and builds asset paths.
 */
#include "gui_components/widget_helpers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "misc/paths.h"

namespace velmora::gui {

namespace {

double within_int_range(double value) {
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    // NaN is caught first: it compares false with both bounds, so clamp would return it unchanged.
    return std::isnan(value) ? 0.0 : std::clamp(value, low, high);
}

}  // namespace

int rounded_int(double value) { return static_cast<int>(std::nearbyint(within_int_range(value))); }

int truncated_int(double value) { return static_cast<int>(within_int_range(value)); }

QString asset_path(std::string_view name) {
    return QString::fromStdString((paths::assets_dir() / std::string(name)).string());
}

}  // namespace velmora::gui
