// Velmora start-up.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QTimer>

#include "compute/pipelines.h"
#include "functionalities/raw_io.h"
#include "misc/applog.h"
#include "misc/constants.h"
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

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("kestrune"));
    QApplication::setOrganizationDomain(QStringLiteral("kestrune.com"));
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    install_fonts_and_icon(app);

    logger.info("Velmora %s starting", velmora::APP_VERSION.c_str());
    // The main window is not built yet: run the GPU warm-up as the first event, then end.
    QTimer::singleShot(0, &app, [&app] {
        try {
            velmora::compute::prewarm();
            logger.info("GPU pipelines ready");
        } catch (const std::exception& e) {
            logger.error("GPU warm-up failed: %s", e.what());
        }
        app.quit();
    });
    return app.exec();
}
