// The import: a skewed strip straightened and cut into frames, the files and their
// folder, the file names, sheets that cannot be cut, a retry after a failed attempt and
// the samples' conversion.
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSlider>
#include <QtTest/QTest>

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "functionalities/batch_analyzer.h"
#include "gui_components/qtoggle.h"
#include "gui_components/scanner_frames.h"
#include "tests/compute/compute_test_util.h"
#include "tests/scanner_import/scanner_fixture.h"
#include "tests/support/tiff_fixtures.h"

namespace scanner_tests {
namespace {

using namespace strip;

int brightness(const TiffFrame& f, int row, int col) {
    // The sum of three 16-bit samples is at most 196605, well within an int.
    return f.at(row, col, 0) + f.at(row, col, 1) + f.at(row, col, 2);
}

// The brightest row of each column in [c0, c1) within [r0, r1): a straight horizontal
// line gives one row for every column.
std::set<int> brightest_rows(const TiffFrame& f, int r0, int r1, int c0, int c1) {
    std::set<int> rows;
    for (int c = c0; c < c1; ++c) {
        // The comparison is strict, so among equally bright rows the topmost wins, and a column
        // without any contrast reports r0. Callers expect a set of one row; a single column that
        // differs adds a second entry and fails the test.
        int best = r0;
        for (int r = r0; r < r1; ++r)
            if (brightness(f, r, c) > brightness(f, best, c)) best = r;
        rows.insert(best);
    }
    return rows;
}

std::set<int> brightest_cols(const TiffFrame& f, int c0, int c1, int r0, int r1) {
    // The same search turned by 90 degrees. In both functions the range that is searched comes
    // first and the range along the line second.
    std::set<int> cols;
    for (int r = r0; r < r1; ++r) {
        int best = c0;
        for (int c = c0; c < c1; ++c)
            if (brightness(f, r, c) > brightness(f, r, best)) best = c;
        cols.insert(best);
    }
    return cols;
}

void expect_straight_frame(const TiffFrame& f, int k) {
    // k counts from 0 and picks the expected colour; the message counts from 1, as the file names
    // do.
    SCOPED_TRACE("frame " + std::to_string(k + 1));
    // The sizes are asserted first because the reads below use fixed positions that a smaller
    // frame would not have.
    ASSERT_EQ(f.width, static_cast<std::uint32_t>(CELL_W));
    ASSERT_EQ(f.height, static_cast<std::uint32_t>(CELL_H));
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(f.at(CELL_H / 2, CELL_W / 2, ch), FRAME_COLOURS[k][ch] * 65535.0, 0.01 * 65535);
    // Uncorrected, 2 degrees would slope a border by 5 pixels over the frame.
    const int last_row = CELL_H - INSET - 1;
    // The four borders lie INSET pixels inside the frame. Each is searched within 10 pixels of its
    // place, and the search stops about 10 pixels short of the corners, where the crossing borders
    // are as bright as the one looked for.
    const int last_col = CELL_W - INSET - 1;
    EXPECT_EQ(brightest_rows(f, INSET - 10, INSET + 10, INSET + 10, last_col - 10), std::set<int>{INSET});
    EXPECT_EQ(brightest_rows(f, last_row - 10, last_row + 10, INSET + 10, last_col - 10),
              std::set<int>{last_row});
    EXPECT_EQ(brightest_cols(f, INSET - 10, INSET + 10, INSET + 10, last_row - 10), std::set<int>{INSET});
    EXPECT_EQ(brightest_cols(f, last_col - 10, last_col + 10, INSET + 10, last_row - 10),
              std::set<int>{last_col});
}

TEST(Import, SkewedStripIsStraightenedDividedIntoSixAndCopiedToTheNextSheet) {
    velmora::testing::TempDir sheets;
    const cv::Mat sheet = skewed_sheet();
    write_sheet(sheets / "roll_a.tif", sheet);
    write_sheet(sheets / "roll_b.tif", sheet);
    // Declared before the window, so it is destroyed after it: the import's folder is made inside
    // this private temporary folder.
    PrivateTemp temp;
    auto window = open_window({sheets / "roll_a.tif", sheets / "roll_b.tif"});

    window->set_straighten_angle(-2.0);
    EXPECT_EQ(window->straighten_value->text(), QStringLiteral("-2.0\u00B0"));
    window->add_boxes({BOX});
    // Dividing works on the selected box. The window is headless, so the button cuts it into six
    // without a question.
    window->canvas->set_selected(0);
    window->auto_array_btn->click();
    ASSERT_EQ(window->_sheets[0].boxes.size(), 6u);
    EXPECT_EQ(window->frame_list->count(), 6);
    EXPECT_EQ(window->total_label->text(), QStringLiteral("6 frames total"));

    window->copy_layout_btn->click();
    EXPECT_EQ(window->total_label->text(), QStringLiteral("12 frames total"));
    window->next_sheet_btn->click();
    // The copy carried the angle over too: -2.0 degrees is -20 on the slider.
    EXPECT_EQ(window->straighten_slider->value(), -20);
    EXPECT_EQ(window->frame_list->count(), 6);

    window->import_btn->click();
    ASSERT_EQ(window->result(), QDialog::Accepted);
    ASSERT_TRUE(window->temp_dir);
    // The frames come sheet by sheet and within a sheet in reading order, with numbers that start
    // again at 01 for each stem.
    EXPECT_EQ(names_of(window->result_paths),
              (std::vector<std::string>{"roll_a_01.tif", "roll_a_02.tif", "roll_a_03.tif",
                                        "roll_a_04.tif", "roll_a_05.tif", "roll_a_06.tif",
                                        "roll_b_01.tif", "roll_b_02.tif", "roll_b_03.tif",
                                        "roll_b_04.tif", "roll_b_05.tif", "roll_b_06.tif"}));
    for (std::size_t i = 0; i < window->result_paths.size(); ++i) {
        EXPECT_EQ(fs::path(window->result_paths[i]).parent_path(), fs::path(*window->temp_dir));
        // Both sheets hold the same picture, so the colours repeat after six: index 7 is
        // roll_b_02.tif and must show the second colour.
        expect_straight_frame(read_frame(window->result_paths[i]), static_cast<int>(i % 6));
    }
}

// A strip scanned sideways and face down, its full-resolution image larger than one GPU
// binding: turned right and mirrored in the window, it is cut as the same strip scanned
// the right way up is.
TEST(Import, ASheetTurnedAndMirroredBackBeyondOneBindingIsCutAsShown) {
    velmora::testing::TempDir sheets;
    write_sheet(sheets / "sideways.tif", sideways_face_down_sheet());
    PrivateTemp temp;
    auto window = open_window({sheets / "sideways.tif"});
    // First the turn, then the mirroring: the two do not commute, and the other order would leave
    // the strip upside down.
    window->rot_right_btn->click();
    window->flip_btn->click();
    window->set_straighten_angle(-2.0);
    window->add_boxes({BOX});
    // Divides box 0 directly, so this test needs neither a selection nor the button.
    window->divide_box(0, 6);

    // A quarter of the sheet's float image per binding.
    velmora::testing::ScopedBindingLimit limit(std::uint64_t(SHEET_W) * SHEET_H * 12 / 4);
    // The limit and the log start after the window has been set up, so the counts below belong to
    // the import alone. The limit is a quarter of width * height * 12 bytes, three floats of four
    // bytes for each pixel.
    velmora::testing::DispatchLog log;
    window->on_import();
    ASSERT_EQ(window->result(), QDialog::Accepted);
    std::map<std::string, int> dispatches;
    for (const auto& r : log.records()) ++dispatches[r.entry];
    // An image four times as large as a binding needs at least four pieces for each step; the
    // split may make more, hence no exact number.
    EXPECT_GE(dispatches["rotate_90_clockwise"], 4);
    EXPECT_GE(dispatches["flip_horizontal"], 4);
    ASSERT_EQ(window->result_paths.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k + 1));
        expect_straight_frame(read_frame(window->result_paths[static_cast<std::size_t>(k)]), k);
    }
}

