/*
 * Reads the first image of a TIFF file in its stored sample type, and turns samples of several
 * sources into float32 images, whole or in bands of rows. The TIFF readers go through first_image
 * to the decoder client, then thin and weigh what came back mapped from the file. Conversion runs
 * from to_float or the band reader through rows_to_float and convert_rows to one loop per sample
 * type. Decimation, row ranges, quarter turns and mirroring change only a view's start, counts and
 * byte steps, so they copy no samples.
 */
#include "functionalities/tiff_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include <opencv2/core.hpp>

#include "compute/image_buffer.h"
#include "functionalities/decoder_client.h"
#include "functionalities/file_mapping.h"
#include "functionalities/raw_io.h"
#include "misc/errors.h"
#include "misc/file_names.h"
#include "misc/memory.h"

namespace velmora::decoding {
namespace {

// Writes the samples one after another, row by row, whatever the byte steps of the source, so a
// turned or decimated view comes out as a plain packed image. The caller provides room for rows ×
// cols × channels floats at dst.
template <class T>
void convert_samples(const SampleArray& a, float* dst, float factor, bool scaled) {
    const int channels = a.channels;
    for (int r = 0; r < a.rows; ++r) {
        for (int c = 0; c < a.cols; ++c) {
            const std::uint8_t* px = a.pixel(r, c);
            for (int k = 0; k < channels; ++k) {
                T sample;
                std::memcpy(&sample, px + k * sizeof(T), sizeof(T));  // mapped data may be unaligned
                float value = static_cast<float>(sample);
                // Skipped for a scale of 1, so that float samples pass through unchanged.
                if (scaled) value *= factor;
                *dst++ = value;
            }
        }
    }
}

// Each sample looked up in the values it stands for.
template <class T>
void look_up_samples(const SampleArray& a, float* dst) {
    const std::vector<float>& values = *a.values;
    // The lookup below has no bounds check, so the table needs an entry for each value the type
    // can take: for 8-bit samples 255 entries are refused and 256 are enough.
    if (values.size() <= std::numeric_limits<T>::max())
        throw ValueError("A table of " + std::to_string(values.size()) + " values cannot stand for " +
                         std::to_string(sizeof(T) * 8) + "-bit samples");
    for (int r = 0; r < a.rows; ++r)
        for (int c = 0; c < a.cols; ++c) {
            const std::uint8_t* px = a.pixel(r, c);
            for (int k = 0; k < a.channels; ++k) {
                T sample;
                std::memcpy(&sample, px + k * sizeof sample, sizeof sample);
                *dst++ = values[sample];
            }
        }
}

// Keeps rows and columns 0, step, 2·step and so on, without averaging, by widening the byte steps.
// Counts round up because index 0 stays: 10 rows at step 3 give (10 + 2) / 3 = 4, namely rows 0,
// 3, 6 and 9. The step must be at least 1.
SampleArray decimate(const SampleArray& a, int step) {
    SampleArray out = a;
    out.rows = (a.rows + step - 1) / step;
    out.cols = (a.cols + step - 1) / step;
    out.row_step = a.row_step * step;
    out.col_step = a.col_step * step;
    return out;
}

// A view of `count` rows from `start`. The range is not checked, so callers must stay within the
// array.
SampleArray row_range(const SampleArray& a, int start, int count) {
    SampleArray out = a;
    out.data = a.pixel(start, 0);
    out.rows = count;
    return out;
}

}  // namespace

void check_readable(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting when the path is a named pipe that nobody writes to.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) raise_open_error(errno, path);
    struct stat info {};
    // A directory opens for reading without an error, so it is recognised here. The error is saved
    // before close(), which may change errno.
    const int error = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    ::close(fd);
    if (error != 0) raise_open_error(error, path);
}

// The divisor that brings a type's largest value to 1.0. Signed types use their positive maximum,
// so the lowest I8 sample, -128, ends slightly below -1. Floating-point samples are taken as they
// are.
double _dtype_scale(SampleType type) {
    switch (type) {
        case SampleType::U8: return 255.0;
        case SampleType::U16: return 65535.0;
        case SampleType::U32: return 4294967295.0;
        case SampleType::I8: return 127.0;
        case SampleType::I16: return 32767.0;
        case SampleType::I32: return 2147483647.0;
        case SampleType::F32:
        case SampleType::F64: return 1.0;
    }
    return 1.0;
}

