// Export colour spaces: profiles, the conversion out of linear Display P3, the transfer
// curves and the final conversion to integer samples. The curves run in the image's
// own float type with constants of that type (32-bit for the export), so that 1.0
// encodes to 0.99999994 under the sRGB curve exactly as 32-bit arithmetic gives it.
#include <QColorSpace>
#include <QString>
#include <cmath>
#include <map>
#include <mutex>

#include "gui_components/util.h"
#include "gui_components/util_internal.h"
#include "misc/errors.h"

namespace velmora::colour {
namespace {

// Guards the three maps below and is held only for a lookup or a store, never while a profile or
// matrix is built. Building one entry can call a function that takes this same non-recursive
// mutex, so a wider lock would deadlock. Two threads may therefore build the same entry; emplace
// keeps the one stored first.
std::mutex cache_mutex;
std::map<std::pair<std::string, bool>, QByteArray> export_icc_cache;
std::map<std::string, ColorantMatrix> export_primary_matrix_cache;   // plain profile colorants
std::map<std::string, ColorantMatrix> display_p3_to_matrix_cache;    // linear P3 -> linear space

// An unknown key ends in a ValueError, so this lookup also serves as the key check. The reference
// points into EXPORT_COLOR_SPACES and needs no copy.
const ExportColorSpace& find_space(std::string_view key) {
    for (const auto& space : EXPORT_COLOR_SPACES)
        if (space.key == key) return space;
    throw ValueError("Unknown export color space: " + std::string(key));
}

// Refuses a missing matrix, a NaN or infinite entry, and a matrix so close to singular that
// solving with it would give meaningless numbers.
bool usable_colorants(const std::optional<ColorantMatrix>& m) {
    if (!m) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite((*m)(r, c))) return false;
    return std::abs(cv::determinant(*m)) >= 1e-12;
}

// An empty array means failure, which get_export_icc_profile turns into a ValueError.
QByteArray build_profile(const ExportColorSpace& space, bool linear) {
    if (space.key == "display_p3") {
        const auto bytes = linear ? load_linear_display_p3_icc_profile() : load_display_p3_icc_profile();
        return bytes ? *bytes : QByteArray();
    }
    // The last arm takes every key not named before it, so a new entry in EXPORT_COLOR_SPACES
    // needs its own arm or it gets the ProPhoto profile.
    QColorSpace cs(space.key == "srgb"        ? QColorSpace::SRgb
                   : space.key == "adobe_rgb" ? QColorSpace::AdobeRgb
                                              : QColorSpace::ProPhotoRgb);
    if (linear) {
        // Only the transfer curve is replaced; the primaries and white point of the space stay.
        cs = cs.withTransferFunction(QColorSpace::TransferFunction::Linear);
        cs.setDescription(QString::fromStdString("Linear " + space.label));
    }
    return cs.isValid() ? cs.iccProfile() : QByteArray();
}

// Element type of the work: the image's when it is float or double, else `fallback`.
int work_depth(const cv::Mat& image, int fallback) {
    const int depth = image.depth();
    return depth == CV_32F || depth == CV_64F ? depth : fallback;
}

// Both images must hold three channels of T and have equal size; nothing is checked here. The
// matrix is narrowed to T once, so the pixel arithmetic runs wholly in T.
template <typename T>
void apply_matrix(const cv::Mat& src, cv::Mat& dst, const ColorantMatrix& m64) {
    T m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = static_cast<T>(m64(r, c));
    const int width = src.cols;
    for (int y = 0; y < src.rows; ++y) {
        const T* in = src.ptr<T>(y);
        T* out = dst.ptr<T>(y);
        for (int x = 0; x < width; ++x, in += 3, out += 3) {
            const T r = in[0], g = in[1], b = in[2];
            for (int k = 0; k < 3; ++k) {
                const T v = m[k][0] * r + m[k][1] * g + m[k][2] * b;
                // Colours outside the target space are cut off channel by channel: -0.02 becomes 0
                // and 1.3 becomes 1. The argument order matters, because comparisons with NaN are
                // false and std::max and std::min then return their first argument.
                out[k] = std::min(std::max(v, T(0)), T(1));  // NaN stays NaN
            }
        }
    }
}

enum class Curve { Srgb, Adobe, ProPhoto };

Curve curve_of(std::string_view key) {
    if (key == "adobe_rgb") return Curve::Adobe;
    if (key == "prophoto_rgb") return Curve::ProPhoto;
    return Curve::Srgb;  // "srgb" and "display_p3"
}

// Works in place and expects values already clipped to 0..1, since std::pow of a negative base
// with these exponents is NaN. Under the sRGB curve 0.001 takes the linear part and gives 0.01292,
// while 0.5 gives 1.055 * 0.7492 - 0.055, about 0.7354.
template <typename T>
void encode_values(cv::Mat& x, Curve curve) {
    const T srgb_threshold = static_cast<T>(0.0031308);
    const T srgb_slope = static_cast<T>(12.92);
    const T srgb_scale = static_cast<T>(1.055);
    const T srgb_offset = static_cast<T>(0.055);
    const T srgb_exponent = static_cast<T>(1.0 / 2.4);
    const T adobe_exponent = static_cast<T>(0.4547069271758437);  // 256/563
    // Both parts of this curve meet at the threshold: 16 / 512 = 0.03125, and (1/512)^(1/1.8) =
    // 2^-5 is the same value.
    const T romm_threshold = static_cast<T>(1.0 / 512.0);
    const T romm_slope = static_cast<T>(16.0);
    const T romm_exponent = static_cast<T>(1.0 / 1.8);
    const int n = x.cols * x.channels();
    for (int y = 0; y < x.rows; ++y) {
        T* p = x.ptr<T>(y);
        for (int i = 0; i < n; ++i) {
            const T v = p[i];
            switch (curve) {
                case Curve::Srgb:
                    p[i] = v <= srgb_threshold ? srgb_slope * v
                                               : srgb_scale * std::pow(v, srgb_exponent) - srgb_offset;
                    break;
                case Curve::Adobe:
                    p[i] = std::pow(v, adobe_exponent);
                    break;
                case Curve::ProPhoto:
                    p[i] = v <= romm_threshold ? romm_slope * v : std::pow(v, romm_exponent);
                    break;
            }
        }
    }
}

template <typename T, typename Out>
void quantize(const cv::Mat& src, cv::Mat& dst, T scale) {
    const int n = src.cols * src.channels();
    for (int y = 0; y < src.rows; ++y) {
        const T* in = src.ptr<T>(y);
        Out* out = dst.ptr<Out>(y);
        for (int i = 0; i < n; ++i) {
            T v = in[i];
            // Out-of-range values (the print simulation passes them on for Display P3)
            // would wrap around in the integer conversion.
            v = std::isnan(v) ? T(0) : std::min(std::max(v, T(0)), T(1));
            // The cast truncates and does not round: 0.5 * 255 = 127.5 is stored as 127. In 32-bit
            // arithmetic 0.99999994 * 255 stays just below 255 and is stored as 254.
            out[i] = static_cast<Out>(v * scale);
        }
    }
}

}  // namespace

