// Files reaching the import: the supported-file test, drags and drops on the window, and
// the open button's dialog.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QUrl>

#include <algorithm>

#include "functionalities/frame_manager.h"
#include "functionalities/raw_io.h"
#include "tests/main_window/main_window_fixture.h"
#include "velmora/input_files.h"

namespace main_window_tests {
namespace {

using velmora::testing::LogCapture;
using velmora::testing::TempDir;

// The paths that the window handed to the import, in order, from its log.
std::vector<std::string> imported(const LogCapture& log) {
    // The slash in the search text selects lines that name an absolute path and leaves out the
    // summary, where a count follows "Opening". Cutting 8 characters removes "Opening " with its
    // blank but keeps the slash: "Opening /r/b.Tif" gives "/r/b.Tif".
    std::vector<std::string> paths;
    for (const auto& record : log.matching("velmora.app", "Opening /")) paths.push_back(record.message.substr(8));
    return paths;
}

TEST(SupportedFiles, TheListIsTheRawExtensionsThenTiffAndJpeg) {
    const auto& extensions = velmora::app::supported_extensions();
    // Asserted, as the checks below read from the front and from the last four places. Together
    // they pin the list: an extension slipped in between the raw ones and ".tif" would push the
    // count over 46.
    ASSERT_EQ(extensions.size(), 46u);
    EXPECT_TRUE(std::equal(velmora::decoding::RAW_EXTENSIONS.begin(), velmora::decoding::RAW_EXTENSIONS.end(),
                           extensions.begin()));
    EXPECT_EQ(std::vector<std::string>(extensions.end() - 4, extensions.end()),
              (std::vector<std::string>{".tif", ".tiff", ".jpg", ".jpeg"}));
    EXPECT_EQ(extensions.front(), ".3fr");
    // Entries have to be in lower case throughout. The copy is lowered and compared, so a ".NEF"
    // in the list would fail with its own name in the message.
    for (const std::string& extension : extensions) {
        std::string lower = extension;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_EQ(extension, lower);
    }
    // The open dialog lists them in the same order.
    const QString filter = velmora::app::open_files_filter();
    EXPECT_TRUE(filter.startsWith("All supported formats (*.3fr *.arw "));
    EXPECT_TRUE(filter.contains("*.rwz *.tif *.tiff *.jpg *.jpeg);;TIFF files (*.tif *.tiff);;RAW files (*.3fr "));
    EXPECT_TRUE(filter.endsWith(" *.rwz);;JPEG files (*.jpg *.jpeg);;All files (*.*)"));
}

TEST(SupportedFiles, OnlyTheNamesLastExtensionCountsInAnyCase) {
    // Only what follows the last dot of the file name counts, so c.tif.txt fails and a dot in a
    // folder name is ignored. A name with nothing but dots before "tif" has no extension here;
    // std::filesystem would give "..tif" the extension ".tif", so its rule cannot simply be
    // substituted.
    const std::pair<const char*, bool> cases[] = {
        {"/photos/A.NEF", true},       {"/photos/b.Tif", true},        {"/photos/c.JPEG", true},
        {"/photos/d.cr3", true},       {"/photos/c.tif.txt", false},   {"/photos/.tif", false},
        {"/photos/..tif", false},       {"/photos.tif/readme", false},  {"/photos/scan.png", false},
        {"/photos/IMG_1.HEIC", false}, {"/photos/notes.txt", false},   {"", false},
    };
    for (const auto& [path, supported] : cases)
        EXPECT_EQ(velmora::app::is_supported_input(path), supported) << path;
}

TEST(SupportedFiles, ADropKeepsLocalSupportedFilesInOrderWithRepeats) {
    // Three of the six addresses fall out: the .txt file, the bare ".tif" and the web address,
    // which ends in .tif but is not local. The second b.Tif is no mistake: repeats must survive.
    const QList<QUrl> urls{QUrl::fromLocalFile("/r/A.NEF"),     QUrl::fromLocalFile("/r/b.Tif"),
                           QUrl::fromLocalFile("/r/c.tif.txt"), QUrl::fromLocalFile("/r/.tif"),
                           QUrl("https://example.org/d.tif"),   QUrl::fromLocalFile("/r/b.Tif")};
    EXPECT_EQ(velmora::app::supported_local_files(urls),
              (std::vector<std::string>{"/r/A.NEF", "/r/b.Tif", "/r/b.Tif"}));
}

TEST(DragAndDrop, TheWindowTakesOnlyDragsThatCarryASupportedFile) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    struct Case {
        const char* name;
        QList<QUrl> urls;
        bool accepted;
    };
    const Case cases[] = {
        {"text and picture files", {QUrl::fromLocalFile("/r/notes.txt"), QUrl::fromLocalFile("/r/a.png"),
                                    QUrl::fromLocalFile("/r/b.heic")}, false},
        {"a web link to a TIFF", {QUrl("https://example.org/a.tif")}, false},
        {"no addresses at all", {}, false},
        {"a raw file after a text file", {QUrl::fromLocalFile("/r/notes.txt"), QUrl::fromLocalFile("/r/A.NEF")}, true},
    };
    for (const Case& c : cases) {
        // A new capture for every case, because the window is shared: an import logged in one case
        // must not be counted in the next.
        LogCapture log;
        const velmora::testing::DragOutcome outcome = velmora::testing::drag_and_drop(window.app.get(), c.urls);
        EXPECT_EQ(outcome.enter_accepted, c.accepted) << c.name;
        EXPECT_EQ(outcome.drop_accepted, c.accepted) << c.name;
        // For refused drags the log must show that nothing got through. What an accepted drag
        // imports is checked in the next test.
        if (!c.accepted) {
            EXPECT_TRUE(imported(log).empty()) << c.name;
        }
    }
    // A path dragged as plain text is not a file address, so it is refused on entry even though it
    // ends in .tif.
    EXPECT_FALSE(velmora::testing::drag_and_drop_text(window.app.get(), "/r/a.tif").enter_accepted);
}

TEST(DragAndDrop, TheDroppedSupportedFilesReachTheImportInDragOrder) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    LogCapture log;
    const QList<QUrl> urls{QUrl::fromLocalFile("/r/notes.txt"), QUrl::fromLocalFile("/r/b.Tif"),
                           QUrl("https://example.org/c.tif"), QUrl::fromLocalFile("/r/A.NEF"),
                           QUrl::fromLocalFile("/r/b.Tif")};
    const velmora::testing::DragOutcome outcome = velmora::testing::drag_and_drop(window.app.get(), urls);
    EXPECT_TRUE(outcome.drop_accepted);
    EXPECT_EQ(imported(log), (std::vector<std::string>{"/r/b.Tif", "/r/A.NEF", "/r/b.Tif"}));
    // The three files arrive as one roll, announced once, and the count includes the repeated
    // b.Tif.
    EXPECT_EQ(log.matching("velmora.app", "Opening 3 file(s) as a new roll").size(), 1u);

}