namespace {

struct ReadImage {
    SampleArray pixels;
    SourceSize size;  // of the whole image
};

// The first image as the decoder leaves it in the file or decodes it (read_tiff_samples),
// which the request allows.
TiffSamples first_image(const std::string& path, bool may_map, bool may_decode, std::optional<std::int64_t> budget,
                        const LaterBytes& later) {
    decoder_transport::TiffRequest request;
    request.may_map = may_map;
    request.may_decode = may_decode;
    request.max_pixels = budget;
    request.later = later;
    return read_tiff_samples(path, request);
}

// What a reader's float32 copy of the samples takes.
constexpr LaterBytes FLOAT_COPY{.per_sample = sizeof(float)};

// The first image, mapped where possible, else decoded; with a pixel budget that the
// image exceeds, every s-th row and column (decimation_step). An image that, with what
// the caller makes of it (`later`), needs more memory than is free is refused before it
// is decoded; a mapping holds none (its pages are the file's).
ReadImage open_tiff(const std::string& path, std::optional<std::int64_t> budget, const LaterBytes& later) {
    TiffSamples read = first_image(path, true, true, budget, later);
    ReadImage image{std::move(read.pixels), read.size};
    if (!read.in_file) return image;  // decimated and weighed by the decoder
    // Multiplied in 64 bits: 50000 × 50000 pixels would already overflow an int.
    if (budget && static_cast<std::int64_t>(image.pixels.rows) * image.pixels.cols > *budget)
        image.pixels = decimate(image.pixels, decimation_step(image.pixels.rows, image.pixels.cols, *budget));
    // Weighed after the decimation, because the caller converts only the rows and columns that are
    // left.
    require_memory(path, static_cast<std::uint64_t>(image.pixels.rows), static_cast<std::uint64_t>(image.pixels.cols),
                   image.pixels.channels, 0, later, memory::available_bytes());
    return image;
}

}  // namespace

// The request rules out decoding, so samples obtained here are the file's own pages and not a
// decoded copy.
SampleArray map_tiff_image(const std::string& path) { return first_image(path, true, false, std::nullopt, {}).pixels; }

// The request rules out mapping, so even a file that could be mapped is decoded.
SampleArray read_tiff_image(const std::string& path) { return first_image(path, false, true, std::nullopt, {}).pixels; }

// Only a fast read has a pixel budget; otherwise max_pixels is ignored and the image keeps its
// full size.
DecodedSamples read_tiff_samples_of(const std::string& path, bool fast, std::int64_t max_pixels) {
    // Its float32 copy comes next.
    ReadImage image = open_tiff(path, fast ? std::optional(max_pixels) : std::nullopt, FLOAT_COPY);
    const double scale = _dtype_scale(image.pixels.type);
    return DecodedSamples{std::move(image.pixels), scale, image.size};
}

// Asks with the budget MAX_PREVIEW_PIXELS instead of its own, so that a decode kept from a read
// with the same request can serve, and thins the result to max_pixels afterwards.
DecodedSamples read_tiff_samples_from_window_read(const std::string& path, std::int64_t max_pixels) {
    TiffSamples read = first_image(path, true, true, MAX_PREVIEW_PIXELS, FLOAT_COPY);
    // Whole samples can be thinned for any budget. Those the decoder has already decimated cannot
    // give back the rows it left out.
    const bool whole = read.pixels.rows == read.size.height && read.pixels.cols == read.size.width;
    // The decoder kept fewer rows for the window than this read keeps: read at its own size.
    if (!read.in_file && !whole) return read_tiff_samples_of(path, true, max_pixels);
    SampleArray pixels = std::move(read.pixels);
    if (static_cast<std::int64_t>(pixels.rows) * pixels.cols > max_pixels)
        pixels = decimate(pixels, decimation_step(pixels.rows, pixels.cols, max_pixels));
    // Samples from the decoder were weighed with the same FLOAT_COPY in the request; mapped ones
    // have not been weighed yet.
    if (read.in_file)
        require_memory(path, static_cast<std::uint64_t>(pixels.rows), static_cast<std::uint64_t>(pixels.cols),
                       pixels.channels, 0, FLOAT_COPY, memory::available_bytes());
    const double scale = _dtype_scale(pixels.type);
    return DecodedSamples{std::move(pixels), scale, read.size};
}

