// Looks that several controls share.
#pragma once

namespace velmora::gui {

// Accent of the dark palette: switched-on tracks, selections.
inline constexpr const char* ACCENT_COLOR = "#3B82F6";

// Every disabled control is drawn at this opacity over its whole area.
inline constexpr double DISABLED_OPACITY = 0.4;

// The round 28 x 28 icon buttons (zoom and straightening steps, the issue report).
inline constexpr const char* CIRCULAR_BUTTON_QSS =
    "QPushButton{border-radius:14px;background-color:#404040;border:1px solid #606060;"
    "padding:4px;}QPushButton:hover{background-color:#505050;}QPushButton:pressed{"
    "background-color:#303030;}QPushButton:disabled{background-color:#353535;border:1px "
    "solid #454545;}";

// The main action of a view (import, apply a gate): a filled accent pill, bold text.
inline constexpr const char* PRIMARY_BUTTON_QSS =
    "QPushButton{background-color:#3B82F6;color:white;border:none;border-radius:16px;"
    "padding:8px 28px;font-weight:bold;}QPushButton:hover{background-color:#2D6FD6;}"
    "QPushButton:pressed{background-color:#245CB5;}";

}  // namespace velmora::gui
