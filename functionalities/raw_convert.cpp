// The plug-in path's conversion of a decoded raw image into the working image.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <map>
#include <optional>
#include <vector>
#include <sstream>
#include <type_traits>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "compute/host_images.h"
#include "compute/image_buffer.h"
#include "functionalities/raw_io.h"
#include "functionalities/worker_support.h"
#include "misc/memory.h"
#include "misc/file_names.h"
#include "misc/errors.h"

namespace velmora::decoding {
namespace {

std::string trim(const std::string& text) {
    const char* blank = " \t\r\n\f\v";
    const std::size_t begin = text.find_first_not_of(blank);
    if (begin == std::string::npos) return {};
    const std::size_t end = text.find_last_not_of(blank);
    return text.substr(begin, end - begin + 1);
}

using PatternRows = std::vector<std::vector<std::string>>;

// Rows of pattern entries from the pattern text, or nothing when it does not describe a
// full rectangle of named cells.
std::optional<PatternRows> parse_pattern(const std::string& text) {
    PatternRows rows;
    std::istringstream lines(trim(text));
    std::string line;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty()) continue;
        std::vector<std::string> entries;
        std::size_t begin = 0;
        while (true) {
            const std::size_t comma = line.find(',', begin);
            entries.push_back(trim(line.substr(begin, comma == std::string::npos ? std::string::npos
                                                                                 : comma - begin)));
            if (comma == std::string::npos) break;
            begin = comma + 1;
        }
        rows.push_back(std::move(entries));
    }
    bool sound = !rows.empty();
    for (const auto& row : rows) {
        if (row.size() != rows.front().size()) sound = false;
        for (const auto& entry : row)
            if (entry.empty()) sound = false;
    }
    if (sound && rows.size() == 2 && rows.front().size() < 2) sound = false;
    if (!sound) return std::nullopt;
    return rows;
}

// The pattern's rows; a malformed pattern is refused.
PatternRows pattern_rows(const std::string& text, const std::string& path) {
    std::optional<PatternRows> rows = parse_pattern(text);
    if (!rows)
        throw ValueError("Could not decode " + file_names::file_name(path) +
                         ": malformed colour-filter pattern \"" + text + "\"");
    return std::move(*rows);
}

int channel_of_letter(char letter) {
    switch (letter) {
        case 'R': return 0;
        case 'G': return 1;
        case 'B': return 2;
        default: return -1;
    }
}

// OpenCV's demosaicing code for a pattern of two rows, by the first two cells of its
// first row; nothing for others.
std::optional<int> bayer_code(const PatternRows& rows) {
    static const std::map<std::string, int> BAYER_CODES{
        {"RG", cv::COLOR_BayerRG2BGR},
        {"BG", cv::COLOR_BayerBG2BGR},
        {"GR", cv::COLOR_BayerGR2BGR},
        {"GB", cv::COLOR_BayerGB2BGR},
    };
    if (rows.size() != 2) return std::nullopt;
    const auto code = BAYER_CODES.find(std::string{rows[0][0].front(), rows[0][1].front()});
    if (code == BAYER_CODES.end()) return std::nullopt;
    return code->second;
}

// A 2 x 2 pattern that holds all three colours: the colour of each site (0 red, 1 green,
// 2 blue), whether it is a Bayer pattern OpenCV demosaics, and its code.
struct Quad {
    int colour[2][2];
    bool bayer = false;
    int bayer_code = 0;
};

std::optional<Quad> quad_of(const std::string& pattern) {
    const std::optional<PatternRows> rows = parse_pattern(pattern);
    if (!rows || rows->size() != 2 || rows->front().size() != 2) return std::nullopt;
    Quad quad{};
    bool present[3] = {false, false, false};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const int c = channel_of_letter((*rows)[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)].front());
            if (c < 0) return std::nullopt;
            quad.colour[i][j] = c;
            present[c] = true;
        }
    if (!present[0] || !present[1] || !present[2]) return std::nullopt;
    if (const std::optional<int> code = bayer_code(*rows)) {
        quad.bayer = true;
        quad.bayer_code = *code;
    }
    return quad;
}

