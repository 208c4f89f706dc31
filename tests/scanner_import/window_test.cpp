// The import window's shell and sheet list: construction, headless mode, the ways out,
// the language switch, the file chooser, loading, stepping through and removing sheets.
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QTest>

#include "gui_components/i18n.h"
#include "gui_components/qtoggle.h"
#include "tests/scanner_import/scanner_fixture.h"

namespace scanner_tests {
namespace {

using velmora::testing::ModalAnswer;

// Expected strings built here come from the translation table, so a check against them tests that
// a widget shows the right key in the right language, not how the translation is worded.
QString text(const char* key, const char* code = "en") {
    return QString::fromStdString(velmora::i18n::tr(key, code));
}

// The position label and the three button states are compared as one value, so a single failed
// check prints the whole state of the sheet navigation.
struct NavState {
    QString label;
    bool prev, next, remove;
    bool operator==(const NavState&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NavState; without it a failure would print the struct as raw bytes.
void PrintTo(const NavState& s, std::ostream* os) {
    *os << s.label.toStdString() << " prev " << s.prev << " next " << s.next << " remove " << s.remove;
}

// Reads the widgets themselves and not _sheets or _current, so the tests check what the user sees.
NavState nav(const ScannerImportWindow& w) {
    return {w.sheet_pos_label->text(), w.prev_sheet_btn->isEnabled(), w.next_sheet_btn->isEnabled(),
            w.remove_sheet_btn->isEnabled()};
}

// The position label shows this dash when there is no current sheet: with an empty list, and also
// after a step to an index outside the list.
const QString NO_SHEET = QStringLiteral("\u2014");

// The title bar and its buttons, as the window lays them out: close, maximise, title.
QWidget* title_bar(const ScannerImportWindow& w) { return w.maximize_btn->parentWidget(); }
// Relies on the close button being the first item of the title bar's layout. Should another kind
// of widget come first, the cast gives null, and the callers use the result without a check.
QPushButton* close_button(const ScannerImportWindow& w) {
    return qobject_cast<QPushButton*>(title_bar(w)->layout()->itemAt(0)->widget());
}

TEST(ImportWindow, WithoutSheetsItShowsThePlainTitleAndCannotImport) {
    for (const bool headless : {true, false}) {
        SCOPED_TRACE(headless);
        auto window = open_window({}, headless);
        EXPECT_EQ(window->_title_label->text(), QStringLiteral("Contact Sheet"));
        EXPECT_EQ(window->total_label->text(), QStringLiteral("0 frames total"));
        EXPECT_FALSE(window->import_btn->isEnabled());
        // The parentheses around the braced value keep the preprocessor from splitting it at its
        // commas into extra macro arguments.
        EXPECT_EQ(nav(*window), (NavState{NO_SHEET, false, false, false}));
        // Headless, the window is built but not shown; otherwise it is already visible and
        // maximised when open_window returns.
        EXPECT_EQ(window->isVisible(), !headless);
        EXPECT_EQ(window->isMaximized(), !headless);
        EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(window->isModal());
        // Close and maximise only: no minimise button.
        EXPECT_EQ(title_bar(*window)->findChildren<QPushButton*>().size(), 2);
        EXPECT_EQ(title_bar(*window)->height(), 32);
    }
}

TEST(ImportWindow, HeadlessOnlyOnExactlyTheOffscreenPlatform) {
    // The match is exact: other case, an empty or unset variable, and the platform name followed
    // by options all count as not headless.
    const std::optional<std::string> values[] = {"offscreen", "OFFSCREEN", "xcb", "", std::nullopt,
                                                  "offscreen:configfile=x"};
    for (const auto& value : values) {
        SCOPED_TRACE(value.value_or("(unset)"));
        std::unique_ptr<ScannerImportWindow> window;
        {
            // The variable is set only while the window is constructed. The check comes after this
            // scope has ended, so _headless has to be settled in the constructor and kept. The Qt
            // platform in use does not change, since the running application chose it at its
            // start.
            velmora::testing::ScopedEnv platform("QT_QPA_PLATFORM", value);
            window = std::make_unique<ScannerImportWindow>();
        }
        // An unset optional compares unequal to the string, so the unset case expects false
        // without a branch of its own.
        EXPECT_EQ(window->_headless, value == "offscreen");
    }
}

TEST(ImportWindow, CloseCancelAndEscapeRejectWithNothingToHandOver) {
    const std::vector<std::pair<const char*, std::function<void(ScannerImportWindow&)>>> ways = {
        {"close button", [](ScannerImportWindow& w) { close_button(w)->click(); }},
        {"cancel", [](ScannerImportWindow& w) { w.cancel_btn->click(); }},
        {"escape", [](ScannerImportWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
    };
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        auto window = open_window({}, /*headless=*/false);
        // The click or key press must reach a window that is really on screen; otherwise the
        // visibility check below would prove nothing.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        way(*window);
        EXPECT_FALSE(window->isVisible());
        // Rejected is 0, which is also the result of a dialog that has not finished, so it is the
        // visibility check before it that shows the dialog was closed.
        EXPECT_EQ(window->result(), QDialog::Rejected);
        EXPECT_TRUE(window->result_paths.empty());
        EXPECT_FALSE(window->temp_dir);
    }
}

// A left-button drag on the title bar moves the window by the pointer's steps; one
// that starts on the maximised window restores it and takes the drag up at the pointer.
TEST(ImportWindow, TheTitleBarDragsTheWindow) {
    auto window = open_window({}, /*headless=*/false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QWidget* bar = title_bar(*window);
    // Events go straight to the title bar and are handled before sendEvent returns, so positions
    // can be checked at once. The local point is derived from the global one at each call, because
    // the bar itself moves along with the window.
    const auto send = [bar](QEvent::Type type, QPointF global, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, bar->mapFromGlobal(global), global, button, held, Qt::NoModifier);
        QApplication::sendEvent(bar, &event);
    };
    const auto press = [&](QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        send(QEvent::MouseButtonPress, at, button, button);
    };
    // A move carries no button of its own, only the set of buttons held down, and that set is what
    // tells a drag from a plain move.
    const auto move = [&](QPointF to, Qt::MouseButtons held = Qt::LeftButton) {
        send(QEvent::MouseMove, to, Qt::NoButton, held);
    };

    // The window opens maximised, so it is first restored and put at a known place; every position
    // below is counted from (100, 50).
    window->showNormal();
    window->move(100, 50);
    ASSERT_EQ(window->pos(), QPoint(100, 50));
    // Before any left press, and after a right press, moves do nothing.
    move({400, 300});
    press({400, 300}, Qt::RightButton);
    EXPECT_FALSE(window->_drag_pos);
    move({450, 330});
    EXPECT_EQ(window->pos(), QPoint(100, 50));

    // Each step moves the window by the pointer's movement since the previous one; the
    // pointer is taken in whole pixels, to the nearest.
    press({300.4, 60.6});
    EXPECT_EQ(window->_drag_pos, QPoint(300, 61));
    // The pointer rounds to (311, 70), a step of (11, 9) from (300, 61), which takes the window
    // from (100, 50) to (111, 59). The next step, to (305, 90), is (-6, 20) and gives (105, 79).
    move({310.6, 70});
    EXPECT_EQ(window->pos(), QPoint(111, 59));
    move({305, 90});
    EXPECT_EQ(window->pos(), QPoint(105, 79));
    EXPECT_EQ(window->_drag_pos, QPoint(305, 90));
    move({500, 500}, Qt::NoButton);  // the button no longer held: nothing
    EXPECT_EQ(window->pos(), QPoint(105, 79));
    // A release is not handled: the next step goes on from the last point.
    send(QEvent::MouseButtonRelease, {305, 90}, Qt::LeftButton, Qt::NoButton);
    // The last point is still (305, 90), as neither the move without a button nor the release
    // changed it, so this step is (1, 1).
    move({306, 91});
    EXPECT_EQ(window->pos(), QPoint(106, 80));

    // From the maximised window: restored, the point becomes (x', 0), x' the pointer's x
    // through w * (x / w), and the window moves by the rest.
    const QPoint normal = window->pos();
    window->showMaximized();
    ASSERT_TRUE(window->isMaximized());
    press({700, 10});
    move({701, 12});
    EXPECT_FALSE(window->isMaximized());
    const int w = window->width();
    // Repeats the window's own arithmetic instead of assuming 701: the division and multiplication
    // can come out just below 701, and the cast then cuts it to 700.
    const int x = static_cast<int>(w * (701.0 / w));
    EXPECT_LE(std::abs(x - 701), 1);
    // The restored window starts from its earlier place, (106, 80). With x at 701 it ends at (106,
    // 92); with x at 700 it ends one pixel further right.
    EXPECT_EQ(window->pos(), normal + QPoint(701 - x, 12));
    EXPECT_EQ(window->_drag_pos, QPoint(701, 12));

    // A double click is not handled either: the window stays as it is.
    const QPoint at = window->pos();
    send(QEvent::MouseButtonDblClick, {701, 12}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(window->pos(), at);
}

// The maximise button of the title bar maximises the window and restores it where it
// was, at the size it had.
TEST(ImportWindow, TheMaximiseButtonTogglesBetweenMaximisedAndWhereTheWindowWas) {
    auto window = open_window({}, /*headless=*/false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(window->isMaximized());
    // The available geometry leaves out areas such as task bars. The window has no frame, so when
    // maximised its geometry should equal this rectangle exactly.
    const QRect screen = window->screen()->availableGeometry();
    // The window opens maximised: the first click restores it.
    QTest::mouseClick(window->maximize_btn, Qt::LeftButton);
    EXPECT_FALSE(window->isMaximized());

    // A size and place chosen here, so that the last click must bring back this very rectangle and
    // not merely some default size.
    const QRect normal(100, 50, 1300, 850);
    window->setGeometry(normal);
    // The window system may apply geometry changes later, so each one is waited for; the next
    // click must not come before this rectangle has taken effect, or another one could be
    // remembered as the normal geometry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() == normal; }, velmora::testing::EVENT_WAIT_MS));
    QTest::mouseClick(window->maximize_btn, Qt::LeftButton);
    EXPECT_TRUE(window->isMaximized());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->geometry() == screen; }, velmora::testing::EVENT_WAIT_MS))
        << window->geometry().x() << ", " << window->geometry().y() << " " << window->width() << " x "
        << window->height();
    QTest::mouseClick(window->maximize_btn, Qt::LeftButton);
    EXPECT_FALSE(window->isMaximized());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->geometry() == normal; }, velmora::testing::EVENT_WAIT_MS))
        << window->geometry().x() << ", " << window->geometry().y() << " " << window->width() << " x "
        << window->height();
}

TEST(ImportWindow, LanguageSwitchRelabelsEverythingButTheGroupTitles) {
    velmora::testing::TempDir sheets;
    write_plain_sheet(sheets / "a.tif", 20, 30);
    auto window = open_window({sheets / "a.tif"});
    // Two boxes give the frame total a number other than zero, so the translated text is checked
    // together with its count.
    window->add_boxes({{0.1, 0.1, 0.2, 0.2}, {0.5, 0.1, 0.2, 0.2}});
    window->format_combo->setCurrentIndex(4);  // 6×6

    window->update_language("fr");
    EXPECT_EQ(window->_title_label->text(),
              text("scanner_window_title", "fr") + QStringLiteral("  \u00B7  Feuille 1 / 1"));
    EXPECT_EQ(window->cancel_btn->text(), QStringLiteral("Annuler"));
    EXPECT_EQ(window->total_label->text(), QStringLiteral("2 images au total"));
    EXPECT_EQ(window->canvas->fit_button->text(), text("fit_to_window", "fr"));
    EXPECT_EQ(window->rot_left_btn->toolTip(), text("rotate_left", "fr"));
    EXPECT_EQ(window->positive_toggle->text(), text("positive_preview", "fr"));
    EXPECT_EQ(window->format_combo->itemText(0), text("format_free", "fr"));
    // Translating the entries must not disturb the choice: the same index stays selected, and the
    // sheet keeps its preset key, which is spelled with a plain x unlike the entry's text.
    EXPECT_EQ(window->format_combo->currentIndex(), 4);
    EXPECT_EQ(window->_sheets[0].preset, "6x6");
    EXPECT_EQ(window->canvas->language_code, "fr");
    // The group titles are fixed English text, so after the switch to French each group must still
    // carry one of these three.
    for (const QGroupBox* group : window->findChildren<QGroupBox*>())
        EXPECT_TRUE(group->title() == "Sheets" || group->title() == "Orientation" ||
                    group->title() == "Frames")
            << group->title().toStdString();

    // Without sheets the title has no position part, and this must hold after a language switch as
    // well.
    auto empty = open_window({});
    empty->update_language("fr");
    EXPECT_EQ(empty->_title_label->text(), QStringLiteral("Planche contact"));
    EXPECT_EQ(empty->total_label->text(), QStringLiteral("0 images au total"));
}

TEST(ImportWindow, FormatSelectorReadsThePresetsInTheWindowsLanguage) {
    const QStringList fixed = {"35mm 3:2", "Half-frame", "6\u00d74.5", "6\u00d76", "6\u00d77",
                               "6\u00d79", "6\u00d712", "XPan"};
    // Only the first and last entries are translated; the eight film formats between them read the
    // same in both languages.
    for (const auto& [code, first, last] :
         {std::tuple{"en", "Free", "Custom"}, std::tuple{"de", "Frei", "Benutzerdefiniert"}}) {
        auto window = open_window({}, true, code);
        QStringList items;
        for (int i = 0; i < window->format_combo->count(); ++i) items << window->format_combo->itemText(i);
        EXPECT_EQ(items, QStringList{first} + fixed + QStringList{last}) << code;
        // Index 9 is the last of the ten entries. Its data is the language-independent key, so it
        // is the same under "Custom" and "Benutzerdefiniert".
        EXPECT_EQ(window->format_combo->itemData(9).toString(), QStringLiteral("custom"));
    }
}

TEST(ImportWindow, FileChooserOffersScannerFilesAndReturnsNothingWhenCancelled) {
    QString caption;
    QStringList filters;
    // Set up before the chooser opens, because that call blocks until the dialog closes. The
    // callback copies what it needs while the dialog exists, then rejects it so that the call
    // returns.
    ModalAnswer answer([&](QDialog& dialog) {
        caption = dialog.windowTitle();
        if (auto* chooser = qobject_cast<QFileDialog*>(&dialog)) filters = chooser->nameFilters();
        dialog.reject();
    });
    EXPECT_TRUE(ScannerImportWindow::pick_sheet_files(nullptr, "de").empty());
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(caption, text("add_sheet", "de"));
    // The filter names stay English although the caption is German. Had the dialog not been a file
    // dialog, the list would be empty and this would fail.
    EXPECT_EQ(filters, (QStringList{"Scanner files (*.tif *.tiff *.fff)", "All files (*)"}));
}

// A sheet that does not load is skipped without a word to the user, and logged with its
// path and the reason, so that the log file and an issue report hold it.
TEST(ImportWindow, SheetsThatDoNotLoadAreLoggedAndSkipped) {
    velmora::testing::TempDir sheets;
    write_plain_sheet(sheets / "a.tif", 20, 30);
    write_plain_sheet(sheets / "c.tif", 20, 30);
    // The extension is right but the content is not, so the failure comes from reading the file
    // and not from its name.
    velmora::testing::write_file(sheets / "b.tif", "not a tiff");
    struct Case {
        std::vector<std::string> files;
        NavState shown;
    };
    // The bad file stands in the middle, first and alone. Only loaded sheets are counted, so three
    // files with one bad give "1/2".
    const Case cases[] = {
        {{"a.tif", "b.tif", "c.tif"}, {"1/2  a.tif", false, true, true}},
        {{"b.tif", "c.tif"}, {"1/1  c.tif", false, false, true}},
        {{"b.tif"}, {NO_SHEET, false, false, false}},
    };
    for (const Case& c : cases) {
        std::vector<fs::path> files;
        for (const auto& f : c.files) files.push_back(sheets / f);
        // Both this and the log capture must exist before the window opens, since loading happens
        // in there. A message box that did appear would be rejected, so the test would fail
        // instead of hanging.
        ModalAnswer no_message([](QDialog& d) { d.reject(); });
        velmora::testing::LogCapture log;
        auto window = open_window(files);
        EXPECT_EQ(nav(*window), c.shown);
        const std::string lead = "Could not load sheet " + (sheets / "b.tif").string() + ": ";
        const auto logged = log.matching("gui_components.scanner_sheet", lead);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].level, velmora::applog::Level::ERROR);
        // Searching backwards from position 0 can only match at the very start, so this is a test
        // for the prefix.
        EXPECT_EQ(logged[0].message.rfind(lead, 0), 0u) << logged[0].message;
        EXPECT_GT(logged[0].message.size(), lead.size()) << "no reason given";
        // What follows the prefix is the reason, and the same words must appear in the logged
        // trace.
        EXPECT_NE(logged[0].trace.find(logged[0].message.substr(lead.size())), std::string::npos)
            << logged[0].trace;
        EXPECT_FALSE(no_message.answered());
        QCoreApplication::processEvents();  // nor one queued on the way
        EXPECT_FALSE(no_message.answered());
    }
}

