// Export through the window: the single export's names, format, colour space and
// orientation; the batch export's names, its one question about existing files, its
// cancellation and its report; and the files the user did not agree to lose.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "functionalities/frame_manager.h"
#include "functionalities/lens_params.h"
#include "gui_components/batch_results_dialog.h"
#include "gui_components/image_viewer.h"
#include "gui_components/util.h"
#include "tests/export/export_fixture.h"
#include "tests/print_export/print_export_fixture.h"
#include "tests/support/test_support.h"

namespace print_export_tests {
namespace {

using export_tests::folder_entries;
using velmora::testing::Corner;
using velmora::testing::read_file;
using velmora::testing::ScopedEnv;
using velmora::testing::write_file;

const std::string EARLIER = "the user's earlier export";
// Room left on a "full" disk: less than any exported file needs.
constexpr std::uint64_t FULL_FOLDER_BYTES = 4096;

void choose(App& app, const std::string& format, const std::string& space) {
    app.format_selector->setCurrentIndex(format == "TIFF" ? 0 : 1);
    app.color_space_selector->setCurrentIndex(app.color_space_selector->findData(QString::fromStdString(space)));
}

// The export button with its save dialog answered, and the replace questions with
// `replace` answers.
void export_as(Window& window, const fs::path& chosen, std::vector<QMessageBox::StandardButton> replace = {}) {
    window.prompts->save_file_answers.push_back(QString::fromStdString(chosen.string()));
    for (QMessageBox::StandardButton answer : replace) window.prompts->question_answers.push_back(answer);
    window->export_button->click();
}

// The export-all button with its folder dialog answered, and the question about
// existing files with `answer`.
void export_all_to(Window& window, const fs::path& folder,
                   velmora::app::ExistingFilesChoice answer = velmora::app::ExistingFilesChoice::cancel) {
    window.prompts->folder_answers.push_back(QString::fromStdString(folder.string()));
    window.prompts->existing_files_answers.push_back(answer);
    window->export_all_button->click();
    window.prompts->existing_files_answers.clear();
}

std::vector<std::string> asked_kinds(const Window& window) {
    std::vector<std::string> kinds;
    for (const auto& question : window.prompts->asked()) kinds.push_back(question.kind);
    return kinds;
}

// "FORMAT WIDTH HEIGHT DEPTH" as ImageMagick reads the file.
std::string identified(const fs::path& file) {
    return export_tests::tool_output({"/usr/bin/identify", "-format", "%m %w %h %z", file.string()});
}

Corner marker_of(const fs::path& tiff) {
    cv::Mat values;
    export_tests::read_tiff_samples(tiff).convertTo(values, CV_32F, 1.0 / 65535.0);
    return velmora::testing::marker_corner(values);
}

// Runs the action once, in the batch export's progress dialog, when the dialog is painted
// showing `text`: as it shows a frame begun ("3 / 5"), before that frame's work.
class AtProgress : public QObject {
public:
    using Action = std::function<void(velmora::gui::ExportProgressDialog&)>;
    AtProgress(QString text, Action action) : _text(std::move(text)), _action(std::move(action)) {
        QObject::connect(&_find_dialog, &QTimer::timeout, [this] {
            if (auto* dialog = qobject_cast<velmora::gui::ExportProgressDialog*>(QApplication::activeModalWidget())) {
                dialog->progress_label->installEventFilter(this);
                _find_dialog.stop();
            }
        });
        _find_dialog.start(0);
    }
    bool done() const { return _done; }

    bool eventFilter(QObject* object, QEvent* event) override {
        auto* label = qobject_cast<QLabel*>(object);
        if (!_done && event->type() == QEvent::Paint && label && label->text().contains(_text)) {
            _done = true;
            _action(*qobject_cast<velmora::gui::ExportProgressDialog*>(label->window()));
        }
        return false;
    }

private:
    QString _text;
    Action _action;
    QTimer _find_dialog;
    bool _done = false;
};

fs::path make_folder(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
}

// ---- Single export -------------------------------------------------------------------------------

TEST(SingleExport, TheChosenFileGetsItsExtensionFormatSpaceAndTheFramesTurn) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const fs::path scan = write_negatives(make_folder(dir / "in"), {"scan.tif"})[0];
    open_roll(window, {scan});
    const fs::path out = make_folder(dir / "out");

