// Bad sites of the stored sensor grid and their interpolation: each bad sample becomes
// the mean of a horizontal and a vertical estimate, each interpolated by distance
// between the nearest good sites of its colour on either side (one side alone where
// the other has none). A site with no good neighbour of its colour in its row or
// column keeps its value.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::quarnel::engine {

struct DecodedImage;
struct Pattern;

class BadPixelMap {
public:
    BadPixelMap(int width, int height);
    void mark(int x, int y) { mark_area(x, y, x + 1, y + 1); }
    // Every site of [left, right) x [top, bottom).
    void mark_area(int left, int top, int right, int bottom);
    bool marked(int x, int y) const { return marks_[index(x, y)] != 0; }
    // Whether a row or column holds a marked site: only those are searched.
    bool row_marked(int y) const { return rows_[static_cast<std::size_t>(y)] != 0; }
    bool column_marked(int x) const { return columns_[static_cast<std::size_t>(x)] != 0; }
    bool any() const { return any_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
    }
    int width_, height_;
    std::vector<std::uint8_t> marks_, rows_, columns_;
    bool any_ = false;
};

// Interpolates the marked sites of the stored grid in place. Mosaic images take their
// colours from `uncropped` (the pattern on the stored grid); every sample of a pixel
// with several samples is interpolated from the same samples of its neighbours.
void interpolate_bad_pixels(DecodedImage& image, const Pattern& uncropped, const BadPixelMap& bad);

}  // namespace velmora::quarnel::engine