TEST(ImportWindow, StepsThroughSheetsWithoutWrappingAndTitlesThePosition) {
    velmora::testing::TempDir sheets;
    for (const char* name : {"a.tif", "b.tif", "c.tif"}) write_plain_sheet(sheets / name, 20, 30);
    auto window = open_window({sheets / "a.tif", sheets / "b.tif", sheets / "c.tif"});
    EXPECT_EQ(nav(*window), (NavState{"1/3  a.tif", false, true, true}));
    EXPECT_EQ(window->_title_label->text(), QStringLiteral("Contact Sheet  \u00B7  Sheet 1 / 3"));
    // Called directly because the button is disabled on the first sheet and a click on it would do
    // nothing; the method itself must stop at the end too. The same goes for _next_sheet on the
    // last sheet.
    window->_prev_sheet();
    EXPECT_EQ(window->_current, 0);
    window->next_sheet_btn->click();
    EXPECT_EQ(nav(*window), (NavState{"2/3  b.tif", true, true, true}));
    window->next_sheet_btn->click();
    window->_next_sheet();
    EXPECT_EQ(nav(*window), (NavState{"3/3  c.tif", true, false, true}));
    EXPECT_EQ(window->_title_label->text(), QStringLiteral("Contact Sheet  \u00B7  Sheet 3 / 3"));

    // With three sheets, index 7 is out of range: it leaves no current sheet, and the window shows
    // the same navigation and title as an empty one.
    window->_go_to_sheet(7);
    EXPECT_EQ(window->_current_sheet(), nullptr);
    EXPECT_EQ(nav(*window), (NavState{NO_SHEET, false, false, false}));
    EXPECT_EQ(window->_title_label->text(), QStringLiteral("Contact Sheet"));
}

