/*
 * Turns the bytes of an opcode list into closures and then runs them on the image's samples, in
 * two separate passes. The first reads each opcode's header, gives its parameters to a reader
 * limited to their length, and gets back a Step holding either an action or the reason there is
 * none. Rectangles, counts and tables are checked against the image during this pass. The second
 * starts once the whole list is accepted, so a refused list leaves the image untouched. Rectangles
 * count in the stored grid throughout; the crop that trims will leave is tracked while reading,
 * because later trims narrow it further.
 */
#include "quarnel/_quarnel/dng_opcodes.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include "quarnel/_quarnel/bad_pixels.h"
#include "quarnel/_quarnel/engine.h"

namespace velmora::quarnel::engine {
namespace {

// The IDs as the list stores them. read_step dispatches on them and dng_opcode_name names them; an
// ID without a name there is reported as unknown.
enum Opcode : std::uint32_t {
    WARP_RECTILINEAR = 1,
    WARP_FISHEYE = 2,
    FIX_VIGNETTE_RADIAL = 3,
    FIX_BAD_PIXELS_CONSTANT = 4,
    FIX_BAD_PIXELS_LIST = 5,
    TRIM_BOUNDS = 6,
    MAP_TABLE = 7,
    MAP_POLYNOMIAL = 8,
    GAIN_MAP = 9,
    DELTA_PER_ROW = 10,
    DELTA_PER_COLUMN = 11,
    SCALE_PER_ROW = 12,
    SCALE_PER_COLUMN = 13,
    WARP_RECTILINEAR_2 = 14,
};

// Bit 0 of an opcode's flags word; the other bits are ignored.
constexpr std::uint32_t FLAG_OPTIONAL = 1;
constexpr std::uint32_t MAX_POLYNOMIAL_DEGREE = 8;
// One entry for each value of a 16-bit sample; further entries could not be indexed.
constexpr std::uint32_t MAX_TABLE_SIZE = 65536;

// The list is not applied; the text says why.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The attribute lets the compiler check the arguments against the format string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut off: vsnprintf stays within the buffer and ends it with a NUL.
std::string format(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

std::string opcode_label(std::uint32_t id) {
    const char* name = dng_opcode_name(id);
    return *name ? std::string(name) : format("%u (unknown)", id);
}

// Opcode lists are big-endian whatever the file's byte order.
class BigEndian {
public:
    // Keeps a pointer into the caller's bytes, which must therefore outlive the reader. `what`
    // opens the text of every refusal it throws.
    BigEndian(const std::uint8_t* data, std::size_t size, std::string what)
        : data_(data), size_(size), what_(std::move(what)) {}

    std::uint32_t u32() {
        const std::uint8_t* p = take(4);
        // The first byte is widened to unsigned before the shift, since a byte of 128 or more
        // shifted by 24 would not fit a signed int. The bytes 00 00 01 02 give 258.
        return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
    }
    std::uint16_t u16() {
        const std::uint8_t* p = take(2);
        return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    }
    float f32() {
        const std::uint32_t bits = u32();
        float value;
        // Copies the bit pattern instead of converting the number, so 3F 80 00 00 becomes 1.0.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    double f64() {
        // The two reads happen from left to right, so the high word is taken first, as it is
        // stored.
        const std::uint64_t high = u32(), low = u32();
        const std::uint64_t bits = high << 32 | low;
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // A finite number, as every parameter of the implemented opcodes must be.
    double finite(double value) const {
        // Infinities and NaN are refused while reading, before they can reach the arithmetic on
        // samples.
        if (!std::isfinite(value)) throw Refused(what_ + ": a parameter is not a finite number");
        return value;
    }
    const std::uint8_t* take(std::size_t bytes) {
        // Compared with what is left rather than by adding to the position, so a huge length
        // cannot wrap around. The position never passes the size, which keeps the subtraction from
        // wrapping too.
        if (bytes > size_ - pos_) throw Refused(what_ + ": its data end early");
        const std::uint8_t* p = data_ + pos_;
        pos_ += bytes;
        return p;
    }
    // Lets a step check a claimed count before allocating for it, and lets the caller find
    // parameters that no step consumed.
    std::size_t remaining() const { return size_ - pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::string what_;
};

// The stored grid's rectangle and sample planes an opcode works on, every row_pitch-th
// row and col_pitch-th column from its top-left corner. Bottom and right are exclusive.
struct Area {
    // The order of the fields is the order in which read_area takes them from the list.
    std::uint32_t top, left, bottom, right, plane, planes, row_pitch, col_pitch;
    // In 64 bits: a pitch near 2^32 would wrap the sum to no rows at all.
    std::uint64_t rows() const { return (std::uint64_t{bottom} - top + row_pitch - 1) / row_pitch; }
    // Rounds up, because a last partial pitch still holds one column: left 1, right 10 and a pitch
    // of 4 give (9 + 3) / 4 = 3, the columns 1, 5 and 9. An empty area gives 0. The pitch must not
    // be 0, which read_area ensures.
    std::uint64_t cols() const { return (std::uint64_t{right} - left + col_pitch - 1) / col_pitch; }
};

// Allows an empty rectangle (top equal to bottom, or left equal to right). Passing this check also
// means the coordinates fit an int, which the later casts rely on.
void check_rectangle(const std::string& what, std::uint32_t top, std::uint32_t left,
                     std::uint32_t bottom, std::uint32_t right, const DecodedImage& image) {
    if (top > bottom || left > right || bottom > static_cast<std::uint32_t>(image.stored_height) ||
        right > static_cast<std::uint32_t>(image.stored_width))
        throw Refused(format("%s: the rectangle %u, %u, %u, %u (top, left, bottom, right) does not lie "
                             "inside the image of %d x %d",
                             what.c_str(), top, left, bottom, right, image.stored_width, image.stored_height));
}

Area read_area(BigEndian& in, const std::string& what, const DecodedImage& image) {
    Area a{};
    a.top = in.u32();
    a.left = in.u32();
    a.bottom = in.u32();
    a.right = in.u32();
    a.plane = in.u32();
    a.planes = in.u32();
    a.row_pitch = in.u32();
    a.col_pitch = in.u32();
    check_rectangle(what, a.top, a.left, a.bottom, a.right, image);
    // The order matters: once plane is known to be below cpp, the subtraction cannot wrap. With
    // three samples per pixel, plane 1 may be followed by 2 planes in all, but not by 3.
    if (a.planes < 1 || a.plane >= image.cpp || a.planes > image.cpp - a.plane)
        throw Refused(format("%s: planes %u to %u of an image of %u", what.c_str(), a.plane,
                             a.plane + a.planes - 1, image.cpp));
    // A pitch of 0 would divide by zero in rows() and cols() and keep for_area from advancing.
    if (a.row_pitch < 1 || a.col_pitch < 1) throw Refused(what + ": a pitch of 0");
    return a;
}

template <class T>
T& sample_at(DecodedImage& image, std::uint64_t x, std::uint64_t y, std::uint32_t plane) {
    // The pitch is in bytes and is applied before the cast; the column offset is in samples of T.
    // Nothing is checked here, so callers must pass positions inside the stored grid and a T that
    // matches the image's type.
    return reinterpret_cast<T*>(image.samples + y * image.pitch)[x * image.cpp + plane];
}

// Calls f(sample, row index, column index) for every sample of the area.
template <class T, class F>
void for_area(DecodedImage& image, const Area& a, F&& f) {
    // The indices count visited rows and columns, not image positions: with top 1 and a pitch of
    // 4, image row 5 has row index 1. The 64-bit counters keep a large pitch from wrapping back
    // into the area. All planes of a pixel share the same indices.
    for (std::uint64_t y = a.top, row = 0; y < a.bottom; y += a.row_pitch, ++row)
        for (std::uint64_t x = a.left, col = 0; x < a.right; x += a.col_pitch, ++col)
            for (std::uint32_t p = a.plane; p < a.plane + a.planes; ++p)
                f(sample_at<T>(image, x, y, p), static_cast<std::size_t>(row), static_cast<std::size_t>(col));
}

std::uint16_t to_u16(double value) {
    // Clamping comes before the cast, because converting an out-of-range double to an integer is
    // undefined. In the default rounding mode halves go to the even neighbour, so 151.5 becomes
    // 152 and 2.5 becomes 2.
    return static_cast<std::uint16_t>(std::clamp(std::nearbyint(value), 0.0, 65535.0));
}

bool is_float(const DecodedImage& image) { return image.type == RawImageType::F32; }

using Action = std::function<void(DecodedImage&, const Pattern&)>;

// An opcode read from the list: what applying it does, or why it cannot be applied.
struct Step {
    // Empty when the opcode cannot be applied; apply_opcode_list1 tests this to choose between
    // keeping the action, skipping the opcode and refusing the list.
    Action action;
    std::string cannot;
};

Step cannot(std::string reason) { return Step{{}, std::move(reason)}; }

// The comparison with the samples waits until the action runs, so it sees the values that earlier
// opcodes in the list have left. A constant above 65535 matches no sample.
Step fix_bad_pixels_constant(BigEndian& in, const DecodedImage& image) {
    const std::uint32_t constant = in.u32();
    in.u32();  // the Bayer phase: the pattern is known already
    if (image.cpp != 1 || is_float(image)) return cannot("it applies only to 16-bit samples of one per pixel");
    return {[constant](DecodedImage& img, const Pattern& pattern) {
                // The map is completed before any interpolation, so a newly written value is not
                // itself compared with the constant.
                BadPixelMap bad(img.stored_width, img.stored_height);
                for (int y = 0; y < img.stored_height; ++y)
                    for (int x = 0; x < img.stored_width; ++x)
                        if (sample_at<std::uint16_t>(img, static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), 0) == constant)
                            bad.mark(x, y);
                interpolate_bad_pixels(img, pattern, bad);
            },
            {}};
}

Step fix_bad_pixels_list(BigEndian& in, const std::string& what, const DecodedImage& image) {
    in.u32();  // the Bayer phase
    const std::uint32_t points = in.u32(), rects = in.u32();
    // Points take 8 bytes and rectangles 16. Checking the sum in 64 bits before reserving keeps a
    // false count from causing a huge allocation.
    if (std::uint64_t{points} * 8 + std::uint64_t{rects} * 16 > in.remaining())
        throw Refused(what + ": its data end early");
    struct Rect {
        std::uint32_t top, left, bottom, right;
    };
    std::vector<Rect> areas;
    areas.reserve(points + rects);
    for (std::uint32_t i = 0; i < points; ++i) {
        const std::uint32_t row = in.u32(), col = in.u32();
        if (row >= static_cast<std::uint32_t>(image.stored_height) || col >= static_cast<std::uint32_t>(image.stored_width))
            throw Refused(format("%s: the bad pixel at row %u, column %u lies outside the image of %d x %d",
                                 what.c_str(), row, col, image.stored_width, image.stored_height));
        // A point is kept as a rectangle of one pixel: row 5, column 7 becomes 5, 7, 6, 8 with
        // exclusive ends, so one loop marks both kinds.
        areas.push_back({row, col, row + 1, col + 1});
    }
    for (std::uint32_t i = 0; i < rects; ++i) {
        Rect r{};
        r.top = in.u32();
        r.left = in.u32();
        r.bottom = in.u32();
        r.right = in.u32();
        check_rectangle(what, r.top, r.left, r.bottom, r.right, image);
        areas.push_back(r);
    }
    return {[areas = std::move(areas)](DecodedImage& img, const Pattern& pattern) {
                BadPixelMap bad(img.stored_width, img.stored_height);
                // mark_area takes left before top, unlike the order in which the list stores a
                // rectangle.
                for (const Rect& r : areas)
                    bad.mark_area(static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                                  static_cast<int>(r.bottom));
                interpolate_bad_pixels(img, pattern, bad);
            },
            {}};
}

// The crop the list leaves so far, to check that trimming leaves an image.
struct PlannedCrop {
    std::int64_t left, top, right, bottom;
};

// The rectangle counts from the stored grid's corner, not from the crop so far, and the two are
// intersected. A crop from column 8 to 4008 trimmed to 0 to 4000 keeps 8 to 4000, a width of 3992.
Step trim_bounds(BigEndian& in, const std::string& what, const DecodedImage& image, PlannedCrop& crop) {
    const std::uint32_t top = in.u32(), left = in.u32(), bottom = in.u32(), right = in.u32();
    check_rectangle(what, top, left, bottom, right, image);
    crop = {std::max<std::int64_t>(crop.left, left), std::max<std::int64_t>(crop.top, top),
            std::min<std::int64_t>(crop.right, right), std::min<std::int64_t>(crop.bottom, bottom)};
    if (crop.left >= crop.right || crop.top >= crop.bottom) throw Refused(what + ": it leaves no image");
    // Copied by value: `crop` belongs to the caller and may be narrowed again by a later trim
    // before this action runs.
    const PlannedCrop kept = crop;
    return {[kept](DecodedImage& img, const Pattern&) {
                // Only the crop moves; the samples stay in place, so areas of later opcodes still
                // address the same pixels.
                img.crop_x = static_cast<int>(kept.left);
                img.crop_y = static_cast<int>(kept.top);
                img.width = static_cast<int>(kept.right - kept.left);
                img.height = static_cast<int>(kept.bottom - kept.top);
            },
            {}};
}

Step map_table(BigEndian& in, const std::string& what, const DecodedImage& image) {
    const Area area = read_area(in, what, image);
    const std::uint32_t size = in.u32();
    if (size < 1 || size > MAX_TABLE_SIZE) throw Refused(format("%s: a table of %u entries", what.c_str(), size));
    std::vector<std::uint16_t> table(size);
    for (auto& entry : table) entry = in.u16();
    // Tested after the parameters are read, so a malformed table refuses the list even where the
    // opcode could have been skipped.
    if (is_float(image)) return cannot("it applies only to integer samples");
    return {[area, table = std::move(table)](DecodedImage& img, const Pattern&) {
                const std::size_t last = table.size() - 1;
                for_area<std::uint16_t>(img, area, [&](std::uint16_t& v, std::size_t, std::size_t) {
                    // Samples beyond the table take its last entry: with 256 entries, a sample of
                    // 300 becomes table[255].
                    v = table[std::min<std::size_t>(v, last)];
                });
            },
            {}};
}

Step map_polynomial(BigEndian& in, const std::string& what, const DecodedImage& image) {
    const Area area = read_area(in, what, image);
    const std::uint32_t degree = in.u32();
    if (degree > MAX_POLYNOMIAL_DEGREE) throw Refused(format("%s: a polynomial of degree %u", what.c_str(), degree));
    // A polynomial of degree n has n + 1 coefficients, stored from the constant term upwards.
    std::vector<double> coefficients(degree + 1);
    for (double& c : coefficients) c = in.finite(in.f64());
    if (is_float(image)) return cannot("it applies only to integer samples");
    // Values are normalised to [0, 1] by the 16-bit range, and clipped there.
    auto lookup = std::make_shared<std::vector<std::uint16_t>>(65536);
    // Evaluates the polynomial once for each possible sample, so applying it is a single lookup
    // per sample. With coefficients 0 and 0.5, a sample of 1000 maps to 500.
    for (std::size_t i = 0; i < lookup->size(); ++i) {
        const double x = static_cast<double>(i) / 65535.0;
        double y = 0.0, power = 1.0;
        for (const double c : coefficients) {
            y += c * power;
            power *= x;
        }
        (*lookup)[i] = to_u16(std::clamp(y, 0.0, 1.0) * 65535.0);
    }
    // Capturing the shared pointer means that copies of the action share one table.
    return {[area, lookup](DecodedImage& img, const Pattern&) {
                for_area<std::uint16_t>(img, area, [&](std::uint16_t& v, std::size_t, std::size_t) { v = (*lookup)[v]; });
            },
            {}};
}

// DeltaPerRow/Column (add, in units of the normalised range) and ScalePerRow/Column
// (multiply): one value per row or column of the area.
Step per_line(BigEndian& in, const std::string& what, const DecodedImage& image, bool rows, bool scale) {
    const Area area = read_area(in, what, image);
    const std::uint32_t count = in.u32();
    const std::uint64_t expected = rows ? area.rows() : area.cols();
    // for_area visits exactly rows() by cols() positions, so an equal count is what keeps every
    // later index into the values in range.
    if (count != expected)
        throw Refused(format("%s: %u values where the area needs %llu", what.c_str(), count,
                             static_cast<unsigned long long>(expected)));
    // Comes before the vector is sized, so memory is reserved only for values that are present.
    if (std::uint64_t{count} * 4 > in.remaining()) throw Refused(what + ": its data end early");
    std::vector<float> values(count);
    for (float& v : values) v = static_cast<float>(in.finite(in.f32()));
    const auto apply = [area, rows, scale, values = std::move(values)](DecodedImage& img, const Pattern&) {
        const auto value_for = [&](std::size_t row, std::size_t col) { return values[rows ? row : col]; };
        if (is_float(img)) {
            // Float samples take the delta as it stands and are neither rounded nor clipped.
            for_area<float>(img, area, [&](float& v, std::size_t row, std::size_t col) {
                v = scale ? v * value_for(row, col) : v + value_for(row, col);
            });
        } else {
            for_area<std::uint16_t>(img, area, [&](std::uint16_t& v, std::size_t row, std::size_t col) {
                const double d = value_for(row, col);
                // A delta is scaled up from the normalised range: 0.001 adds 65.535, so a sample
                // of 100 becomes 166. A scale multiplies the sample directly: 101 by 1.5 becomes
                // 152.
                v = to_u16(scale ? v * d : v + d * 65535.0);
            });
        }
    };
    return {apply, {}};
}

Step read_step(std::uint32_t id, BigEndian& in, const std::string& what, const DecodedImage& image,
               PlannedCrop& crop) {
    switch (id) {
        case FIX_BAD_PIXELS_CONSTANT: return fix_bad_pixels_constant(in, image);
        case FIX_BAD_PIXELS_LIST: return fix_bad_pixels_list(in, what, image);
        case TRIM_BOUNDS: return trim_bounds(in, what, image, crop);
        case MAP_TABLE: return map_table(in, what, image);
        case MAP_POLYNOMIAL: return map_polynomial(in, what, image);
        case DELTA_PER_ROW: return per_line(in, what, image, true, false);
        case DELTA_PER_COLUMN: return per_line(in, what, image, false, false);
        case SCALE_PER_ROW: return per_line(in, what, image, true, true);
        case SCALE_PER_COLUMN: return per_line(in, what, image, false, true);
        // The parameters stay unread here, which does no harm because the caller has already moved
        // past them by their stated length.
        default: return cannot(*dng_opcode_name(id) ? "it is not supported" : "it is unknown");
    }
}

}  // namespace

const char* dng_opcode_name(std::uint32_t id) {
    switch (id) {
        case WARP_RECTILINEAR: return "WarpRectilinear";
        case WARP_FISHEYE: return "WarpFisheye";
        case FIX_VIGNETTE_RADIAL: return "FixVignetteRadial";
        case FIX_BAD_PIXELS_CONSTANT: return "FixBadPixelsConstant";
        case FIX_BAD_PIXELS_LIST: return "FixBadPixelsList";
        case TRIM_BOUNDS: return "TrimBounds";
        case MAP_TABLE: return "MapTable";
        case MAP_POLYNOMIAL: return "MapPolynomial";
        case GAIN_MAP: return "GainMap";
        case DELTA_PER_ROW: return "DeltaPerRow";
        case DELTA_PER_COLUMN: return "DeltaPerColumn";
        case SCALE_PER_ROW: return "ScalePerRow";
        case SCALE_PER_COLUMN: return "ScalePerColumn";
        case WARP_RECTILINEAR_2: return "WarpRectilinear2";
        default: return "";
    }
}

// An opcode that is well formed but inapplicable is skipped if optional; a malformed one refuses
// the whole list even when marked optional.
std::vector<std::string> apply_opcode_list1(const std::uint8_t* list, std::size_t size,
                                            DecodedImage& image, const Pattern& uncropped) {
    std::vector<std::string> notes;
    std::vector<Action> actions;
    // Starts from the crop the image already has, with exclusive ends summed in 64 bits.
    PlannedCrop crop{image.crop_x, image.crop_y, std::int64_t{image.crop_x} + image.width,
                     std::int64_t{image.crop_y} + image.height};
    try {
        BigEndian in(list, size, "the list");
        const std::uint32_t count = in.u32();
        // A false count cannot loop for long: each opcode needs at least 16 bytes of header, and
        // running out of data refuses the list.
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t id = in.u32();
            in.u32();  // the version of the format that defined it
            const std::uint32_t flags = in.u32();
            const std::uint32_t length = in.u32();
            const std::string what = "opcode " + opcode_label(id);
            // Taking the parameters moves the outer reader to the next opcode whatever the step
            // reads, and the inner reader cannot stray into it.
            BigEndian params(in.take(length), length, what);
            Step step = read_step(id, params, what, image, crop);
            // Unread parameters suggest a different layout from the one assumed, so the list is
            // refused. Steps without an action are exempt, since they may not have read theirs.
            if (step.action && params.remaining() != 0)
                throw Refused(format("%s: %u bytes of parameters, %zu more than it reads", what.c_str(),
                                     length, params.remaining()));
            if (step.action) {
                actions.push_back(std::move(step.action));
            } else if (flags & FLAG_OPTIONAL) {
                notes.push_back("OpcodeList1: optional " + what + " skipped: " + step.cannot);
            } else {
                throw Refused(what + " cannot be applied: " + step.cannot);
            }
        }
    } catch (const Refused& e) {
        // Notes about optional opcodes skipped earlier stay in front of this one.
        notes.push_back(std::string("OpcodeList1 not applied: ") + e.what());
        return notes;
    }
    // Runs in list order, each action working on the samples the previous one left.
    for (const Action& action : actions) action(image, uncropped);
    return notes;
}

}  // namespace velmora::quarnel::engine