Decoded read_tiff(const std::string& path, bool fast, std::int64_t max_pixels) {
    const DecodedSamples read = read_tiff_samples_of(path, fast, max_pixels);
    // The mapping goes with `read`: the result never refers to the file.
    return Decoded{to_float(read.samples, read.scale), read.source_size};
}

cv::Mat to_float(const SampleArray& a, double scale) {
    // OpenCV would silently cut a larger count and the loop below write past the image.
    if (a.channels < 1 || a.channels > CV_CN_MAX)
        throw ValueError("Unsupported number of samples per pixel: " + std::to_string(a.channels));
    cv::Mat out;
    out.allocator = compute::recycling_allocator();
    // create() allocates through the allocator set on the Mat, so that has to be set first.
    out.create(a.rows, a.cols, CV_32FC(a.channels));
    // Each range writes from its own first row, so the parallel parts do not overlap. The new Mat
    // has no gaps between rows, which the packed writing of convert_samples and look_up_samples
    // relies on.
    cv::parallel_for_(cv::Range(0, a.rows), [&](const cv::Range& rows) {
        rows_to_float(a, scale, rows.start, rows.size(), out.ptr<float>(rows.start));
    });
    return out;
}

namespace {

// Picks the loop for the stored type. With a table of values the scale is ignored, since the
// entries are already the floats to write.
void convert_rows(const SampleArray& a, double scale, float* out) {
    if (a.values) {
        switch (a.type) {
            case SampleType::U8: look_up_samples<std::uint8_t>(a, out); return;
            case SampleType::U16: look_up_samples<std::uint16_t>(a, out); return;
            default: throw TypeError("Only 8- and 16-bit samples stand for other values");
        }
    }
    const bool scaled = scale != 1.0;
    // The division is done once and the loops multiply: with a scale of 255 the factor is 1/255,
    // and a sample of 51 becomes about 0.2.
    const float factor = static_cast<float>(1.0 / scale);
    switch (a.type) {
        case SampleType::U8: convert_samples<std::uint8_t>(a, out, factor, scaled); break;
        case SampleType::I8: convert_samples<std::int8_t>(a, out, factor, scaled); break;
        case SampleType::U16: convert_samples<std::uint16_t>(a, out, factor, scaled); break;
        case SampleType::I16: convert_samples<std::int16_t>(a, out, factor, scaled); break;
        case SampleType::U32: convert_samples<std::uint32_t>(a, out, factor, scaled); break;
        case SampleType::I32: convert_samples<std::int32_t>(a, out, factor, scaled); break;
        case SampleType::F32: convert_samples<float>(a, out, factor, scaled); break;
        case SampleType::F64: convert_samples<double>(a, out, factor, scaled); break;
    }
}

}  // namespace

// `out` points to where first_row goes, not to the start of the whole image, and receives rows ×
// cols × channels floats.
void rows_to_float(const SampleArray& array, double scale, int first_row, int rows, float* out) {
    const SampleArray a = row_range(array, first_row, rows);
    convert_rows(a, scale, out);
    // After the read: a file that failed under it left zeros where its samples were.
    if (a.file_mapping) a.file_mapping->require_intact();
}