    struct Row {
        const char* format;
        const char* space;
        const char* chosen;
        std::optional<std::string> export_before;
        int rotation;
        std::vector<std::string> files;  // the processed file first
        std::string identify;
    };
    const Row rows[] = {
        {"TIFF", "display_p3", "plain", std::nullopt, 0, {"plain.tif"}, "TIFF 600 400 16"},
        {"TIFF", "adobe_rgb", "scan.TIF", std::nullopt, 1, {"scan.TIF.tif"}, "TIFF 400 600 16"},
        {"TIFF", "srgb", "keep.tiff", "True", 0, {"keep.tiff", "keep_before.tiff"}, "TIFF 600 400 16"},
        {"TIFF", "srgb", "one.tif", "true", 0, {"one.tif"}, "TIFF 600 400 16"},
        {"JPEG", "prophoto_rgb", "scan.png", std::nullopt, 3, {"scan.png.jpg"}, "JPEG 400 600 8"},
        {"JPEG", "display_p3", "two.jpeg", "True", 0, {"two.jpeg", "two_before.jpeg"}, "JPEG 600 400 8"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chosen);
        ScopedEnv before("EXPORT_BEFORE", row.export_before);
        app.frame_manager->update_current_params({{"rotation", row.rotation}});
        choose(app, row.format, row.space);
        const std::size_t asked = window.prompts->asked().size();
        export_as(window, out / row.chosen);

        ASSERT_EQ(window.prompts->asked().size(), asked + 1);
        const auto& question = window.prompts->asked().back();
        EXPECT_EQ(question.kind, "save_file");
        EXPECT_EQ(question.title.toStdString(), std::string("Export ") + row.format + " File");
        const std::string extension = std::string(row.format) == "TIFF" ? ".tif" : ".jpg";
        EXPECT_EQ(question.text.toStdString(), (dir / "in" / ("scan_processed" + extension)).string());
        EXPECT_EQ(status(app), "Exported to " + (out / row.files[0]).string());
        for (const std::string& file : row.files) {
            ASSERT_TRUE(fs::exists(out / file)) << file;
            EXPECT_EQ(identified(out / file), row.identify) << file;
            EXPECT_EQ(export_tests::embedded_icc_profile(out / file),
                      velmora::colour::get_export_icc_profile(row.space, row.format == std::string("TIFF"))
                          .toStdString())
                << file;
        }
    }
    // Turned a quarter clockwise: the marker of the top-left corner is top right.
    EXPECT_EQ(marker_of(out / "plain.tif"), Corner::TopLeft);
    EXPECT_EQ(marker_of(out / "scan.TIF.tif"), Corner::TopRight);
}

TEST(SingleExport, NothingHappensWithoutAnImageOrAChosenName) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    app.export_image();
    EXPECT_EQ(status(app), "Error: No processed image to export");
    EXPECT_TRUE(window.prompts->asked().empty());

    open_roll(window, write_negatives(dir.path(), {"scan.tif"}));
    const std::string shown = status(app);
    const std::vector<std::string> files = folder_entries(dir.path());
    app.export_button->click();  // the dialog is cancelled
    EXPECT_EQ(asked_kinds(window).back(), "save_file");
    EXPECT_EQ(status(app), shown);
    EXPECT_EQ(folder_entries(dir.path()), files);
}