// A value clipped to [0, 1], NaN counting as 0: float samples may hold anything, and a
// NaN would pass std::clamp and reach the 16-bit conversions.
float unit(float value) { return value > 0.0f ? std::min(value, 1.0f) : 0.0f; }

// The samples as a float32 copy, (x - K) / (W - K) clipped to [0, 1].
cv::Mat normalised(const cv::Mat& samples, int black, int white) {
    cv::Mat out;
    samples.convertTo(out, CV_32F);
    const float k = static_cast<float>(black);
    const float range = static_cast<float>(white - black);
    for (int r = 0; r < out.rows; ++r) {
        float* p = out.ptr<float>(r);
        for (int i = 0, n = out.cols * out.channels(); i < n; ++i)
            p[i] = unit((p[i] - k) / range);
    }
    return out;
}

// Multiplies one channel (or a plane) by a gain and clips it to [0, 1].
void apply_gain(cv::Mat& image, int channel, float gain) {
    const int channels = image.channels();
    for (int r = 0; r < image.rows; ++r) {
        float* p = image.ptr<float>(r) + channel;
        for (int c = 0; c < image.cols; ++c, p += channels) *p = unit(*p * gain);
    }
}

cv::Mat clipped(cv::Mat image) {
    for (int r = 0; r < image.rows; ++r) {
        float* p = image.ptr<float>(r);
        for (int i = 0, n = image.cols * image.channels(); i < n; ++i) p[i] = unit(p[i]);
    }
    return image;
}

cv::Mat finish(const cv::Mat& linear) {
    cv::Mat out = _linear_to_srgb(clipped(linear.clone()));
    return out.isContinuous() ? out : out.clone();
}

cv::Mat view_of(const quarnel::SampleView& view, int rows, int cols, int channels) {
    const int depth = view.type == quarnel::RawImageType::F32 ? CV_32F : CV_16U;
    const std::size_t element = view.type == quarnel::RawImageType::F32 ? 4 : 2;
    return cv::Mat(rows, cols, CV_MAKETYPE(depth, channels), view.data,
                   static_cast<std::size_t>(view.row_stride) * element);
}

struct WhiteBalance {
    float red = 1.0f;
    float blue = 1.0f;
};

std::optional<WhiteBalance> white_balance(const std::optional<std::array<float, 4>>& coeffs) {
    if (!coeffs) return std::nullopt;
    const double c0 = (*coeffs)[0], c1 = (*coeffs)[1], c2 = (*coeffs)[2], c3 = (*coeffs)[3];
    const double g = c3 == 0.0 ? c1 : (c1 + c2) / 2.0;
    const double b = c3 == 0.0 ? c2 : c3;
    if (!(g > 0.0)) return std::nullopt;
    return WhiteBalance{static_cast<float>(c0 / g), static_cast<float>(b / g)};
}

// ---- The road of a few passes

// What the plane-by-plane road first makes of the image's levels: its black and white.
struct Levels {
    int black = 0;
    int white = 0;
};

Levels levels_of(const quarnel::RawImage& raw, const std::string& path) {
    const int white = raw.white_point().value_or(65535);
    const int black = std::max(raw.black_level(), 0);
    if (white <= black)
        throw ValueError("Could not decode " + file_names::file_name(path) + ": white point " +
                         std::to_string(white) + " is not above black level " +
                         std::to_string(black));
    return {black, white};
}

// The value a sample of a colour (or channel) takes on the plane-by-plane road:
// normalised and clipped, then, red and blue, multiplied by the white balance and
// clipped again. For 16-bit samples every value of a colour is looked up.
class SiteValues {
public:
    SiteValues(const Levels& levels, const std::optional<WhiteBalance>& wb, bool sixteen_bit)
        : k_(static_cast<float>(levels.black)), range_(static_cast<float>(levels.white - levels.black)) {
        if (wb) {
            gain_[0] = wb->red;
            gain_[2] = wb->blue;
            gained_ = true;
        }
        if (sixteen_bit)
            for (int c = 0; c < 3; ++c) {
                tables_[c].resize(65536);
                for (int v = 0; v < 65536; ++v) tables_[c][static_cast<std::size_t>(v)] = value(static_cast<float>(v), c);
            }
    }
    float value(float sample, int colour) const {
        const float v = unit((sample - k_) / range_);
        return gained_ && colour != 1 ? unit(v * gain_[colour]) : v;
    }
    float operator()(std::uint16_t sample, int colour) const { return tables_[colour][sample]; }
    float operator()(float sample, int colour) const { return value(sample, colour); }

private:
    float k_, range_;
    float gain_[3] = {1.0f, 1.0f, 1.0f};
    bool gained_ = false;
    std::vector<float> tables_[3];
};

