/*
 * Replaces marked samples of a decoded image in place with estimates from unmarked ones. The marks
 * must be set before interpolate_bad_pixels runs, which picks the sample type and returns at once
 * for an empty map. Two passes follow: vertical neighbours are gathered column by column and put
 * into row-major order, then each marked row is swept and its sites are written. Neighbours must
 * share a colour class, so a red mosaic site is filled from red ones.
 */
#include "quarnel/_quarnel/bad_pixels.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "quarnel/_quarnel/engine.h"

namespace velmora::quarnel::engine {
namespace {

// Colour classes: a mosaic's colours (UNKNOWN included), or one class for pixels of
// several samples.
constexpr int CLASSES = 9;

// Codes outside 0 to 7 share class 8, so the result can index an array of CLASSES entries whatever
// the enum holds.
int class_of(CFAColor color) {
    const int code = static_cast<int>(color);
    return code >= 0 && code < CLASSES - 1 ? code : CLASSES - 1;
}

// Nearest good site of the same class before (or after) a position along a line of
// sites, found by sweeping the line once in each direction.
struct Neighbours {
    std::vector<int> before, after;  // positions, -1 where none
};

// Each direction carries the last good position per class and records it at bad positions only.
// With one class, length 6 and bad positions 2 and 3, before is 1 and after is 4 for both, so a
// run of bad sites is bridged from its two ends.
template <class ClassAt, class BadAt>
void sweep(int length, const ClassAt& class_at, const BadAt& bad_at, Neighbours& out) {
    out.before.assign(static_cast<std::size_t>(length), -1);
    out.after.assign(static_cast<std::size_t>(length), -1);
    int last[CLASSES];
    std::fill(std::begin(last), std::end(last), -1);
    for (int i = 0; i < length; ++i) {
        const int c = class_at(i);
        if (bad_at(i)) {
            out.before[static_cast<std::size_t>(i)] = last[c];
        } else {
            last[c] = i;
        }
    }
    std::fill(std::begin(last), std::end(last), -1);
    for (int i = length - 1; i >= 0; --i) {
        const int c = class_at(i);
        if (bad_at(i)) {
            out.after[static_cast<std::size_t>(i)] = last[c];
        } else {
            last[c] = i;
        }
    }
}

// Linear interpolation between the two neighbours by distance; the one neighbour there
// is; nothing without any.
struct Estimate {
    double value = 0.0;
    bool known = false;
};

// Each neighbour is weighted by the distance to the other one, so the nearer counts more. Position
// 3 between 100 at 2 and 160 at 5 gives (100 * 2 + 160 * 1) / 3 = 120.
template <class Read>
Estimate along(int position, int before, int after, const Read& read) {
    if (before >= 0 && after >= 0) {
        const double d_before = position - before, d_after = after - position;
        return {(read(before) * d_after + read(after) * d_before) / (d_before + d_after), true};
    }
    if (before >= 0) return {read(before), true};
    if (after >= 0) return {read(after), true};
    return {};
}

template <class T>
void interpolate(DecodedImage& image, const Pattern& uncropped, const BadPixelMap& bad) {
    const int width = bad.width(), height = bad.height();
    const int cpp = static_cast<int>(image.cpp);
    // Without a mosaic every site falls in class 0, so the nearest good pixel serves whatever its
    // position.
    const bool mosaic = image.is_cfa && !uncropped.empty();
    const auto class_at = [&](int x, int y) {
        return mosaic ? class_of(pattern_color_at(uncropped, x, y)) : 0;
    };
    const auto sample = [&](int x, int y, int k) -> T& {
        return reinterpret_cast<T*>(image.samples + static_cast<std::size_t>(y) * image.pitch)
            [static_cast<std::size_t>(x) * static_cast<std::size_t>(cpp) + static_cast<std::size_t>(k)];
    };

    // Vertical neighbours of every bad site, found column by column before any site
    // changes; good sites are never written, so the order of the writes below does not
    // matter.
    std::vector<int> up, down;  // per bad site, in row-major order
    {
        // Counts the bad sites of each column already handed out: the third one met in column x
        // takes entry 2 of that column's lists.
        std::vector<std::size_t> column_start(static_cast<std::size_t>(width), 0);
        std::vector<std::vector<int>> column_up(static_cast<std::size_t>(width)),
            column_down(static_cast<std::size_t>(width));
        Neighbours n;
        for (int x = 0; x < width; ++x) {
            if (!bad.column_marked(x)) continue;
            sweep(height, [&](int y) { return class_at(x, y); }, [&](int y) { return bad.marked(x, y); }, n);
            for (int y = 0; y < height; ++y)
                if (bad.marked(x, y)) {
                    column_up[static_cast<std::size_t>(x)].push_back(n.before[static_cast<std::size_t>(y)]);
                    column_down[static_cast<std::size_t>(x)].push_back(n.after[static_cast<std::size_t>(y)]);
                }
        }
        for (int y = 0; y < height; ++y) {
            if (!bad.row_marked(y)) continue;
            for (int x = 0; x < width; ++x)
                if (bad.marked(x, y)) {
                    std::size_t& next = column_start[static_cast<std::size_t>(x)];
                    up.push_back(column_up[static_cast<std::size_t>(x)][next]);
                    down.push_back(column_down[static_cast<std::size_t>(x)][next]);
                    ++next;
                }
        }
    }

    // Index into up and down. It must advance once per bad site, even one that stays unchanged, or
    // later sites would take another site's vertical neighbours.
    std::size_t site = 0;
    Neighbours row;
    for (int y = 0; y < height; ++y) {
        if (!bad.row_marked(y)) continue;
        sweep(width, [&](int x) { return class_at(x, y); }, [&](int x) { return bad.marked(x, y); }, row);
        for (int x = 0; x < width; ++x) {
            if (!bad.marked(x, y)) continue;
            const int left = row.before[static_cast<std::size_t>(x)], right = row.after[static_cast<std::size_t>(x)];
            const int above = up[site], below = down[site];
            ++site;
            for (int k = 0; k < cpp; ++k) {
                const Estimate h = along(x, left, right, [&](int at) { return static_cast<double>(sample(at, y, k)); });
                const Estimate v = along(y, above, below, [&](int at) { return static_cast<double>(sample(x, at, k)); });
                if (!h.known && !v.known) continue;
                // The two directions count equally, however far away their neighbours are;
                // distance matters only inside each estimate.
                const double value = h.known && v.known ? (h.value + v.value) / 2.0 : h.known ? h.value : v.value;
                if constexpr (std::is_integral_v<T>) {
                    // In the default rounding mode a half goes to the even number, so 120.5
                    // becomes 120. The clamp keeps the value within 16 bits before the cast.
                    sample(x, y, k) = static_cast<T>(std::clamp(std::nearbyint(value), 0.0, 65535.0));
                } else {
                    sample(x, y, k) = static_cast<T>(value);
                }
            }
        }
    }
}

}  // namespace

BadPixelMap::BadPixelMap(int width, int height)
    : width_(width), height_(height),
      marks_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0),
      rows_(static_cast<std::size_t>(height), 0), columns_(static_cast<std::size_t>(width), 0) {}

// The area must lie within the map. An empty one returns before any_ is set, so it causes no
// interpolation pass. Row and column flags must follow the marks, as interpolation skips a line
// whose flag is 0.
void BadPixelMap::mark_area(int left, int top, int right, int bottom) {
    if (left >= right || top >= bottom) return;
    any_ = true;
    for (int y = top; y < bottom; ++y) {
        rows_[static_cast<std::size_t>(y)] = 1;
        std::fill(marks_.begin() + static_cast<std::ptrdiff_t>(index(left, y)),
                  marks_.begin() + static_cast<std::ptrdiff_t>(index(right, y)), 1);
    }
    std::fill(columns_.begin() + left, columns_.begin() + right, 1);
}

void interpolate_bad_pixels(DecodedImage& image, const Pattern& uncropped, const BadPixelMap& bad) {
    if (!bad.any()) return;
    if (image.type == RawImageType::F32) {
        interpolate<float>(image, uncropped, bad);
    } else {
        interpolate<std::uint16_t>(image, uncropped, bad);
    }
}

}  // namespace velmora::quarnel::engine
