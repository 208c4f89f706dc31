// TIFF files as float images for previews and analysis, and the full-resolution source
// of a frame for export: kept in its own sample type (a TIFF memory-mapped where it
// can be), turned into the frame's orientation without copying, and cut into float
// row bands of bounded size. The files are parsed in the decoder program
// (tiff_reader.h, through decoder_client.h); the samples it leaves in the file or
// decodes are mapped here read-only and converted from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "compute/host_images.h"
#include "functionalities/image_samples.h"
#include "misc/constants.h"

namespace velmora::decoding {

// Height and width of the full-resolution image, before any reduction.
struct SourceSize {
    int height = 0;
    int width = 0;
    bool operator==(const SourceSize&) const = default;
};

// A reader's result: the image and the size of the file's full image.
struct Decoded {
    cv::Mat image;
    SourceSize source_size;
};

// Whether a file can be opened for reading, with the errors every reader gives for it:
// FileNotFoundError for a missing file (or folder on its way), IOError for one that
// cannot be opened, a folder among them, each "<reason>: '<path>'". Reads nothing of
// the file.
void check_readable(const std::string& path);

class FileMapping;

// rows x cols pixels of `channels` samples each (1: a grey image), in their stored
// type. Possibly a strided view: rows and columns may run in any direction; the
// samples of one pixel are adjacent. `owner` keeps the storage (a file mapping or a
// buffer) alive for as long as the array or any view of it exists. Never written to.
struct SampleArray {
    std::shared_ptr<const void> owner;
    // The mapping of the user's file that holds the samples, when they are the file's
    // own (`owner` keeps it): what is read of them is good only while it stays intact
    // (file_mapping.h), which the conversions below make sure of.
    const FileMapping* file_mapping = nullptr;
    const std::uint8_t* data = nullptr;  // first sample of pixel (0, 0)
    int rows = 0;
    int cols = 0;
    int channels = 1;
    std::ptrdiff_t row_step = 0;  // bytes from a pixel to the one below
    std::ptrdiff_t col_step = 0;  // bytes from a pixel to the one on its right
    SampleType type = SampleType::U8;
    // 8- or 16-bit samples that stand for other values: the float of each of the 256 or
    // 65536 (the scale then plays no part). A working image held at 8 or 16 bits a sample.
    std::shared_ptr<const std::vector<float>> values;