// An existing file is replaced only when the user agreed, a source of the session never,
// and a write that fails leaves it as it was with nothing beside it.
TEST(SingleExport, ExistingFilesAreReplacedOnlyWithTheUsersWordAndSourcesNever) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const std::vector<fs::path> sources = write_negatives(make_folder(dir / "in"), {"a.tif", "b.tif"});
    open_roll(window, sources);
    const std::string source_bytes = read_file(sources[0]);
    const fs::path out = make_folder(dir / "out");
    const fs::path earlier = out / "b_processed.tif";
    using Answers = std::vector<QMessageBox::StandardButton>;

    struct Row {
        const char* name;
        fs::path chosen;
        std::optional<std::string> export_before;
        Answers answers;
        std::function<void()> around;  // runs the export in its conditions
        std::vector<std::string> asked_about;
        bool replaced;
        std::string status_start;
    };
    std::function<void()> export_it;
    const Row rows[] = {
        {"declined", earlier, std::nullopt, {QMessageBox::No}, nullptr, {earlier.string()}, false, ""},
        {"before file declined", out / "b_processed", "True", {QMessageBox::Yes, QMessageBox::No}, nullptr,
         {(out / "b_processed.tif").string(), (out / "b_processed_before.tif").string()}, false, ""},
        {"full folder", earlier, std::nullopt, {QMessageBox::Yes},
         [&] {
             velmora::testing::FileSizeLimit limit(FULL_FOLDER_BYTES);
             export_it();
         },
         {earlier.string()}, false, "Error exporting image: "},
        {"read-only folder", earlier, std::nullopt, {QMessageBox::Yes},
         [&] {
             fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
             {
                 velmora::testing::NoPermissionOverride no_override;
                 export_it();
             }
             fs::permissions(out, fs::perms::owner_all);
         },
         {earlier.string()}, false, "Error exporting image: "},
        {"the current source", sources[0], std::nullopt, {}, nullptr, {}, false,
         "Error exporting image: Refusing to write over a source image: " + sources[0].string()},
        {"another frame's source", dir / "in" / "b", std::nullopt, {}, nullptr, {}, false,
         "Error exporting image: Refusing to write over a source image: " + sources[1].string()},
        {"agreed", earlier, std::nullopt, {QMessageBox::Yes}, nullptr, {earlier.string()}, true,
         "Exported to " + earlier.string()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_file(earlier, EARLIER);
        if (row.export_before) write_file(out / "b_processed_before.tif", EARLIER);
        ScopedEnv before("EXPORT_BEFORE", row.export_before);
        app.image_viewer->set_status("before");
        const std::size_t asked = window.prompts->asked().size();
        export_it = [&] { export_as(window, row.chosen, row.answers); };
        row.around ? row.around() : export_it();

        std::vector<std::string> asked_about;
        for (std::size_t i = asked; i < window.prompts->asked().size(); ++i)
            if (window.prompts->asked()[i].kind == "question") {
                EXPECT_EQ(window.prompts->asked()[i].title, "Replace File");
                asked_about.push_back(window.prompts->asked()[i].text.toStdString());
            }
        ASSERT_EQ(asked_about.size(), row.asked_about.size());
        for (std::size_t i = 0; i < asked_about.size(); ++i)
            EXPECT_EQ(asked_about[i], "\"" + row.asked_about[i] + "\" already exists.\nDo you want to replace it?");
        EXPECT_EQ(read_file(earlier) != EARLIER, row.replaced);
        if (row.replaced) EXPECT_EQ(identified(earlier), "TIFF 600 400 16");
        EXPECT_EQ(read_file(sources[0]), source_bytes);
        EXPECT_EQ(status(app).rfind(row.status_start.empty() ? "before" : row.status_start, 0), 0u) << status(app);
        // Nothing left behind: no temporary file, no file of a declined export.
        std::vector<std::string> expected{"b_processed.tif"};
        if (row.export_before) expected.push_back("b_processed_before.tif");
        EXPECT_EQ(folder_entries(out), expected);
        EXPECT_EQ(folder_entries(dir / "in"), (std::vector<std::string>{"a.tif", "b.tif"}));
        fs::remove(out / "b_processed_before.tif");
    }
}

// ---- Batch export --------------------------------------------------------------------------------

