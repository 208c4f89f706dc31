/*
 * Prepares the process and the window for the overlay tests and reads back what they paint. A
 * global environment creates the application before the first test runs; show_and_activate then
 * brings up a surface with its overlay, and the surface records the events that reach it. Grabbed
 * pictures are probed in logical pixels, so the same coordinates hold at any device pixel ratio.
 */
#include "tests/overlays/overlays_fixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QtTest/QTest>

#include <cstdlib>

#include "tests/support/test_support.h"

namespace overlays_tests {
namespace {

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        velmora::testing::use_temporary_home();
        // Must precede the application, which reads the variable when it is constructed. The final
        // 0 keeps a value already set.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        velmora::testing::make_test_application<QApplication>("test_overlays");
    }
};

// Registered during static initialisation; GoogleTest takes ownership and deletes the object.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

Surface::Surface() {
    resize(400, 300);
    setFocusPolicy(Qt::StrongFocus);
}

void Surface::mousePressEvent(QMouseEvent*) { ++presses; }

void Surface::keyPressEvent(QKeyEvent* event) { keys.push_back(event->key()); }

void show_and_activate(Surface& surface, QWidget& overlay) {
    surface.show();
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
    surface.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&surface));
}

QImage grab_image(QWidget& widget) {
    // ARGB32 stores colours not multiplied by alpha, so translucent ones can be compared directly.
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QColor pixel(const QImage& image, double x, double y) {
    const double ratio = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
}

bool near_white(const QColor& colour) {
    return colour.red() >= 235 && colour.green() >= 235 && colour.blue() >= 235 &&
           colour.alpha() >= 230;
}

void expect_px(const velmora::overlays::PixelRect& actual,
               const velmora::overlays::PixelRect& expected) {
    EXPECT_NEAR(actual.l, expected.l, 1e-9);
    EXPECT_NEAR(actual.t, expected.t, 1e-9);
    EXPECT_NEAR(actual.r, expected.r, 1e-9);
    EXPECT_NEAR(actual.b, expected.b, 1e-9);
}

}  // namespace overlays_tests
