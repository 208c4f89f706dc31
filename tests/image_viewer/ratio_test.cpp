// At a device pixel ratio of 2 a zoom of 100 % still shows one image pixel per device
// pixel: the page, the needed preview size, the percentages and the pictures count device
// pixels. The checks run in a second run of this program with QT_SCALE_FACTOR=2.
#include <QLabel>
#include <QSlider>
#include <QStackedWidget>

#include "compute/widget.h"
#include "tests/image_viewer/viewer_fixture.h"
#include "tests/support/synthetic_negative.h"

namespace viewer_tests {
namespace {

TEST(RatioTwo, ZoomFitAndPicturesCountDevicePixels) {
    auto viewer = shown_viewer(QSize(600, 400));
    if (viewer->devicePixelRatioF() != 2.0) GTEST_SKIP() << "runs at a device pixel ratio of 2";
    EXPECT_EQ(viewer->device_pixel_ratio, 2.0);

    viewer->display_placeholder();
    const QPixmap placeholder = viewer->image_label->pixmap();
    EXPECT_EQ(placeholder.size(), QSize(800, 600).scaled(1200, 800, Qt::KeepAspectRatio));
    EXPECT_EQ(placeholder.devicePixelRatio(), 2.0);

    viewer->set_image(cv::Mat(200, 300, CV_32FC3, cv::Scalar::all(0.5)), 3000, 2000);
    EXPECT_EQ(viewer->image_label->pixmap().size(), QSize(1200, 800));
    EXPECT_EQ(viewer->get_current_zoom_percentage(), "40%");

    viewer->upload_gl_image(velmora::testing::test_negative(64, 48), 6000, 4000);
    EXPECT_EQ(viewer->get_current_zoom_percentage(), "20%");
    EXPECT_EQ(viewer->get_needed_dimensions(6000, 4000), std::make_pair(1200, 800));
    ASSERT_TRUE(next_frame(*viewer));
    EXPECT_EQ(viewer->grade_widget->frame().size(), QSize(1200, 800));

    viewer->set_full_size();
    EXPECT_EQ(viewer->view_stack->size(), QSize(3000, 2000));
    EXPECT_EQ(viewer->get_needed_dimensions(6000, 4000), std::make_pair(6000, 4000));
    viewer->zoom_slider->setValue(50);
    EXPECT_EQ(viewer->view_stack->size(), QSize(1500, 1000));
}

TEST(RatioTwo, RunAgainAtScaleFactorTwo) {
    EXPECT_TRUE(velmora::testing::passes_at_ratio_two("RatioTwo.Zoom*", 1));
}

}  // namespace
}  // namespace viewer_tests