template <class T>
const T* sample_row(const quarnel::SampleView& pixels, int row) {
    return static_cast<const T*>(pixels.data) + static_cast<std::ptrdiff_t>(row) * pixels.row_stride;
}

// The encoded values of one colour's sums, kept as they are made: a binned image's sums
// of two sites repeat, and a lookup costs a fraction of the power function. Each slot
// holds a sum's bits and its value's together, so that threads that fill it at once
// leave a whole pair; sums are finite (unit() clips every site's value), so the empty
// slot's bits are never a sum's.
class EncodedSums {
public:
    EncodedSums() : slots_(new std::atomic<std::uint64_t>[SLOTS]) {
        for (std::size_t i = 0; i < SLOTS; ++i) slots_[i].store(EMPTY, std::memory_order_relaxed);
    }
    template <class Encode>
    float operator()(float sum, const Encode& encode) const {
        std::uint32_t key;
        std::memcpy(&key, &sum, sizeof key);
        // A sum's bits less the last eight: close sums (neighbours in a smooth picture)
        // go to close slots, and two octaves of sums to slots of their own.
        std::atomic<std::uint64_t>& slot = slots_[(key >> 8) & (SLOTS - 1)];
        const std::uint64_t held = slot.load(std::memory_order_relaxed);
        float value;
        if (held >> 32 == key && held != EMPTY) {
            const auto bits = static_cast<std::uint32_t>(held);
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        value = encode(sum);
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        slot.store(std::uint64_t{key} << 32 | bits, std::memory_order_relaxed);
        return value;
    }

private:
    static constexpr int BITS = 16;
    static constexpr std::size_t SLOTS = std::size_t{1} << BITS;
    static constexpr std::uint64_t EMPTY = ~std::uint64_t{0};
    std::unique_ptr<std::atomic<std::uint64_t>[]> slots_;
};

// Fast mode: each 2 x 2 superpixel's mean of each colour, the binned image of the
// plane-by-plane road (OpenCV's area reduction by two sums the superpixel's four plane
// values, of which two or three are 0, so that any order of the sum gives these bits).
// Any rows of it can be made on their own, from any number of threads at once.
template <class T>
class Binning {
public:
    Binning(const quarnel::SampleView& pixels, const Quad& quad, const SiteValues& values)
        : pixels_(pixels), quad_(quad), values_(values) {
        for (const auto& row : quad.colour)
            for (const int c : row) ++count_[c];
        // A colour of one site a superpixel: its encoded value, for 16-bit samples looked up.
        if constexpr (std::is_same_v<T, std::uint16_t>)
            for (int c = 0; c < 3; ++c)
                if (count_[c] == 1) {
                    single_[c].resize(65536);
                    for (int v = 0; v < 65536; ++v)
                        single_[c][static_cast<std::size_t>(v)] = encode(0.0f + values(static_cast<T>(v), c), c);
                }
        for (int c = 0; c < 3; ++c)
            if (single_[c].empty() && count_[c] > 1) sums_[c] = std::make_unique<EncodedSums>();
    }

    int rows() const { return pixels_.rows / 2; }
    int cols() const { return pixels_.cols / 2; }