TEST(BatchExport, TheRollsNamesNeverCollideInAnyFormat) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const auto twins = velmora::testing::write_same_name_pair(dir.path(), "a.tif");
    std::vector<fs::path> roll{twins[0]};
    for (const fs::path& file : write_negatives(dir / "a", {"b.tif", "a_1.tif"})) roll.push_back(file);
    roll.push_back(twins[1]);
    roll.push_back(dir / "a" / "a.jpg");
    velmora::testing::write_jpeg_negative(roll.back());
    open_roll(window, roll);
    ASSERT_EQ(app.frame_manager->count(), 5);
    app.frame_manager->update_current_params({{"rotation", 1}});  // the first frame is turned

    struct Row {
        const char* format;
        std::optional<std::string> export_before;
        std::vector<std::string> files;
    };
    const Row rows[] = {
        {"TIFF", std::nullopt,
         {"a_1_processed.tif", "a_2_processed.tif", "a_3_processed.tif", "a_processed.tif", "b_processed.tif"}},
        {"JPEG", "true",
         {"a_1_processed.jpg", "a_2_processed.jpg", "a_3_processed.jpg", "a_processed.jpg", "b_processed.jpg"}},
        {"TIFF", "True",
         {"a_1_before.tif", "a_1_processed.tif", "a_2_before.tif", "a_2_processed.tif", "a_3_before.tif",
          "a_3_processed.tif", "a_before.tif", "a_processed.tif", "b_before.tif", "b_processed.tif"}},
    };
    int run = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.format) + " " + row.export_before.value_or("-"));
        ScopedEnv before("EXPORT_BEFORE", row.export_before);
        choose(app, row.format, "srgb");
        const fs::path out = make_folder(dir / ("out" + std::to_string(run++)));
        export_all_to(window, out);
        EXPECT_EQ(window.prompts->asked().back().kind, "choose_folder");
        EXPECT_EQ(window.prompts->asked().back().title, "Select Output Folder");
        EXPECT_EQ(folder_entries(out), row.files);
        EXPECT_EQ(status(app), "Exported 5 images to " + out.string());
        const std::string extension = row.format == std::string("TIFF") ? ".tif" : ".jpg";
        EXPECT_EQ(identified(out / ("a_processed" + extension)),
                  std::string(row.format) + (row.format == std::string("TIFF") ? " 400 600 16" : " 400 600 8"));
        EXPECT_EQ(identified(out / ("b_processed" + extension)),
                  std::string(row.format) + (row.format == std::string("TIFF") ? " 600 400 16" : " 600 400 8"));
    }
    EXPECT_FALSE(app._exporting);
}