TEST(ImportWindow, RemovingShowsTheFollowingOrTheNewLastSheet) {
    velmora::testing::TempDir sheets;
    for (const char* name : {"a.tif", "b.tif", "c.tif"}) write_plain_sheet(sheets / name, 20, 30);
    struct Case {
        int remove_at;
        NavState shown;
    };
    // Removing index 1 moves c.tif into its place, so the position stays 2. Removing index 2
    // leaves nothing behind it, so the view falls back to b.tif, now the last.
    for (const Case& c : {Case{1, {"2/2  c.tif", true, false, true}}, Case{2, {"2/2  b.tif", true, false, true}}}) {
        auto window = open_window({sheets / "a.tif", sheets / "b.tif", sheets / "c.tif"});
        window->_go_to_sheet(c.remove_at);
        // The only box lies on the sheet about to be removed, so the total must drop from one to
        // zero with it.
        window->add_boxes({{0.1, 0.1, 0.2, 0.2}});
        window->remove_sheet_btn->click();
        EXPECT_EQ(nav(*window), c.shown);
        EXPECT_EQ(window->total_label->text(), QStringLiteral("0 frames total"));
        // In the first case b.tif is the removed sheet: it leaves the list, but its file stays on
        // disk.
        EXPECT_TRUE(fs::exists(sheets / "b.tif"));
    }

    // Removing the only sheet must also empty everything derived from it: the canvas image, the
    // frame list, the frame order, the title's position and the permission to import.
    auto window = open_window({sheets / "a.tif"});
    window->add_boxes({{0.1, 0.1, 0.2, 0.2}});
    window->remove_sheet_btn->click();
    EXPECT_EQ(nav(*window), (NavState{NO_SHEET, false, false, false}));
    EXPECT_FALSE(window->canvas->_pixmap);
    EXPECT_EQ(window->frame_list->count(), 0);
    EXPECT_TRUE(window->_order.empty());
    EXPECT_EQ(window->_title_label->text(), QStringLiteral("Contact Sheet"));
    EXPECT_FALSE(window->import_btn->isEnabled());
    window->_remove_current_sheet();  // nothing left: nothing happens
    EXPECT_TRUE(window->_sheets.empty());
}

TEST(ImportWindow, FileNamesShowAsPlainText) {
    velmora::testing::TempDir sheets;
    write_plain_sheet(sheets / "<b>bold<i>.tif", 20, 30);
    auto window = open_window({sheets / "<b>bold<i>.tif"});
    EXPECT_EQ(window->sheet_pos_label->text(), QStringLiteral("1/1  <b>bold<i>.tif"));
    // A label returns its text unchanged whether or not it renders markup, so the format has to be
    // checked as well. Qt's default would detect the tags and show the name in bold.
    EXPECT_EQ(window->sheet_pos_label->textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace scanner_tests
