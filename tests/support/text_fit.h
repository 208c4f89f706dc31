// Whether the texts of a window fit their widgets, measured as the widgets draw them:
// each text's width by the widget's own font metrics against the room the widget's style
// gives it. For tests of the windows in each language.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class QWidget;

namespace velmora::testing {

// One line per visible text under `root` (itself included) that its widget cuts short:
// plain labels (not word-wrapped; those that elide on purpose are left out), push
// buttons, the title of group boxes and every item of combo boxes; `left_out` and what
// they hold are not looked at.
std::vector<std::string> texts_cut_short(const QWidget* root, const std::vector<const QWidget*>& left_out = {});

// With VELMORA_SCREENSHOT_DIR set: the window system's picture of `widget` written
// there as NAME.png (run under xvfb-run with QT_QPA_PLATFORM=xcb for the real one).
void save_screenshot(QWidget* widget, const std::string& name);

}  // namespace velmora::testing
