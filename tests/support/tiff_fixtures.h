// TIFF files of every sample layout the readers meet, written with libtiff.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velmora::testing {

struct TiffWriteOptions {
    bool big_endian = false;
    bool tiled = false;          // 16 x 16 tiles
    bool deflate = false;
    bool planar_separate = false;
    int rows_per_strip = 0;      // 0: all rows in one strip
    bool jpeg = false;           // 8-bit RGB only: JPEG-compressed YCbCr, subsampled 2 x 2
    bool append = false;         // a further page after the file's own, in the file's byte order
    // A libtiff COMPRESSION_* other than the two above (LZW, PackBits, LZMA, ZSTD, WebP,
    // which takes 8-bit RGB or RGBA only); 0: as `deflate` and `jpeg` say.
    std::uint16_t compression = 0;
};

// Writes `image` as stored: its depth gives bits and sample format (8U/8S/16U/16S/
// 32S/32F/64F), its channels the samples per pixel (1 and 2: grey, 3 and 4: RGB; the
// second or fourth sample is marked as alpha).
void write_tiff(const std::filesystem::path& path, const cv::Mat& image,
                const TiffWriteOptions& options = {});

// Unsigned 32-bit samples, which cv::Mat cannot hold: rows x cols x channels values.
void write_tiff_u32(const std::filesystem::path& path, int rows, int cols, int channels,
                    const std::vector<std::uint32_t>& samples,
                    const TiffWriteOptions& options = {});

// One entry of a hand-made TIFF directory: tag, field type (TIFF_SHORT or TIFF_LONG)
// and its values.
struct RawTiffEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::vector<std::uint32_t> values;
};

// A little-endian TIFF holding `data` at offset 8 and one directory of the entries, in
// the order given (the file's order must be ascending); values that do not fit the
// entry follow the directory. For files libtiff refuses to write: sizes the data does
// not hold, sample counts beyond any image.
std::string raw_tiff(const std::vector<RawTiffEntry>& entries, const std::string& data);

// An uncompressed grey 8-bit image of `samples` samples per pixel, one strip (or one
// strip per sample plane), sample k of pixel p holding (7p + k) mod 256: layouts
// write_tiff does not make, grey with extra samples and more samples than an image holds.
std::string many_samples_tiff(std::uint32_t rows, std::uint32_t cols, std::uint32_t samples,
                              bool planes);

// Rewrites the first entry of `tag` in the directories of a little-endian TIFF: its tag,
// its count and its value field (the value itself, or the offset of the values).
void patch_tiff_entry(std::string& file, std::uint16_t tag, std::uint16_t new_tag,
                      std::uint32_t count, std::uint32_t value_field);

// A 16-bit RGB Deflate TIFF of any size, made in moments however large its image: one
// strip of `rows_per_strip` rows (which must divide `rows`) is compressed once and
// written as every strip. Its columns are cut into as many equal blocks as `colours`
// holds, each of one colour.
void write_uniform_deflate_tiff(const std::filesystem::path& path, std::uint32_t rows,
                                std::uint32_t cols, std::uint32_t rows_per_strip,
                                const std::vector<cv::Vec3w>& colours);

// A test pattern of the given size and type: every sample distinct where the type
// allows (row, column and channel mixed in), spread over the type's range.
cv::Mat pattern_image(int rows, int cols, int type);

}  // namespace velmora::testing