// A JPEG sheet is held as a TIFF sheet is, as a preview within the analysis budget of
// the same picture, and is read whole only for the cut: its frames hold the full
// decode's pixels, bit for bit.
TEST(Import, AJpegSheetIsHeldWithinThePreviewBudgetAndCutFromItsFullImage) {
    velmora::testing::TempDir sheets;
    const cv::Mat sheet = skewed_sheet(2);  // 3200 x 2000 pixels
    cv::Mat bgr;
    // The sheet holds floats from 0 to 1, which become bytes here; the next line swaps the
    // channels because OpenCV writes images in BGR order.
    sheet.convertTo(bgr, CV_8UC3, 255.0);
    cv::cvtColor(bgr, bgr, cv::COLOR_RGB2BGR);
    ASSERT_TRUE(cv::imwrite((sheets / "roll.jpg").string(), bgr, {cv::IMWRITE_JPEG_QUALITY, 95}));
    write_sheet(sheets / "roll.tif", sheet);
    PrivateTemp temp;
    auto window = open_window({sheets / "roll.jpg", sheets / "roll.tif"});
    ASSERT_EQ(window->_sheets.size(), 2u);
    for (const velmora::scanner::Sheet& held : window->_sheets) {
        SCOPED_TRACE(held.path);
        // Within the budget but for the rounding of its sides.
        EXPECT_LE(static_cast<double>(held.preview.total()), velmora::workers::PREVIEW_MAX_PIXELS * 1.01);
        // The preview keeps the sheet's proportions: 3200 / 2000 = 1.6, with a little room for the
        // rounding of its sides.
        EXPECT_NEAR(static_cast<double>(held.preview.cols) / held.preview.rows, 1.6, 0.01);
    }

    window->set_straighten_angle(-2.0);
    const BoxList boxes{{0.1, 0.2, 0.3, 0.4}, {0.55, 0.3, 0.4, 0.5}};
    // The boxes go to the shown sheet, the JPEG. The TIFF sheet stays without any and yields no
    // file, although both have the stem "roll".
    window->add_boxes(boxes);
    window->on_import();
    ASSERT_EQ(window->result(), QDialog::Accepted);
    ASSERT_EQ(names_of(window->result_paths), (std::vector<std::string>{"roll_01.tif", "roll_02.tif"}));
    // JPEG changes the pixels, so the expected frames are built from the program's own full decode
    // and not from the sheet made above.
    const cv::Mat full = velmora::workers::_load_image((sheets / "roll.jpg").string());
    ASSERT_EQ(full.size(), cv::Size(3200, 2000));
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k + 1));
        // The same steps as the import takes, applied to the full image: straighten and crop by -2
        // degrees, then convert to 16 bits. A frame cut from the smaller preview would differ in
        // size already.
        const cv::Mat expected =
            velmora::scanner::frame_samples_u16(velmora::straighten::crop_box_straightened(full, -2.0, boxes[k]));
        const TiffFrame frame = read_frame(window->result_paths[k]);
        // The sizes have to agree before the samples are compared: std::equal reads as many values
        // from the expected image as the frame holds.
        ASSERT_EQ(frame.width, static_cast<std::uint32_t>(expected.cols));
        ASSERT_EQ(frame.height, static_cast<std::uint32_t>(expected.rows));
        EXPECT_TRUE(std::equal(frame.data.begin(), frame.data.end(), expected.ptr<std::uint16_t>()));
    }
}