    // Rows [first, first + count) of the binned image, row-major, into `out`.
    void write_rows(std::int64_t first, std::int64_t count, float* out) const {
        for (std::int64_t y = first; y < first + count; ++y) {
            const int r = static_cast<int>(2 * y);
            const T* site[2][2] = {{sample_row<T>(pixels_, r), sample_row<T>(pixels_, r) + 1},
                                   {sample_row<T>(pixels_, r + 1), sample_row<T>(pixels_, r + 1) + 1}};
            float* o = out + (y - first) * cols() * 3;
            for (int x = 0; x < cols(); ++x, o += 3) {
                float sum[3] = {0.0f, 0.0f, 0.0f};
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 2; ++j) {
                        const int c = quad_.colour[i][j];
                        const T sample = site[i][j][2 * x];
                        if (!single_[c].empty())
                            o[c] = single_[c][static_cast<std::size_t>(sample)];
                        else
                            sum[c] += values_(sample, c);
                    }
                for (int c = 0; c < 3; ++c) {
                    if (!single_[c].empty()) continue;
                    o[c] = sums_[c] ? (*sums_[c])(sum[c], [&](float s) { return encode(s, c); }) : encode(sum[c], c);
                }
            }
        }
    }

    // The whole binned image, on all cores.
    cv::Mat image() const {
        cv::Mat out = compute::new_image(rows(), cols(), 3);
        cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& range) {
            write_rows(range.start, range.size(), out.ptr<float>(range.start));
        });
        return out;
    }

private:
    // The plane's mean over its mask's, both reduced by the area's 0.25, encoded.
    float encode(float sum, int c) const {
        return _srgb_encode(unit((sum * 0.25f) / (static_cast<float>(count_[c]) * 0.25f)));
    }

    const quarnel::SampleView& pixels_;
    const Quad& quad_;
    const SiteValues& values_;
    int count_[3] = {0, 0, 0};
    std::vector<float> single_[3];
    std::unique_ptr<EncodedSums> sums_[3];
};

// Full mode, a Bayer mosaic: the 16-bit mosaic of the plane-by-plane road (a site's value
// times 65535, truncated) and OpenCV's demosaicing of it.
template <class T>
cv::Mat demosaiced16(const quarnel::SampleView& pixels, const Quad& quad, const SiteValues& values) {
    cv::Mat mosaic16(pixels.rows, pixels.cols, CV_16U);
    memory::advise_huge_pages(mosaic16.data, mosaic16.total() * mosaic16.elemSize());
    cv::parallel_for_(cv::Range(0, pixels.rows), [&](const cv::Range& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            const T* in = sample_row<T>(pixels, r);
            std::uint16_t* d = mosaic16.ptr<std::uint16_t>(r);
            const int* colour = quad.colour[r % 2];
            for (int c = 0; c < pixels.cols; ++c)
                d[c] = static_cast<std::uint16_t>(values(in[c], colour[c % 2]) * 65535.0f);
        }
    });
    cv::Mat rgb16(pixels.rows, pixels.cols, CV_16UC3);  // made here to lend it huge pages
    memory::advise_huge_pages(rgb16.data, rgb16.total() * rgb16.elemSize());
    cv::demosaicing(mosaic16, rgb16, quad.bayer_code);
    return rgb16;
}

// Three samples a pixel: normalised and balanced, halved in fast mode as the
// plane-by-plane road halves it, encoded.
template <class T>
cv::Mat three_samples(const quarnel::SampleView& pixels, int height, int width, const SiteValues& values,
                      bool fast) {
    const bool halved = fast && height >= 4 && width >= 4;
    cv::Mat image = compute::new_image(height, width, 3);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            const T* in = sample_row<T>(pixels, r);
            float* o = image.ptr<float>(r);
            for (int i = 0; i < width * 3; ++i) {
                const float v = values(in[i], i % 3);
                o[i] = halved ? v : _srgb_encode(v);
            }
        }
    });
    if (!halved) return image;
    cv::resize(image, image, cv::Size(width / 2, height / 2), 0, 0, cv::INTER_AREA);
    return _linear_to_srgb(image);
}

template <class T>
std::optional<cv::Mat> few_passes(const quarnel::RawImage& raw, const quarnel::SampleView& pixels,
                                  const std::optional<Quad>& quad, const SiteValues& values, bool fast) {
    if (!raw.is_cfa()) return three_samples<T>(pixels, raw.height(), raw.width(), values, fast);
    if (!quad) return std::nullopt;
    if (fast) {
        // An odd side is reduced by OpenCV's weighted area averaging, not by superpixels.
        if (pixels.rows < 2 || pixels.cols < 2 || pixels.rows % 2 != 0 || pixels.cols % 2 != 0) return std::nullopt;
        return Binning<T>(pixels, *quad, values).image();
    }
    if (!quad->bayer) return std::nullopt;
    return _encoded_16_bit(demosaiced16<T>(pixels, *quad, values));
}

}  // namespace

