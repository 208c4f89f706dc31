/*
 * Walks the preferred languages in order and returns at the first one the program speaks, so
 * "es-ES" followed by "de-AT" gives "de".
 */
#include "velmora/system_language.h"

namespace velmora::app {

std::string detect_language_code(const QStringList& ui_languages, const QString& locale_name) {
    const QStringList entries = ui_languages.isEmpty() ? QStringList{locale_name} : ui_languages;
    for (const QString& entry : entries) {
        QStringList parts = entry.toLower().replace(QLatin1Char('_'), QLatin1Char('-')).split(QLatin1Char('-'));
        // split gives at least one part even for an empty entry, so there is a first one to take.
        const QString language = parts.takeFirst();
        if (language == QLatin1String("zh")) {
            // "zh-Hant" leaves "hant" here; a bare "zh" leaves nothing and becomes "zh_CN".
            const bool traditional = parts.contains(QLatin1String("hant")) ||
                                     parts.contains(QLatin1String("tw")) ||
                                     parts.contains(QLatin1String("hk")) ||
                                     parts.contains(QLatin1String("mo"));
            return traditional ? "zh_TW" : "zh_CN";
        }
        for (const char* code : {"en", "fr", "de", "ja"})
            if (language == QLatin1String(code)) return code;
    }
    return "en";
}

}  // namespace velmora::app
