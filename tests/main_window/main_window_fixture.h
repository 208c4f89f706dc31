// Helpers of the main window tests: the window on a settings file of its own with
// scripted questions, the language of the system as Qt reports it, a cancelled session
// analysis, and runs of the script driver.
#pragma once

#include <QJsonObject>
#include <QSettings>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tests/support/scripted_prompts.h"
#include "tests/support/test_support.h"
#include "tests/support/widget_support.h"
#include "functionalities/frame_manager.h"
#include "velmora/app.h"

namespace main_window_tests {

namespace fs = std::filesystem;

// Names the locale ("ja_JP") whose language the system reports in a run of this test
// program; English when unset.
inline constexpr const char* SYSTEM_LOCALE_VARIABLE = "VELMORA_TEST_SYSTEM_LOCALE";
using velmora::app::App;

// A main window, shown, on the INI settings file `settings_file` (made when missing),
// with scripted prompts that `prompts` then points at. Closed at the end of its scope,
// so that its worker leaves the thread registry.
struct Window {
    Window() = default;
    Window(Window&&) = default;
    ~Window();
    std::unique_ptr<App> app;
    velmora::testing::ScriptedPrompts* prompts = nullptr;
    App* operator->() const { return app.get(); }
};
// `prompts` in place of plain scripted ones, when given.
Window open_window(const fs::path& settings_file,
                   std::unique_ptr<velmora::testing::ScriptedPrompts> prompts = nullptr);

// A settings file holding ui/language = `value` (nothing stored for nullopt).
void write_language(const fs::path& settings_file, const std::optional<std::string>& value);
std::optional<std::string> stored_language(const fs::path& settings_file);

// How long a session's analysis and frame loads may take.
inline constexpr int LOAD_TIMEOUT_MS = velmora::testing::EVENT_WAIT_MS;

// Waits until no run, worker or timer of the window is pending, and the moment after a
// processed result is over.
bool wait_idle(const App& app, int timeout_ms = LOAD_TIMEOUT_MS);

// Blocks, without turning the event loop (so that the run cannot start meanwhile), until
// the pending processing run is due within `ms`.
void age_pending_run(const App& app, int ms);

// From its making on, presses Escape in the next session analysis's progress dialog as
// soon as that shows the first file done. The analysis goes on to its second file only
// once Escape was pressed, so the dialog never shows more than the first.
class AnalysisCanceller {
public:
    AnalysisCanceller();
    ~AnalysisCanceller();
    AnalysisCanceller(const AnalysisCanceller&) = delete;
    AnalysisCanceller& operator=(const AnalysisCanceller&) = delete;
    // The progress bar's value when Escape was pressed; -1 before.
    int progress_seen() const { return _progress_seen; }

private:
    struct Hold;
    std::shared_ptr<Hold> _hold;
    velmora::testing::DispatchHook _hook;
    QTimer _watch;
    int _progress_seen = -1;
};

// A run of velmora-drive: its exit code, each dump's JSON object, its error stream, its
// peak resident memory (its own when offscreen).
struct DriveRun {
    int exit_code = -1;
    std::vector<QJsonObject> dumps;
    std::string err;
    long max_rss_kb = 0;
};
// Writes the script into the folder and runs it offscreen, or under Xvfb on the X
// platform, with HOME in the folder and the further environment settings given; a run
// still going after `timeout_ms` is killed.
using EnvironmentSettings = velmora::testing::EnvironmentChanges;
DriveRun drive(const velmora::testing::TempDir& dir, const std::string& script, bool under_xvfb = false,
               const EnvironmentSettings& environment = {},
               int timeout_ms = velmora::testing::CHILD_TIMEOUT_MS);
// ---- Sessions ---------------------------------------------------------------------------
// Writes marked negatives of the given names into the folder, each of its own exposure;
// their paths.
std::vector<fs::path> write_negatives(const fs::path& folder, const std::vector<std::string>& names,
                                      int width = 600, int height = 400);
// Asks for the files as the user does (open button, dialog answered) without waiting.
void start_open(Window& window, const std::vector<fs::path>& files);
// Opens the files as the user does (open button, dialog answered) and waits until the
// first frame is shown or has failed.
void open_files(Window& window, const std::vector<fs::path>& files);
// For its scope, the decoders' answers are kept for the reads that follow, as the program
// keeps them (decoder_client.h).
struct KeptDecodes {
    KeptDecodes();
    ~KeptDecodes();
    KeptDecodes(const KeptDecodes&) = delete;
    KeptDecodes& operator=(const KeptDecodes&) = delete;
};

// A key pressed on the window itself.
void press(App& app, Qt::Key key);
// A key as the window system hands it over: posted, and handled on a later turn of the
// event loop, so that whatever a key starts can run before the next one.
void post_key(App& app, Qt::Key key);
std::string title(const App& app);
std::string status(const App& app);
// The texts the status line showed last, oldest first, ending with the one on show.
std::vector<std::string> status_history(const App& app);
const velmora::frames::FrameParams& settings(const App& app, int index);
cv::Size size_of(const std::optional<cv::Mat>& image);

}  // namespace main_window_tests
