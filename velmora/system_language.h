// The interface language of the operating system, among the program's six.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

namespace velmora::app {

// The code of the first preferred interface language that the program speaks: entries
// like "zh-Hant-TW" or "de_AT", compared without regard to case and with "_" taken as
// "-"; Chinese with a "Hant" script or a "TW", "HK" or "MO" region is "zh_TW", other
// Chinese "zh_CN"; "en", "fr", "de" and "ja" as they are. An empty list stands for the
// locale name alone; "en" when nothing matches.
std::string detect_language_code(const QStringList& ui_languages, const QString& locale_name);

}  // namespace velmora::app
