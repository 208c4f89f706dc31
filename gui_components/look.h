// Looks that several controls share.
#pragma once

namespace velmora::gui {

// Accent of the dark palette: switched-on tracks, selections.
inline constexpr const char* ACCENT_COLOR = "#3B82F6";

// Every disabled control is drawn at this opacity over its whole area.
inline constexpr double DISABLED_OPACITY = 0.4;

}  // namespace velmora::gui