std::optional<cv::Mat> _bin_superpixels(const ChannelPlanes& ch_vals, const ChannelPlanes& ch_known,
                                        int kbin) {
    const int h = ch_vals.R.rows, w = ch_vals.R.cols;
    const cv::Size binned(w / kbin, h / kbin);
    if (binned.width == 0 || binned.height == 0) return std::nullopt;
    const cv::Mat* values[3] = {&ch_vals.R, &ch_vals.G, &ch_vals.B};
    const cv::Mat* known[3] = {&ch_known.R, &ch_known.G, &ch_known.B};
    std::vector<cv::Mat> channels(3);
    for (int c = 0; c < 3; ++c) {
        cv::Mat v, m;
        cv::resize(*values[c], v, binned, 0, 0, cv::INTER_AREA);
        cv::resize(*known[c], m, binned, 0, 0, cv::INTER_AREA);
        double least = 0.0;
        cv::minMaxLoc(m, &least);
        if (least <= 1e-6) return std::nullopt;  // a superpixel without that colour
        cv::divide(v, m, channels[static_cast<std::size_t>(c)]);
    }
    cv::Mat out;
    cv::merge(channels, out);
    return out;
}

std::uint64_t _conversion_bytes(int height, int width, unsigned cpp, bool is_cfa, bool fast,
                                const std::string& pattern) {
    constexpr std::uint64_t F = sizeof(float);
    std::uint64_t per_pixel = 0;
    if (!is_cfa) {
        // The normalised samples and the encoded image (fast: and the halved one).
        per_pixel = cpp * F + 3 * F;
    } else if (const std::optional<Quad> quad = quad_of(pattern); quad && (fast || quad->bayer)) {
        // Fast: the binned image, a quarter of the sites. Full: the 16-bit mosaic and its
        // demosaiced image, then that image and the encoded one.
        per_pixel = fast ? 3 * F / 4 + 1 : std::max<std::uint64_t>(2 + 6, 6 + 3 * F);
    } else if (fast) {
        // The normalised mosaic, three planes and three masks; the binned image is small.
        per_pixel = 7 * F;
    } else {
        // Those seven planes, then the demosaiced or filled image (with the sum and the
        // 16-bit mosaic and image of the Bayer path), its clipped copy and the encoded one.
        per_pixel = 7 * F + F + 2 + 6 + 3 * 3 * F;
    }
    return static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(width) * per_pixel;
}