void _validate_export_color_space(std::string_view key) { (void)find_space(key); }

// The plain and the linear profile of a space are cached separately, hence the flag in the cache
// key.
QByteArray get_export_icc_profile(std::string_view key, bool linear) {
    const ExportColorSpace& space = find_space(key);
    const auto cache_key = std::make_pair(space.key, linear);
    {
        std::lock_guard<std::mutex> guard(cache_mutex);
        if (auto it = export_icc_cache.find(cache_key); it != export_icc_cache.end()) return it->second;
    }
    const QByteArray bytes = build_profile(space, linear);
    if (bytes.isEmpty())
        throw ValueError("No valid ICC profile for export color space: " + space.key);
    // Parsed back before it is stored, so a failed build leaves nothing in the cache and the next
    // call tries again.
    if (!QColorSpace::fromIccProfile(bytes).isValid())
        throw ValueError("Invalid ICC profile for export color space: " + space.key);
    std::lock_guard<std::mutex> guard(cache_mutex);
    export_icc_cache.emplace(cache_key, bytes);
    return bytes;
}

ColorantMatrix _export_primary_matrix(std::string_view key) {
    {
        std::lock_guard<std::mutex> guard(cache_mutex);
        if (auto it = export_primary_matrix_cache.find(std::string(key));
            it != export_primary_matrix_cache.end())
            return it->second;
    }
    // Called without the mutex, because get_export_icc_profile locks it itself.
    const auto m = parse_icc_primaries(get_export_icc_profile(key, false));
    if (!usable_colorants(m)) throw ValueError("ICC profile has invalid colorants: " + std::string(key));
    std::lock_guard<std::mutex> guard(cache_mutex);
    export_primary_matrix_cache.emplace(std::string(key), *m);
    return *m;
}

