/*
 * Turns camera raw files into images whose samples follow the sRGB curve. The reading functions
 * bind the plug-in first, then choose by file kind: a plug-in decode goes on to a _convert_raw
 * function, while LibRaw's 16-bit development is encoded through a lookup table of 65536 values.
 * When LibRaw yields no development, the file goes to read_tiff instead. The camera database path
 * is the shared mutable state, kept under a mutex, and must be fixed by init_raw_reading before a
 * plug-in decode asks for it.
 */
#include "functionalities/raw_io.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "compute/host_images.h"
#include "compute/image_buffer.h"
#include "functionalities/decoder_client.h"
#include "functionalities/worker_support.h"
#include "misc/file_names.h"
#include "misc/errors.h"
#include "quarnel/quarnel.h"

namespace velmora::decoding {
namespace {

// Shared state of the plug-in path.
struct RawState {
    // An exception inside call_once leaves the flag unset, so a failed binding is tried again by
    // the next reader.
    std::once_flag bound;
    std::mutex lock;
    std::string cameras_xml;  // fixed when the plug-in is bound
};

RawState& state() {
    static RawState s;
    return s;
}

// Returns a copy made under the lock, so a decode keeps its own path even if the shared one is
// replaced meanwhile.
std::string cameras_xml() {
    RawState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.cameras_xml;
}

// The decoders' reads, each weighing what its conversion here will hold.
std::shared_ptr<const quarnel::RawImage> plugin_decode(const std::string& path, bool fast) {
    return decode_with_plugin(path, cameras_xml(),
                              [fast](int height, int width, unsigned cpp, bool is_cfa, const std::string& pattern) {
                                  return _conversion_bytes(height, width, cpp, is_cfa, fast, pattern);
                              });
}

// An empty result sends the callers to the TIFF reader; it is not an error.
std::optional<Developed> libraw_develop(const std::string& path, bool fast) {
    return develop_with_libraw(path, fast, _developed_conversion_bytes);
}

}  // namespace

void init_raw_reading() {
    RawState& s = state();
    std::call_once(s.bound, [&s] {
        quarnel::Front& front = quarnel::front();  // LoadError when the plug-in is missing
        // Checked here so that a missing or non-executable decoder fails at binding, before a file
        // is read.
        if (::access(decoder_program().c_str(), X_OK) != 0)
            throw LoadError("The raw decoder program " + decoder_program().string() + " is missing");
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.cameras_xml.empty()) s.cameras_xml = front.CAMERAS_XML().string();
    });
}

Decoded read_raw(const std::string& path, bool fast) {
    init_raw_reading();
    if (file_kind(path) == FileKind::PLUGIN_RAW) return _read_raw_rawspeed(path, fast);
    return _read_raw_libraw(path, fast);
}

// The plug-in path always converts in fast mode. On the LibRaw path, only a three-channel
// development that really shrinks is reduced straight from its 16-bit samples; other images are
// encoded whole first, then brought to three channels and within max_pixels.
Decoded read_raw_reduced(const std::string& path, std::int64_t max_pixels) {
    init_raw_reading();
    if (file_kind(path) == FileKind::PLUGIN_RAW) {
        const std::shared_ptr<const quarnel::RawImage> raw = plugin_decode(path, true);
        return _convert_raw_reduced(*raw, path, max_pixels);
    }
    check_readable(path);
    const std::optional<Developed> developed = libraw_develop(path, true);
    Decoded decoded;
    if (developed && developed->samples.channels() == 3) {
        const cv::Mat& samples = developed->samples;
        const auto [height, width] = workers::reduced_size(samples.rows, samples.cols, max_pixels);
        if (height != samples.rows || width != samples.cols) {
            // The samples stay 16-bit and carry the curve's table, so the averaging works on
            // encoded values without a full float image.
            SampleArray looked_up = sample_array_of(samples);
            looked_up.values = _srgb_of_16_bit();
            return Decoded{compute::downsample_area_on_host(looked_up_samples(looked_up).value(), height, width),
                           developed->source_size};
        }
        decoded = Decoded{_encoded_16_bit(samples), developed->source_size};
    } else {
        decoded = developed ? Decoded{_encoded_16_bit(developed->samples), developed->source_size}
                            : read_tiff(path, true);  // max_pixels left at its default, as read_raw's
    }
    decoded.image = workers::reduced_within(to_three_channels(decoded.image), max_pixels);
    return decoded;
}

Decoded _read_raw_rawspeed(const std::string& path, bool fast) {
    init_raw_reading();
    const std::shared_ptr<const quarnel::RawImage> raw = plugin_decode(path, fast);
    return _convert_raw(*raw, path, fast);
}

