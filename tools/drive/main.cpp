// velmora-drive SCRIPT.json: starts the real main window (offscreen without a display)
// with scripted questions, a temporary settings file and record-only crash capture, runs
// the script's steps in order and prints a JSON line for each "dump". Exit status 0 when
// every step ran; otherwise 1, after naming the step that failed on standard error (2 for
// a script that cannot be read).
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <string>

#include "compute/device_image.h"
#include "compute/pipelines.h"
#include "functionalities/decoder_client.h"
#include "misc/applog.h"
#include "misc/constants.h"
#include "misc/crash_handler.h"
#include "tests/support/scripted_prompts.h"
#include "tests/support/stall_meter.h"
#include "tests/support/widget_support.h"
#include "tools/drive/drive.h"
#include "velmora/app.h"
#include "velmora/thread_registry.h"

namespace {

using velmora::drive::Context;

// Hands the status back, so that a caller can report and return in one expression. Messages go to
// standard error, which leaves standard output to the JSON lines of the dumps.
int fail(const std::string& message, int status) {
    std::fprintf(stderr, "velmora-drive: %s\n", message.c_str());
    return status;
}

// Checks only that the file is JSON with a list at the top. The entries are checked by run_step as
// each is reached, so a malformed third step fails after the first two have run.
QJsonArray read_script(const char* path) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(std::string("cannot read ") + path);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(std::string(path) + ": " + error.errorString().toStdString());
    // A single step without its list, such as {"do": "dump"}, is valid JSON and is turned away
    // here.
    if (!document.isArray()) throw std::runtime_error(std::string(path) + ": the script is a list of steps");
    return document.array();
}

// Runs one step; the text of its failure, or empty.
std::string run_step(Context& context, const QJsonValue& value) {
    if (!value.isObject()) return "a step is an object {\"do\": NAME, ...}";
    const QJsonObject step = value.toObject();
    // A missing or non-text "do" gives an empty name, which has no runner and ends as "unknown
    // step".
    const std::string name = step.value("do").toString().toStdString();
    const auto& runners = velmora::drive::step_runners();
    const auto runner = runners.find(name);
    if (runner == runners.end()) return "unknown step";
    // An error taken by the crash capture does not arrive here as an exception; only a changed
    // count shows it.
    const int errors_before = velmora::crash::captured_error_count();
    try {
        runner->second(context, step);
    } catch (const std::exception& e) {
        return e.what();
    }
    // Events the step has queued run now, so that an error in them counts against this step and
    // not the next. Background work is not waited for; a script uses wait_idle for that.
    QApplication::processEvents();
    if (velmora::crash::captured_error_count() != errors_before)
        return "an error reached the crash capture (see the log)";
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: velmora-drive SCRIPT.json", 2);
    QJsonArray script;
    try {
        script = read_script(argv[1]);
    } catch (const std::exception& e) {
        return fail(e.what(), 2);
    }

    velmora::applog::setup_logging();
    velmora::decoding::keep_recent_decodes();  // as the program does
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Must come before the application is constructed, since Qt chooses its platform then. Another
    // platform named in the environment, or a display, leaves the screen as it is.
    if ((!platform || std::string(platform) == "offscreen") && !std::getenv("DISPLAY"))
        velmora::testing::use_large_offscreen_screen();
    velmora::crash::GuardedApplication application(argc, argv);
    QApplication::setOrganizationName(QString::fromUtf8(velmora::ORGANISATION_NAME.data(),
                                                        velmora::ORGANISATION_NAME.size()));
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    // On Unix the QApplication constructor adopts the user's locale, so this has to follow it.
    // With a decimal comma in force, C functions such as strtod would read "0.5" as 0.
    std::setlocale(LC_NUMERIC, "C");
    // As the program does: the GPU starts while the window is built.
    const std::future<void> gpu_started =
        velmora::compute::prewarm_road_in_background(velmora::compute::PRINT_ROAD_ENTRIES);

    // Declared before the window and so destroyed after it: the folder is still there while the
    // window's settings are in use.
    QTemporaryDir settings_dir;
    if (!settings_dir.isValid()) return fail("cannot make a folder for the settings", 2);
    auto prompts = std::make_unique<velmora::testing::ScriptedPrompts>();
    // Taken before the move below. The window then owns the object, so the reference holds only
    // while the window lives.
    velmora::testing::ScriptedPrompts& scripted = *prompts;
    velmora::crash::set_record_only(true);
    auto window = std::make_unique<velmora::app::App>(
        std::make_unique<QSettings>(settings_dir.filePath("settings.ini"), QSettings::IniFormat),
        std::move(prompts));
    velmora::crash::install([&window] { return window->current_language_code; });
    if (!QTest::qWaitForWindowExposed(window.get())) return fail("the window did not appear", 1);

    velmora::testing::StallMeter stalls;
    Context context{*window, scripted, stalls};
    int status = 0;
    // The first failure ends the run, as later steps build on the state earlier ones left. Index 2
    // is reported as step 3.
    for (qsizetype i = 0; i < script.size(); ++i) {
        context.step_number = static_cast<int>(i) + 1;
        const std::string failure = run_step(context, script.at(i));
        if (failure.empty()) continue;
        const std::string name = script.at(i).toObject().value("do").toString().toStdString();
        status = fail("step " + std::to_string(context.step_number) + " (" + name + ") failed: " + failure, 1);
        break;
    }
    // Reached after a failed step too, so the window closes and the threads are cleaned up either
    // way.
    window->close();
    velmora::app::cleanup_threads(status);
    return status;
}