cv::Mat convert_linear_display_p3(const cv::Mat& image, std::string_view key) {
    _validate_export_color_space(key);
    // Returned unclipped and without a copy: the result shares its pixels with the input, so
    // writing to one changes the other. The other spaces get a new image clipped to 0..1.
    if (key == "display_p3") return image;
    if (image.dims != 2 || image.channels() != 3)
        throw ValueError("Expected an image of height x width x 3, got " +
                         std::to_string(image.channels()) + " channels");

    std::optional<ColorantMatrix> p3;
    try {
        p3 = display_p3_primary_matrix();
    } catch (...) {
        // The original exception travels along as the cause, so a logged trace can still show it.
        throw ValueError("Bundled Display P3 ICC profile has invalid colorants", std::current_exception());
    }
    if (!usable_colorants(p3)) throw ValueError("Bundled Display P3 ICC profile has invalid colorants");
    const ColorantMatrix e = _export_primary_matrix(key);

    ColorantMatrix m;
    bool cached = false;
    {
        std::lock_guard<std::mutex> guard(cache_mutex);
        if (auto it = display_p3_to_matrix_cache.find(std::string(key));
            it != display_p3_to_matrix_cache.end()) {
            // Copied out under the lock, so the matrix can be used after the lock is released.
            m = it->second;
            cached = true;
        }
    }
    if (!cached) {
        // E * M = P: from linear Display P3 through the connection space into the space.
        if (!cv::solve(e, *p3, m, cv::DECOMP_LU))
            throw ValueError("ICC profile has invalid colorants: " + std::string(key));
        std::lock_guard<std::mutex> guard(cache_mutex);
        display_p3_to_matrix_cache.emplace(std::string(key), m);
    }

    const int depth = work_depth(image, CV_64F);
    cv::Mat src = image;
    // The new element type makes convertTo allocate a fresh buffer for src, so the caller's pixels
    // stay untouched. Values are not rescaled.
    if (src.depth() != depth) image.convertTo(src, depth);
    cv::Mat out(image.rows, image.cols, CV_MAKETYPE(depth, 3));
    if (depth == CV_32F)
        apply_matrix<float>(src, out, m);
    else
        apply_matrix<double>(src, out, m);
    return out;
}

// Clips to 0..1, then applies the curve of the space. The result is a new image of the input's
// float type, or 32-bit float for integer input.
cv::Mat encode_export_transfer(const cv::Mat& image, std::string_view key) {
    _validate_export_color_space(key);
    if (image.dims != 2) throw ValueError("Expected a two-dimensional image");
    const int depth = work_depth(image, CV_32F);
    // Clip in the image's own type first, then convert: an integer image clips to 0 or 1.
    cv::Mat x;
    if (image.depth() == depth) {
        // A deep copy, because both the clipping and the curve write in place.
        x = image.clone();
    } else {
        // Integer input is clipped in double and narrowed to float afterwards. An 8-bit 200
        // becomes 200.0 and then 1.0; it is not divided by 255.
        image.convertTo(x, CV_64F);
    }
    {
        const int n = x.cols * x.channels();
        for (int y = 0; y < x.rows; ++y) {
            if (x.depth() == CV_32F) {
                float* p = x.ptr<float>(y);
                for (int i = 0; i < n; ++i) p[i] = std::min(std::max(p[i], 0.0f), 1.0f);
            } else {
                double* p = x.ptr<double>(y);
                for (int i = 0; i < n; ++i) p[i] = std::min(std::max(p[i], 0.0), 1.0);
            }
        }
    }
    if (x.depth() != depth) x.convertTo(x, depth);
    if (depth == CV_32F)
        encode_values<float>(x, curve_of(key));
    else
        encode_values<double>(x, curve_of(key));
    return x;
}

// dst is passed by value, but a cv::Mat copy shares its pixels, so the samples land in the
// caller's buffer. The type and shape checks come first because quantize writes through raw row
// pointers and never reallocates.
void store_export_samples(const cv::Mat& image, cv::Mat dst) {
    if (dst.depth() != CV_8U && dst.depth() != CV_16U)
        throw ValueError("Export samples must be 8-bit or 16-bit");
    if (image.dims != 2 || dst.dims != 2 || image.rows != dst.rows || image.cols != dst.cols ||
        image.channels() != dst.channels())
        throw ValueError("Export samples must have the image's shape");
    const int depth = work_depth(image, CV_64F);
    cv::Mat src = image;
    if (src.depth() != depth) image.convertTo(src, depth);
    const double scale = dst.depth() == CV_8U ? 255.0 : 65535.0;
    if (depth == CV_32F) {
        if (dst.depth() == CV_8U) quantize<float, std::uint8_t>(src, dst, static_cast<float>(scale));
        else quantize<float, std::uint16_t>(src, dst, static_cast<float>(scale));
    } else {
        if (dst.depth() == CV_8U) quantize<double, std::uint8_t>(src, dst, scale);
        else quantize<double, std::uint16_t>(src, dst, scale);
    }
}

cv::Mat export_samples(const cv::Mat& image, int depth) {
    // Checked before the allocation, so an unsupported depth never reaches cv::Mat.
    if (depth != CV_8U && depth != CV_16U) throw ValueError("Export samples must be 8-bit or 16-bit");
    cv::Mat dst(image.rows, image.cols, CV_MAKETYPE(depth, image.channels()));
    store_export_samples(image, dst);
    return dst;
}

// The three maps are emptied under one lock, so no lookup sees them half cleared. A build already
// running on another thread can still store its result afterwards.
void reset_colour_caches_for_tests() {
    {
        std::lock_guard<std::mutex> guard(cache_mutex);
        export_icc_cache.clear();
        export_primary_matrix_cache.clear();
        display_p3_to_matrix_cache.clear();
    }
    detail::reset_display_caches_for_tests();
}

}  // namespace velmora::colour
