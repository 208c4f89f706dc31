// The viewer as the user sees it: a printed negative fitted into the view with the gate
// in edit mode and both gate buttons. With VELMORA_SCREENSHOT_DIR set the picture is
// written there as "image_viewer.png". The same tests run again under Xvfb (xcb), where
// the picture comes from the window system and the display profile that the X session
// publishes on its root window is read.
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QtTest/QTest>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "compute/widget.h"
#include "gui_components/util.h"
#include "misc/constants.h"
#include "tests/image_viewer/viewer_fixture.h"
#include "tests/support/icc_fixtures.h"
#include "tests/support/synthetic_negative.h"

namespace viewer_tests {
namespace {

using velmora::testing::FilmModel;

bool on_x11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// A small landscape (sky, sun, two hills, a red house) photographed on the film model
// of the synthetic negatives: the negative as the decoders hand it over.
cv::Mat landscape_negative(int columns, int rows) {
    const FilmModel film;
    const double e_min = std::pow(10.0, -film.exposure_range);
    cv::Mat negative(rows, columns, CV_32FC3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const double u = static_cast<double>(x) / columns;
            const double v = static_cast<double>(y) / rows;
            const double t = v / 0.6;
            cv::Vec3d scene(0.25 + 0.45 * t, 0.45 + 0.35 * t, 0.85 - 0.2 * t);  // sky
            const double aspect = static_cast<double>(columns) / rows;
            if (std::hypot((u - 0.75) * aspect, v - 0.22) < 0.08) scene = {1.0, 0.95, 0.8};
            const double far_hill = 0.62 - 0.12 * std::sin(u * 5.0);
            const double near_hill = 0.78 - 0.1 * std::cos(u * 3.0 + 1.0);
            if (v > far_hill) scene = {0.18, 0.3, 0.2};
            if (v > near_hill) scene = {0.25, 0.45, 0.12};
            if (u > 0.3 && u < 0.42 && v > 0.6 && v < 0.74) scene = {0.7, 0.12, 0.08};
            for (int c = 0; c < 3; ++c) {
                const double exposure = std::clamp(scene[c], e_min, 1.0);
                const double density = film.base[c] + film.gamma[c] * std::log10(exposure / e_min);
                negative.at<cv::Vec3f>(y, x)[c] = static_cast<float>(std::pow(10.0, -density));
            }
        }
    return velmora::testing::srgb_encoded(negative);
}

velmora::compute::PrintParams landscape_print(const cv::Mat& negative) {
    velmora::compute::PrintParams params = velmora::testing::params_for({"neutral"}, negative);
    std::tie(params.d_min, params.d_max) = velmora::testing::film_densities(negative);
    return params;
}

// Clearly darker, as the scrim outside the gate makes the print.
bool darker(const QColor& a, const QColor& b) { return qGray(a.rgb()) + 10 < qGray(b.rgb()); }

TEST(Screenshot, APrintedNegativeFittedWithTheGateInEditMode) {
    QWidget window;
    window.setWindowTitle("image viewer");
    auto* layout = new QHBoxLayout(&window);
    auto* viewer = new ImageViewer();
    layout->addWidget(viewer);
    window.resize(1280, 800);
    velmora::testing::show_and_wait(&window);
    if (!on_x11() && window.devicePixelRatio() != 1.0)
        GTEST_SKIP() << "the offscreen platform's grab ignores the scale factor";

    const cv::Mat negative = landscape_negative(900, 600);
    viewer->set_source_scale(0.25);
    viewer->upload_gl_image(negative, 3600, 2400);
    viewer->set_gl_params(landscape_print(negative));
    viewer->set_gate(velmora::DEFAULT_GATE);
    viewer->set_gate_apply_all_enabled(true);
    viewer->set_gate_edit_mode(true);
    viewer->set_status("roll_01.tif");
    ASSERT_TRUE(next_frame(*viewer));

    // Points in the viewport, then in the window.
    QWidget* viewport = viewer->scroll_area->viewport();
    const double s = std::min(viewport->width() / 900.0, viewport->height() / 600.0);
    const QPointF origin((viewport->width() - 900 * s) / 2, (viewport->height() - 600 * s) / 2);
    const auto image_point = [&](double u, double v) {
        return (origin + QPointF(u * 900 * s, v * 600 * s)).toPoint();
    };
    const QPoint sky_in_gate = image_point(0.5, 0.25);
    const QPoint sky_outside_gate = image_point(0.5, 0.05);
    const QPoint bar = origin.x() > 1 ? QPoint(1, viewport->height() / 2) : QPoint(viewport->width() / 2, 1);
    QPushButton* apply = viewer->_gate_apply_button;
    const QPoint on_apply = apply->geometry().topLeft() + QPoint(10, apply->height() / 2);
    const auto in_window = [&](QPoint p) { return viewport->mapTo(&window, p); };

    const QImage printed = viewer->grade_widget->frame();
    const auto printed_at = [&](QPoint p) {
        return printed.pixelColor((QPointF(p) * printed.devicePixelRatio()).toPoint());
    };
    QImage capture;
    const auto at = [&](QPoint p) {
        return capture.pixelColor((QPointF(in_window(p)) * capture.devicePixelRatio()).toPoint());
    };
    const auto as_drawn = [&] {
        capture = on_x11() ? window.screen()->grabWindow(window.winId()).toImage()
                           : window.grab().toImage();
        return velmora::testing::colour_near(at(sky_in_gate), printed_at(sky_in_gate), 3) &&
               darker(at(sky_outside_gate), printed_at(sky_outside_gate)) &&
               velmora::testing::colour_near(at(on_apply), QColor(0x3B, 0x82, 0xF6), 12);
    };
    EXPECT_TRUE(QTest::qWaitFor(as_drawn, velmora::testing::EVENT_WAIT_MS)) << "the view never reached the screen";
    // The sky prints light and blue; the scrim darkens what the gate leaves out; the bars
    // beside the fitted image are the view's ground.
    const QColor sky = at(sky_in_gate);
    EXPECT_GT(sky.blue(), sky.red());
    EXPECT_GT(sky.lightness(), 100);
    EXPECT_TRUE(velmora::testing::colour_near(at(sky_in_gate), printed_at(sky_in_gate), 3));
    EXPECT_TRUE(darker(at(sky_outside_gate), printed_at(sky_outside_gate)));
    EXPECT_TRUE(velmora::testing::colour_near(printed_at(bar), QColor(0x2E, 0x2E, 0x2E), 2));
    EXPECT_TRUE(velmora::testing::colour_near(at(on_apply), QColor(0x3B, 0x82, 0xF6), 12));

    if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR")) {
        const auto path = std::filesystem::path(dir) / "image_viewer.png";
        EXPECT_TRUE(capture.save(QString::fromStdString(path.string())));
    }
}

// ---- The X session's display profile ----------------------------------------------------------

xcb_connection_t* x_connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Sets (or, with no data, removes) the root window's property.
void set_root_property(const char* name, const QByteArray* data, std::uint8_t format = 8) {
    xcb_connection_t* c = x_connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    ASSERT_NE(atom, nullptr);
    if (data)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_CARDINAL, format,
                            static_cast<std::uint32_t>(data->size() / (format / 8)), data->constData());
    else
        xcb_delete_property(c, root, atom->atom);
    std::free(atom);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // round trip
}

