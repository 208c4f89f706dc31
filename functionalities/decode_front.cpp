/*
 * Picks a reader by the file's kind and yields either a whole three-channel float image
 * (decode_file) or the samples as the reader left them (decode_samples). reduced_image turns such
 * samples into a float image within a pixel budget, and decode_reduced joins both steps with a
 * memory check between them. JPEG samples travel with a 256-entry table of linear values, which is
 * computed on its own thread, kept in a function-local static under a mutex and shared by later
 * reads.
 */
#include "functionalities/decode_front.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>

#include "compute/host_images.h"
#include "compute/interface.h"
#include "functionalities/decoder_client.h"
#include "functionalities/raw_io.h"
#include "functionalities/worker_support.h"
#include "misc/errors.h"
#include "misc/file_names.h"
#include "misc/memory.h"

namespace velmora::decoding {

namespace {

enum class Reader { RAW, TIFF, JPEG };

// The reader of a file (file_kinds.h).
Reader reader_of(const std::string& path, const DecodeOptions& options) {
    const FileKind kind = file_kind(path);
    if (is_raw(kind)) return Reader::RAW;
    if (kind == FileKind::TIFF) return Reader::TIFF;
    if (kind == FileKind::JPEG) return Reader::JPEG;
    // Thrown before a reader is called; the caller's options supply the text in front of the
    // extension.
    throw ValueError(options.unsupported_format + file_names::lower_extension(path));
}

}  // namespace

Decoded decode_file(const std::string& path, const DecodeOptions& options) {
    Decoded decoded;
    switch (reader_of(path, options)) {
        case Reader::RAW: decoded = read_raw(path, options.fast); break;
        case Reader::TIFF: decoded = read_tiff(path, options.fast, options.tiff_max_pixels); break;
        case Reader::JPEG:
            decoded.image = read_jpeg(path, options.unreadable_jpeg);
            // A JPEG is decoded whole here, so the image's own size is the file's size; the other
            // two readers report it themselves.
            decoded.source_size = {decoded.image.rows, decoded.image.cols};
            break;
    }
    // Nothing downstream takes fewer or more than three channels.
    decoded.image = to_three_channels(decoded.image);
    return decoded;
}

DecodedSamples decode_samples(const std::string& path, const DecodeOptions& options) {
    switch (reader_of(path, options)) {
        case Reader::RAW: {
            Decoded decoded = read_raw(path, options.fast);
            return {sample_array_of(decoded.image), 1.0, decoded.source_size};
        }
        case Reader::TIFF:
            // All three conditions must hold: a budget equal to MAX_PREVIEW_PIXELS already takes
            // the ordinary TIFF read below.
            if (options.fast && options.tiff_from_window_read && options.tiff_max_pixels < MAX_PREVIEW_PIXELS)
                return read_tiff_samples_from_window_read(path, options.tiff_max_pixels);
            return read_tiff_samples_of(path, options.fast, options.tiff_max_pixels);
        case Reader::JPEG: {
            SampleArray samples = read_jpeg_samples(path, options.unreadable_jpeg);
            const SourceSize size{samples.rows, samples.cols};
            return {std::move(samples), 1.0, size};
        }
    }
    throw ValueError(options.unsupported_format + file_names::lower_extension(path));
}

cv::Mat reduced_image(const DecodedSamples& read, std::int64_t max_pixels) {
    const SampleArray& samples = read.samples;
    const auto [height, width] = workers::reduced_size(samples.rows, samples.cols, max_pixels);
    // An unchanged size means the image is within the budget, so it is converted in one piece
    // without any averaging.
    if (height == samples.rows && width == samples.cols) return to_three_channels(to_float(samples, read.scale));
    // Samples that stand for values (a JPEG file's) are looked up as they are summed.
    if (const std::optional<compute::LookedUpSamples> looked_up = looked_up_samples(samples))
        return compute::downsample_area_on_host(*looked_up, height, width);
    return compute::downsample_area_on_host(
        samples.rows, samples.cols, 3,
        [&](std::int64_t first, std::int64_t rows, float* out) {
            // Converts just the rows asked for, three floats a pixel, so the full-size float image
            // is never held.
            rows_to_float_rgb(samples, read.scale, static_cast<int>(first), static_cast<int>(rows), out);
        },
        height, width);
}

Decoded decode_reduced(const std::string& path, const DecodeOptions& options, std::int64_t max_pixels) {
    // Raw files leave here without the memory check below: the fast read reduces within the
    // reader, the other decodes in full and reduces afterwards.
    if (reader_of(path, options) == Reader::RAW) {
        if (options.fast) return read_raw_reduced(path, max_pixels);
        Decoded decoded = decode_file(path, options);
        decoded.image = workers::reduced_within(decoded.image, max_pixels);
        return decoded;
    }
    const DecodedSamples read = decode_samples(path, options);
    // Widened before multiplying: 50000 x 50000 is 2,500,000,000 pixels, more than a 32-bit int
    // holds.
    const auto rows = static_cast<std::uint64_t>(read.samples.rows);
    const auto cols = static_cast<std::uint64_t>(read.samples.cols);
    const auto [height, width] = workers::reduced_size(read.samples.rows, read.samples.cols, max_pixels);
    // The image and, while it is reduced, a band of converted rows.
    constexpr std::uint64_t FLOAT_PIXEL = 3 * sizeof(float);
    // For a result of 1500 x 2000 this is 3,000,000 pixels of 12 bytes, 36,000,000 bytes.
    const std::uint64_t image_bytes = static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(width) * FLOAT_PIXEL;
    const bool reduced = static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(width) < rows * cols;
    // A small source needs no more than its own size in floats, and an image that keeps its size
    // needs no band.
    const std::uint64_t band_bytes = reduced ? std::min(compute::HOST_SOURCE_BAND_BYTES, rows * cols * FLOAT_PIXEL) : 0;
    // The samples are already in memory at this point, so only what the conversion adds is asked
    // for, before it is allocated.
    memory::require_available(path, rows, cols, image_bytes + band_bytes);
    return {reduced_image(read, max_pixels), read.source_size};
}

namespace {

using LinearValues = std::shared_ptr<const std::vector<float>>;

LinearValues make_jpeg_linear_values() {
    cv::Mat ramp(1, 256, CV_32FC3);
    // Grey pixels, with sample 51 becoming 0.2 in all three channels; channel 0 of the result then
    // serves as the table's value.
    for (int i = 0; i < 256; ++i) ramp.at<cv::Vec3f>(0, i) = cv::Vec3f::all(static_cast<float>(i) / 255.0f);
    const cv::Mat linear = compute::apply_gamma_correction_inverse(ramp);
    auto table = std::make_shared<std::vector<float>>(256);
    for (int i = 0; i < 256; ++i) (*table)[static_cast<std::size_t>(i)] = linear.at<cv::Vec3f>(0, i)[0];
    return table;
}

// The table, made at the first JPEG file on a thread of its own, so that the GPU's start
// overlaps the file's decode; a GPU failure is that read's, and the next tries again.
std::shared_future<LinearValues> jpeg_linear_values_coming() {
    static std::mutex lock;
    static std::shared_future<LinearValues> values;
    const std::lock_guard<std::mutex> hold(lock);
    // The zero wait only asks whether the work has ended, so a table still being computed is left
    // alone and shared.
    if (values.valid() && values.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        try {
            // Called only to bring out a stored exception; a failed table is dropped so that the
            // code below starts a new one.
            values.get();
        } catch (...) {
            values = {};
        }
    }
    // Without the async policy the work could be deferred to get(), and would then no longer
    // overlap the decode.
    if (!values.valid()) values = std::async(std::launch::async, make_jpeg_linear_values).share();
    return values;
}

}  // namespace

std::shared_ptr<const std::vector<float>> jpeg_linear_values() { return jpeg_linear_values_coming().get(); }

SampleArray read_jpeg_samples(const std::string& path, const std::string& unreadable, std::uint64_t least_pixels) {
    // Has to stay ahead of the decode, or the first file would wait for the two one after the
    // other.
    const std::shared_future<LinearValues> values = jpeg_linear_values_coming();
    SampleArray samples;
    try {
        samples = sample_array_of(read_jpeg_rgb8(path, unreadable, least_pixels));
    } catch (...) {
        // The table's thread is never left running: a program that ends on this failure
        // would tear the GPU's libraries down under it.
        values.wait();
        throw;
    }
    // Waits if the table is slower than the decode, and throws the table's failure even though the
    // file itself decoded.
    samples.values = values.get();
    return samples;
}

cv::Mat reduced_jpeg_image(const std::string& path, const std::string& unreadable, std::int64_t max_pixels) {
    // The budget is passed as the least number of pixels wanted, so the averaging below starts
    // from enough of them.
    SampleArray samples = read_jpeg_samples(path, unreadable, static_cast<std::uint64_t>(max_pixels));
    // Taken before the samples are moved away; it is the size as decoded, and reduced_image does
    // not read it.
    const SourceSize decoded{samples.rows, samples.cols};
    return reduced_image({std::move(samples), 1.0, decoded}, max_pixels);
}

cv::Mat read_jpeg(const std::string& path, const std::string& unreadable) {
    return to_float(read_jpeg_samples(path, unreadable), 1.0);
}

}  // namespace velmora::decoding