    const std::uint8_t* pixel(int row, int col) const {
        return data + row * row_step + col * col_step;
    }
};

// A file's image as a reader leaves it, before its conversion to float32: the samples,
// the scale that maps them onto [0, 1] (unless they carry their values) and the size of
// the file's full image.
struct DecodedSamples {
    SampleArray samples;
    double scale = 1.0;
    SourceSize source_size;
};

// The two ways of the TIFF reader to the first image of a file, both taken in the
// decoder program (whose stop fails the file with DecoderStopped). Both fail with
// FileNotFoundError for a missing file and IOError for one that cannot be opened.
// Mapping works only for uncompressed, contiguously stored samples in the machine's
// byte order; anything else (and a file that is no valid TIFF) is a ValueError. The
// mapping is read-only. Both keep at most MAX_KEPT_SAMPLES samples of each pixel and
// refuse a file of more than MAX_SAMPLES_PER_PIXEL samples (ValueError). Both take only
// RGB and grey images of unsigned or floating-point samples (and YCbCr that libtiff's
// JPEG decoder turns into RGB): CMYK, L*a*b*, palette, white-is-zero and the like, and
// signed samples, are a ValueError naming the file and what it holds, never misread.
SampleArray map_tiff_image(const std::string& path);
// Decodes the image into memory; ValueError for a file it cannot read as TIFF, also
// for one whose strips or tiles hold less data than its size needs. MemoryError naming
// the file and the image's size, before anything is allocated, for an image larger than
// the memory the machine has free.
SampleArray read_tiff_image(const std::string& path);

// The number that maps a sample type onto [0, 1]: its largest value, 1.0 for floats.
double _dtype_scale(SampleType type);

// A TIFF file as float32 in the file's own layout (grey: one channel; extra samples
// kept up to MAX_KEPT_SAMPLES), integer samples scaled to [0, 1], floats as stored.
// With `fast`, an image of more than max_pixels pixels keeps every s-th row and column
// (decimation_step): strided over a mapping, or dropped strip by strip (tile by tile)
// as a compressed file is decoded, so that the memory follows the result, not the file.
// A result (or, without `fast`, a whole image) larger than the memory the machine has
// free is a MemoryError naming the file and its size, before it is allocated.
Decoded read_tiff(const std::string& path, bool fast = false,
                  std::int64_t max_pixels = MAX_PREVIEW_PIXELS);

// The samples that read_tiff converts, with their scale (_dtype_scale) and the size of
// the file's whole image: mapped or decoded, decimated and weighed as read_tiff does.
DecodedSamples read_tiff_samples_of(const std::string& path, bool fast = false,
                                    std::int64_t max_pixels = MAX_PREVIEW_PIXELS);

// The same fast read at fewer pixels than the window's (the analysis's), made of the
// window's read, which the frame's load then finds kept (decoder_client.h): every s-th
// row and column of it, as the decoder keeps them. An image the decoder had to decimate
// for the window is read at this size by itself.
DecodedSamples read_tiff_samples_from_window_read(const std::string& path, std::int64_t max_pixels);

// The array as samples the area reduction looks up as it sums them: for three 8- or
// 16-bit samples a pixel whose values stand in the array's table, nothing otherwise.
// The view holds the array's data, not the array: the array must outlive it.
std::optional<compute::LookedUpSamples> looked_up_samples(const SampleArray& array);

// A new contiguous float32 image of the array's samples, each multiplied by the
// float32 nearest to 1 / scale unless scale is 1 (or looked up in the array's values),
// the rows converted on all cores.
// ValueError for more samples per pixel than an OpenCV image holds.
cv::Mat to_float(const SampleArray& array, double scale);
// The same for rows [first_row, first_row + rows), written to `out` (rows x columns x
// channels values, row-major): the conversion straight into a buffer of the caller's.
// Every read of a file mapping's samples comes through here (an array whose samples
// are looked up, looked_up_samples, holds decoded samples, never a mapping): samples of
// a mapping that did not stay intact while they were read fail the conversion with the
// mapping's IOError naming the file (FileMapping::require_intact), whichever thread
// read them.
void rows_to_float(const SampleArray& array, double scale, int first_row, int rows, float* out);

// Three channels for everything downstream: grey repeated, grey-plus-alpha's first
// sample repeated, more than three cut to the first three. Contiguous.
cv::Mat to_three_channels(const cv::Mat& image);

// rows_to_float followed by to_three_channels, into `out` (rows x columns x 3 values):
// the rows of a band as the print takes them.
void rows_to_float_rgb(const SampleArray& array, double scale, int first_row, int rows, float* out);

// Shares a cv::Mat's data as an array.
SampleArray sample_array_of(const cv::Mat& image);

using ImageLoader = std::function<DecodedSamples(const std::string& path)>;

// The export source and its scale: a ".tif"/".tiff" file (any letter case) as stored,
// mapped where possible; a camera raw file as read_raw_source holds it (the values of
// read_raw, 16-bit samples standing for them where it can); any other file as
// `load_image` returns it (a JPEG file's 8-bit samples with their values, say).
// `bytes_per_pixel_after` is what the caller then holds beside the source for each of
// its pixels: a source that, decoded or loaded, leaves less than that free is a
// MemoryError naming the file and its size (a TIFF's before it is decoded).
std::pair<SampleArray, double> open_source_native(const std::string& path, const ImageLoader& load_image,
                                                  std::uint64_t bytes_per_pixel_after = 0);

// The array turned clockwise by `rotation` quarter turns (taken modulo 4), then
// mirrored left to right when `flip`; a view, nothing copied.
SampleArray _oriented_view(const SampleArray& array, int rotation, bool flip);

// Rows of a band of at most 8 MiB of three-channel float32 pixels: at least 1.
int default_band_rows(int width);

inline constexpr std::int64_t BAND_BUDGET_BYTES = 8388608;

struct Band {
    int start = 0;   // first row of the band in the banded array
    cv::Mat image;   // float32, three channels, contiguous
};

// Bands of an array, top to bottom, made only when asked for.
class FloatBands {
public:
    FloatBands(SampleArray array, double scale, int band_rows);
    // The next band, or nothing after the last.
    std::optional<Band> next();

private:
    SampleArray array_;
    double scale_;
    int band_rows_;
    int start_ = 0;
};

FloatBands iter_float_bands(SampleArray array, double scale, int band_rows);

}  // namespace velmora::decoding
