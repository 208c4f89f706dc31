#include "functionalities/decode_front.h"

#include <algorithm>

#include "compute/interface.h"
#include "functionalities/decoder_client.h"
#include "functionalities/raw_io.h"
#include "misc/errors.h"
#include "misc/file_names.h"

namespace velmora::decoding {

Decoded decode_file(const std::string& path, const DecodeOptions& options) {
    const std::string ext = file_names::lower_extension(path);
    Decoded decoded;
    if (std::find(RAW_EXTENSIONS.begin(), RAW_EXTENSIONS.end(), ext) != RAW_EXTENSIONS.end()) {
        decoded = read_raw(path, options.fast);
    } else if (ext == ".tif" || ext == ".tiff") {
        decoded = read_tiff(path, options.fast, options.tiff_max_pixels);
    } else if (ext == ".jpg" || ext == ".jpeg") {
        decoded.image = read_jpeg(path, options.unreadable_jpeg);
        decoded.source_size = {decoded.image.rows, decoded.image.cols};
    } else {
        throw ValueError(options.unsupported_format + ext);
    }
    // Nothing downstream takes fewer or more than three channels.
    decoded.image = to_three_channels(decoded.image);
    return decoded;
}

cv::Mat read_jpeg(const std::string& path, const std::string& unreadable) {
    const cv::Mat rgb = read_jpeg_rgb8(path, unreadable);
    cv::Mat scaled(rgb.rows, rgb.cols, CV_32FC3);
    const std::size_t count = rgb.total() * 3;
    const std::uint8_t* in = rgb.ptr<std::uint8_t>();
    float* out = scaled.ptr<float>();
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) / 255.0f;
    return compute::apply_gamma_correction_inverse(scaled);
}

}  // namespace velmora::decoding