// A frame whose source cannot be opened fails before it is named: the frames after it
// take the names they would have had without it.
TEST(BatchExport, AFrameWhoseSourceIsGoneTakesNoName) {
    struct Row {
        const char* name;
        std::vector<std::string> roll;
        std::size_t gone;
        std::vector<std::string> files;
    };
    const Row rows[] = {
        {"second of three", {"a.tif", "a.jpg", "a.tiff"}, 1, {"a_1_processed.tif", "a_processed.tif"}},
        {"first of two", {"a.tif", "a.jpg"}, 0, {"a_processed.tif"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        Window window = open_window(dir / "settings.ini");
        App& app = *window.app;
        std::vector<fs::path> roll;
        for (const std::string& name : row.roll) {
            roll.push_back(dir / name);
            if (name.ends_with(".jpg"))
                velmora::testing::write_jpeg_negative(roll.back());
            else
                write_negatives(dir.path(), {name});
        }
        open_roll(window, roll);
        ASSERT_EQ(app.frame_manager->count(), static_cast<int>(roll.size()));
        fs::remove(roll[row.gone]);
        const fs::path out = make_folder(dir / "out");

        export_all_to(window, out);
        EXPECT_EQ(folder_entries(out), row.files);
        ASSERT_EQ(window.prompts->asked().back().kind, "warning");
        EXPECT_EQ(window.prompts->asked().back().text.toStdString(),
                  "Exported " + std::to_string(roll.size() - 1) + " / " + std::to_string(roll.size()) +
                      " images.\n\nFailed files:\n" + row.roll[row.gone] +
                      ": No such file or directory: '" + roll[row.gone].string() + "'");
    }
}

// A frame is named only once its source has opened for reading. A TIFF that opens as a
// file but cannot be read fails before it is named, so the raw frame after it takes the
// name it would have had alone, and not the one it would have been given before the run:
// that file, which the user was asked about and agreed to replace, stays as it was.
TEST(BatchExport, AFrameWhoseSourceCannotBeReadTakesNoName) {
    using velmora::app::ExistingFilesChoice;
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> spoil;
    };
    const Row rows[] = {
        {"empty", [](const fs::path& file) { write_file(file, ""); }},
        {"a TIFF header and garbage", [](const fs::path& file) { velmora::testing::write_corrupt_tiff(file); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        Window window = open_window(dir / "settings.ini");
        App& app = *window.app;
        const fs::path tif = write_negatives(make_folder(dir / "in"), {"a.tif"})[0];
        const fs::path dng = dir / "in" / "a.dng";
        velmora::testing::write_negative_dng(dng);
        open_roll(window, {tif, dng});
        ASSERT_EQ(app.frame_manager->count(), 2);
        row.spoil(tif);
        const std::string tif_bytes = read_file(tif);
        const std::string dng_bytes = read_file(dng);
        const fs::path out = make_folder(dir / "out");
        write_file(out / "a_1_processed.tif", EARLIER);

        export_all_to(window, out, ExistingFilesChoice::replace_all);
        EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"a_1_processed.tif", "a_processed.tif"}));
        EXPECT_EQ(identified(out / "a_processed.tif"), "TIFF 360 240 16");
        // Nothing written over: neither the file asked about nor a source.
        EXPECT_TRUE(read_file(out / "a_1_processed.tif") == EARLIER);
        EXPECT_TRUE(read_file(tif) == tif_bytes);
        EXPECT_TRUE(read_file(dng) == dng_bytes);
        EXPECT_EQ(asked_kinds(window),
                  (std::vector<std::string>{"open_files", "choose_folder", "existing_files", "warning"}));
        const std::string report = window.prompts->asked().back().text.toStdString();
        const std::string failed = "Exported 1 / 2 images.\n\nFailed files:\na.tif: Could not read TIFF file a.tif: ";
        EXPECT_EQ(report.rfind(failed, 0), 0u) << report;
        EXPECT_EQ(report.find('\n', failed.size()), std::string::npos) << report;  // one failure line
    }
}

// A source cut short while an export reads it fails that export only, in either format,
// naming the file: the batch export's other frames are written, nothing of the failed
// frame is left in the folder, and the window goes on with its roll as it was.
TEST(Export, ASourceCutShortWhileItIsReadFailsItsExportOnly) {
    const auto cut_short = [](const std::string& name) {
        return "Could not read " + name + ": it was cut short while it was read";
    };
    for (const std::string format : {"TIFF", "JPEG"}) {
        SCOPED_TRACE(format);
        TempDir dir;
        Window window = open_window(dir / "settings.ini");
        App& app = *window.app;
        const std::vector<fs::path> roll = write_negatives(make_folder(dir / "in"), {"a.tif", "b.tif", "c.tif"});
        open_roll(window, roll);
        choose(app, format, "srgb");
        const std::string extension = format == "TIFF" ? ".tif" : ".jpg";
        const std::vector<std::string> exported{"a_processed" + extension, "c_processed" + extension};
        const fs::path out = make_folder(dir / "out");
        {
            const velmora::testing::CutWhenMapped cut(roll[1], 2000);
            export_all_to(window, out);
            EXPECT_TRUE(cut.cut());
        }
        EXPECT_EQ(folder_entries(out), exported);
        ASSERT_EQ(window.prompts->asked().back().kind, "warning");
        EXPECT_EQ(window.prompts->asked().back().text.toStdString(),
                  "Exported 2 / 3 images.\n\nFailed files:\nb.tif: " + cut_short("b.tif"));
        {
            const velmora::testing::CutWhenMapped cut(roll[0], 2000);  // the frame shown
            export_as(window, out / ("single" + extension));
            EXPECT_TRUE(cut.cut());
        }
        EXPECT_EQ(status(app), "Error exporting image: " + cut_short("a.tif"));
        EXPECT_EQ(folder_entries(out), exported);
        EXPECT_EQ(app.frame_manager->count(), 3);
        EXPECT_FALSE(app._exporting);
    }
}

