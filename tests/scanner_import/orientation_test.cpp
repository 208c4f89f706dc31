// Orientation and straightening of a sheet: quarter turns and mirror with their boxes, the
// orientation copied to all sheets, the straightening slider and the displayed pixmap.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

#include "gui_components/qtoggle.h"
#include "tests/scanner_import/scanner_fixture.h"

namespace scanner_tests {
namespace {

// 20 rows x 30 columns: red left half, blue right half.
void write_half_sheet(const fs::path& path) {
    // The channels are red, green, blue from 0 to 1, so this fills the whole sheet blue before the
    // left half is painted over.
    cv::Mat image = plain_image(20, 30, {0.0, 0.0, 1.0});
    // cv::Rect takes x, y, width, height: columns 0 to 14 over all 20 rows turn red. The unequal
    // halves tell left from right, and the unequal sides show a quarter turn.
    image(cv::Rect(0, 0, 15, 20)).setTo(cv::Scalar(1.0, 0.0, 0.0));
    write_sheet(path, image);
}

// The mask drops the alpha byte, so only colour is compared. The canvas must already hold a
// pixmap, because the pointer is followed unchecked.
QRgb shown_pixel(const ScannerImportWindow& w, int x, int y) {
    return w.canvas->_pixmap->toImage().pixel(x, y) & 0xFFFFFF;
}

TEST(Orientation, TurnsAndMirrorMoveTheBoxesWithThePicture) {
    struct Case {
        const char* name;
        bool flipped;
        void (ScannerImportWindow::*op)();
        int rotation;
        Box box;
    };
    // All four numbers differ, so a swapped or unmirrored field shows. A right turn gives x = 1 -
    // 0.2 - 0.4 = 0.4 and y = 0.1, with width and height exchanged. A left turn gives x = 0.2 and
    // y = 1 - 0.1 - 0.3 = 0.6. The mirror changes only x, to 1 - 0.1 - 0.3 = 0.6.
    const Box start{0.1, 0.2, 0.3, 0.4};
    const Case cases[] = {
        {"right", false, &ScannerImportWindow::_rotate_right, 1, {0.4, 0.1, 0.4, 0.3}},
        {"left", false, &ScannerImportWindow::_rotate_left, 3, {0.2, 0.6, 0.4, 0.3}},
        {"mirror", false, &ScannerImportWindow::_flip_h, 0, {0.6, 0.2, 0.3, 0.4}},
        // On a mirrored sheet the stored rotation runs the other way.
        {"right, mirrored", true, &ScannerImportWindow::_rotate_right, 3, {0.4, 0.1, 0.4, 0.3}},
        {"left, mirrored", true, &ScannerImportWindow::_rotate_left, 1, {0.2, 0.6, 0.4, 0.3}},
    };
    velmora::testing::TempDir sheets;
    write_half_sheet(sheets / "a.tif");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for each case starts again at rotation 0 with no boxes, so no case builds
        // on the one before.
        auto window = open_window({sheets / "a.tif"});
        window->_sheets[0].flip = c.flipped;
        window->add_boxes({start});
        (window.get()->*c.op)();
        EXPECT_EQ(window->_sheets[0].rotation, c.rotation);
        // The expected box is the same with and without the mirror, since the turn seen on the
        // canvas is the same. Only the stored rotation differs, 3 instead of 1 for a right turn.
        expect_boxes(window->_sheets[0].boxes, {c.box});
        EXPECT_EQ(window->canvas->_boxes.size(), 1u);
        EXPECT_EQ(window->total_label->text(), QStringLiteral("1 frames total"));
    }
}

TEST(Orientation, FourQuarterTurnsOrTwoMirrorsRestoreTheSheet) {
    velmora::testing::TempDir sheets;
    write_half_sheet(sheets / "a.tif");
    auto window = open_window({sheets / "a.tif"});
    const BoxList boxes{{0.1, 0.2, 0.3, 0.4}, {0.55, 0.05, 0.25, 0.5}};
    window->add_boxes(boxes);
    for (int i = 0; i < 4; ++i) window->rot_right_btn->click();
    // The count wraps round to 0 instead of reaching 4. The first box passes through (0.4, 0.1,
    // 0.4, 0.3), (0.6, 0.4, 0.3, 0.4) and (0.2, 0.6, 0.4, 0.3) before it is back.
    EXPECT_EQ(window->_sheets[0].rotation, 0);
    expect_boxes(window->_sheets[0].boxes, boxes);
    window->flip_btn->click();
    window->flip_btn->click();
    EXPECT_FALSE(window->_sheets[0].flip);
    expect_boxes(window->_sheets[0].boxes, boxes);
}

TEST(Orientation, ThePictureTurnsAndMirrorsAsTheButtonsSay) {
    velmora::testing::TempDir sheets;
    write_half_sheet(sheets / "a.tif");
    auto window = open_window({sheets / "a.tif"});
    const QRgb red = qRgb(255, 0, 0) & 0xFFFFFF;
    const QRgb blue = qRgb(0, 0, 255) & 0xFFFFFF;
    // The sampled points lie well away from the colour border at x = 15, so smoothing there cannot
    // change the result.
    EXPECT_EQ(shown_pixel(*window, 2, 10), red);

    window->rot_right_btn->click();  // the left edge goes to the top
    EXPECT_EQ(window->canvas->_pixmap->size(), QSize(20, 30));
    EXPECT_EQ(shown_pixel(*window, 10, 2), red);
    EXPECT_EQ(shown_pixel(*window, 10, 27), blue);
    // The pair is rows first, then columns, the reverse of the QSize above, which is width first.
    EXPECT_EQ(window->_oriented_dims(window->_sheets[0]), std::make_pair(30, 20));

    window->flip_btn->click();  // then the mirror: the turn after it runs the other way
    window->rot_right_btn->click();
    // The first turn stored 1; on the mirrored sheet the second counts down to 0. What remains is
    // the mirror alone, so blue is now on the left.
    EXPECT_EQ(window->_sheets[0].rotation, 0);
    EXPECT_EQ(shown_pixel(*window, 2, 10), blue);
    EXPECT_EQ(window->_oriented_dims(window->_sheets[0]), std::make_pair(20, 30));

    window->positive_toggle->setChecked(true);
    // With the toggle on, blue (0, 0, 255) is shown as its complement, yellow (255, 255, 0);
    // switching it off must bring back the same pixel.
    EXPECT_EQ(shown_pixel(*window, 2, 10), qRgb(255, 255, 0) & 0xFFFFFF);
    window->positive_toggle->setChecked(false);
    EXPECT_EQ(shown_pixel(*window, 2, 10), blue);
}

TEST(Orientation, QuarterTurnsRefitTheViewStraighteningKeepsTheZoom) {
    velmora::testing::TempDir sheets;
    write_half_sheet(sheets / "a.tif");
    auto window = open_window({sheets / "a.tif"});
    // Choosing 40 by hand means a scale of 0.4 and ends the fitted view, which gives the next two
    // clicks a state to keep or to drop.
    window->canvas->zoom_slider->setValue(40);
    window->straighten_plus->click();
    EXPECT_FALSE(window->canvas->_fit);
    EXPECT_DOUBLE_EQ(window->canvas->_scale, 0.4);
    // A quarter turn exchanges the picture's width and height, so the zoom chosen for the old
    // shape gives way to a fitted view.
    window->rot_left_btn->click();
    EXPECT_TRUE(window->canvas->_fit);
}

TEST(Orientation, StraighteningStepsByATenthWithinFifteenDegrees) {
    velmora::testing::TempDir sheets;
    // The colour changes with every column and row, so even a slight warp alters pixel values,
    // which large flat areas would hide.
    cv::Mat ramp(20, 30, CV_32FC3);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 30; ++c) ramp.at<cv::Vec3f>(r, c) = {c / 30.0f, r / 20.0f, 0.5f};
    write_sheet(sheets / "ramp.tif", ramp);
    auto window = open_window({sheets / "ramp.tif"});
    const QImage unturned = window->canvas->_pixmap->toImage();