TEST(X11DisplayProfile, TheRootWindowsProfileBecomesTheDisplayColourSpace) {
    if (!on_x11()) {
        // Not on X11: nothing to read, and nothing said about it.
        velmora::testing::LogCapture capture;
        EXPECT_FALSE(velmora::colour::x11_root_window_icc_profile());
        EXPECT_TRUE(capture.records().empty());
        return;
    }
    const QByteArray adobe =
        velmora::testing::make_rgb_profile(velmora::testing::ADOBE_RGB_PRIMARIES, 2.2, "Test Adobe");
    set_root_property("_ICC_PROFILE", &adobe);
    EXPECT_EQ(velmora::colour::x11_root_window_icc_profile(), adobe);
    const auto record = velmora::colour::get_display_icc_profile();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->type, "data");
    {
        ImageViewer viewer;
        EXPECT_EQ(viewer.display_color_space.description(), "Test Adobe");
        EXPECT_TRUE(viewer.color_management_enabled);
        EXPECT_EQ(viewer._display_icc_bytes, adobe);
    }
    // A property that is not a byte string is no profile.
    const QByteArray words(64, '\1');
    set_root_property("_ICC_PROFILE", &words, 32);
    EXPECT_FALSE(velmora::colour::x11_root_window_icc_profile());
    set_root_property("_ICC_PROFILE", nullptr);
    EXPECT_FALSE(velmora::colour::x11_root_window_icc_profile());
    ImageViewer viewer;
    EXPECT_EQ(viewer.display_color_space, QColorSpace(QColorSpace::SRgb));
}

TEST(UnderXvfb, TheScreenshotAndTheDisplayProfileOnARealWindowSystem) {
    if (on_x11()) GTEST_SKIP() << "already under X";
    if (!std::filesystem::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is missing";
    std::vector<std::pair<std::string, std::string>> environment;
    if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR"))
        environment.emplace_back("VELMORA_SCREENSHOT_DIR", dir);
    const velmora::testing::ChildRun run = velmora::testing::run_self(
        "Screenshot.*:X11DisplayProfile.*", environment, true);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 2 tests"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace viewer_tests
