/*
 * Makes TIFF inputs for tests by two routes. write_tiff and write_tiff_u32 reduce their input to a
 * sample format and packed samples, which write_samples has libtiff store as strips or tiles;
 * write_uniform_deflate_tiff has libtiff compress one strip and repeats it. raw_tiff and
 * many_samples_tiff instead lay out the bytes through tiff_bytes, and patch_tiff_entry changes a
 * directory entry in a file held in memory. pattern_image supplies repeatable pixels. Arguments
 * these functions refuse raise invalid_argument, and a tag or write that libtiff refuses raises
 * runtime_error.
 */
#include "tests/support/tiff_fixtures.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <tiffio.h>

#include "tests/support/tiff_bytes.h"

namespace velmora::testing {
namespace {

struct Format {
    int bits;
    int sample_format;
};

// Maps an OpenCV depth to the bits and sample format tags. write_tiff calls this before
// write_samples opens the file, so an unsupported depth leaves an existing file untouched.
Format format_of(int depth) {
    switch (depth) {
        case CV_8U: return {8, SAMPLEFORMAT_UINT};
        case CV_8S: return {8, SAMPLEFORMAT_INT};
        case CV_16U: return {16, SAMPLEFORMAT_UINT};
        case CV_16S: return {16, SAMPLEFORMAT_INT};
        case CV_32S: return {32, SAMPLEFORMAT_INT};
        case CV_32F: return {32, SAMPLEFORMAT_IEEEFP};
        case CV_64F: return {64, SAMPLEFORMAT_IEEEFP};
        default: throw std::invalid_argument("write_tiff: unsupported depth");
    }
}

// TIFFSetField returns 0 when it refuses a tag; `what` names that tag in the message.
void check(int ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("libtiff failed: ") + what);
}

// Expects `data` to hold rows * cols * channels samples, interleaved and without padding between
// rows, in the machine's byte order; libtiff swaps them when the file's order differs.
void write_samples(const std::filesystem::path& path, int rows, int cols, int channels,
                   Format format, const std::uint8_t* data, const TiffWriteOptions& o) {
    // Appending adds a directory to the file and keeps the byte order that file already has, so
    // big_endian has no effect then. Otherwise "wb" forces big-endian and "wl" little-endian.
    const std::string mode = o.append ? "a" : o.big_endian ? "wb" : "wl";
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), mode.c_str()), TIFFClose);
    if (!tif) throw std::runtime_error("cannot create " + path.string());
    TIFF* t = tif.get();
    check(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, cols), "width");
    check(TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows), "height");
    check(TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels), "samples");
    check(TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, format.bits), "bits");
    check(TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format.sample_format), "format");
    check(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK),
          "photometric");
    const int colour = channels >= 3 ? 3 : 1;
    // Channels beyond the colour ones must be declared. Two channels become grey plus alpha; five
    // become RGB, alpha and one unspecified sample.
    if (channels > colour) {
        std::vector<std::uint16_t> extra(static_cast<std::size_t>(channels - colour), EXTRASAMPLE_UNSPECIFIED);
        extra[0] = EXTRASAMPLE_UNASSALPHA;
        check(TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extra.size()), extra.data()),
              "extra samples");
    }
    // One channel has the same layout either way, so it is written as contiguous.
    const bool separate = o.planar_separate && channels > 1;
    check(TIFFSetField(t, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG),
          "planar");
    // A nonzero `compression` wins over `deflate`, and the JPEG branch below overrides both.
    check(TIFFSetField(t, TIFFTAG_COMPRESSION,
                       o.compression ? o.compression : o.deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE),
          "compression");
    // The compression is set first because the colour mode and quality tags belong to the JPEG
    // codec and are unknown to libtiff until it is selected. With 2 x 2 subsampling the codec
    // works in blocks of 16 rows, so a rows_per_strip below the height must be a multiple of 16.
    if (o.jpeg) {
        if (channels != 3 || format.bits != 8) throw std::invalid_argument("write_tiff: JPEG takes 8-bit RGB");
        check(TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG), "compression");
        check(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR), "photometric");
        check(TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2), "subsampling");
        check(TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB), "colour mode");  // libjpeg converts
        check(TIFFSetField(t, TIFFTAG_JPEGQUALITY, 95), "quality");
    }

    // For 16-bit RGB, element is 2 and pixel is 6. Separate planes give 3 planes with a
    // chunk_pixel of 2, contiguous storage 1 plane with a chunk_pixel of 6.
    const std::size_t element = static_cast<std::size_t>(format.bits / 8);
    const std::size_t pixel = element * static_cast<std::size_t>(channels);
    const int planes = separate ? channels : 1;
    const std::size_t chunk_pixel = separate ? element : pixel;
    // Samples of one plane (or all of them) for a rectangle, row by row.
    const auto gather = [&](int plane, int x0, int y0, int w, int h, std::vector<std::uint8_t>& out) {
        // The buffer is zeroed first, so the part of a tile beyond the image stays zero. In an
        // image 20 columns wide, the tile at x0 = 16 gets 4 columns of pixels and 12 of padding.
        out.assign(static_cast<std::size_t>(w) * h * chunk_pixel, 0);
        for (int y = 0; y < h && y0 + y < rows; ++y)
            for (int x = 0; x < w && x0 + x < cols; ++x) {
                // The source is interleaved even when planes are written apart, so it is stepped
                // by whole pixels and the plane picks the sample within one.
                const std::uint8_t* src =
                    data + (static_cast<std::size_t>(y0 + y) * cols + (x0 + x)) * pixel;
                std::uint8_t* dst = out.data() + (static_cast<std::size_t>(y) * w + x) * chunk_pixel;
                if (separate)
                    std::memcpy(dst, src + static_cast<std::size_t>(plane) * element, element);
                else
                    std::memcpy(dst, src, pixel);
            }
    };

    std::vector<std::uint8_t> chunk;
    if (o.tiled) {
        // TIFF wants tile sides in multiples of 16; the smallest gives several tiles even for
        // small images.
        const int tile = 16;
        check(TIFFSetField(t, TIFFTAG_TILEWIDTH, tile), "tile width");
        check(TIFFSetField(t, TIFFTAG_TILELENGTH, tile), "tile length");
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < rows; y += tile)
                for (int x = 0; x < cols; x += tile) {
                    gather(p, x, y, tile, tile, chunk);
                    const ttile_t index = TIFFComputeTile(t, static_cast<std::uint32_t>(x),
                                                          static_cast<std::uint32_t>(y), 0,
                                                          static_cast<std::uint16_t>(p));
                    if (TIFFWriteEncodedTile(t, index, chunk.data(), static_cast<tmsize_t>(chunk.size())) < 0)
                        throw std::runtime_error("TIFFWriteEncodedTile failed");
                }
    } else {
        // Without a strip height the whole image, or each whole plane, is one strip.
        const int per_strip = o.rows_per_strip > 0 ? o.rows_per_strip : rows;
        check(TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, per_strip), "rows per strip");
        const int strips = (rows + per_strip - 1) / per_strip;
        for (int p = 0; p < planes; ++p)
            for (int s = 0; s < strips; ++s) {
                // The last strip holds just the rows that are left: 10 rows at 4 per strip make 3
                // strips of 4, 4 and 2. Unlike tiles, strips are not padded.
                const int h = std::min(per_strip, rows - s * per_strip);
                gather(p, 0, s * per_strip, cols, h, chunk);
                // Strips are numbered through one plane before the next begins, so with 3 strips
                // per plane, strip 0 of plane 1 is number 3.
                if (TIFFWriteEncodedStrip(t, static_cast<std::uint32_t>(p * strips + s), chunk.data(),
                                          static_cast<tmsize_t>(chunk.size())) < 0)
                    throw std::runtime_error("TIFFWriteEncodedStrip failed");
            }
    }
}

}  // namespace

