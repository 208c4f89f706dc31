// Display colour management: what each display profile turns into (colour space, matrix,
// table), the fall-backs, the 8-bit conversion of the CPU path and the thumbnails, the
// canvas's matrix or table, and the refresh after the window's state or screen changed.
#include <lcms2.h>

#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>

#include "compute/widget.h"
#include "gui_components/util.h"
#include "misc/errors.h"
#include "tests/image_viewer/viewer_fixture.h"
#include "tests/support/icc_fixtures.h"
#include "tests/support/synthetic_negative.h"
#include "tests/support/test_support.h"

namespace viewer_tests {
namespace {

using velmora::testing::LogCapture;

// Captured records are filtered by this exact name; with another name the lists would simply come
// back empty.
const char* const LOGGER = "gui_components.image_viewer";

// Its description, "Test sRGB", differs from the name Qt gives its own sRGB, so the logs show
// whether this profile or the fall-back was used.
QByteArray srgb_profile() {
    return velmora::testing::make_rgb_profile(velmora::testing::SRGB_PRIMARIES, 0.0, "Test sRGB");
}
// The screen-change test recognises by the description "Test Adobe" that the new profile has been
// taken up.
QByteArray adobe_profile() {
    return velmora::testing::make_rgb_profile(velmora::testing::ADOBE_RGB_PRIMARIES, 2.2,
                                              "Test Adobe");
}
// The viewer's source space is Display P3 as well, so on a display with this profile colours need
// no conversion.
QByteArray p3_profile() { return velmora::testing::shipped_asset("DisplayP3.icc"); }

// Linear Display P3 to the display's linear RGB, worked out from the published
// primaries and the D65 white point: what the profiles' colorants must give, up to their
// 16-bit fractions.
const cv::Matx33f P3_TO_SRGB(1.224940f, -0.224940f, 0.0f,  //
                             -0.042057f, 1.042057f, 0.0f,  //
                             -0.019638f, -0.078636f, 1.098274f);
// The rows of both matrices add up to 1 within rounding, here 0.864005 + 0.135995 in the first, so
// white stays white.
const cv::Matx33f P3_TO_ADOBE_RGB(0.864005f, 0.135995f, 0.0f,  //
                                  -0.042057f, 1.042057f, 0.0f,  //
                                  -0.020560f, -0.032506f, 1.053067f);
// Wide enough for rounded colorants, yet far below the smallest change that matters here: the
// first row alone is off the identity by 0.136 or more.
constexpr double PROFILE_TOLERANCE = 1e-3;

::testing::AssertionResult matrix_near(const cv::Matx33f& actual, const cv::Matx33f& expected,
                                       double tolerance = 1e-6) {
    // The comparison is negated on purpose: with a NaN element "<=" is false, so the matrix fails
    // instead of slipping through. Elements count row by row, so element 5 is row 1, column 2.
    for (int i = 0; i < 9; ++i)
        if (!(std::abs(actual.val[i] - expected.val[i]) <= tolerance))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << actual.val[i] << " vs " << expected.val[i];
    return ::testing::AssertionSuccess();
}

// Gives the viewer's own records as "LEVEL message". Lines starting with "Display: " are left out,
// since they describe the screen the test happens to run on; screen_looks counts those.
std::vector<std::string> records(const LogCapture& capture) {
    std::vector<std::string> out;
    for (const auto& r : capture.records())
        if (r.logger == LOGGER && r.message.rfind("Display: ", 0) != 0)
            out.push_back(std::string(velmora::applog::level_name(r.level)) + " " + r.message);
    return out;
}

TEST(DisplayColour, EachDisplayProfileDecidesSpaceMatrixAndTable) {
    const QByteArray srgb = srgb_profile();
    // The fall-back keeps the bytes Qt writes for sRGB, so these are expected wherever the
    // display's own profile cannot be used.
    const QByteArray qt_srgb = QColorSpace(QColorSpace::SRgb).iccProfile();
    const std::string p3_name = QColorSpace(QColorSpace::DisplayP3).description().toStdString();
    const std::string srgb_name = QColorSpace(QColorSpace::SRgb).description().toStdString();
    struct Case {
        const char* name;
        // No value means that the system has no profile, while an empty array means that one was
        // found without data. Both end in sRGB but log different reasons.
        std::optional<QByteArray> profile;
        bool enabled;
        QByteArray icc_kept;  // the data the matrix was made from
        std::vector<std::string> logs;
    };
    // These two lines end every fall-back case. Management stays enabled there, because sRGB still
    // differs from the Display P3 source.
    const std::string srgb_fallback[] = {"WARNING Using sRGB as final fallback",
                                         "INFO Color management enabled: " + p3_name + " -> " + srgb_name};
    const Case cases[] = {
        {"sRGB", srgb, true, srgb,
         {"DEBUG Successfully loaded ICC profile: Test sRGB",
          "INFO Color management enabled: " + p3_name + " -> Test sRGB"}},
        {"Display P3", p3_profile(), false, p3_profile(),
         {"DEBUG Successfully loaded ICC profile: " +
              QColorSpace::fromIccProfile(p3_profile()).description().toStdString(),
          "INFO Color management disabled: using direct display"}},
        {"no profile", std::nullopt, true, qt_srgb,
         {"WARNING No system ICC profile found", srgb_fallback[0], srgb_fallback[1]}},
        {"truncated", srgb.left(200), true, qt_srgb,
         {"DEBUG Failed to create QColorSpace from ICC profile", srgb_fallback[0], srgb_fallback[1]}},
        {"empty", QByteArray(), true, qt_srgb,
         {"DEBUG Failed to load ICC profile data", srgb_fallback[0], srgb_fallback[1]}},
        // Qt 6.4 refuses profiles made of tables alone.
        {"table-based", velmora::testing::make_table_based_profile(), true, qt_srgb,
         {"DEBUG Failed to create QColorSpace from ICC profile", srgb_fallback[0], srgb_fallback[1]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be in place before the viewer is built, as the constructor sets up colour
        // management. The capture also comes first, to catch the records of that set-up.
        const InjectedDisplayProfile display(c.profile);
        LogCapture capture;
        ImageViewer viewer;
        EXPECT_EQ(viewer.color_management_enabled, c.enabled);
        EXPECT_EQ(viewer.source_color_space, QColorSpace(QColorSpace::DisplayP3));
        // ASSERT, because the next lines dereference the optional.
        ASSERT_TRUE(viewer._display_icc_bytes);
        EXPECT_EQ(*viewer._display_icc_bytes, c.icc_kept);
        EXPECT_EQ(viewer.display_color_space, QColorSpace::fromIccProfile(c.icc_kept));
        EXPECT_TRUE(matrix_near(viewer._display_matrix, c.enabled ? P3_TO_SRGB : cv::Matx33f::eye(),
                                PROFILE_TOLERANCE));
        // Not even the table-based profile leads to a table here: it falls back to sRGB, which a
        // matrix describes.
        EXPECT_FALSE(viewer._display_lut);
        EXPECT_EQ(records(capture), c.logs);
    }
    // A Display P3 display needs no correction.
    const InjectedDisplayProfile display(p3_profile());
    ImageViewer viewer;
    // Held to the default 1e-6, where the loop allowed 1e-3 for the same display.
    EXPECT_TRUE(matrix_near(viewer._display_matrix, cv::Matx33f::eye()));
}

// Calls the two computing methods directly with raw profile data. A table-only profile would not
// get this far through the constructor, which falls back to sRGB when Qt refuses it.
TEST(DisplayColour, MatrixAndTableFromTheProfileData) {
    using velmora::testing::put_xyz;
    using velmora::testing::raw_tag_table;
    ImageViewer viewer;
    // An ICC XYZ tag takes 20 bytes, 8 of header and 12 of numbers, so a tag at 200 ends just
    // where the next one at 220 begins.
    QByteArray two_tags = raw_tag_table(2, {{"rXYZ", 200}, {"gXYZ", 220}});
    // ICC stores these as 16.16 fixed-point numbers: 0x6FA2 is 28578 / 65536, about 0.436.
    put_xyz(two_tags, 200, 0x6FA2, 0x38F5, 0x0390);
    put_xyz(two_tags, 220, 0x6299, 0xB785, 0x18DA);
    // All three colorants get the same value, 0x10000 or 1.0 in each part. Equal columns give a
    // determinant of 0, so there is no inverse and the identity is expected.
    QByteArray singular = raw_tag_table(3, {{"rXYZ", 200}, {"gXYZ", 220}, {"bXYZ", 240}});
    for (const std::uint32_t at : {200u, 220u, 240u}) put_xyz(singular, at, 0x10000, 0x10000, 0x10000);

    struct Case {
        const char* name;
        std::optional<QByteArray> data;
        cv::Matx33f matrix;
        bool table;
        // Kept apart from the table flag because the detection is logged before the table is
        // built, and building can still fail, as in the last case.
        bool table_logged;
    };
    const Case cases[] = {
        {"no data", std::nullopt, P3_TO_SRGB, false, false},
        {"Adobe RGB", adobe_profile(), P3_TO_ADOBE_RGB, false, false},
        {"singular colorants", singular, cv::Matx33f::eye(), false, false},
        {"tables only", velmora::testing::make_table_based_profile(), cv::Matx33f::eye(), true, true},
        // Two colorant tags count as none; the data is no profile, so no table is built.
        {"two colorant tags", two_tags, cv::Matx33f::eye(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        // The matrix has to come first: the table method takes it as input and does nothing unless
        // it is the identity.
        const cv::Matx33f matrix = viewer._compute_display_matrix(c.data);
        EXPECT_TRUE(matrix_near(matrix, c.matrix, PROFILE_TOLERANCE));
        // An identity matrix alone is not enough: the singular case has one too, but its three
        // colorant tags are present, so neither a table nor the log line is expected.
        const auto table = viewer._compute_display_lut(c.data, matrix);
        ASSERT_EQ(table.has_value(), c.table);
        const auto detected =
            capture.matching(LOGGER, "LUT-based display ICC detected \u2014 building 3D correction LUT");
        EXPECT_EQ(detected.size(), c.table_logged ? 1u : 0u);
        if (!table) continue;
        EXPECT_EQ(table->dims, 3);
        // 33 entries per axis make 32 steps, so index 32 stands for an input of exactly 1.0.
        EXPECT_EQ(table->size[0], 33);
        EXPECT_EQ(table->size[1], 33);
        EXPECT_EQ(table->size[2], 33);
        EXPECT_EQ(table->type(), CV_32FC3);
        EXPECT_EQ(capture.matching(LOGGER, "Display LUT built: (33, 33, 33, 3)").size(), 1u);
        // Black stays black and white white.
        const auto* black = table->ptr<cv::Vec3f>(0, 0);
        // Points at the row for full first and second input channels; its element 32 is then the
        // entry for white.
        const auto* white = table->ptr<cv::Vec3f>(32, 32);
        EXPECT_EQ(black[0], cv::Vec3f(0, 0, 0));
        // White may be off by two 8-bit codes, about 0.008, while black has to be exact.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(white[32][k], 1.0f, 2.0f / 255);
    }
    // A table is made only while the matrix is the identity.
    EXPECT_FALSE(viewer._compute_display_lut(velmora::testing::make_table_based_profile(),
                                             cv::Matx33f::eye() * 1.001f));
    // A NaN differs from everything, but a check of the form "no element is further off than x"
    // would let it pass as the identity. Such a matrix must not lead to a table.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(viewer._compute_display_lut(velmora::testing::make_table_based_profile(),
                                             cv::Matx33f(nan, 0, 0, 0, 1, 0, 0, 0, 1)));
    // Data too short for its tag table is the caller's error.
    EXPECT_THROW(viewer._compute_display_matrix(srgb_profile().left(130)), velmora::ValueError);
}

TEST(DisplayColour, AnErrorWhileSettingUpLeavesColourManagementOff) {
    // The display has a good profile, so the failure can only come from the missing source
    // profile.
    const InjectedDisplayProfile display(adobe_profile());
    // Has to exist before the viewer, whose constructor loads the Display P3 asset.
    velmora::testing::AssetsFolder assets;  // without DisplayP3.icc
    LogCapture capture;
    ImageViewer viewer;
    // After the error the viewer must be in a complete, usable state: both colour spaces set, an
    // identity matrix, and no profile data or table left from a half-finished set-up.
    EXPECT_FALSE(viewer.color_management_enabled);
    EXPECT_EQ(viewer.source_color_space, QColorSpace(QColorSpace::DisplayP3));
    EXPECT_EQ(viewer.display_color_space, QColorSpace(QColorSpace::SRgb));
    EXPECT_FALSE(viewer._display_icc_bytes);
    EXPECT_EQ(viewer._display_matrix, cv::Matx33f::eye());
    EXPECT_FALSE(viewer._display_lut);
    const auto failed = capture.matching(LOGGER, "Failed to initialize color management");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, velmora::applog::Level::ERROR);
    // The loader logs its own failure under another logger, checked below, and the error itself
    // surfaces in the viewer, whose record carries the trace.
    EXPECT_NE(failed[0].trace.find("ValueError"), std::string::npos) << failed[0].trace;
    EXPECT_EQ(capture.matching("gui_components.util", "Failed to load Display P3 ICC profile").size(), 1u);
}

// ---- 8-bit conversions -----------------------------------------------------------------------

// The display colour of an 8-bit Display P3 colour, as Little CMS converts it.
QColor lcms_converted(const QColor& p3, const QByteArray& display) {
    const QByteArray source = p3_profile();
    cmsHPROFILE in = cmsOpenProfileFromMem(source.constData(), source.size());
    cmsHPROFILE out = cmsOpenProfileFromMem(display.constData(), display.size());
    // Relative colorimetric intent maps the source white to the display's white, as the viewer's
    // conversion is expected to do.
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8,
                                         INTENT_RELATIVE_COLORIMETRIC, 0);
    const std::uint8_t from[3] = {std::uint8_t(p3.red()), std::uint8_t(p3.green()),
                                  std::uint8_t(p3.blue())};
    std::uint8_t to[3];
    cmsDoTransform(t, from, to, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return QColor(to[0], to[1], to[2]);
}

TEST(DisplayColour, ThumbnailConversionFollowsTheDisplay) {
    QImage thumbnail(3, 1, QImage::Format_RGB888);
    // A grey, which should hardly change, and two saturated colours, which have to move between
    // the two gamuts.
    const QColor colours[] = {QColor(128, 128, 128), QColor(230, 120, 40), QColor(40, 160, 220)};
    for (int x = 0; x < 3; ++x) thumbnail.setPixelColor(x, 0, colours[x]);

    {
        // The inner block ends this injected profile before the next one is set up.
        const InjectedDisplayProfile display(p3_profile());
        ImageViewer viewer;
        const QImage same = viewer.apply_icc_profile_correction(thumbnail);
        EXPECT_EQ(same, thumbnail);
        EXPECT_FALSE(same.colorSpace().isValid());  // no tag either
    }
    const QByteArray adobe = adobe_profile();
    const InjectedDisplayProfile display(adobe);
    ImageViewer viewer;
    const QImage converted = viewer.apply_icc_profile_correction(thumbnail);
    EXPECT_EQ(converted.size(), thumbnail.size());
    // The converted image is tagged with the display's space, so that its codes are not taken for
    // Display P3 later.
    EXPECT_EQ(converted.colorSpace(), viewer.display_color_space);
    for (int x = 0; x < 3; ++x) {
        SCOPED_TRACE(x);
        EXPECT_TRUE(velmora::testing::colour_near(converted.pixelColor(x, 0),
                                                  lcms_converted(colours[x], adobe), 2));
    }
    // Guards the loop above: if conversion moved the orange by only a code or two, an unconverted
    // image would pass it.
    EXPECT_FALSE(velmora::testing::colour_near(converted.pixelColor(1, 0), colours[1], 5));
}

TEST(DisplayColour, TheCpuPathMapsNaNToZeroAndClampsBeforeItTruncates) {
    const InjectedDisplayProfile display(p3_profile());  // no conversion: the codes show
    auto viewer = shown_viewer(QSize(600, 400));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {nan, -0.5f, 0.0f, 0.5f, 0.999f, 1.0f, 1.5f, inf, -inf};
    // Truncation shows in the fractions: 0.5 * 255 = 127.5 gives 127 and 0.999 * 255 = 254.745
    // gives 254, where rounding would give 128 and 255. Clamping comes first because converting an
    // out-of-range float to an integer is undefined.
    const int codes[] = {0, 0, 0, 127, 254, 255, 255, 255, 0};
    cv::Mat image(1, 9, CV_32FC3);
    // Blue stays at 0.25, that is 63.75 and so code 63, in every pixel. A NaN in red and green
    // must not blank the whole pixel.
    for (int x = 0; x < 9; ++x) image.at<cv::Vec3f>(0, x) = cv::Vec3f(values[x], values[x], 0.25f);
    // Shown at its own size of 9 x 1, so that scaling does not mix neighbouring values.
    viewer->set_image(image, 9, 1);
    ASSERT_TRUE(viewer->pixmap);
    const QImage shown = viewer->pixmap->toImage();
    EXPECT_EQ(viewer->pixmap->devicePixelRatio(), viewer->device_pixel_ratio);
    for (int x = 0; x < 9; ++x) {
        SCOPED_TRACE(values[x]);
        EXPECT_EQ(shown.pixelColor(x, 0), QColor(codes[x], codes[x], 63));
    }
}

// ---- The canvas's correction ---------------------------------------------------------------

TEST(DisplayColour, EveryUploadGivesTheCanvasTheMatrixThenTheTable) {
    const InjectedDisplayProfile display(adobe_profile());
    auto viewer = shown_viewer(QSize(480, 360));
    const cv::Mat negative = velmora::testing::test_negative(64, 48);
    viewer->upload_gl_image(negative, 640, 480);
    CanvasState state = canvas_state(*viewer);
    EXPECT_FALSE(state.table_in_force);
    EXPECT_TRUE(matrix_near(state.matrix, viewer->_display_matrix));
    // Makes the check above meaningful: a canvas left at the identity would not match this
    // display's matrix.
    EXPECT_FALSE(matrix_near(state.matrix, cv::Matx33f::eye(), 0.01));

    // A table-based display: Qt cannot describe it, so its state is set here directly.
    const QByteArray table_profile = velmora::testing::make_table_based_profile();
    // Matrix before table again, as the table is built only from an identity matrix.
    viewer->_display_matrix = viewer->_compute_display_matrix(table_profile);
    viewer->_display_lut = viewer->_compute_display_lut(table_profile, viewer->_display_matrix);
    ASSERT_TRUE(viewer->_display_lut);
    // Changing the viewer's fields alone does not touch the canvas; the upload hands them over.
    viewer->upload_gl_image(negative, 640, 480);
    state = canvas_state(*viewer);
    EXPECT_TRUE(state.table_in_force);
    EXPECT_TRUE(matrix_near(state.matrix, cv::Matx33f::eye()));
    // The frame is drawn later by the event loop, so it may be read only after this wait.
    ASSERT_TRUE(next_frame(*viewer));
    const QImage with_table = viewer->grade_widget->frame();

    // The matrix stays the identity from the step before, so the table is the only thing that
    // changes between the two frames.
    viewer->_display_lut.reset();
    viewer->upload_gl_image(negative, 640, 480);
    EXPECT_FALSE(canvas_state(*viewer).table_in_force);
    ASSERT_TRUE(next_frame(*viewer));
    // The table carries the display's curve; the matrix path does not: the frames differ.
    EXPECT_NE(viewer->grade_widget->frame(), with_table);
}

// ---- Screen changes ------------------------------------------------------------------------

struct HostedViewer {
    // The window is declared before the viewer because members are initialised in that order and
    // the viewer needs its parent. As the parent it also owns the viewer, hence the plain pointer
    // below.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ImageViewer* viewer = new ImageViewer(window.get());

    HostedViewer() {
        viewer->resize(640, 480);
        window->resize(700, 540);
        // Waiting matters for more than drawing: the native window handle used by the last test
        // exists only once the window has been shown.
        velmora::testing::show_and_wait(window.get());
    }
};

// Each look at the screen logs one line starting with "Display: ", so counting them tells how
// often the refresh really ran.
std::size_t screen_looks(const LogCapture& capture) {
    std::size_t n = 0;
    for (const auto& r : capture.records())
        if (r.logger == LOGGER && r.message.rfind("Display: ", 0) == 0) ++n;
    return n;
}

TEST(ScreenChange, TheWindowsStateChangeReachesTheViewerAndThePushedCorrectionFollows) {
    InjectedDisplayProfile display(srgb_profile());
    HostedViewer hosted;
    ImageViewer& viewer = *hosted.viewer;
    // Both paths are filled, the canvas here and the CPU picture next, so the refresh has to
    // update each of them.
    viewer.upload_gl_image(velmora::testing::test_negative(64, 48), 640, 480);
    viewer.set_image(cv::Mat(8, 8, CV_32FC3, cv::Scalar(0.9, 0.5, 0.1)), 640, 480);
    const cv::Matx33f srgb_matrix = viewer._display_matrix;

    // Replacing the profile sends no signal by itself; the viewer finds out only when the window's
    // state changes below.
    display.set(adobe_profile());
    LogCapture capture;
    hosted.window->setWindowState(Qt::WindowMaximized);
    // The change only starts a timer; the screen is looked at when the timer runs out, which the
    // next line waits for.
    EXPECT_TRUE(viewer.screen_change_timer->isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !viewer.screen_change_timer->isActive(); }, FRAME_WAIT_MS));
    EXPECT_EQ(viewer.display_color_space.description(), "Test Adobe");
    // The two displays must give clearly different matrices, or the canvas check that follows
    // would prove nothing.
    EXPECT_FALSE(matrix_near(viewer._display_matrix, srgb_matrix, 0.01));
    EXPECT_TRUE(matrix_near(canvas_state(viewer).matrix, viewer._display_matrix));
    EXPECT_EQ(capture.matching(LOGGER, "Display color space changed, updating color management").size(), 1u);
    // The CPU picture was converted again for the new display.
    EXPECT_EQ(viewer.pixmap->toImage().colorSpace(), viewer.display_color_space);
}

TEST(ScreenChange, ABurstOfChangesLooksAtTheScreenOnceAndAnUnchangedScreenChangesNothing) {
    const InjectedDisplayProfile display(srgb_profile());
    HostedViewer hosted;
    ImageViewer& viewer = *hosted.viewer;
    viewer.upload_gl_image(velmora::testing::test_negative(64, 48), 640, 480);
    const CanvasState before = canvas_state(viewer);

    // Started after the set-up, so that the looks made while the viewer was built are not counted.
    LogCapture capture;
    // The three changes follow each other without a return to the event loop, so the timer cannot
    // run out between them and one look serves all.
    hosted.window->setWindowState(Qt::WindowMaximized);
    hosted.window->setWindowState(Qt::WindowNoState);
    hosted.window->setWindowState(Qt::WindowMaximized);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !viewer.screen_change_timer->isActive(); }, FRAME_WAIT_MS));
    EXPECT_EQ(screen_looks(capture), 1u);
    EXPECT_TRUE(capture.matching(LOGGER, "Display color space changed").empty());
    const CanvasState after = canvas_state(viewer);
    // Compared exactly, not within a tolerance: an unchanged screen must leave the matrix
    // untouched rather than compute it again.
    EXPECT_EQ(after.matrix, before.matrix);
    EXPECT_TRUE(viewer._gl_active);
    EXPECT_TRUE(viewer.fit_mode);
}