// The result has the input's depth and no gaps between rows. A gapless three-channel image is
// returned as it is, sharing its pixels with the input, so writing to the result would change
// both.
cv::Mat to_three_channels(const cv::Mat& image) {
    const int channels = image.channels();
    if (channels == 3) return image.isContinuous() ? image : image.clone();
    cv::Mat out(image.rows, image.cols, CV_MAKETYPE(image.depth(), 3));
    if (channels < 3) {
        // Grey, or grey with alpha: the first sample in all three.
        const int from_to[] = {0, 0, 0, 1, 0, 2};
        cv::mixChannels(&image, 1, &out, 1, from_to, 3);
    } else {
        // Pairs of source and target channel; a fourth channel and those after it are left out.
        const int from_to[] = {0, 0, 1, 1, 2, 2};
        cv::mixChannels(&image, 1, &out, 1, from_to, 3);
    }
    return out;
}

// Three channels are written straight to `out`. Other counts are converted as they are into a
// temporary image first and then brought to three, which takes extra memory for the rows asked
// for.
void rows_to_float_rgb(const SampleArray& array, double scale, int first_row, int rows, float* out) {
    if (array.channels == 3) {
        rows_to_float(array, scale, first_row, rows, out);
        return;
    }
    // A header over the caller's buffer. Its size and type already match the result, so copyTo
    // fills that buffer; on a mismatch it would allocate another and leave `out` unwritten.
    cv::Mat three(rows, array.cols, CV_32FC3, out);
    to_three_channels(to_float(row_range(array, first_row, rows), scale)).copyTo(three);
}

// Gives a description only for three-channel 8- or 16-bit samples whose table covers each possible
// value, at least 256 or 65536 entries, so a lookup cannot run past its end. It is built from raw
// pointers to the samples and the table, so the array must stay alive while it is in use.
std::optional<compute::LookedUpSamples> looked_up_samples(const SampleArray& array) {
    const bool looked_up = array.values && array.channels == 3 &&
                           (array.type == SampleType::U8 || array.type == SampleType::U16) &&
                           array.values->size() > (array.type == SampleType::U8 ? 255u : 65535u);
    if (!looked_up) return std::nullopt;
    return compute::LookedUpSamples{array.data,     array.rows,     array.cols, array.row_step,
                                    array.col_step, array.type == SampleType::U8 ? 1 : 2, array.values->data()};
}

SampleArray sample_array_of(const cv::Mat& image) {
    SampleArray a;
    switch (image.depth()) {
        case CV_8U: a.type = SampleType::U8; break;
        case CV_8S: a.type = SampleType::I8; break;
        case CV_16U: a.type = SampleType::U16; break;
        case CV_16S: a.type = SampleType::I16; break;
        case CV_32S: a.type = SampleType::I32; break;
        case CV_32F: a.type = SampleType::F32; break;
        case CV_64F: a.type = SampleType::F64; break;
        default: throw TypeError("Unsupported image depth for a source array");
    }
    // OpenCV sets rows and cols to -1 for more than two dimensions, so such an image cannot be
    // described below.
    if (image.dims != 2) throw ValueError("A source image needs a height and a width");
    auto owner = std::make_shared<cv::Mat>(image);  // shares the data, no copy
    a.owner = owner;
    a.data = owner->data;
    a.rows = image.rows;
    a.cols = image.cols;
    a.channels = image.channels();
    // The real distance between rows, so a part of a larger image works too: a crop 100 pixels
    // wide from an 8-bit RGB image 400 wide has a row step of 1200 and a column step of 3.
    a.row_step = static_cast<std::ptrdiff_t>(image.step[0]);
    a.col_step = static_cast<std::ptrdiff_t>(image.elemSize());
    return a;
}

// Returns the samples in their stored type with the divisor for them. A TIFF is opened without a
// pixel budget, so no rows are left out; other kinds go to the raw reader or to the caller's
// loader. bytes_per_pixel_after is what the caller will still allocate for each pixel, and counts
// in the memory check.
std::pair<SampleArray, double> open_source_native(const std::string& path, const ImageLoader& load_image,
                                                  std::uint64_t bytes_per_pixel_after) {
    const LaterBytes later{.per_pixel = bytes_per_pixel_after};
    const FileKind kind = file_kind(path);
    if (kind == FileKind::TIFF) {
        SampleArray array = open_tiff(path, std::nullopt, later).pixels;
        const double scale = _dtype_scale(array.type);
        return {std::move(array), scale};
    }
    // A raw file's image held at 16 bits a sample where its conversion makes them: the
    // loader's values in half the memory. The loader (or the raw reader) weighed what it
    // decodes; that is held now.
    DecodedSamples source = is_raw(kind) ? DecodedSamples{read_raw_source(path), 1.0, {}} : load_image(path);
    // Refers into `source`, so it may be used only before the samples are moved out in the return.
    const SampleArray& array = source.samples;
    require_memory(path, static_cast<std::uint64_t>(array.rows), static_cast<std::uint64_t>(array.cols),
                   array.channels, 0, later, memory::available_bytes());
    return {std::move(source.samples), source.scale};
}

