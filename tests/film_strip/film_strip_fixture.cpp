/*
 * Puts a FilmStripWidget into a bare window and gives the tests measurements taken straight from
 * its list widget. show_strip fills the strip before showing the window, and the ShownStrip it
 * returns owns that window, which in turn owns the strip as its child. Rectangles come from the
 * live view, so they shift with the scroll position and must be read again after scrolling.
 */
#include "tests/film_strip/film_strip_fixture.h"

#include <QLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace film_strip_tests {
namespace {

class Environment : public ::testing::Environment {
public:
    void SetUp() override { velmora::testing::set_up_widget_application("test_film_strip"); }
};

// Registered during static initialisation, before the tests run; googletest takes ownership of the
// object.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

QWidget* ShownStrip::viewport() const {
    return strip->list_widget->viewport();
}

int ShownStrip::scroll() const {
    return strip->list_widget->horizontalScrollBar()->value();
}

void ShownStrip::set_scroll(int value) const {
    strip->list_widget->horizontalScrollBar()->setValue(value);
}

QRect ShownStrip::row_rect(int row) const {
    return strip->list_widget->visualItemRect(strip->list_widget->item(row));
}

std::vector<int> ShownStrip::row_widths() const {
    std::vector<int> widths;
    for (int row = 0; row < strip->list_widget->count(); ++row)
        widths.push_back(row_rect(row).width());
    return widths;
}

ShownStrip show_strip(int width, int frames) {
    ShownStrip shown;
    shown.window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(shown.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    shown.strip = new FilmStripWidget(shown.window.get());
    layout->addWidget(shown.strip);
    // The strip's side margins are added to the window width, so the film itself gets exactly
    // `width`.
    const QMargins margins = shown.strip->layout()->contentsMargins();
    shown.window->resize(width + margins.left() + margins.right(), shown.strip->height());
    shown.strip->set_frame_count(frames);
    velmora::testing::show_and_wait(shown.window.get());
    return shown;
}

cv::Mat flat_thumbnail(int width, int height, cv::Vec3f rgb) {
    return cv::Mat(height, width, CV_32FC3, cv::Scalar(rgb[0], rgb[1], rgb[2]));
}

QPoint tile_centre(const ShownStrip& shown, int index) {
    // Row 0 is the leader, so frame 0 sits in row 1.
    const QRect r = shown.row_rect(index + 1);
    return QPoint(r.center().x(), r.y() + velmora::gui::FRAME_TOP + velmora::gui::THUMB_H / 2);
}

}  // namespace film_strip_tests
