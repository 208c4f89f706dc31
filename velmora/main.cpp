// Velmora start-up.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QTimer>

#include <cstdlib>
#include <string>

#include "compute/pipelines.h"
#include "functionalities/raw_io.h"
#include "misc/applog.h"
#include "misc/constants.h"
#include "misc/crash_handler.h"
#include "misc/paths.h"

namespace {

const velmora::applog::Logger logger("velmora.main");

void install_fonts_and_icon(QApplication& app) {
    const QDir assets(QString::fromStdString(velmora::paths::assets_dir().string()));
    bool any_font = false;
    for (const char* name : {"MiSans-Regular.ttf", "MiSans-Bold.ttf"}) {
        const QString path = assets.filePath(QStringLiteral("fonts/") + QLatin1String(name));
        if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0) any_font = true;
    }
    if (any_font) app.setFont(QFont(QStringLiteral("MiSans")));
    const QString icon = assets.filePath(QStringLiteral("icon.png"));
    if (QFile::exists(icon)) app.setWindowIcon(QIcon(icon));
}

}  // namespace

int main(int argc, char** argv) {
    velmora::applog::setup_logging();
    // Raw support is not optional: without the raw-decoder plug-in the program does not start.
    try {
        velmora::decoding::init_raw_reading();
    } catch (const std::exception& e) {
        logger.critical("Cannot start: %s", e.what());
        return 1;
    }

    velmora::crash::GuardedApplication app(argc, argv);
    QApplication::setOrganizationName(QString::fromUtf8(velmora::ORGANISATION_NAME.data(), velmora::ORGANISATION_NAME.size()));
    QApplication::setOrganizationDomain(QString::fromUtf8(velmora::ORGANISATION_DOMAIN.data(), velmora::ORGANISATION_DOMAIN.size()));
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    install_fonts_and_icon(app);

    logger.info("Velmora %s starting", velmora::APP_VERSION.c_str());
    // No main window yet, so the crash dialog speaks the default language.
    velmora::crash::install([] { return std::string("en"); });

    const char* test_crash = std::getenv("VELMORA_TEST_CRASH");
    const std::string test_crash_kind = test_crash ? test_crash : "";
    if (!test_crash_kind.empty())
        QTimer::singleShot(2000, &app, [test_crash_kind] {
            velmora::crash::test_crash(test_crash_kind);
        });

    // The main window is not built yet: run the GPU warm-up as the first event, then end,
    // unless a test crash is armed (closing its dialog, the last window, ends the run).
    QTimer::singleShot(0, &app, [&app, armed = !test_crash_kind.empty()] {
        try {
            velmora::compute::prewarm();
            logger.info("GPU pipelines ready");
        } catch (const std::exception& e) {
            logger.error("GPU warm-up failed: %s", e.what());
        }
        if (!armed) app.quit();
    });
    return app.exec();
}
