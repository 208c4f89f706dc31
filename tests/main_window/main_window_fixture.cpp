/*
 * Drives the main window for tests, either inside the test process through Qt events or as a child
 * process that runs a script. The locale is fixed before the Qt application is made. In-process
 * tests open a window, queue the answers to its questions, press buttons or keys, and wait until
 * its timers and workers are at rest. A session analysis can be cancelled at a known point by
 * holding its worker thread until Escape has gone to the dialog. Child runs return one JSON object
 * for each line of output that is not a decoder warning.
 */
#include "tests/main_window/main_window_fixture.h"

#include <QApplication>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QCoreApplication>
#include <QThread>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "compute/dispatch.h"
#include "functionalities/batch_analyzer.h"
#include "functionalities/decoder_client.h"
#include "gui_components/batch_results_dialog.h"
#include "gui_components/gui_components.h"
#include "gui_components/image_viewer.h"
#include "misc/crash_handler.h"
#include "misc/paths.h"
#include "tests/support/negative_scans.h"

namespace main_window_tests {
namespace {

// GoogleTest calls SetUp once before the first test, so every window of the program is made under
// the same locale.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        // The system's interface language as Qt will report it: English unless a run of
        // this program asks for another locale.
        const char* wanted = std::getenv(SYSTEM_LOCALE_VARIABLE);
        // An empty variable counts as unset. With "ja_JP", LANGUAGE becomes "ja_JP" and LC_ALL
        // "ja_JP.UTF-8".
        const std::string locale = wanted && *wanted ? wanted : "en_US";
        // Both variables must be set before the application is made, because Qt reads them for its
        // system locale.
        setenv("LANGUAGE", locale.c_str(), 1);
        setenv("LC_ALL", (locale + ".UTF-8").c_str(), 1);
        velmora::testing::set_up_widget_application("test_main_window");
        // An error in a handler is counted; no crash dialog waits for an answer.
        velmora::crash::set_record_only(true);
    }
};

// Registered during static initialisation, before main. GoogleTest owns the object and deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

// A moved-from Window holds no app, so only the last holder closes the window.
Window::~Window() {
    if (app) app->close();
}

Window open_window(const fs::path& settings_file, std::unique_ptr<velmora::testing::ScriptedPrompts> prompts) {
    if (!prompts) prompts = std::make_unique<velmora::testing::ScriptedPrompts>();
    Window window;
    // The raw pointer is taken before the move below empties `prompts`. The app's side owns the
    // object from then on, so the pointer must not outlive the app.
    window.prompts = prompts.get();
    window.app = std::make_unique<App>(
        std::make_unique<QSettings>(QString::fromStdString(settings_file.string()), QSettings::IniFormat),
        std::move(prompts));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.app.get()));
    return window;
}

void write_language(const fs::path& settings_file, const std::optional<std::string>& value) {
    QSettings settings(QString::fromStdString(settings_file.string()), QSettings::IniFormat);
    if (value)
        settings.setValue("ui/language", QString::fromStdString(*value));
    else
        settings.remove("ui/language");
    // Written out at once, so that a window opened next on the same file reads this value.
    settings.sync();
}

std::optional<std::string> stored_language(const fs::path& settings_file) {
    const QSettings settings(QString::fromStdString(settings_file.string()), QSettings::IniFormat);
    // A missing key gives nullopt, which keeps it apart from an empty text that was stored.
    if (!settings.contains("ui/language")) return std::nullopt;
    return settings.value("ui/language").toString().toStdString();
}

bool wait_idle(const App& app, int timeout_ms) {
    // The moment after a processed result, in which a zoom starts no run, is over too:
    // what a test does next meets the window at rest.
    const auto at_rest = [&app] { return app.is_idle() && !app.updating_processed_image; };
    return QTest::qWaitFor(
        [&] {
            if (!at_rest()) return false;
            // A worker that has just ended may have posted its result: take it, and look
            // again at what the result started.
            QCoreApplication::processEvents();
            // The events just handled may have started a new run, so the first answer no longer
            // counts. Without this second look the wait could end between a worker's end and the
            // work its result starts.
            return at_rest();
        },
        timeout_ms);
}