void write_tiff(const std::filesystem::path& path, const cv::Mat& image,
                const TiffWriteOptions& options) {
    // A view into a larger Mat has gaps between its rows, which write_samples does not step over;
    // the clone packs them.
    const cv::Mat data = image.isContinuous() ? image : image.clone();
    write_samples(path, data.rows, data.cols, data.channels(), format_of(data.depth()),
                  data.ptr<std::uint8_t>(), options);
}

// Takes plain samples because format_of has no unsigned 32-bit depth. They are interleaved, row by
// row, and their number is checked before the file is opened.
void write_tiff_u32(const std::filesystem::path& path, int rows, int cols, int channels,
                    const std::vector<std::uint32_t>& samples, const TiffWriteOptions& options) {
    if (samples.size() != static_cast<std::size_t>(rows) * cols * channels)
        throw std::invalid_argument("write_tiff_u32: wrong number of samples");
    write_samples(path, rows, cols, channels, {32, SAMPLEFORMAT_UINT},
                  reinterpret_cast<const std::uint8_t*>(samples.data()), options);
}

// Writes a little-endian file whose entries stay in the order given. `data` starts at offset 8,
// which offsets among the values must allow for.
std::string raw_tiff(const std::vector<RawTiffEntry>& entries, const std::string& data) {
    TiffBytes tiff;
    tiff.data = data;
    for (const RawTiffEntry& e : entries) {
        std::string bytes;
        // SHORT values take two bytes and every other type four. One SHORT therefore stays inside
        // its entry, while two LONGs make 8 bytes and tiff_bytes moves them behind the directory.
        for (const std::uint32_t v : e.values)
            (e.type == TIFF_SHORT ? append16 : append32)(bytes, v, false);
        tiff.entries.push_back({e.tag, e.type, static_cast<std::uint32_t>(e.values.size()), bytes});
    }
    return tiff_bytes(tiff);
}