TEST(ScreenChange, TheWindowsScreenChangeIsFollowedAndAReparentedViewerFollowsItsNewWindow) {
    const InjectedDisplayProfile display(srgb_profile());
    HostedViewer first;
    ImageViewer& viewer = *first.viewer;
    LogCapture capture;
    QWindow* handle = first.window->windowHandle();
    ASSERT_NE(handle, nullptr);
    // The signal is sent by hand with the window's current screen, so the test needs no second
    // monitor.
    emit handle->screenChanged(handle->screen());
    EXPECT_TRUE(viewer.screen_change_timer->isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !viewer.screen_change_timer->isActive(); }, FRAME_WAIT_MS));
    EXPECT_EQ(screen_looks(capture), 1u);

    // Moved into another window: the old one no longer speaks for it.
    QWidget second;
    second.resize(700, 540);
    viewer.setParent(&second);
    // setParent hides a widget, so it has to be shown again.
    viewer.show();
    velmora::testing::show_and_wait(&second);
    // Tries both ways the old window could still reach the viewer, its state change and its screen
    // signal; neither may start the timer.
    first.window->setWindowState(Qt::WindowMaximized);
    emit handle->screenChanged(handle->screen());
    EXPECT_FALSE(viewer.screen_change_timer->isActive());
    // The same kind of change on the new window must start it, which shows that the viewer moved
    // its watch and did not just drop it.
    second.setWindowState(Qt::WindowMaximized);
    EXPECT_TRUE(viewer.screen_change_timer->isActive());
    viewer.setParent(first.window.get());  // the host deletes it
}

}  // namespace
}  // namespace viewer_tests
