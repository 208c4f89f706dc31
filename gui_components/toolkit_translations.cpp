/*
 * Swaps the application's Qt translator on each call: the previous one is removed first, then a
 * new one is loaded and remembered only if its file was found.
 */
#include "gui_components/toolkit_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "gui_components/i18n.h"
#include "misc/applog.h"

namespace velmora::gui {
namespace {

const applog::Logger logger("gui_components.toolkit_translations");

}  // namespace

bool install_toolkit_translations(const std::string& lang_code) {
    // One translator for the whole application, replaced at each switch.
    static QTranslator* installed = nullptr;
    // Done before the checks below, so English, an unknown code or a failed load leaves Qt with
    // its built-in texts, not those of the previous language.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (lang_code == i18n::DEFAULT_LANGUAGE || !i18n::language_name_for_code(lang_code)) return true;
    if (!QCoreApplication::instance()) return false;
    // Qt names its files by the same codes: qtbase_de.qm, qtbase_zh_TW.qm.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_") + QString::fromStdString(lang_code), folder)) {
        logger.warning("Qt's own texts for %s are not installed in %s: its buttons and dialogs stay English",
                       lang_code.c_str(), folder.toUtf8().constData());
        delete translator;
        return false;
    }
    // Installing sends the application a LanguageChange event, so the translator must already be
    // loaded here.
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

}  // namespace velmora::gui