TEST(Import, FolderIsPrivateAndFramesAreUncompressed16BitRgbWithoutProfile) {
    velmora::testing::TempDir sheets;
    // 40 rows of 60 columns, so the box of half each side gives the frame of 30 x 20 checked
    // below.
    write_plain_sheet(sheets / "scan.tif", 40, 60);
    PrivateTemp temp;
    auto window = open_window({sheets / "scan.tif"});
    window->add_boxes({{0.1, 0.1, 0.5, 0.5}});
    window->on_import();
    ASSERT_EQ(window->result(), QDialog::Accepted);

    const fs::path folder = *window->temp_dir;
    EXPECT_EQ(folder.parent_path(), temp.path());
    EXPECT_TRUE(folder.filename().string().starts_with("velmora_scan_"));
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The mask leaves the permission bits: the owner may read, write and enter the folder, and
    // nobody else may do anything with it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const TiffFrame frame = read_frame(window->result_paths.at(0));
    EXPECT_EQ(frame.width, 30u);
    EXPECT_EQ(frame.height, 20u);
    EXPECT_EQ(frame.planar, PLANARCONFIG_CONTIG);
    // The tags are read by the separate tiffinfo tool, which prints the bit depth, the compression
    // and a profile if there is one.
    const auto info_text = velmora::testing::run_program({"/usr/bin/tiffinfo", window->result_paths[0]});
    ASSERT_EQ(info_text.exit_code, 0) << info_text.err;
    for (const char* line : {"Bits/Sample: 16", "Samples/Pixel: 3",
                             "Photometric Interpretation: RGB color", "Compression Scheme: None"})
        EXPECT_NE(info_text.out.find(line), std::string::npos) << line << "\n" << info_text.out;
    EXPECT_EQ(info_text.out.find("ICC"), std::string::npos) << info_text.out;
}