// A timer that is overdue but not yet handled reports 0 remaining, so the loop ends even for `ms`
// = 0. With a 150 ms timer just started and `ms` = 130, it sleeps for about 20 ms.
void age_pending_run(const App& app, int ms) {
    while (app.update_timer->isActive() && app.update_timer->remainingTime() > ms) QThread::msleep(1);
}

// Shared by the GUI thread and the analysis thread. The connected lambda keeps its own reference,
// so the state outlives the canceller if the analysis does.
struct AnalysisCanceller::Hold {
    std::mutex mutex;
    std::condition_variable changed;
    const QThread* analysis = nullptr;  // the one held, once it has dispatched
    bool escaped = false;
};

AnalysisCanceller::AnalysisCanceller()
    : _hold(std::make_shared<Hold>()),
      _hook([hold = _hold](const velmora::compute::kernels::DispatchRecord&) {
          // The analysis's first GPU work, within its first file: from here on its first
          // progress waits for Escape. The window's own connection, made before the
          // analysis started, has queued that progress for the dialog by then.
          auto* analysis = qobject_cast<velmora::workers::BatchAnalyzer*>(QThread::currentThread());
          // Dispatches from other threads are let through. Only the first analysis to dispatch is
          // held, since `analysis` is set once.
          if (!analysis) return;
          const std::lock_guard<std::mutex> lock(hold->mutex);
          if (hold->analysis) return;
          hold->analysis = analysis;
          QObject::connect(
              analysis, &velmora::workers::BatchAnalyzer::progress, analysis,
              [hold](int done, int) {
                  // The direct connection runs this in the emitting analysis thread, so waiting
                  // here stops the analysis and not the GUI. The wait gives up the mutex
                  // meanwhile, and its time limit keeps a missing dialog from hanging the test.
                  std::unique_lock<std::mutex> waiting(hold->mutex);
                  if (done == 1)
                      hold->changed.wait_for(waiting, std::chrono::milliseconds(LOAD_TIMEOUT_MS),
                                             [&] { return hold->escaped; });
              },
              Qt::DirectConnection);
      }) {
    QObject::connect(&_watch, &QTimer::timeout, [this] {
        auto* dialog = qobject_cast<velmora::gui::BatchResultsDialog*>(QApplication::activeModalWidget());
        if (!dialog || _progress_seen >= 0) return;
        // The connection below stays after the key press, so a later change of the bar comes here
        // again. The value is stored before the key is sent, which makes that second call return
        // at once.
        const auto escape = [this, dialog] {
            if (_progress_seen >= 0) return;
            _progress_seen = dialog->progress_bar->value();
            QTest::keyClick(dialog, Qt::Key_Escape);
            // The worker is let go only after the key press was handled, so it goes on with the
            // cancellation already asked for.
            const std::lock_guard<std::mutex> lock(_hold->mutex);
            _hold->escaped = true;
            _hold->changed.notify_all();
        };
        _watch.stop();
        // The bar may have reached 1 before the watch saw the dialog, and then no further change
        // would report it.
        if (dialog->progress_bar->value() >= 1) return escape();
        QObject::connect(dialog->progress_bar, &QProgressBar::valueChanged, dialog, [escape](int value) {
            if (value >= 1) escape();
        });
    });
    // An interval of 0 fires on every turn of the event loop, the modal dialog's own loop
    // included.
    _watch.start(0);
}

// Frees a worker that still waits when no Escape was sent.
AnalysisCanceller::~AnalysisCanceller() {
    const std::lock_guard<std::mutex> lock(_hold->mutex);
    _hold->escaped = true;
    _hold->changed.notify_all();
}

