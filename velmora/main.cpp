// Velmora start-up.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <clocale>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "compute/device_image.h"
#include "compute/pipelines.h"
#include "functionalities/decoder_client.h"
#include "functionalities/raw_io.h"
#include "misc/applog.h"
#include "misc/constants.h"
#include "misc/crash_handler.h"
#include "misc/paths.h"
#include "velmora/app.h"
#include "velmora/thread_registry.h"

namespace {

const velmora::applog::Logger logger("velmora.main");

constexpr int TEST_CRASH_DELAY_MS = 2000;

QString text_of(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void install_fonts_and_icon(QApplication& app) {
    const QDir assets(QString::fromStdString(velmora::paths::assets_dir().string()));
    for (const char* name : {"MiSans-Regular.ttf", "MiSans-Bold.ttf"}) {
        const QString path = assets.filePath(QStringLiteral("fonts/") + QLatin1String(name));
        if (QFile::exists(path)) QFontDatabase::addApplicationFont(path);
    }
    // Requested whether or not a file was registered: Qt falls back to what the system has.
    QFont font = app.font();
    font.setFamilies({QStringLiteral("MiSans")});
    app.setFont(font);
    const QString icon = assets.filePath(QStringLiteral("icon.png"));
    if (QFile::exists(icon)) app.setWindowIcon(QIcon(icon));
}

}  // namespace

int main(int argc, char** argv) {
    velmora::applog::setup_logging();
    // Raw support is not optional: without the raw-decoder plug-in and the raw-decoder
    // program the program does not start.
    try {
        velmora::decoding::init_raw_reading();
    } catch (const std::exception& e) {
        logger.critical("Cannot start: %s", e.what());
        return 1;
    }
    velmora::decoding::keep_recent_decodes();

    velmora::crash::GuardedApplication app(argc, argv);
    // These key the default settings store: they come before any store is made.
    QApplication::setOrganizationName(text_of(velmora::ORGANISATION_NAME));
    QApplication::setOrganizationDomain(text_of(velmora::ORGANISATION_DOMAIN));
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    // Numbers in logs and labels never follow the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    // With the process's locale settled, the GPU starts while the window is built, ready
    // for the first frame's load; the pipelines' first build below reports what went
    // wrong with it.
    const std::future<void> gpu_started =
        velmora::compute::prewarm_road_in_background(velmora::compute::PRINT_ROAD_ENTRIES);
    install_fonts_and_icon(app);

    logger.info("Velmora %s starting", velmora::APP_VERSION.c_str());
    // Until the crash capture is installed an error ends the start with status 1.
    std::unique_ptr<velmora::app::App> window;
    try {
        window = std::make_unique<velmora::app::App>(std::make_unique<QSettings>());
    } catch (const std::exception& e) {
        logger.critical("Cannot start: %s", e.what());
        return 1;
    }
    logger.info("Main window shown in language %s", window->current_language_code.c_str());
    // The crash dialog speaks the window's language, while there is a window.
    velmora::crash::install([window = QPointer<velmora::app::App>(window.get())] {
        return window ? window->current_language_code : std::string("en");
    });

    const char* test_crash = std::getenv("VELMORA_TEST_CRASH");
    const std::string test_crash_kind = test_crash ? test_crash : "";
    if (!test_crash_kind.empty())
        QTimer::singleShot(TEST_CRASH_DELAY_MS, &app, [test_crash_kind] {
            velmora::crash::run_guarded([&] { velmora::crash::test_crash(test_crash_kind); });
        });

    // The pipelines are built once the window is on screen.
    QTimer::singleShot(0, &app, [] {
        velmora::crash::run_guarded([] {
            velmora::compute::prewarm();
            logger.info("GPU pipelines ready");
        });
    });
    const int exit_code = app.exec();
    velmora::app::cleanup_threads(exit_code);
    return exit_code;
}