Decoded _read_raw_libraw(const std::string& path, bool fast) {
    init_raw_reading();
    // A missing or unreadable file is the file system's error, not LibRaw's.
    check_readable(path);

    const std::optional<Developed> developed = libraw_develop(path, fast);
    if (!developed) return read_tiff(path, fast);  // max_pixels left at its default

    return Decoded{_encoded_16_bit(developed->samples), developed->source_size};
}

// Input must hold 16-bit unsigned samples. The input pointer steps by the channel count and the
// output by three, so a fourth sample is skipped, and a two-sample pixel (a, b) becomes the
// curve's value of a, three times. Each row is written by one task only, so no locking is needed.
cv::Mat _encoded_16_bit(const cv::Mat& samples) {
    const int channels = samples.channels();
    const std::vector<float>& srgb = *_srgb_of_16_bit();
    cv::Mat image = compute::new_image(samples.rows, samples.cols, 3);
    cv::parallel_for_(cv::Range(0, samples.rows), [&](const cv::Range& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            const std::uint16_t* in = samples.ptr<std::uint16_t>(r);
            float* out = image.ptr<float>(r);
            for (int c = 0; c < samples.cols; ++c, in += channels, out += 3)
                for (int k = 0; k < 3; ++k) out[k] = srgb[in[channels < 3 ? 0 : k]];
        }
    });
    return image;
}

SampleArray read_raw_source(const std::string& path) {
    init_raw_reading();
    if (file_kind(path) == FileKind::PLUGIN_RAW) {
        const std::shared_ptr<const quarnel::RawImage> raw = plugin_decode(path, false);
        // Empty for images without a 16-bit form; the float conversion below then takes the same
        // decoded image, with no second decode.
        if (std::optional<SampleArray> samples = _convert_raw_samples(*raw, path)) return std::move(*samples);
        return sample_array_of(to_three_channels(_convert_raw(*raw, path, false).image));
    }
    check_readable(path);
    std::optional<Developed> developed = libraw_develop(path, false);
    if (!developed) return sample_array_of(to_three_channels(read_tiff(path).image));
    // Each channel's value as the LibRaw road's conversion takes it (to_three_channels'
    // choice of channels is the bands' own).
    SampleArray samples = sample_array_of(developed->samples);
    // Shares ownership of the development's storage while pointing at the samples, which keeps
    // them valid after `developed` goes out of scope.
    samples.owner = std::shared_ptr<const void>(developed->storage, samples.data);
    samples.values = _srgb_of_16_bit();
    return samples;
}

// The channel count does not matter because the output always has three floats a pixel: 4000 x
// 6000 gives 288,000,000 bytes. Widening before multiplying avoids int overflow.
std::uint64_t _developed_conversion_bytes(int rows, int cols, int channels) {
    // The encoded image.
    return static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols) * 3 * sizeof(float);
}

// Built once, on first use, and shared read-only afterwards. For example, v = 100 is 0.001526, on
// the straight part, and gives about 0.0197; v = 205 is the last value on that part, and 206 the
// first to use the power.
const std::shared_ptr<const std::vector<float>>& _srgb_of_16_bit() {
    static const std::shared_ptr<const std::vector<float>> table = [] {
        auto values = std::make_shared<std::vector<float>>(65536);
        // Clipped to [0, 1] as every caller clips, which changes none of these.
        for (int v = 0; v < 65536; ++v)
            (*values)[static_cast<std::size_t>(v)] =
                _srgb_encode(std::clamp(static_cast<float>(v) / 65535.0f, 0.0f, 1.0f));
        return values;
    }();
    return table;
}

cv::Mat _linear_to_srgb(const cv::Mat& linear) {
    CV_Assert(linear.depth() == CV_32F);
    cv::Mat src = linear.isContinuous() ? linear : linear.clone();
    cv::Mat out(src.size(), src.type());
    // Counts samples, not pixels, so any channel count works: 6000 columns of 3 channels are 18000
    // values a row.
    const int row_values = src.cols * src.channels();
    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            const float* in = src.ptr<float>(r);
            float* dst = out.ptr<float>(r);
            for (int i = 0; i < row_values; ++i) dst[i] = _srgb_encode(in[i]);
        }
    });
    return out;
}

void _set_cameras_xml_for_tests(const std::string& path) {
    // Binding comes first, so that its one-time setup cannot run after the path is replaced;
    // decodes that fetch the path later use the new one.
    init_raw_reading();
    RawState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.cameras_xml = path;
}

}  // namespace velmora::decoding
