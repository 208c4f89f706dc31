// Small helpers that the widgets share: sizes, percentages and slider values as whole
// numbers, where a picture of the assets folder lies, and a flag held for a scope.
#pragma once

#include <QString>

#include <string_view>

namespace velmora::gui {

// A scaled size, percentage, scroll position or slider value as a whole number: halves to
// the even neighbour; NaN gives 0 and values beyond the int range the nearest end.
int rounded_int(double value);
// The same, truncated toward zero.
int truncated_int(double value);

// Path of a file of the assets folder, whether or not it exists.
QString asset_path(std::string_view name);

// Sets the flag for the scope and clears it when the scope ends, also by an error.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : _flag(flag) { _flag = true; }
    ~FlagScope() { _flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& _flag;
};

}  // namespace velmora::gui
