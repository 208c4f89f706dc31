/*
 * Drives the progress, roll analysis and copy settings dialogs as a user would, with clicks, keys
 * and window closing, and checks their texts, results and remaining state. Progress dialogs are
 * fed through set_total and on_progress. Where the result of exec matters, exec_answering runs the
 * dialog and calls back with it while it is open. The dialogs live on the stack and are not
 * deleted on closing, so their widgets and selections can still be read after the run.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include <cmath>
#include <limits>

#include "gui_components/batch_results_dialog.h"
#include "gui_components/copy_settings_dialog.h"
#include "misc/paths.h"
#include "tests/controls/controls_fixture.h"
#include "tests/support/test_support.h"

using velmora::gui::BatchResultsDialog;
using velmora::gui::CopySettingsDialog;
using velmora::gui::CopySettingsSelection;
using velmora::gui::ExportProgressDialog;
using velmora::gui::RollAnalysisDialog;

namespace controls_tests {
namespace {

// Compares the whole visible text, case included, and searches all descendants of the dialog, not
// just its direct children. The first match wins; without one the result is nullptr.
QPushButton* button_with_text(QWidget* dialog, const QString& text) {
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

// Points the assets folder at a temporary folder for the scope.
class ScopedAssets {
public:
    // dir_ is a member, so it exists before the override is set and is destroyed only after the
    // destructor body has lifted the override with nullopt.
    ScopedAssets() { velmora::paths::set_assets_dir_for_tests(dir_.path()); }
    ~ScopedAssets() { velmora::paths::set_assets_dir_for_tests(std::nullopt); }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

private:
    velmora::testing::TempDir dir_;
};

TEST(Dialogs, WindowFlags) {
    // A plain QDialog is the yardstick because the default flags can differ between platforms. The
    // ASSERT makes sure there is a close hint to take away; without it both expected values would
    // be equal and the table could not tell the dialogs apart.
    const Qt::WindowFlags standard = QDialog().windowFlags();
    ASSERT_TRUE(standard.testFlag(Qt::WindowCloseButtonHint));
    const Qt::WindowFlags without_close = standard & ~Qt::WindowCloseButtonHint;
    struct Case {
        const char* name;
        Qt::WindowFlags flags;
        Qt::WindowFlags expected;
    };
    const Case cases[] = {
        {"analysis", BatchResultsDialog().windowFlags(), without_close},
        {"export", ExportProgressDialog().windowFlags(), without_close},
        {"roll", RollAnalysisDialog().windowFlags(), standard},
        {"copy", CopySettingsDialog().windowFlags(), standard},
    };
    for (const Case& c : cases) EXPECT_EQ(c.flags, c.expected) << c.name;
}

TEST(Dialogs, TitlesAndFirstTexts) {
    BatchResultsDialog analysis;
    EXPECT_EQ(analysis.windowTitle(), "Analysis");
    EXPECT_EQ(analysis.progress_label->text(), "Analyzing images…");
    EXPECT_EQ(analysis.progress_bar->value(), -1);  // an empty bar: no value yet
    EXPECT_EQ(analysis.minimumWidth(), 360);
    EXPECT_FALSE(analysis.isModal());  // exec makes it modal

    ExportProgressDialog export_dialog;
    EXPECT_EQ(export_dialog.windowTitle(), "Export All");
    EXPECT_EQ(export_dialog.progress_label->text(), "Exporting image 0 / 0…");
    EXPECT_TRUE(export_dialog.isModal());
    EXPECT_FALSE(export_dialog.cancelled);
    EXPECT_NE(button_with_text(&export_dialog, "Cancel"), nullptr);

    ExportProgressDialog german(nullptr, "de");
    EXPECT_EQ(german.windowTitle(), "Alle exportieren");
    // No set_total came before, and the text still shows 3 / 12: it takes both numbers from the
    // arguments of on_progress.
    german.on_progress(3, 12);
    EXPECT_EQ(german.progress_label->text(), "Exportiere Bild 3 / 12…");
}

// total goes to set_total and bounds the bar; current and shown_total go to on_progress and make
// up the text. The last two fields are what the bar must hold afterwards.
struct ProgressCase {
    const char* name;
    bool exporting;
    int total;
    int current, shown_total;
    const char* text;
    int maximum, value;
};

class ProgressDialogs : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressDialogs, ProgressMovesTheBarWithinItsMaximumAndShowsBothNumbers) {
    const ProgressCase& c = GetParam();
    QLabel* label;
    QProgressBar* bar;
    // Both dialogs are built outside the branch, though only one is fed, because label and bar
    // point into them and are read after it.
    BatchResultsDialog analysis;
    ExportProgressDialog export_dialog;
    if (c.exporting) {
        export_dialog.set_total(c.total);
        export_dialog.on_progress(c.current, c.shown_total);
        label = export_dialog.progress_label;
        bar = export_dialog.progress_bar;
    } else {
        analysis.set_total(c.total);
        analysis.on_progress(c.current, c.shown_total);
        label = analysis.progress_label;
        bar = analysis.progress_bar;
    }
    EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), c.maximum);
    EXPECT_EQ(bar->value(), c.value);
}

// Where the two totals differ, the bar keeps the one from set_total: progress 5 of 20 reads "5 /
// 20" on a bar that ends at 10. QProgressBar ignores a value outside its range, so 15 on a maximum
// of 10 leaves the bar at 0 while the text moves on. With minimum and maximum both 0, QProgressBar
// shows its busy indicator.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressDialogs,
    ::testing::Values(
        ProgressCase{"analysis_3_of_12", false, 12, 3, 12, "Analyzing image 3 / 12…", 12, 3},
        ProgressCase{"export_3_of_12", true, 12, 3, 12, "Exporting image 3 / 12…", 12, 3},
        ProgressCase{"analysis_total_reaches_text_only", false, 10, 5, 20, "Analyzing image 5 / 20…", 10, 5},
        ProgressCase{"export_total_reaches_text_only", true, 10, 5, 20, "Exporting image 5 / 20…", 10, 5},
        ProgressCase{"above_maximum_keeps_bar", true, 10, 15, 20, "Exporting image 15 / 20…", 10, 0},
        ProgressCase{"busy_indicator", false, 0, 0, 0, "Analyzing image 0 / 0…", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExportProgressDialog, CancelClickSetsTheFlagAndLeavesTheDialogUp) {
    ExportProgressDialog dialog;
    dialog.set_total(4);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.on_progress(1, 4);
    QPushButton* cancel = button_with_text(&dialog, "Cancel");
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(dialog.cancelled);
    EXPECT_TRUE(dialog.isVisible());
    // A second click must neither toggle the flag back nor close the dialog.
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(dialog.cancelled);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.progress_label->text(), "Exporting image 1 / 4…");
}

TEST(ExportProgressDialog, EveryRejectionCancels) {
    struct Case {
        const char* name;
        std::function<void(ExportProgressDialog&)> act;
        bool cancelled;
    };
    // Escape and closing the window both end in QDialog's reject, so these ways hide the dialog
    // and set the flag together, unlike the Cancel button, which leaves it visible. accept hides
    // it too but leaves the flag alone, so a finished export does not count as cancelled.
    const Case cases[] = {
        {"escape", [](ExportProgressDialog& d) { press_key(&d, Qt::Key_Escape); }, true},
        {"reject", [](ExportProgressDialog& d) { d.reject(); }, true},
        {"close", [](ExportProgressDialog& d) { d.close(); }, true},
        {"accept", [](ExportProgressDialog& d) { d.accept(); }, false},
    };
    for (const Case& c : cases) {
        ExportProgressDialog dialog;
        dialog.show();
        // The dialog must be up before the action: QDialog turns a close into a reject only while
        // it is visible.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        c.act(dialog);
        EXPECT_EQ(dialog.cancelled, c.cancelled) << c.name;
        EXPECT_FALSE(dialog.isVisible()) << c.name;
    }
}

TEST(ExportProgressDialog, ExportLoopSeesACancelBetweenFrames) {
    ExportProgressDialog dialog;
    const int frames = 6;
    dialog.set_total(frames);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    int written = 0;
    for (int k = 1; k <= frames; ++k) {
        dialog.on_progress(k, frames);
        if (k == 3) press_key(&dialog, Qt::Key_Escape);
        // A loop on the GUI thread gets no user input unless it processes events. Reading the flag
        // straight afterwards lets a cancel stop the current frame, not the next one.
        QCoreApplication::processEvents();
        if (dialog.cancelled) break;
        ++written;
    }
    // Escape comes at k = 3 before that frame is counted, so only frames 1 and 2 are written. The
    // bar already stands at 3, because on_progress ran first in the same round.
    EXPECT_EQ(written, 2);
    EXPECT_EQ(dialog.progress_bar->value(), 3);
}

TEST(BatchResultsDialog, ExecEndsAcceptedOnFinishAndRejectedOnEscape) {
    {
        BatchResultsDialog dialog;
        dialog.set_total(2);
        const int result = exec_answering(dialog, [](QDialog& d) {
            // The callback gets the very dialog handed to exec_answering, typed as QDialog, so the
            // cast leads back to its real type.
            auto& analysis = static_cast<BatchResultsDialog&>(d);
            analysis.on_progress(1, 2);
            analysis.on_progress(2, 2);
            analysis.on_finished();
        });
        EXPECT_EQ(result, QDialog::Accepted);
        // The last progress text stays in the label after on_finished has ended the run.
        EXPECT_EQ(dialog.progress_label->text(), "Analyzing image 2 / 2…");
    }
    {
        BatchResultsDialog dialog;
        const int result = exec_answering(dialog, [](QDialog& d) { press_key(&d, Qt::Key_Escape); });
        EXPECT_EQ(result, QDialog::Rejected);
    }
}

TEST(RollAnalysisDialog, PresetSelectsTheItemOfItsIntegerPart) {
    struct Case {
        double inset;
        const char* item;
    };
    // The inset is cut to its integer part and looked up among the items; without a match the
    // choice is 0%. So 10.9 becomes 10 and selects 10%, while 7.5 becomes 7 and ends at 0%, and
    // -0.5 is cut to 0. NaN and 1e300 fit no int, and converting them directly would be undefined
    // behaviour, so they need handling of their own.
    const Case cases[] = {{5.0, "5%"},   {25.0, "25%"}, {0.0, "0%"},   {7.5, "0%"},
                          {10.9, "10%"}, {15.2, "15%"}, {-0.5, "0%"},  {100.0, "0%"},
                          {1e300, "0%"}, {-1e300, "0%"}, {std::numeric_limits<double>::quiet_NaN(), "0%"}};
    for (const Case& c : cases) {
        RollAnalysisDialog dialog(nullptr, "en", c.inset);
        EXPECT_EQ(dialog.inset_combo->currentText(), c.item) << c.inset;
    }
    // Without an inset argument the preset is 5, which differs from the 0% used for an unmatched
    // number.
    RollAnalysisDialog dialog;
    EXPECT_EQ(dialog.inset_combo->currentText(), "5%");
    EXPECT_DOUBLE_EQ(dialog.selected_inset(), 5.0);
    QStringList items;
    for (int i = 0; i < dialog.inset_combo->count(); ++i) items << dialog.inset_combo->itemText(i);
    EXPECT_EQ(items, QStringList({"0%", "5%", "10%", "15%", "25%"}));
    EXPECT_FALSE(dialog.inset_combo->isEditable());
}

TEST(RollAnalysisDialog, ConfirmAcceptsWithTheChosenInsetAndEverythingElseRejects) {
    struct Case {
        const char* name;
        std::function<void(RollAnalysisDialog&)> act;
        int result;
        double inset;
    };
    const Case cases[] = {
        {"enter_after_choosing_15",
         [](RollAnalysisDialog& d) {
             // The combo is not editable, so setCurrentText selects the entry with this text and
             // would change nothing if there were none.
             d.inset_combo->setCurrentText("15%");
             press_key(&d, Qt::Key_Return);
         },
         QDialog::Accepted, 15.0},
        {"confirm_unchanged",
         [](RollAnalysisDialog& d) { QTest::mouseClick(button_with_text(&d, "Confirm"), Qt::LeftButton); },
         QDialog::Accepted, 5.0},
        {"cancel", [](RollAnalysisDialog& d) { QTest::mouseClick(button_with_text(&d, "Cancel"), Qt::LeftButton); },
         QDialog::Rejected, 5.0},
        {"escape", [](RollAnalysisDialog& d) { press_key(&d, Qt::Key_Escape); }, QDialog::Rejected, 5.0},
        {"window_close", [](RollAnalysisDialog& d) { d.close(); }, QDialog::Rejected, 5.0},
    };
    for (const Case& c : cases) {
        RollAnalysisDialog dialog;
        EXPECT_EQ(dialog.windowTitle(), "Roll Analysis");
        EXPECT_TRUE(dialog.isModal());
        const int result = exec_answering(dialog, [&](QDialog& d) { c.act(static_cast<RollAnalysisDialog&>(d)); });
        EXPECT_EQ(result, c.result) << c.name;
        // A rejected run still reports the combo's value, here 5.0, so only the result of exec
        // tells a confirmed inset from an abandoned one.
        EXPECT_DOUBLE_EQ(dialog.selected_inset(), c.inset) << c.name;
    }
}

// The first widget of the dialog's rows.
QWidget* first_row(QDialog& dialog) { return dialog.layout()->itemAt(0)->widget(); }

TEST(RollAnalysisDialog, PictureRowOnlyWhenRollPictureLoads) {
    // The folder goes through three states, with no file, with one that is not a picture and with
    // a real one, and a new dialog is built for each.
    ScopedAssets assets;
    {
        RollAnalysisDialog dialog;
        auto* label = qobject_cast<QLabel*>(first_row(dialog));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->wordWrap());  // the question leads
        EXPECT_EQ(label->text().left(16), "Please make sure");
    }
    // A file that exists but cannot be decoded must count like a missing one: the first row is
    // then a label without a pixmap.
    velmora::testing::write_file(assets / "roll.png", "not a picture");
    {
        RollAnalysisDialog dialog;
        auto* label = qobject_cast<QLabel*>(first_row(dialog));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->pixmap().isNull());
    }
    QImage picture(200, 100, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString((assets / "roll.png").string())));
    {
        RollAnalysisDialog dialog;
        auto* label = qobject_cast<QLabel*>(first_row(dialog));
        ASSERT_NE(label, nullptr);
        // The picture is scaled to a height of 48 with its 2:1 shape kept, so 200 x 100 becomes 96
        // x 48.
        EXPECT_EQ(label->pixmap().size(), QSize(96, 48));
        EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    }
}

TEST(RollAnalysisDialog, ShipsWithItsPicture) {
    // No ScopedAssets here, so the dialog looks in the regular assets folder. If roll.png did not
    // load, the first row would be the question, whose null pixmap has height 0.
    RollAnalysisDialog dialog;
    auto* label = qobject_cast<QLabel*>(first_row(dialog));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pixmap().height(), 48);
}

TEST(CopySettingsDialog, OkIsEnabledExactlyWhileABoxIsChecked) {
    CopySettingsDialog dialog;
    QCheckBox* boxes[] = {dialog.rotation_checkbox, dialog.flip_checkbox, dialog.gate_checkbox,
                          dialog.print_checkbox, dialog.cmy_checkbox};
    for (QCheckBox* box : boxes) EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(dialog.ok_button->isEnabled());
    // Each box is cleared before the next is checked, so every one has to enable OK on its own.
    for (QCheckBox* box : boxes) {
        box->setChecked(true);
        EXPECT_TRUE(dialog.ok_button->isEnabled()) << box->text().toStdString();
        box->setChecked(false);
        EXPECT_FALSE(dialog.ok_button->isEnabled()) << box->text().toStdString();
    }
    // With two boxes checked and one cleared, OK must stay enabled: it depends on whether any box
    // is left, not on the latest change.
    dialog.gate_checkbox->setChecked(true);
    dialog.cmy_checkbox->setChecked(true);
    dialog.gate_checkbox->setChecked(false);
    EXPECT_TRUE(dialog.ok_button->isEnabled());
    dialog.cmy_checkbox->setChecked(false);
    EXPECT_FALSE(dialog.ok_button->isEnabled());
}

TEST(CopySettingsDialog, SelectedReportsEachBoxInItsField) {
    struct Case {
        // A pointer to member names the checkbox without a dialog, so the loop can apply it to the
        // new one it builds for each case.
        QCheckBox* CopySettingsDialog::*box;
        CopySettingsSelection expected;
    };
    // Each row expects a single true at the place of its own field, so two fields swapped in
    // selected() would fail.
    const Case cases[] = {
        {&CopySettingsDialog::rotation_checkbox, {true, false, false, false, false}},
        {&CopySettingsDialog::flip_checkbox, {false, true, false, false, false}},
        {&CopySettingsDialog::gate_checkbox, {false, false, true, false, false}},
        {&CopySettingsDialog::print_checkbox, {false, false, false, true, false}},
        {&CopySettingsDialog::cmy_checkbox, {false, false, false, false, true}},
    };
    for (const Case& c : cases) {
        CopySettingsDialog dialog;
        EXPECT_EQ(dialog.selected(), CopySettingsSelection{});
        (dialog.*c.box)->setChecked(true);
        EXPECT_EQ(dialog.selected(), c.expected) << (dialog.*c.box)->text().toStdString();
    }
}

TEST(CopySettingsDialog, ReturnPressesOkOnlyWhileEnabled) {
    CopySettingsDialog dialog;
    bool return_ignored = false;
    const int result = exec_answering(dialog, [&](QDialog& d) {
        auto& copy = static_cast<CopySettingsDialog&>(d);
        press_key(&copy, Qt::Key_Return);
        // Noted during the run, because the second Return closes the dialog. It is true only if
        // the first Return, pressed while OK was disabled, left the dialog open.
        return_ignored = copy.isVisible();
        copy.flip_checkbox->setChecked(true);
        press_key(&copy, Qt::Key_Return);
    });
    EXPECT_TRUE(return_ignored);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(dialog.selected(), (CopySettingsSelection{false, true, false, false, false}));
}

TEST(CopySettingsDialog, EscapeCancelAndCloseReject) {
    const std::function<void(CopySettingsDialog&)> actions[] = {
        [](CopySettingsDialog& d) { press_key(&d, Qt::Key_Escape); },
        [](CopySettingsDialog& d) { QTest::mouseClick(button_with_text(&d, "Cancel"), Qt::LeftButton); },
        [](CopySettingsDialog& d) { d.close(); },
    };
    for (const auto& act : actions) {
        CopySettingsDialog dialog;
        const int result = exec_answering(dialog, [&](QDialog& d) {
            auto& copy = static_cast<CopySettingsDialog&>(d);
            // Checked before the rejection, so that the state read afterwards differs from that of
            // a new dialog.
            copy.rotation_checkbox->setChecked(true);
            act(copy);
        });
        EXPECT_EQ(result, QDialog::Rejected);
        // The states stay readable after a rejection.
        EXPECT_TRUE(dialog.selected().rotation);
    }
}

TEST(CopySettingsDialog, TextsComeFromTheLanguageWithEnglishFallback) {
    CopySettingsDialog german(nullptr, "de");
    EXPECT_EQ(german.rotation_checkbox->text(), "Drehung");
    EXPECT_EQ(german.ok_button->text(), "OK");
    EXPECT_EQ(german.windowTitle(), "Einstellungen synchronisieren");
    CopySettingsDialog unknown(nullptr, "xx");
    EXPECT_EQ(unknown.windowTitle(), "Sync Settings");
    EXPECT_EQ(unknown.print_checkbox->text(), "Print options (exposure, contrast, chroma)");
    EXPECT_EQ(unknown.cmy_checkbox->text(), "CMY filters");
    EXPECT_EQ(unknown.minimumWidth(), 360);
    EXPECT_TRUE(unknown.isModal());
}

}  // namespace
}  // namespace controls_tests