std::string many_samples_tiff(std::uint32_t rows, std::uint32_t cols, std::uint32_t samples,
                              bool planes) {
    const std::uint32_t pixels = rows * cols;
    std::string data(static_cast<std::size_t>(pixels) * samples, '\0');
    std::vector<std::uint32_t> offsets, counts;
    // The value depends on pixel and sample alone, so both layouts hold the same image. With 4
    // pixels of 3 samples, sample 1 of pixel 2 is 7 * 2 + 1 = 15, stored at 1 * 4 + 2 = 6 in
    // planes and at 2 * 3 + 1 = 7 interleaved.
    for (std::uint32_t p = 0; p < pixels; ++p)
        for (std::uint32_t k = 0; k < samples; ++k)
            data[planes ? k * pixels + p : p * samples + k] = static_cast<char>((7 * p + k) & 0xFF);
    // Each plane is one strip, or the whole image is. Four pixels of 3 samples give offsets 8, 12
    // and 16 with 4 bytes each, or a single strip at 8 with 12 bytes.
    for (std::uint32_t k = 0; k < (planes ? samples : 1); ++k) {
        offsets.push_back(8 + k * pixels);
        counts.push_back(planes ? pixels : pixels * samples);
    }
    // The entries are listed by ascending tag, as TIFF requires; raw_tiff does not sort them.
    return raw_tiff({{TIFFTAG_IMAGEWIDTH, TIFF_LONG, {cols}},
                     {TIFFTAG_IMAGELENGTH, TIFF_LONG, {rows}},
                     {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8}},
                     {TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_NONE}},
                     {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK}},
                     {TIFFTAG_STRIPOFFSETS, TIFF_LONG, offsets},
                     {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {samples}},
                     {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {rows}},
                     {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, counts},
                     {TIFFTAG_PLANARCONFIG, TIFF_SHORT, {planes ? 2u : 1u}}},
                    data);
}