    window->straighten_minus->click();
    EXPECT_EQ(window->_sheets[0].angle, -0.1);
    EXPECT_EQ(window->straighten_value->text(), QStringLiteral("-0.1\u00B0"));
    EXPECT_NE(window->canvas->_pixmap->toImage(), unturned);  // 0.1 degrees already warps
    window->straighten_plus->click();
    EXPECT_EQ(window->_sheets[0].angle, 0.0);
    EXPECT_EQ(window->straighten_value->text(), QStringLiteral("0.0\u00B0"));
    // Exact equality requires drawing from the unturned sheet again; warping the already warped
    // picture back would leave traces of interpolation.
    EXPECT_EQ(window->canvas->_pixmap->toImage(), unturned);

    // The slider counts tenths of a degree, so -7 reads as -0.7 and the end position 150 as 15.0.
    window->straighten_slider->setValue(-7);
    EXPECT_EQ(window->straighten_value->text(), QStringLiteral("-0.7\u00B0"));
    window->straighten_slider->setValue(150);
    // The spy is attached after the slider has reached 150, so it counts only signals caused by
    // the click at the limit.
    QSignalSpy moved(window->straighten_slider, &QSlider::valueChanged);
    window->straighten_plus->click();
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(window->_sheets[0].angle, 15.0);
    EXPECT_EQ(window->straighten_value->text(), QStringLiteral("15.0\u00B0"));
    // An angle outside the range is clamped, not refused: -40 becomes -15, which puts the slider
    // at -150.
    window->set_straighten_angle(-40.0);
    EXPECT_EQ(window->_sheets[0].angle, -15.0);