TEST(OpenButton, AsksForFilesAndImportsTheAnswerAsAbsolutePaths) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    const fs::path cwd = fs::current_path();
    // Makes the relative answer below resolve inside the temporary folder. The working directory
    // belongs to the whole process, so it is saved before and put back after the clicks, or later
    // tests would start elsewhere.
    fs::current_path(dir.path());
    LogCapture log;
    // One answer is queued for two clicks, which is why the second dialog comes back empty. The
    // first name is relative and goes through "..", the second is already absolute.
    window.prompts->open_files_answers.push_back({"frames/../one.tif", (dir / "two.dng").c_str()});
    window->camera_button->click();
    window->camera_button->click();  // cancelled: nothing
    fs::current_path(cwd);

    // Neither file exists: the analysis keeps the current (empty) session and says so.
    ASSERT_EQ(window.prompts->asked().size(), 3u);
    const auto& asked = window.prompts->asked()[0];
    EXPECT_EQ(asked.kind, "open_files");
    EXPECT_EQ(asked.title, "Select Input File(s)");
    EXPECT_EQ(asked.text, velmora::app::open_files_filter());
    EXPECT_EQ(window.prompts->asked()[1].kind, "warning");
    EXPECT_EQ(window.prompts->asked()[2].kind, "open_files");
    EXPECT_FALSE(window->frame_manager->has_session());
    // "frames/../one.tif" must arrive as one.tif directly in the folder, made absolute and with
    // the detour removed, although this test creates no "frames" folder.
    EXPECT_EQ(imported(log), (std::vector<std::string>{(dir / "one.tif").string(), (dir / "two.dng").string()}));
    EXPECT_EQ(log.matching("velmora.app", "as a new roll").size(), 1u);
}

}  // namespace
}  // namespace main_window_tests
