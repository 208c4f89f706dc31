// The two display paths side by side: the freeze that holds the canvas across a frame
// switch, the CPU image behind an active canvas, clearing, and the placeholder page
// after a zoomed canvas.
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QtTest/QTest>

#include "compute/device.h"
#include "compute/widget.h"
#include "gui_components/i18n.h"
#include "gui_components/gate_overlay.h"
#include "tests/image_viewer/viewer_fixture.h"
#include "tests/support/synthetic_negative.h"
#include "tests/support/test_support.h"

namespace viewer_tests {
namespace {

using velmora::testing::grab_image;

// Mean grey level of the canvas as the window shows it.
double mean_level(const QImage& image) {
    // Each pixel counts as one grey value from 0 to 255. The division happens in floating point,
    // so an empty image gives NaN, and no greater-than check passes on that.
    double sum = 0.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
    return sum / (image.width() * image.height());
}

// One picture serves as the reference: the frozen canvas must still match it pixel for pixel after
// new parameters and a new zoom, and the picture after the next upload must differ from it.
TEST(Freeze, AFrozenCanvasIgnoresParametersAndViewsUntilTheNextUpload) {
    auto viewer = shown_viewer(QSize(480, 360));
    const cv::Mat negative = velmora::testing::test_negative(320, 240);
    const PrintParams dark = velmora::testing::params_for({"neutral"}, negative);
    const PrintParams bright = velmora::testing::params_for({.brightness = 60}, negative);

    viewer->upload_gl_image(negative, 640, 480);
    viewer->set_gl_params(dark);
    ASSERT_TRUE(next_frame(*viewer));
    const QImage before = grab_image(viewer->grade_widget);
    const CanvasState view_before = canvas_state(*viewer);

    // The freeze comes before both changes, so the parameters and the zoom meet a canvas that is
    // already held.
    viewer->freeze_gl();
    viewer->set_gl_params(bright);
    viewer->zoom_slider->setValue(60);
    // Runs whatever the two changes have queued, so that a late redraw would show in the
    // comparison below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(viewer->_gl_frozen);
    ASSERT_TRUE(canvas_settled(*viewer));
    EXPECT_EQ(grab_image(viewer->grade_widget), before);
    const CanvasState view_frozen = canvas_state(*viewer);
    // Offset, scale and brightness are compared as well as the pixels, because a changed state
    // could otherwise wait unseen for the next redraw.
    EXPECT_EQ(view_frozen.offset, view_before.offset);
    EXPECT_EQ(view_frozen.scale, view_before.scale);
    EXPECT_EQ(view_frozen.overall_brightness, view_before.overall_brightness);

    // The same negative at the same size: the upload only has to end the freeze, and a different
    // picture cannot come from different image data.
    viewer->upload_gl_image(negative, 640, 480);
    EXPECT_FALSE(viewer->_gl_frozen);
    // The parameters are given again after the upload; the test does not rely on those set during
    // the freeze being kept.
    viewer->set_gl_params(bright);
    ASSERT_TRUE(next_frame(*viewer));
    const QImage after = grab_image(viewer->grade_widget);
    EXPECT_NE(after, before);
    // Inequality alone would also accept a darker picture, so the mean must rise by more than 5 of
    // 255 grey levels.
    EXPECT_GT(mean_level(after), mean_level(before) + 5);
    EXPECT_FLOAT_EQ(canvas_state(*viewer).overall_brightness, bright.overall_brightness);
}

// A canvas image and a CPU image are both in place first, so that every value expected to be empty
// afterwards had something to lose.
TEST(Freeze, ClearingWhileFrozenShowsThePlaceholderAndKeepsTheFreeze) {
    auto viewer = shown_viewer(QSize(480, 360));
    viewer->upload_gl_image(velmora::testing::test_negative(64, 48), 640, 480);
    viewer->set_image(cv::Mat(48, 64, CV_32FC3, cv::Scalar::all(0.5)), 640, 480);
    viewer->freeze_gl();
    // Any text other than "Ready" will do here: it lets the last check show that clear() resets
    // the status line.
    viewer->set_status("Loading roll_02.tif");
    viewer->clear();
    EXPECT_TRUE(viewer->_gl_frozen);
    EXPECT_FALSE(viewer->_gl_active);
    EXPECT_FALSE(viewer->current_image);
    EXPECT_FALSE(viewer->pixmap);
    EXPECT_FALSE(viewer->original_width);
    EXPECT_FALSE(viewer->original_height);
    EXPECT_EQ(viewer->view_stack->currentIndex(), 0);
    EXPECT_FALSE(viewer->grade_widget->isVisible());
    EXPECT_FALSE(viewer->_gate_overlay->isVisible());
    // The viewer's own pixmap is gone, yet the label holds one: that is the placeholder.
    EXPECT_FALSE(viewer->image_label->pixmap().isNull());
    EXPECT_EQ(viewer->status_bar->text(), "Ready");
}

TEST(Display, ACpuImageSetBehindTheActiveCanvasIsMadeButNotShown) {
    auto viewer = shown_viewer(QSize(480, 360));
    viewer->upload_gl_image(velmora::testing::test_negative(64, 48), 640, 480);
    viewer->set_image(cv::Mat(48, 64, CV_32FC3, cv::Scalar(0.2, 0.4, 0.6)), 640, 480);
    ASSERT_TRUE(viewer->pixmap);
    // The pixmap has the size of the matrix, 64 x 48, and not the 640 x 480 passed as the original
    // size.
    EXPECT_EQ(viewer->pixmap->size(), QSize(64, 48));
    EXPECT_TRUE(viewer->_gl_active);
    EXPECT_EQ(viewer->view_stack->currentIndex(), 1);
    EXPECT_TRUE(viewer->grade_widget->isVisible());
}

TEST(Display, ThePlaceholderPageDropsTheSizeOfAZoomedCanvas) {
    auto viewer = shown_viewer(QSize(480, 360));
    viewer->upload_gl_image(velmora::testing::test_negative(64, 48), 6000, 4000);
    viewer->set_full_size();
    QCoreApplication::processEvents();
    // The page must really be this large first; otherwise the later size checks would prove
    // nothing.
    ASSERT_EQ(viewer->view_stack->size(), QSize(6000, 4000));
    viewer->display_placeholder();
    QCoreApplication::processEvents();
    // QWIDGETSIZE_MAX is Qt's value for no upper limit, so the size limit of the zoomed page has
    // been lifted.
    EXPECT_EQ(viewer->view_stack->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // The zoom factor stays: the placeholder is shown at it, and the page takes its size.
    EXPECT_FALSE(viewer->fit_mode);
    EXPECT_EQ(viewer->image_label->pixmap().size(), QSize(800, 600));
    EXPECT_EQ(viewer->view_stack->size(), QSize(800, 600));
    // The scroll range is the page less the viewport, 320 pixels; a size left over from the canvas
    // would give 5520.
    EXPECT_EQ(viewer->scroll_area->horizontalScrollBar()->maximum(), 800 - 480);
}

// A preview beyond the GPU's texture size: no stale picture under the new view, and the
// status line says why until a preview is shown again, whatever else it reports.
TEST(Display, ARefusedPreviewLeavesNoPictureAndLeadsTheStatusLine) {
    auto viewer = shown_viewer(QSize(480, 360), "de");
    const cv::Mat negative = velmora::testing::test_negative(64, 48);
    viewer->upload_gl_image(negative, 640, 480);
    ASSERT_TRUE(next_frame(*viewer));
    // A picture has to exist before the refusal, or the null frame further down would show nothing
    // about its removal.
    ASSERT_FALSE(viewer->grade_widget->frame().isNull());

    viewer->set_status("Geladen");
    // The limit differs between GPUs, so it is read from the device, and one pixel more is the
    // smallest size that exceeds it.
    const int limit = static_cast<int>(velmora::compute::get_device().limits.maxTextureDimension2D);
    velmora::testing::LogCapture log(velmora::applog::Level::WARNING);
    // cv::Mat takes rows first: this image is limit + 1 wide and 2 high, which breaks the limit in
    // one direction and keeps the memory small.
    viewer->upload_gl_image(cv::Mat(2, limit + 1, CV_32FC3, cv::Scalar::all(0.5)), limit + 1, 2);
    ASSERT_TRUE(canvas_settled(*viewer));
    EXPECT_TRUE(viewer->grade_widget->frame().isNull());
    ASSERT_TRUE(viewer->preview_refusal());
    const QString refused = QString::fromStdString(velmora::i18n::tr("error_preview_refused", "de")) +
                            " " + QString::fromStdString(*viewer->preview_refusal());
    // The earlier status text is not lost: the refusal goes in front of it, joined by a dash.
    EXPECT_EQ(viewer->status_bar->text(), refused + QString::fromUtf8(" \u2014 Geladen"));
    EXPECT_NE(viewer->preview_refusal()->find("texture limit of " + std::to_string(limit)), std::string::npos);
    EXPECT_EQ(log.matching("gui_components.image_viewer", "Preview image refused").size(), 1u);

    viewer->set_status("Bereit");
    EXPECT_EQ(viewer->status_bar->text(), refused + QString::fromUtf8(" \u2014 Bereit"));
    // The language switch also renews the refusal's lead text, although it is only part of the
    // line.
    viewer->update_language("en");
    EXPECT_TRUE(viewer->status_bar->text().startsWith("Preview image refused: "));

    viewer->upload_gl_image(negative, 640, 480);
    ASSERT_TRUE(next_frame(*viewer));
    EXPECT_FALSE(viewer->grade_widget->frame().isNull());
    EXPECT_FALSE(viewer->preview_refusal());
    // With the refusal gone the last status stands alone. It is still the German word, since the
    // switch to English left it untouched.
    EXPECT_EQ(viewer->status_bar->text(), "Bereit");

    // Now the height is over the limit, and clear() has to end the refusal without a good upload
    // in between.
    viewer->upload_gl_image(cv::Mat(limit + 1, 1, CV_32FC3, cv::Scalar::all(0.5)), 1, limit + 1);
    viewer->clear();
    EXPECT_FALSE(viewer->preview_refusal());
    EXPECT_EQ(viewer->status_bar->text(), "Ready");
}

}  // namespace
}  // namespace viewer_tests