    // The wheel over the slider does nothing.
    velmora::testing::send_wheel(window->straighten_slider, {5, 5});
    EXPECT_EQ(window->straighten_slider->value(), -150);
}

TEST(Orientation, MirrorKeepsTheAngleAndOrientationToAllLeavesOtherBoxesAlone) {
    velmora::testing::TempDir sheets;
    write_half_sheet(sheets / "a.tif");
    write_half_sheet(sheets / "b.tif");
    auto window = open_window({sheets / "a.tif", sheets / "b.tif"});
    window->set_straighten_angle(2.0);
    window->flip_btn->click();
    EXPECT_EQ(window->_sheets[0].angle, 2.0);
    // Turning after the mirror stores rotation 3, so both values copied below differ from a new
    // sheet's defaults.
    window->rot_right_btn->click();

    const BoxList other_boxes{{0.1, 0.2, 0.3, 0.4}};
    // The second sheet gets its own boxes and angle directly, without being opened, so that any
    // change made by the copying shows.
    window->_sheets[1].boxes = other_boxes;
    window->_sheets[1].angle = -1.0;
    window->apply_orientation_btn->click();
    EXPECT_EQ(window->_sheets[1].rotation, window->_sheets[0].rotation);
    EXPECT_TRUE(window->_sheets[1].flip);
    expect_boxes(window->_sheets[1].boxes, other_boxes);
    EXPECT_EQ(window->_sheets[1].angle, -1.0);
}

TEST(Orientation, WithoutASheetTheToolsDoNothing) {
    auto window = open_window({});
    for (QPushButton* b : {window->rot_left_btn, window->flip_btn, window->rot_right_btn,
                           window->apply_orientation_btn})
        b->click();
    window->straighten_plus->click();
    // The slider itself still moves by one step, but with no sheet to take the angle the label
    // stays at 0.0.
    EXPECT_EQ(window->straighten_slider->value(), 1);
    EXPECT_EQ(window->straighten_value->text(), QStringLiteral("0.0\u00B0"));
    EXPECT_FALSE(window->canvas->_pixmap);
}

}  // namespace
}  // namespace scanner_tests