// Rewrites the first entry with the tag, searching the directories in chain order. The field type
// and the entry's place stay as they were, and `value_field` is stored as given, so for values
// longer than four bytes it is their offset. When the tag is nowhere, it throws and leaves the
// file unchanged.
void patch_tiff_entry(std::string& file, std::uint16_t tag, std::uint16_t new_tag,
                      std::uint32_t count, std::uint32_t value_field) {
    // Reads little-endian from the highest byte down: 34 12 gives 0x1234. at() turns an offset
    // beyond the end into an out_of_range exception.
    const auto get = [&file](std::size_t at, int bytes) {
        std::uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | static_cast<std::uint8_t>(file.at(at + static_cast<std::size_t>(i)));
        return value;
    };
    const auto put = [&file](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) file.at(at + static_cast<std::size_t>(i)) = static_cast<char>(value >> (8 * i));
    };
    if (file.compare(0, 2, "II") != 0) throw std::invalid_argument("patch_tiff_entry: not little-endian");
    // The header holds the first directory's offset at byte 4, and an offset of 0 ends the chain.
    for (std::size_t directory = get(4, 4); directory != 0;) {
        const std::uint32_t entries = get(directory, 2);
        for (std::uint32_t i = 0; i < entries; ++i) {
            // Entries of 12 bytes follow the two-byte count: tag at 0, type at 2, count at 4,
            // value at 8. In a directory at 8, entry 1 starts at 8 + 2 + 12 = 22.
            const std::size_t entry = directory + 2 + 12 * i;
            if (get(entry, 2) != tag) continue;
            put(entry, new_tag, 2);
            put(entry + 4, count, 4);
            put(entry + 8, value_field, 4);
            return;
        }
        // The next directory's offset sits right behind the entries: at 34 for two entries in a
        // directory at 8.
        directory = get(directory + 2 + 12 * entries, 4);
    }
    throw std::invalid_argument("patch_tiff_entry: no entry of tag " + std::to_string(tag));
}

// Pixel memory is needed for one strip, however tall the image: deflate strips are compressed
// independently, so the same bytes serve for all of them. That takes strips of equal height, hence
// the check that rows is a multiple of rows_per_strip.
void write_uniform_deflate_tiff(const std::filesystem::path& path, std::uint32_t rows,
                                std::uint32_t cols, std::uint32_t rows_per_strip,
                                const std::vector<cv::Vec3w>& colours) {
    if (colours.empty() || rows_per_strip == 0 || rows % rows_per_strip != 0)
        throw std::invalid_argument("write_uniform_deflate_tiff: bad strip or colours");
    // Shared by both files because the compressed bytes are decoded by the tags of the file that
    // holds them; the image length alone differs.
    const auto set_tags = [&](TIFF* t, std::uint32_t length) {
        check(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, cols), "width");
        check(TIFFSetField(t, TIFFTAG_IMAGELENGTH, length), "height");
        check(TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3), "samples");
        check(TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16), "bits");
        check(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB), "photometric");
        check(TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), "planar");
        check(TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE), "compression");
        check(TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip), "rows per strip");
    };
    // The strip, compressed by libtiff in a file of its own.
    std::vector<std::uint16_t> strip(static_cast<std::size_t>(rows_per_strip) * cols * 3);
    for (std::size_t i = 0; i < strip.size() / 3; ++i) {
        // Splits each row into vertical bands, one per colour. With 10 columns and 3 colours,
        // columns 0 to 3 take colour 0, 4 to 6 colour 1 and 7 to 9 colour 2.
        const cv::Vec3w& colour = colours[(i % cols) * colours.size() / cols];
        for (int k = 0; k < 3; ++k) strip[i * 3 + static_cast<std::size_t>(k)] = colour[k];
    }
    const std::filesystem::path one = path.string() + ".strip";
    std::vector<std::uint8_t> compressed;
    {
        // The end of this scope closes the file, which writes out its directory; it has to happen
        // before the file is opened for reading below.
        std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(one.c_str(), "w"), TIFFClose);
        if (!tif) throw std::runtime_error("cannot create " + one.string());
        set_tags(tif.get(), rows_per_strip);
        if (TIFFWriteEncodedStrip(tif.get(), 0, strip.data(),
                                  static_cast<tmsize_t>(strip.size() * sizeof(std::uint16_t))) < 0)
            throw std::runtime_error("TIFFWriteEncodedStrip failed");
    }
    {
        std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(one.c_str(), "r"), TIFFClose);
        if (!tif) throw std::runtime_error("cannot read " + one.string());
        // The raw size and raw read give the strip as stored, without decompressing it.
        compressed.resize(static_cast<std::size_t>(TIFFRawStripSize(tif.get(), 0)));
        if (TIFFReadRawStrip(tif.get(), 0, compressed.data(), static_cast<tmsize_t>(compressed.size())) < 0)
            throw std::runtime_error("TIFFReadRawStrip failed");
    }
    std::filesystem::remove(one);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "w"), TIFFClose);
    if (!tif) throw std::runtime_error("cannot create " + path.string());
    set_tags(tif.get(), rows);
    // Raw writes skip the compressor. Both files are created with mode "w", hence in the same byte
    // order, so the samples inside the strip stay valid.
    for (std::uint32_t s = 0; s < rows / rows_per_strip; ++s)
        if (TIFFWriteRawStrip(tif.get(), s, compressed.data(), static_cast<tmsize_t>(compressed.size())) < 0)
            throw std::runtime_error("TIFFWriteRawStrip failed");
}