Decoded _convert_raw_by_planes(const quarnel::RawImage& raw, const std::string& path, bool fast) {
    const std::string pattern_text = raw.cfa()->as_string();
    const std::optional<WhiteBalance> wb = white_balance(raw.wb_coeffs());
    const bool is_cfa = raw.is_cfa();
    const auto [black, white] = levels_of(raw, path);

    if (!is_cfa) {
        const unsigned cpp = raw.cpp();
        if (cpp != 3)
            throw ValueError("Unsupported non-CFA RAW with " + std::to_string(cpp) +
                             " samples/pixel: " + file_names::file_name(path));
        const int h = raw.height(), w = raw.width();
        const quarnel::SampleView pixels = raw.pixels();
        cv::Mat image = normalised(view_of(pixels, h, w, 3), black, white);
        if (wb) {
            apply_gain(image, 0, wb->red);
            apply_gain(image, 2, wb->blue);
        }
        if (fast && h >= 4 && w >= 4)
            cv::resize(image, image, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_AREA);
        cv::Mat out = _linear_to_srgb(image);
        return Decoded{out.isContinuous() ? out : out.clone(), SourceSize{h, w}};
    }

    // Colour-filter mosaic.
    const quarnel::SampleView pixels = raw.pixels();
    const cv::Mat mosaic = normalised(view_of(pixels, pixels.rows, pixels.cols, 1), black, white);
    const auto rows = pattern_rows(pattern_text, path);
    const int ph = static_cast<int>(rows.size());
    const int pw = static_cast<int>(rows.front().size());
    int oy = 0, ox = 0;
    if (ph > 2 || pw > 2) {
        oy = ((raw.crop_offset_y() % ph) + ph) % ph;
        ox = ((raw.crop_offset_x() % pw) + pw) % pw;
    }
    const int mh = mosaic.rows, mw = mosaic.cols;

    ChannelPlanes planes{cv::Mat::zeros(mh, mw, CV_32F), cv::Mat::zeros(mh, mw, CV_32F),
                         cv::Mat::zeros(mh, mw, CV_32F)};
    ChannelPlanes known{cv::Mat::zeros(mh, mw, CV_32F), cv::Mat::zeros(mh, mw, CV_32F),
                        cv::Mat::zeros(mh, mw, CV_32F)};
    cv::Mat* plane_of[3] = {&planes.R, &planes.G, &planes.B};
    cv::Mat* mask_of[3] = {&known.R, &known.G, &known.B};
    for (int i = 0; i < ph; ++i)
        for (int j = 0; j < pw; ++j) {
            const std::string& entry =
                rows[static_cast<std::size_t>((i + oy) % ph)][static_cast<std::size_t>((j + ox) % pw)];
            const int c = channel_of_letter(entry.front());
            if (c < 0) continue;
            for (int r = i; r < mh; r += ph) {
                const float* src = mosaic.ptr<float>(r);
                float* dst = plane_of[c]->ptr<float>(r);
                float* mask = mask_of[c]->ptr<float>(r);
                for (int col = j; col < mw; col += pw) {
                    dst[col] = src[col];
                    mask[col] = 1.0f;
                }
            }
        }

    if (wb) {
        apply_gain(planes.R, 0, wb->red);
        planes.R = planes.R.mul(known.R);
        apply_gain(planes.B, 0, wb->blue);
        planes.B = planes.B.mul(known.B);
    }

    const SourceSize size{mh, mw};
    if (fast) {
        if (auto binned = _bin_superpixels(planes, known, ph == 2 ? 2 : 3))
            return Decoded{finish(*binned), size};
    }

    {
        const std::optional<int> code = bayer_code(rows);
        if (code) {
            const cv::Mat sum = planes.R + planes.G + planes.B;
            cv::Mat mosaic16(mh, mw, CV_16U);
            for (int r = 0; r < mh; ++r) {
                const float* s = sum.ptr<float>(r);
                std::uint16_t* d = mosaic16.ptr<std::uint16_t>(r);
                // Truncation, not rounding: the samples keep their integer part.
                for (int c = 0; c < mw; ++c) d[c] = static_cast<std::uint16_t>(s[c] * 65535.0f);
            }
            cv::Mat rgb16;
            cv::demosaicing(mosaic16, rgb16, *code);
            cv::Mat rgb(rgb16.size(), CV_32FC3);
            const std::uint16_t* in = rgb16.ptr<std::uint16_t>();
            float* out = rgb.ptr<float>();
            for (std::size_t i = 0, n = rgb16.total() * 3; i < n; ++i)
                out[i] = static_cast<float>(in[i]) / 65535.0f;
            return Decoded{finish(rgb), size};
        }
    }

    // Masked box fill: each missing sample is the mean of the known ones around it.
    const int k = std::max(ph, pw) | 1;
    const cv::Mat kernel = cv::Mat::ones(k, k, CV_32F);
    std::vector<cv::Mat> channels(3);
    for (int c = 0; c < 3; ++c) {
        cv::Mat fv, fm;
        cv::filter2D(*plane_of[c], fv, -1, kernel);
        cv::filter2D(*mask_of[c], fm, -1, kernel);
        cv::Mat filled(mh, mw, CV_32F);
        for (int r = 0; r < mh; ++r) {
            const float* v = plane_of[c]->ptr<float>(r);
            const float* m = mask_of[c]->ptr<float>(r);
            const float* a = fv.ptr<float>(r);
            const float* b = fm.ptr<float>(r);
            float* d = filled.ptr<float>(r);
            for (int col = 0; col < mw; ++col)
                d[col] = m[col] > 0.0f ? v[col] : a[col] / std::max(b[col], 1e-6f);
        }
        channels[static_cast<std::size_t>(c)] = filled;
    }
    cv::Mat rgb;
    cv::merge(channels, rgb);
    return Decoded{finish(rgb), size};
}