// A file that exists and was not part of the user's answer, here one made while the run
// is under way, fails its frame instead of being written over.
TEST(BatchExport, AFileTheUserWasNotAskedAboutIsNotWrittenOver) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    open_roll(window, write_negatives(dir.path(), {"f1.tif", "f2.tif", "f3.tif"}, 120, 80));
    const fs::path out = make_folder(dir / "out");
    const fs::path made = out / "f2_processed.tif";

    const AtProgress second("2 / 3", [&made](velmora::gui::ExportProgressDialog&) { write_file(made, EARLIER); });
    export_all_to(window, out);

    EXPECT_TRUE(second.done());
    EXPECT_EQ(folder_entries(out),
              (std::vector<std::string>{"f1_processed.tif", "f2_processed.tif", "f3_processed.tif"}));
    EXPECT_TRUE(read_file(made) == EARLIER);
    ASSERT_EQ(window.prompts->asked().back().kind, "warning");
    EXPECT_EQ(window.prompts->asked().back().text.toStdString(),
              "Exported 2 / 3 images.\n\nFailed files:\nf2.tif: Refusing to replace a file that was not asked about: " +
                  made.string());
}

// Every frame of a run is corrected with the lens correction stored when the folder was
// chosen: one stored in the roll while the run is under way, as the second frame begins,
// changes none of the frames still to come.
TEST(BatchExport, TheLensCorrectionIsTheOneStoredWhenTheFolderWasChosen) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    const std::vector<std::string> names{"f1.tif", "f2.tif", "f3.tif"};
    open_roll(window, write_negatives(dir.path(), names));
    velmora::lens::LensCorrectionParams wide_angle;
    wide_angle.enabled = true;
    wide_angle.camera_make = "Canon";
    wide_angle.camera_model = "Canon EOS 5D Mark II";
    wide_angle.lens_make = "Canon";
    wide_angle.lens_model = "Canon EF 16-35mm f/2.8L II USM";
    wide_angle.focal_length = 16.0;
    wide_angle.aperture = 2.8;
    velmora::lens::LensCorrectionParams switched_off = wide_angle;
    switched_off.enabled = false;

    // The samples of each frame's file, exported with `chosen` stored when the folder is
    // chosen and, when given, `meanwhile` stored as the second frame begins.
    int run = 0;
    const auto exported = [&](const velmora::lens::LensCorrectionParams& chosen,
                              std::optional<velmora::lens::LensCorrectionParams> meanwhile) {
        app.lens_correction_changed(chosen);
        const fs::path out = make_folder(dir / ("out" + std::to_string(run++)));
        std::optional<AtProgress> second;
        if (meanwhile)
            second.emplace("2 / 3", [&app, meanwhile](velmora::gui::ExportProgressDialog&) {
                app.lens_correction_changed(*meanwhile);
            });
        export_all_to(window, out);
        EXPECT_EQ(status(app), "Exported 3 images to " + out.string());
        if (second) EXPECT_TRUE(second->done());
        std::vector<cv::Mat> samples;
        for (const std::string& name : names)
            samples.push_back(export_tests::read_tiff_samples(out / (name.substr(0, 2) + "_processed.tif")));
        return samples;
    };
    const auto same = [](const cv::Mat& a, const cv::Mat& b) {
        return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0.0;
    };
    const std::vector<cv::Mat> plain = exported(switched_off, std::nullopt);
    const std::vector<cv::Mat> corrected = exported(wide_angle, std::nullopt);
    // The correction shows: a 16 mm lens bends and darkens the edges.
    ASSERT_FALSE(same(plain[1], corrected[1]));

    const std::vector<cv::Mat> switched_on_meanwhile = exported(switched_off, wide_angle);
    const std::vector<cv::Mat> switched_off_meanwhile = exported(wide_angle, switched_off);
    ASSERT_EQ(app.frame_manager->calibration_params(), switched_off);  // stored, for later runs
    for (std::size_t i = 1; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(same(switched_on_meanwhile[i], plain[i]));
        EXPECT_TRUE(same(switched_off_meanwhile[i], corrected[i]));
    }
}

