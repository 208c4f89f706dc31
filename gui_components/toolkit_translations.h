// The toolkit's own texts in the interface language: the standard buttons of message
// boxes ("Yes", "No", "Cancel"), the file dialogs and the other texts Qt itself shows,
// from Qt's translations of its base module (Debian's qt6-translations-l10n).
#pragma once

#include <string>

namespace velmora::gui {

// Installs Qt's translations for `lang_code` (a code of i18n's six) on the application,
// in place of those installed before; English, Qt's own language, needs none. False,
// with a warning in the log, when the translations for the language are not installed:
// the toolkit then speaks English.
bool install_toolkit_translations(const std::string& lang_code);

}  // namespace velmora::gui