// Boxes in reading order = list order: a grid of ten per row.
BoxList grid_boxes(int count) {
    BoxList boxes;
    // Ten boxes in a row, each in a cell of 0.1 x 0.05 with a gap around it so that none touch.
    // Box 13 is in column 3 of row 1, at 0.31 and 0.06. A hundred boxes reach down to 0.5.
    for (int i = 0; i < count; ++i)
        boxes.push_back({(i % 10) * 0.1 + 0.01, (i / 10) * 0.05 + 0.01, 0.08, 0.04});
    return boxes;
}

TEST(Import, FileNamesNeverRepeatAndNeverReplaceAFile) {
    struct SheetSpec {
        const char* file;  // relative to the test's folder
        int boxes;
    };
    struct Case {
        const char* name;
        std::vector<SheetSpec> sheets;
        std::vector<std::string> expected;
    };
    std::vector<std::string> roll;
    // Numbers have at least two digits and grow when they must: roll_01.tif up to roll_99.tif,
    // then roll_100.tif.
    for (int k = 1; k <= 100; ++k) roll.push_back("roll_" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ".tif");
    // A frame first tries stem and frame number, then stem, sheet number and frame number, then
    // that name with a further counter. In the first case the second sheet finds a_01 and a_02
    // taken and uses a_2_01 and a_2_02, but a_03 is free. In the fifth, a_01 and a_3_01 are both
    // taken, which leaves a_3_01_2. The sheet number counts sheets without boxes too, and a_01
    // counts as taken once A_01 exists.
    const std::vector<Case> cases = {
        {"two sheets with one stem", {{"1/a.tif", 2}, {"2/a.tif", 3}},
         {"a_01.tif", "a_02.tif", "a_2_01.tif", "a_2_02.tif", "a_03.tif"}},
        {"a sheet without boxes counts", {{"1/a.tif", 1}, {"b.tif", 0}, {"2/a.tif", 1}},
         {"a_01.tif", "a_3_01.tif"}},
        {"a hundred frames", {{"roll.tif", 100}}, roll},
        {"only the last dot starts the extension", {{"scan.final.tif", 1}}, {"scan.final_01.tif"}},
        {"second form taken by another stem", {{"1/a.tif", 1}, {"a_3.tif", 1}, {"2/a.tif", 1}},
         {"a_01.tif", "a_3_01.tif", "a_3_01_2.tif"}},
        {"names differing in case only", {{"A.tif", 1}, {"2/a.tif", 1}}, {"A_01.tif", "a_2_01.tif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velmora::testing::TempDir dir;
        std::vector<fs::path> files;
        for (const SheetSpec& s : c.sheets) {
            // Two files of one name need separate folders, which the relative paths in the table
            // ask for.
            fs::create_directories((dir / s.file).parent_path());
            write_plain_sheet(dir / s.file, 20, 30);
            files.push_back(dir / s.file);
        }
        PrivateTemp temp;
        auto window = open_window(files);
        for (std::size_t i = 0; i < c.sheets.size(); ++i) {
            // Boxes are added to the shown sheet, so each sheet is shown before it gets its own.
            window->_go_to_sheet(static_cast<int>(i));
            window->add_boxes(grid_boxes(c.sheets[i].boxes));
        }
        window->on_import();
        ASSERT_EQ(window->result(), QDialog::Accepted);
        EXPECT_EQ(names_of(window->result_paths), c.expected);
        // Counts the files as well as the names: had one frame replaced another, fewer files than
        // names would be left.
        std::size_t on_disk = 0;
        for (const auto& entry : fs::directory_iterator(*window->temp_dir)) on_disk += entry.is_regular_file();
        EXPECT_EQ(on_disk, c.expected.size());
    }
}

TEST(Import, FrameWriterSkipsANameThatExistsOnDisk) {
    velmora::testing::TempDir folder;
    velmora::testing::write_file(folder / "a_01.tif", "someone else's");
    velmora::scanner::FrameWriter writer(folder.path());
    const cv::Mat samples(2, 2, CV_16UC3, cv::Scalar(1, 2, 3));
    // The writer never wrote a_01.tif itself, so it has to notice the file on disk. It falls back
    // to the name with the sheet number, and the file that was there keeps its contents.
    EXPECT_EQ(fs::path(writer.write("a", 1, 1, samples)).filename(), "a_1_01.tif");
    EXPECT_EQ(velmora::testing::read_file(folder / "a_01.tif"), "someone else's");
}

// A frame that does not fit on the disk fails with the system's reason and leaves no
// part of itself behind.
TEST(Import, FrameWriterOnAFullDiskSaysSoAndLeavesNothing) {
    velmora::testing::TempDir folder;
    velmora::scanner::FrameWriter writer(folder.path());
    // 200 * 200 pixels of 6 bytes are 240000 bytes, far more than the 4096 that the limit below
    // allows, so the write breaks off partway.
    const cv::Mat samples(200, 200, CV_16UC3, cv::Scalar(1, 2, 3));
    std::string error;
    {
        // The limit lasts for this block alone, so it is lifted before the results are checked.
        velmora::testing::FileSizeLimit full(4096);
        error = velmora::testing::error_of([&] { writer.write("a", 1, 1, samples); });
    }
    // A write beyond the file size limit fails with EFBIG; the message must carry the system's
    // text for it after the full path.
    EXPECT_EQ(error, "Could not write " + (folder / "a_01.tif").string() + ": " + std::strerror(EFBIG));
    // The file had already been started when the write failed, so the writer has to remove it
    // again.
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(Import, SamplesAreClippedAndTruncatedAndNanBecomesZero) {
    // A float sheet of one row: NaN, below 0 and above 1 in pixel 0; 0.5, 1.0 and 0.99999
    // in pixel 4, beyond the reach of the NaN through the cut's cubic taps.
    velmora::testing::TempDir sheets;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    cv::Mat row(1, 8, CV_32FC3, cv::Scalar(0.25, 0.25, 0.25));
    row.at<cv::Vec3f>(0, 0) = {nan, -0.5f, 2.0f};
    row.at<cv::Vec3f>(0, 4) = {0.5f, 1.0f, 0.99999f};
    velmora::testing::write_tiff(sheets / "float.tif", row);
    PrivateTemp temp;
    auto window = open_window({sheets / "float.tif"});
    // The box covers the whole sheet, so the pixels of the frame stand at the same columns as
    // those of the sheet.
    window->add_boxes({{0.0, 0.0, 1.0, 1.0}});

    const QImage preview = window->canvas->_pixmap->toImage();
    // NaN and -0.5 become 0, and 2.0 is held at 255.
    EXPECT_EQ(preview.pixel(0, 0), qRgb(0, 0, 255));
    // Values are cut off, not rounded: 0.5 * 255 = 127.5 gives 127, and 0.99999 * 255 = 254.997
    // gives 254.
    EXPECT_EQ(preview.pixel(4, 0), qRgb(127, 255, 254));
    window->positive_toggle->setChecked(true);
    const QImage inverted = window->canvas->_pixmap->toImage();
    EXPECT_EQ(inverted.pixel(0, 0), qRgb(0, 255, 0));  // NaN stays black when inverted
    // Inverted, 0.5 stays 127, 1.0 becomes 0, and the tiny rest of 0.99999 is cut off to 0.
    EXPECT_EQ(inverted.pixel(4, 0), qRgb(127, 0, 0));

    // The toggle is still on, yet the frame below has the sheet's own values: inverting changes
    // the preview and not the files.
    window->on_import();
    ASSERT_EQ(window->result(), QDialog::Accepted);
    const TiffFrame frame = read_frame(window->result_paths.at(0));
    ASSERT_EQ(frame.width, 8u);
    EXPECT_EQ(std::vector<int>({frame.at(0, 0, 0), frame.at(0, 0, 1), frame.at(0, 0, 2)}),
              std::vector<int>({0, 0, 65535}));
    // The same cutting off at 16 bits: 0.5 * 65535 = 32767.5 gives 32767, and 0.99999 * 65535 =
    // 65534.3 gives 65534.
    EXPECT_EQ(std::vector<int>({frame.at(0, 4, 0), frame.at(0, 4, 1), frame.at(0, 4, 2)}),
              std::vector<int>({32767, 65535, 65534}));
}

// A sheet removed since it was added, or cut short while the cut reads it, is left out
// and named; the other sheets' frames are imported. The warning goes to the prompt put
// in its place, or, headless without one, to the error stream: no box waits there for an
// answer nobody can give.
TEST(Import, SheetsThatCannotBeCutAreNamedInAWarning) {
    const QString warning = QStringLiteral("These sheets could not be cut and were left out:\ngone.tif");
    struct Spoil {
        const char* name;
        std::string reason;  // in the report, when not empty
    };
    for (const Spoil& spoil : {Spoil{"removed", ""},
                               Spoil{"cut short", "Could not read gone.tif: it was cut short while it was read"}})
        for (const bool prompt : {true, false}) {
            SCOPED_TRACE(std::string(spoil.name) + (prompt ? ", prompt" : ", headless"));
            velmora::testing::TempDir sheets;
            write_plain_sheet(sheets / "good.tif", 200, 300);
            write_plain_sheet(sheets / "gone.tif", 200, 300);
            PrivateTemp temp;
            // Both sheets are opened while they are still whole; the second is spoiled afterwards,
            // so the trouble first shows when the import reads it again for the cut.
            auto window = open_window({sheets / "good.tif", sheets / "gone.tif"});
            ASSERT_TRUE(window->_headless);
            window->add_boxes({{0.1, 0.1, 0.5, 0.5}});
            // Gives the second sheet a frame as well. Without one the import would have nothing to
            // cut from it and nothing to report.
            window->_copy_layout();
            std::vector<QString> warnings;
            if (prompt) window->warning_prompt = [&](const QString& text) { warnings.push_back(text); };
            // Stays empty when the file is removed. Otherwise it is created below and lives until
            // the end of the round, so it covers the import.
            std::optional<velmora::testing::CutWhenMapped> cut;
            if (spoil.reason.empty())
                fs::remove(sheets / "gone.tif");
            else
                cut.emplace(sheets / "gone.tif", 2000);

            // Stands by to close a dialog if one opens; answered() then tells that one did, which
            // must not happen in a headless window.
            velmora::testing::ModalAnswer box([](QDialog& dialog) { dialog.reject(); }, window.get());
            velmora::testing::LogCapture log;
            ::testing::internal::CaptureStderr();
            window->on_import();
            // The capture ends before the first check, so a failing assertion cannot leave the
            // error stream redirected.
            const std::string report = ::testing::internal::GetCapturedStderr();
            // The log gives the full path of the sheet, while the warning to the user names the
            // file alone.
            const auto logged = log.matching("gui_components.scanner_sheet",
                                             "Could not cut sheet " + (sheets / "gone.tif").string() + ": ");
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_NE(logged[0].message.find(spoil.reason), std::string::npos) << logged[0].message;
            EXPECT_FALSE(box.answered());
            // One good sheet is enough: the import is accepted with the frames it has.
            EXPECT_EQ(window->result(), QDialog::Accepted);
            EXPECT_EQ(names_of(window->result_paths), std::vector<std::string>{"good_01.tif"});
            if (prompt) {
                EXPECT_EQ(warnings, std::vector<QString>{warning});
                // With a prompt in place the warning goes there and is not repeated on the error
                // stream.
                EXPECT_EQ(report.find(warning.toStdString()), std::string::npos);
            } else {
                EXPECT_NE(report.find(warning.toStdString() + "\n"), std::string::npos) << report;
            }
        }
}

TEST(Import, AnImportThatWroteNothingKeepsTheWindowOpenAndLeavesNoFolder) {
    velmora::testing::TempDir sheets;
    // A file name that looks like markup: shown as rich text, the "<b>" would vanish from the
    // message.
    write_plain_sheet(sheets / "a <b>.tif", 20, 30);
    PrivateTemp temp;
    // Not headless, so that the real message box opens.
    auto window = open_window({sheets / "a <b>.tif"}, /*headless=*/false);
    window->add_boxes({{0.1, 0.1, 0.5, 0.5}});
    fs::remove(sheets / "a <b>.tif");

    // The real message box, answered; it names the sheet as plain text.
    QString shown;
    // Starts with a value other than the expected one, so plain text can come only from the box.
    Qt::TextFormat format = Qt::AutoText;
    velmora::testing::ModalAnswer answer(
        [&](QDialog& box) {
            // Other dialogs may be answered on the way too; the text is taken from a message box
            // alone.
            if (auto* message = qobject_cast<QMessageBox*>(&box)) {
                shown = message->text();
                format = message->textFormat();
            }
            box.accept();
        },
        window.get());
    ::testing::internal::CaptureStderr();
    window->import_btn->click();
    ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(shown, QStringLiteral("No frame was imported. These sheets could not be cut:\na <b>.tif"));
    EXPECT_EQ(format, Qt::PlainText);
    // With no frame written the import counts as not done: the window stays open without paths or
    // folder, and the button remains enabled for another try.
    EXPECT_NE(window->result(), QDialog::Accepted);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->result_paths.empty());
    EXPECT_FALSE(window->temp_dir);
    EXPECT_TRUE(temp.import_folders().empty());
    EXPECT_TRUE(window->import_btn->isEnabled());
}

TEST(Import, RejectedWindowMakesNoFolder) {
    velmora::testing::TempDir sheets;
    write_plain_sheet(sheets / "a.tif", 20, 30);
    PrivateTemp temp;
    auto window = open_window({sheets / "a.tif"}, /*headless=*/false);
    window->add_boxes({{0.1, 0.1, 0.5, 0.5}});
    window->cancel_btn->click();
    EXPECT_EQ(window->result(), QDialog::Rejected);
    EXPECT_FALSE(window->temp_dir);
    // Opening sheets and adding boxes makes no folder; it first appears when an import runs.
    EXPECT_TRUE(temp.import_folders().empty());
}

TEST(Import, ARetryAfterAFailedAttemptRemovesItsFramesAndFolder) {
    velmora::testing::TempDir sheets;
    write_plain_sheet(sheets / "a.tif", 20, 30);
    write_plain_sheet(sheets / "b.tif", 20, 30);
    PrivateTemp temp;
    auto window = open_window({sheets / "a.tif", sheets / "b.tif"});
    window->add_boxes({{0.1, 0.1, 0.5, 0.5}});
    // A box that cannot be cut stops the import at that frame, as a full disk would.
    window->_sheets[1].boxes = {{std::numeric_limits<double>::quiet_NaN(), 0.1, 0.5, 0.5}};
    // The box was written into the sheet directly, so the totals have to be brought up to date by
    // hand.
    window->_refresh_totals();

    // This failure is not a sheet that is left out with a warning: it ends the whole import and
    // may open a dialog, which is closed here.
    velmora::testing::ModalAnswer close_crash_dialog([](QDialog& d) { d.reject(); });
    window->on_import();
    EXPECT_NE(window->result(), QDialog::Accepted);
    // The stopped attempt leaves its folder and the frame already written in place, and the window
    // still knows both. The retry uses them to clean up.
    ASSERT_TRUE(window->temp_dir);
    // Copied, because the next attempt puts its own folder into temp_dir.
    const fs::path first_attempt = *window->temp_dir;
    EXPECT_EQ(names_of(window->result_paths), std::vector<std::string>{"a_01.tif"});
    EXPECT_TRUE(fs::exists(first_attempt / "a_01.tif"));

    window->_sheets[1].boxes = {{0.1, 0.1, 0.5, 0.5}};
    window->on_import();
    ASSERT_EQ(window->result(), QDialog::Accepted);
    EXPECT_EQ(names_of(window->result_paths), (std::vector<std::string>{"a_01.tif", "b_01.tif"}));
    EXPECT_FALSE(fs::exists(first_attempt));
    // Exactly one folder is left, the one of the successful attempt, so the first was removed and
    // not merely forgotten.
    EXPECT_EQ(temp.import_folders(), std::vector<fs::path>{fs::path(*window->temp_dir)});
}

TEST(Import, ProgressDialogOnlyWithAScreen) {
    struct Seen {
        QString label;
        int maximum;
    };
    std::vector<Seen> seen;
    struct Watch : QObject {
        // A class defined inside a function cannot use that function's local variables, so the
        // list is reached through a pointer that is set below.
        std::vector<Seen>* seen;
        // Installed on the application, the filter sees the events of every object, also of
        // dialogs that are gone again before the test can look. It notes the text and the maximum
        // at the moment of showing and returns false, so the events go on to their receivers.
        bool eventFilter(QObject* obj, QEvent* event) override {
            if (event->type() == QEvent::Show)
                if (auto* p = qobject_cast<QProgressDialog*>(obj)) seen->push_back({p->labelText(), p->maximum()});
            return false;
        }
    } watch;
    watch.seen = &seen;
    qApp->installEventFilter(&watch);

    velmora::testing::TempDir sheets;
    write_plain_sheet(sheets / "a.tif", 20, 30);
    write_plain_sheet(sheets / "b.tif", 20, 30);
    PrivateTemp temp;
    for (const bool headless : {true, false}) {
        SCOPED_TRACE(headless ? "headless" : "on a screen");
        // Cleared before the window is opened, because adding the sheets already shows a progress
        // dialog.
        seen.clear();
        auto window = open_window({sheets / "a.tif", sheets / "b.tif"}, headless);
        window->add_boxes(grid_boxes(3));
        window->on_import();
        ASSERT_EQ(window->result(), QDialog::Accepted);
        if (headless) {
            EXPECT_TRUE(seen.empty());
        } else {
            // One dialog while the two sheets are added and one for the three frames, so the
            // import counts frames and not sheets.
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[0].label, QStringLiteral("Add Sheet"));
            EXPECT_EQ(seen[0].maximum, 2);
            EXPECT_EQ(seen[1].label, QStringLiteral("Import Frames"));
            EXPECT_EQ(seen[1].maximum, 3);
        }
    }
    qApp->removeEventFilter(&watch);
}

TEST(Import, NothingToImportMakesNoFolder) {
    velmora::testing::TempDir sheets;
    write_plain_sheet(sheets / "a.tif", 20, 30);
    PrivateTemp temp;
    auto window = open_window({sheets / "a.tif"});
    EXPECT_EQ(window->total_label->text(), QStringLiteral("0 frames total"));
    EXPECT_FALSE(window->import_btn->isEnabled());
    // The button is disabled, but a direct call gets past it, so on_import has to refuse an empty
    // import on its own.
    window->on_import();
    EXPECT_NE(window->result(), QDialog::Accepted);
    EXPECT_FALSE(window->temp_dir);
    EXPECT_TRUE(temp.import_folders().empty());
}

TEST(Import, OnlyAnImportFolderDirectlyInTheTemporaryFolderIsEverDeleted) {
    PrivateTemp temp;
    velmora::testing::TempDir outside;
    // Returns the folder so that the table below can create it and name it in one expression; a
    // file inside shows that folders with contents are deleted.
    const auto folder_with_a_file = [](const fs::path& folder) {
        fs::create_directories(folder);
        velmora::testing::write_file(folder / "a_01.tif", "frame");
        return folder;
    };
    const fs::path target = folder_with_a_file(outside / "target");
    // A link with the right name in the right place: deleting through it would empty a folder that
    // lies elsewhere.
    fs::create_directory_symlink(target, temp.path() / "velmora_scan_link");
    folder_with_a_file(temp.path() / "velmora_scan_relative");
    velmora::testing::write_file(temp.path() / "velmora_scan_file", "not a folder");
    struct Case {
        std::string given;
        fs::path folder;  // what must go, or stay
        bool deleted;
    };
    // Beside the private temporary folder, so named that no other run meets it.
    const fs::path beside = temp.path().parent_path() / ("velmora_scan_" + temp.path().filename().string());
    // A folder goes when it is a real folder, given by an absolute path, directly in the temporary
    // folder and named with the import's prefix; a slash at the end does no harm. Each other row
    // breaks one of these conditions. The path with ".." begins like an import folder but climbs
    // out to a neighbour of the temporary folder.
    const Case cases[] = {
        {(temp.path() / "velmora_scan_a").string(), folder_with_a_file(temp.path() / "velmora_scan_a"), true},
        {(temp.path() / "velmora_scan_b").string() + "/", folder_with_a_file(temp.path() / "velmora_scan_b"), true},
        {(temp.path() / "sub/velmora_scan_c").string(), folder_with_a_file(temp.path() / "sub/velmora_scan_c"), false},
        {(outside / "velmora_scan_d").string(), folder_with_a_file(outside / "velmora_scan_d"), false},
        {(temp.path() / "velmora_scan_e/../..").string() + "/" + beside.filename().string(),
         folder_with_a_file(beside), false},
        {(temp.path() / "frames").string(), folder_with_a_file(temp.path() / "frames"), false},
        {(temp.path() / "velmora_scan_link").string(), target, false},
        {"velmora_scan_relative", temp.path() / "velmora_scan_relative", false},
        {(temp.path() / "velmora_scan_file").string(), temp.path() / "velmora_scan_file", false},
        {"", temp.path(), false},
    };
    const fs::path cwd = fs::current_path();
    // From here the relative name would lead to an existing folder with the right prefix, so it is
    // kept for being relative and not because it was not found.
    fs::current_path(temp.path());
    for (const Case& c : cases) {
        velmora::scanner::remove_import_folder(c.given);
        EXPECT_EQ(fs::exists(c.folder), !c.deleted) << c.given;
    }
    // The working directory belongs to the whole process; it is put back before the temporary
    // folder is removed and before other tests run.
    fs::current_path(cwd);
    // The link and the contents of its target are checked separately, since the folder could exist
    // and yet have been emptied.
    EXPECT_TRUE(fs::exists(target / "a_01.tif"));
    EXPECT_TRUE(fs::is_symlink(temp.path() / "velmora_scan_link"));
    // This folder lies outside both temporary folders, so neither of them clears it away.
    fs::remove_all(beside);
}

}  // namespace
}  // namespace scanner_tests