namespace {

// What the plane-by-plane road reads and refuses first, in its order, and what the road
// of a few passes needs of it.
struct Preamble {
    Levels levels;
    std::optional<WhiteBalance> wb;
    std::optional<Quad> quad;
    quarnel::SampleView pixels;
    bool sixteen_bit = true;
};

Preamble preamble_of(const quarnel::RawImage& raw, const std::string& path) {
    Preamble p;
    const std::string pattern_text = raw.cfa()->as_string();
    p.wb = white_balance(raw.wb_coeffs());
    p.levels = levels_of(raw, path);
    if (!raw.is_cfa() && raw.cpp() != 3)
        throw ValueError("Unsupported non-CFA RAW with " + std::to_string(raw.cpp()) +
                         " samples/pixel: " + file_names::file_name(path));
    if (raw.is_cfa()) p.quad = quad_of(pattern_text);
    p.pixels = raw.pixels();
    p.sixteen_bit = p.pixels.type != quarnel::RawImageType::F32;
    return p;
}

}  // namespace

Decoded _convert_raw(const quarnel::RawImage& raw, const std::string& path, bool fast) {
    const Preamble p = preamble_of(raw, path);
    if (raw.is_cfa() && !p.quad) return _convert_raw_by_planes(raw, path, fast);
    const SiteValues values(p.levels, p.wb, p.sixteen_bit);
    const std::optional<cv::Mat> image = p.sixteen_bit ? few_passes<std::uint16_t>(raw, p.pixels, p.quad, values, fast)
                                                       : few_passes<float>(raw, p.pixels, p.quad, values, fast);
    if (!image) return _convert_raw_by_planes(raw, path, fast);
    const SourceSize size =
        raw.is_cfa() ? SourceSize{p.pixels.rows, p.pixels.cols} : SourceSize{raw.height(), raw.width()};
    return Decoded{*image, size};
}

Decoded _convert_raw_reduced(const quarnel::RawImage& raw, const std::string& path, std::int64_t max_pixels) {
    const Preamble p = preamble_of(raw, path);
    const quarnel::SampleView& pixels = p.pixels;
    const bool binned = raw.is_cfa() && p.quad && pixels.rows >= 2 && pixels.cols >= 2 && pixels.rows % 2 == 0 &&
                        pixels.cols % 2 == 0;
    if (!binned) {
        Decoded whole = _convert_raw(raw, path, true);
        whole.image = workers::reduced_within(whole.image, max_pixels);
        return whole;
    }
    const SiteValues values(p.levels, p.wb, p.sixteen_bit);
    const SourceSize size{pixels.rows, pixels.cols};
    const auto reduce = [&](const auto& binning) {
        const auto [height, width] = workers::reduced_size(binning.rows(), binning.cols(), max_pixels);
        if (height == binning.rows() && width == binning.cols()) return Decoded{binning.image(), size};
        return Decoded{compute::downsample_area_on_host(
                           binning.rows(), binning.cols(), 3,
                           [&](std::int64_t first, std::int64_t count, float* out) {
                               binning.write_rows(first, count, out);
                           },
                           height, width),
                       size};
    };
    if (p.sixteen_bit) return reduce(Binning<std::uint16_t>(pixels, *p.quad, values));
    return reduce(Binning<float>(pixels, *p.quad, values));
}

std::optional<SampleArray> _convert_raw_samples(const quarnel::RawImage& raw, const std::string& path) {
    const Preamble p = preamble_of(raw, path);
    if (!raw.is_cfa() || !p.quad || !p.quad->bayer) return std::nullopt;
    const SiteValues values(p.levels, p.wb, p.sixteen_bit);
    SampleArray samples = sample_array_of(p.sixteen_bit ? demosaiced16<std::uint16_t>(p.pixels, *p.quad, values)
                                                        : demosaiced16<float>(p.pixels, *p.quad, values));
    samples.values = _srgb_of_16_bit();
    return samples;
}

}  // namespace velmora::decoding