// Turns clockwise and then mirrors without moving a sample. An odd number of turns swaps the
// counts and the steps, and a reversed axis starts at its last element with a negative step. For 2
// rows of 3 columns turned once, the view has 3 rows of 2 and begins at row 1, column 0; its first
// row reads in[1][0], in[0][0].
SampleArray _oriented_view(const SampleArray& a, int rotation, bool flip) {
    SampleArray out = a;
    const int turns = ((rotation % 4) + 4) % 4;
    const int h = a.rows, w = a.cols;
    switch (turns) {
        case 0: break;
        case 1:  // out[i][j] = in[H-1-j][i]
            out.rows = w;
            out.cols = h;
            // An image without rows has no last row to start from, so the pointer stays where it
            // is.
            out.data = h > 0 ? a.pixel(h - 1, 0) : a.data;
            out.row_step = a.col_step;
            out.col_step = -a.row_step;
            break;
        case 2:  // out[i][j] = in[H-1-i][W-1-j]
            out.data = (h > 0 && w > 0) ? a.pixel(h - 1, w - 1) : a.data;
            out.row_step = -a.row_step;
            out.col_step = -a.col_step;
            break;
        case 3:  // out[i][j] = in[j][W-1-i]
            out.rows = w;
            out.cols = h;
            out.data = w > 0 ? a.pixel(0, w - 1) : a.data;
            out.row_step = -a.col_step;
            out.col_step = a.row_step;
            break;
    }
    // Works on the columns of the view already turned, the same order as in oriented_source;
    // mirroring first would give another picture for odd turns.
    if (flip && out.cols > 0) {
        out.data = out.pixel(0, out.cols - 1);
        out.col_step = -out.col_step;
    }
    return out;
}

// How many rows of float RGB, 12 bytes a pixel, fit in the budget, and at least one however wide
// the image is. At a width of 1000 a row takes 12000 bytes, so a budget of 1200000 would give 100
// rows. The inner maximum avoids dividing by zero for a width of 0.
int default_band_rows(int width) {
    const std::int64_t row_bytes = static_cast<std::int64_t>(width) * 3 * 4;
    return static_cast<int>(std::max<std::int64_t>(1, BAND_BUDGET_BYTES / std::max<std::int64_t>(1, row_bytes)));
}

// At least one row a band: with 0, next() would return empty bands and never reach the end.
FloatBands::FloatBands(SampleArray array, double scale, int band_rows)
    : array_(std::move(array)), scale_(scale), band_rows_(std::max(1, band_rows)) {}

// Goes forward once through the array: 10 rows at 4 a band give rows 0 to 3, 4 to 7 and 8 to 9,
// then nothing. Each band has its own new buffer, so earlier ones stay valid.
std::optional<Band> FloatBands::next() {
    if (start_ >= array_.rows) return std::nullopt;
    const int count = std::min(band_rows_, array_.rows - start_);
    Band band;
    band.start = start_;
    band.image.create(count, array_.cols, CV_32FC3);
    rows_to_float_rgb(array_, scale_, start_, count, band.image.ptr<float>());
    // Moved on only after the conversion: if that throws, the position still points to the same
    // band.
    start_ += count;
    return band;
}

// The array is moved into the returned object, which holds it while the bands are read.
FloatBands iter_float_bands(SampleArray array, double scale, int band_rows) {
    return FloatBands(std::move(array), scale, band_rows);
}

}  // namespace velmora::decoding