// EXPORT_BEFORE is read for every frame: set while the run is under way, it adds the
// second file from the next frame on.
TEST(BatchExport, EveryFrameReadsExportBeforeAfresh) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_roll(window, write_negatives(dir.path(), {"f1.tif", "f2.tif", "f3.tif"}, 120, 80));
    const fs::path out = make_folder(dir / "out");
    ScopedEnv before("EXPORT_BEFORE", std::nullopt);

    // Set as the dialog shows the second frame begun, after the first was written.
    const AtProgress second("2 / 3", [](velmora::gui::ExportProgressDialog&) { qputenv("EXPORT_BEFORE", "True"); });
    export_all_to(window, out);

    EXPECT_TRUE(second.done());
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"f1_processed.tif", "f2_before.tif", "f2_processed.tif",
                                                             "f3_before.tif", "f3_processed.tif"}));
    EXPECT_EQ(status(app), "Exported 3 images to " + out.string());
}

// The user is asked once about all existing files; a target that is a source of the
// session is refused and reported; a failed write leaves the old file alone.
TEST(BatchExport, ExistingFilesAreAskedAboutOnceAndSourcesAreRefused) {
    using velmora::app::ExistingFilesChoice;
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    app.export_all();
    EXPECT_EQ(status(app), "No batch loaded.");
    EXPECT_TRUE(window.prompts->asked().empty());

    open_roll(window, write_negatives(make_folder(dir / "in"), {"a.tif", "b.tif", "c.tif"}));
    const fs::path out = make_folder(dir / "out");
    const fs::path earlier = out / "b_processed.tif";
    struct Row {
        const char* name;
        ExistingFilesChoice answer;
        bool full_folder;
        std::vector<std::string> files;
        bool replaced;
        std::string status;
        std::string warning;
    };
    const Row rows[] = {
        {"cancel", ExistingFilesChoice::cancel, false, {"b_processed.tif"}, false, "before", ""},
        {"skip", ExistingFilesChoice::skip_existing, false, {"a_processed.tif", "b_processed.tif", "c_processed.tif"},
         false, "Exported 2 images to " + out.string() + "; 1 skipped: their files exist already.", ""},
        {"full folder", ExistingFilesChoice::replace_all, true, {"b_processed.tif"}, false, "before",
         "Exported 0 / 3 images.\n\nFailed files:\na.tif: "},
        {"replace", ExistingFilesChoice::replace_all, false, {"a_processed.tif", "b_processed.tif", "c_processed.tif"},
         true, "Exported 3 images to " + out.string(), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& name : folder_entries(out)) fs::remove(out / name);
        write_file(earlier, EARLIER);
        app.image_viewer->set_status("before");
        const std::size_t asked = window.prompts->asked().size();
        if (row.full_folder) {
            velmora::testing::FileSizeLimit limit(FULL_FOLDER_BYTES);
            export_all_to(window, out, row.answer);
        } else {
            export_all_to(window, out, row.answer);
        }
        std::vector<std::string> kinds = asked_kinds(window);
        kinds.erase(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(asked));
        std::vector<std::string> expected_kinds{"choose_folder", "existing_files"};
        if (!row.warning.empty()) expected_kinds.push_back("warning");
        EXPECT_EQ(kinds, expected_kinds);
        EXPECT_EQ(window.prompts->asked()[asked + 1].title, "Files Already Exist");
        EXPECT_EQ(window.prompts->asked()[asked + 1].text.toStdString(),
                  "1 of the files to export exist already in " + out.string() + ":\n" + earlier.string());
        if (!row.warning.empty()) {
            EXPECT_EQ(window.prompts->asked().back().title, "Export completed with errors");
            EXPECT_EQ(window.prompts->asked().back().text.toStdString().rfind(row.warning, 0), 0u)
                << window.prompts->asked().back().text.toStdString();
        }
        EXPECT_EQ(folder_entries(out), row.files);
        EXPECT_EQ(read_file(earlier) != EARLIER, row.replaced);
        EXPECT_EQ(status(app), row.status);
    }

    // Exported beside the sources, where a frame's name is another frame's file.
    TempDir beside;
    const std::vector<fs::path> sources = write_negatives(beside.path(), {"a.tif", "a_processed.tif"});
    open_roll(window, sources);
    const std::string second_source = read_file(sources[1]);
    const std::size_t asked = window.prompts->asked().size();
    export_all_to(window, beside.path());
    ASSERT_EQ(window.prompts->asked().size(), asked + 2);  // the folder, then the report
    EXPECT_EQ(window.prompts->asked().back().kind, "warning");
    EXPECT_EQ(window.prompts->asked().back().text.toStdString(),
              "Exported 1 / 2 images.\n\nFailed files:\na.tif: Refusing to write over a source image: " +
                  sources[1].string());
    EXPECT_EQ(read_file(sources[1]), second_source);
    EXPECT_EQ(folder_entries(beside.path()),
              (std::vector<std::string>{"a.tif", "a_processed.tif", "a_processed_processed.tif"}));
}

