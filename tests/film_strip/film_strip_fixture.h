// Helpers of the film strip tests: the strip shown in a window of a given width, where
// its rows lie, and thumbnails made of plain colours.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QWidget>

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "gui_components/film_strip.h"
#include "tests/support/widget_support.h"

namespace film_strip_tests {

using velmora::gui::FilmStripWidget;
using velmora::testing::colour_near;
using velmora::testing::grab_image;

// A shown top-level window holding only a strip whose film is `width` logical pixels wide.
struct ShownStrip {
    std::unique_ptr<QWidget> window;
    FilmStripWidget* strip = nullptr;
    QWidget* viewport() const;
    int scroll() const;
    void set_scroll(int value) const;
    // Row rectangles in viewport coordinates.
    QRect row_rect(int row) const;
    std::vector<int> row_widths() const;
};
ShownStrip show_strip(int width, int frames);

// A thumbnail buffer of one colour (float RGB, display-encoded).
cv::Mat flat_thumbnail(int width, int height, cv::Vec3f rgb);

// The middle of frame index's tile, in viewport coordinates.
QPoint tile_centre(const ShownStrip& shown, int index);

}  // namespace film_strip_tests
