// Camera raw files as working images: float32, rows x columns x 3 (R, G, B), values in
// [0, 1] encoded with the sRGB curve, in the camera's primaries with its white balance,
// orientation not applied. Twenty-four extensions go to the raw-decoder plug-in, every
// other one to LibRaw, which hands files it does not support to the TIFF reader. Both
// decoders run in the decoder program (decoder_client.h); the conversion to the
// working image runs here.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "functionalities/file_kinds.h"
#include "functionalities/tiff_io.h"
#include "quarnel/_quarnel/api.h"

namespace velmora::decoding {

// Binds the raw-decoder plug-in (through its front) and fixes the camera database
// path. The program calls it while starting: LoadError when the plug-in cannot be
// loaded or the decoder program is missing. The readers call it themselves too.
void init_raw_reading();

// The working image and the full size of the decoded raw image (plug-in path: after
// its crop; LibRaw path: LibRaw's image size). With `fast` a reduced preview.
Decoded read_raw(const std::string& path, bool fast = false);

// read_raw(path, true)'s image reduced to at most `max_pixels` pixels, as
// compute::downsample_area_on_host reduces it (workers::reduced_size gives the size), the
// same bits, never held whole where the conversion can make its rows one band at a
// time: the plug-in's binned mosaic is converted as the reduction reads it, LibRaw's
// 16-bit development looked up as it is summed.
Decoded read_raw_reduced(const std::string& path, std::int64_t max_pixels);

Decoded _read_raw_rawspeed(const std::string& path, bool fast = false);
Decoded _read_raw_libraw(const std::string& path, bool fast = false);

// The plug-in path's conversion of a decoded raw image; `path` names the file in errors.
// A Bayer mosaic (and any 2 x 2 pattern of all three colours, in fast mode) takes a road
// of a few passes on all cores; every other image the plane-by-plane road of
// _convert_raw_by_planes. Both give the same bits.
Decoded _convert_raw(const quarnel::RawImage& raw, const std::string& path, bool fast);
Decoded _convert_raw_by_planes(const quarnel::RawImage& raw, const std::string& path, bool fast);
// The fast conversion reduced as read_raw_reduced describes.
Decoded _convert_raw_reduced(const quarnel::RawImage& raw, const std::string& path, std::int64_t max_pixels);
// The full-resolution conversion held at 16 bits a sample, where the road of a few passes
// makes 16-bit samples before it encodes them (a Bayer mosaic): the demosaiced samples
// with the value each stands for (_srgb_of_16_bit), the same values _convert_raw gives.
// Nothing for other images.
std::optional<SampleArray> _convert_raw_samples(const quarnel::RawImage& raw, const std::string& path);

// A raw file's full-resolution working image for the export: the values read_raw gives,
// as 16-bit samples standing for them where the conversion makes such samples (a Bayer
// mosaic through the plug-in, LibRaw's development), half the memory of the float image;
// else read_raw's image, three channels.
SampleArray read_raw_source(const std::string& path);

// Bytes the conversions hold at their peak beside the decoded samples: the plug-in
// path's for an image of height x width pixels of `cpp` samples (a mosaic of the pattern
// whose text is given, or not), in fast mode or not; the LibRaw path's for its developed
// rows x cols x channels.
std::uint64_t _conversion_bytes(int height, int width, unsigned cpp, bool is_cfa, bool fast,
                                const std::string& pattern);
std::uint64_t _developed_conversion_bytes(int rows, int cols, int channels);

// Colour planes (or their known-sample masks) keyed R, G, B; all of one size.
struct ChannelPlanes {
    cv::Mat R, G, B;
};

// Mean of each colour's samples within superpixels of kbin x kbin sites: an image of
// (h / kbin) x (w / kbin) x 3, or nothing when a superpixel lacks a colour.
std::optional<cv::Mat> _bin_superpixels(const ChannelPlanes& ch_vals, const ChannelPlanes& ch_known,
                                        int kbin);

// The sRGB transfer curve in float32 arithmetic; clips nothing. On all cores.
cv::Mat _linear_to_srgb(const cv::Mat& linear);
// The same curve of one value, in the same arithmetic: the same bits.
inline float _srgb_encode(float x) {
    const float threshold = 0.0031308f;
    const float slope = 12.92f;
    const float scale = 1.055f;
    const float offset = 0.055f;
    const float exponent = static_cast<float>(1.0 / 2.4);
    return x <= threshold ? slope * x : scale * std::pow(std::max(x, threshold), exponent) - offset;
}
// The curve of each 16-bit sample value v taken as v / 65535 (in [0, 1]): 65536 values,
// each the bits _srgb_encode gives, so that a lookup replaces the power function.
const std::shared_ptr<const std::vector<float>>& _srgb_of_16_bit();
// A float image of each pixel's first three 16-bit samples (a pixel of fewer samples:
// its first, three times) through that curve, looked up, on all cores.
cv::Mat _encoded_16_bit(const cv::Mat& samples);

// Tests: another camera database file for the plug-in's decodes. The decoder program
// builds the database from it for every decode.
void _set_cameras_xml_for_tests(const std::string& path);

}  // namespace velmora::decoding