DriveRun drive(const velmora::testing::TempDir& dir, const std::string& script, bool under_xvfb,
               const EnvironmentSettings& environment, int timeout_ms) {
    velmora::testing::write_file(dir / "script.json", script);
    std::vector<std::string> argv{(velmora::paths::program_dir() / "velmora-drive").string(),
                                  (dir / "script.json").string()};
    // The command becomes xvfb-run with its options, then the driver and the script. The option -a
    // picks a free display number, so runs side by side do not collide.
    if (under_xvfb) argv.insert(argv.begin(), {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1920x1080x24"});
    EnvironmentSettings variables{{"HOME", dir.path().string()},
                                  {"QT_QPA_PLATFORM", under_xvfb ? std::optional<std::string>("xcb") : std::nullopt},
                                  {"DISPLAY", std::nullopt},
                                  {"LANGUAGE", "en_US"},
                                  {"LC_ALL", "en_US.UTF-8"}};
    variables.insert(variables.end(), environment.begin(), environment.end());
    // Under Xvfb the server would be measured with the program; offscreen the program's
    // own peak is.
    const velmora::testing::CommandResult result =
        under_xvfb ? velmora::testing::run_program(argv, variables, timeout_ms)
                   : velmora::testing::run_program_measured(argv, variables, timeout_ms);
    DriveRun run{result.exit_code, {}, result.err, result.max_rss_kb};
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // The raw-decoder plug-in's warning lines share the standard output.
        if (line.starts_with("RawSpeed:")) continue;
        // A line that is not JSON gives an empty object and a failed expectation. It is still
        // counted, so the dumps keep their places.
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        EXPECT_TRUE(document.isObject()) << line;
        run.dumps.push_back(document.object());
    }
    return run;
}

std::vector<fs::path> write_negatives(const fs::path& folder, const std::vector<std::string>& names, int width,
                                      int height) {
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < names.size(); ++i) {
        paths.push_back(folder / names[i]);
        // The last argument grows by 0.1 for each file: 0, 0.1, 0.2 for three names.
        velmora::testing::write_marked_negative(paths.back(), width, height, 0.1 * static_cast<double>(i));
    }
    return paths;
}

void start_open(Window& window, const std::vector<fs::path>& files) {
    QStringList answer;
    for (const fs::path& file : files) answer << QString::fromStdString(file.string());
    // The answer is queued before the click, because the click is what asks the question.
    window.prompts->open_files_answers.push_back(answer);
    window->camera_button->click();
}

// A failed wait ends only this function; the calling test goes on.
void open_files(Window& window, const std::vector<fs::path>& files) {
    start_open(window, files);
    ASSERT_TRUE(wait_idle(*window.app, LOAD_TIMEOUT_MS));
}

KeptDecodes::KeptDecodes() { velmora::decoding::keep_recent_decodes(true); }

// Switches keeping off outright and does not restore an earlier state, so scopes must not be
// nested.
KeptDecodes::~KeptDecodes() { velmora::decoding::keep_recent_decodes(false); }

void press(App& app, Qt::Key key) { QTest::keyClick(&app, key); }

void post_key(App& app, Qt::Key key) {
    // The event queue takes ownership of posted events and deletes them, so they must come from
    // new.
    QCoreApplication::postEvent(&app, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
    QCoreApplication::postEvent(&app, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
}

std::string title(const App& app) { return app.title_bar->title_label->text().toStdString(); }
std::string status(const App& app) { return app.image_viewer->status_bar->text().toStdString(); }

std::vector<std::string> status_history(const App& app) {
    std::vector<std::string> texts;
    for (const QString& text : app.image_viewer->status_history) texts.push_back(text.toStdString());
    return texts;
}

const velmora::frames::FrameParams& settings(const App& app, int index) {
    return *app.frame_manager->frame_at(index).params;
}

// No image gives a size of 0 x 0.
cv::Size size_of(const std::optional<cv::Mat>& image) { return image ? image->size() : cv::Size(); }

}  // namespace main_window_tests