// The same size and type give the same pixels in each run, so a test can compare a file read back
// against a second call.
cv::Mat pattern_image(int rows, int cols, int type) {
    cv::Mat image(rows, cols, type);
    const int channels = image.channels();
    const int depth = image.depth();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            for (int k = 0; k < channels; ++k) {
                // t runs from 0 to 1 in steps of 1/250. Row 1, column 2, channel 1 gives 131 + 34
                // + 7 = 172, so t = 0.688, and an 8-bit sample is 175.44 truncated to 175.
                const double t = static_cast<double>((r * 131 + c * 17 + k * 7) % 251) / 250.0;
                auto* p = image.ptr(r) + (static_cast<std::size_t>(c) * channels + k) * image.elemSize1();
                switch (depth) {
                    case CV_8U: *reinterpret_cast<std::uint8_t*>(p) = static_cast<std::uint8_t>(t * 255); break;
                    // The signed 8- and 16-bit ranges are symmetric, here -127 to 127, so the
                    // lowest value of the type does not occur.
                    case CV_8S: *reinterpret_cast<std::int8_t*>(p) = static_cast<std::int8_t>(t * 254 - 127); break;
                    case CV_16U: *reinterpret_cast<std::uint16_t*>(p) = static_cast<std::uint16_t>(t * 65535); break;
                    case CV_16S: *reinterpret_cast<std::int16_t*>(p) = static_cast<std::int16_t>(t * 65534 - 32767); break;
                    // Runs from -2e9 to 2e9, just inside the 32-bit range, so the conversion
                    // cannot overflow.
                    case CV_32S: *reinterpret_cast<std::int32_t*>(p) = static_cast<std::int32_t>(t * 4e9 - 2e9); break;
                    // Floating-point samples run from -1 to 2, which covers negative values and
                    // values above 1.
                    case CV_32F: *reinterpret_cast<float*>(p) = static_cast<float>(t * 3.0 - 1.0); break;
                    case CV_64F: *reinterpret_cast<double*>(p) = t * 3.0 - 1.0; break;
                    default: throw std::invalid_argument("pattern_image: unsupported depth");
                }
            }
    return image;
}

}  // namespace velmora::testing