TEST(BatchExport, CancelWhileTheSecondOfFiveIsWrittenEndsAfterIt) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    open_roll(window, write_negatives(dir.path(), {"f1.tif", "f2.tif", "f3.tif", "f4.tif", "f5.tif"}, 120, 80));
    const fs::path out = make_folder(dir / "out");

    // The dialog shows "3 / 5" once the second frame is written and before the third is
    // begun, as a click made during the second frame's work is delivered: Cancel then, and
    // try a second export meanwhile.
    const AtProgress third("3 / 5", [&app](velmora::gui::ExportProgressDialog& dialog) {
        app.export_all();
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) button->click();
    });
    window.prompts->folder_answers.push_back(QString::fromStdString(out.string()));
    app.export_all_button->click();

    EXPECT_TRUE(third.done());
    EXPECT_EQ(status(app), "Export cancelled \u2014 2 / 5 images exported.");
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"f1_processed.tif", "f2_processed.tif"}));
    const std::vector<std::string> kinds = asked_kinds(window);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "choose_folder"), 1);
    EXPECT_FALSE(app._exporting);
    EXPECT_FALSE(QApplication::activeModalWidget());
}

TEST(BatchExport, FailedFramesAreReportedTenByNameAndTheRestCounted) {
    TempDir dir;
    Window window = open_window(dir / "settings.ini");
    App& app = *window.app;
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) names.push_back("f" + std::to_string(100 + i) + ".tif");
    const std::vector<fs::path> roll = write_negatives(dir.path(), names, 64, 48);
    open_roll(window, roll);
    for (int i = 8; i < 20; ++i) fs::remove(roll[static_cast<std::size_t>(i)]);  // moved away since
    const fs::path out = make_folder(dir / "out");

    velmora::testing::LogCapture log;
    export_all_to(window, out);
    ASSERT_EQ(window.prompts->asked().back().kind, "warning");
    const std::string text = window.prompts->asked().back().text.toStdString();
    EXPECT_EQ(text.rfind("Exported 8 / 20 images.\n\nFailed files:\nf108.tif: ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 10) << text;
    EXPECT_NE(text.find("f117.tif: "), std::string::npos);
    EXPECT_EQ(text.find("f118.tif"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - std::string("\n\u2026and 2 more").size()), "\n\u2026and 2 more");
    EXPECT_EQ(folder_entries(out).size(), 8u);
    EXPECT_EQ(log.matching("velmora.app", "Error exporting " + roll[8].string()).size(), 1u);
}

}  // namespace
}  // namespace print_export_tests
