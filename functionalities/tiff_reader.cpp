#include "functionalities/tiff_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include <tiffio.h>

#include "misc/errors.h"
#include "misc/file_names.h"

namespace velmora::decoding {
namespace {

namespace dt = decoder_transport;

// The file in memory, as libtiff reads a file: read, seek and size, and mapped whole.
struct MemoryFile {
    const std::uint8_t* bytes = nullptr;
    std::uint64_t size = 0;
    std::uint64_t at = 0;
};

tmsize_t read_memory(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (count < 0) return -1;
    const std::uint64_t left = file->at < file->size ? file->size - file->at : 0;
    const std::uint64_t taken = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), left);
    if (taken > 0) std::memcpy(buffer, file->bytes + file->at, static_cast<std::size_t>(taken));
    file->at += taken;
    return static_cast<tmsize_t>(taken);
}

tmsize_t write_nothing(thandle_t, void*, tmsize_t) {
    errno = EBADF;
    return -1;
}

// As lseek: any place at or after the start, beyond the end included.
toff_t seek_memory(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    const auto from = static_cast<std::int64_t>(whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->size : 0);
    std::int64_t to = 0;
    if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) ||
        __builtin_add_overflow(from, static_cast<std::int64_t>(offset), &to) || to < 0) {
        errno = EINVAL;
        return static_cast<toff_t>(-1);
    }
    file->at = static_cast<std::uint64_t>(to);
    return file->at;
}

int close_nothing(thandle_t) { return 0; }

toff_t memory_size(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }

int map_memory(thandle_t handle, void** base, toff_t* size) {
    auto* file = static_cast<MemoryFile*>(handle);
    *base = const_cast<std::uint8_t*>(file->bytes);  // libtiff only reads a mapping opened for reading
    *size = file->size;
    return 1;
}

void unmap_nothing(thandle_t, void*, toff_t) {}

// libtiff's messages for one file, kept instead of printed.
struct TiffMessages {
    std::string error;
};

int keep_error(TIFF*, void* user, const char* module, const char* fmt, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, args);
    if (messages->error.empty()) messages->error = text;
    return 1;
}

int drop_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffHandle {
    TIFF* tif = nullptr;
    TiffMessages messages;
    MemoryFile file;
    std::string path;

    TiffHandle(const std::uint8_t* bytes, std::size_t size, const std::string& file_path, const char* mode)
        : file{bytes, size, 0}, path(file_path) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, keep_error, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, drop_warning, nullptr);
        // Named by its path, as libtiff names a file it opens itself.
        tif = TIFFClientOpenExt(path.c_str(), mode, &file, read_memory, write_nothing, seek_memory, close_nothing,
                                memory_size, map_memory, unmap_nothing, options);
        TIFFOpenOptionsFree(options);
        if (!tif) fail("not a readable TIFF file");
    }
    ~TiffHandle() {
        if (tif) TIFFClose(tif);
    }
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;

    [[noreturn]] void fail(const std::string& fallback) const {
        throw ValueError("Could not read TIFF file " + file_names::file_name(path) + ": " +
                         (messages.error.empty() ? fallback : messages.error));
    }
};


struct Layout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, bits = 8, format = SAMPLEFORMAT_UINT;
    std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    SampleType type = SampleType::U8;
};

std::optional<SampleType> type_of(std::uint16_t format, std::uint16_t bits) {
    if (format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID) {
        if (bits == 8) return SampleType::U8;
        if (bits == 16) return SampleType::U16;
        if (bits == 32) return SampleType::U32;
    } else if (format == SAMPLEFORMAT_INT) {
        if (bits == 8) return SampleType::I8;
        if (bits == 16) return SampleType::I16;
        if (bits == 32) return SampleType::I32;
    } else if (format == SAMPLEFORMAT_IEEEFP) {
        if (bits == 32) return SampleType::F32;
        if (bits == 64) return SampleType::F64;
    }
    return std::nullopt;
}

// What the pixels are when they are neither RGB nor grey, as a message names them.
std::string colour_kind(const Layout& l) {
    switch (l.photometric) {
        case PHOTOMETRIC_MINISWHITE: return "white-is-zero grey";
        case PHOTOMETRIC_PALETTE: return "palette colour";
        case PHOTOMETRIC_MASK: return "a transparency mask";
        case PHOTOMETRIC_SEPARATED: return "CMYK (separated) colour";
        case PHOTOMETRIC_YCBCR: return "YCbCr colour without JPEG compression";
        case PHOTOMETRIC_CIELAB: return "CIE L*a*b* colour";
        case PHOTOMETRIC_ICCLAB: return "ICC L*a*b* colour";
        case PHOTOMETRIC_ITULAB: return "ITU L*a*b* colour";
        case PHOTOMETRIC_CFA: return "colour filter array data";
        case PHOTOMETRIC_LOGL: return "LogL luminance";
        case PHOTOMETRIC_LOGLUV: return "LogLuv colour";
        case 34892: return "linear raw data";  // LinearRaw
        default: return "photometric interpretation " + std::to_string(l.photometric);
    }
}

// The reader takes samples as unsigned or floating-point RGB or grey values; anything
// else would come out as a wrong picture, so it is refused by name. YCbCr is read only
// where libtiff's JPEG decoder turns it into RGB.
void refuse_misread(const TiffHandle& h, const Layout& l) {
    const auto refuse = [&](const std::string& what) {
        throw ValueError("Could not read TIFF file " + file_names::file_name(h.path) + ": unsupported " + what);
    };
    if (l.format == SAMPLEFORMAT_INT) refuse("signed " + std::to_string(l.bits) + "-bit samples");
    const bool readable = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_RGB ||
                          (l.photometric == PHOTOMETRIC_YCBCR && l.compression == COMPRESSION_JPEG);
    if (!readable) refuse(colour_kind(l));
}

Layout read_layout(TiffHandle& h) {
    Layout l;
    TIFF* tif = h.tif;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height))
        h.fail("the image has no width or height");
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric);
    if (l.width == 0 || l.height == 0 || l.width > static_cast<std::uint32_t>(INT32_MAX) ||
        l.height > static_cast<std::uint32_t>(INT32_MAX) || l.samples == 0)
        h.fail("invalid image dimensions");
    if (l.samples > MAX_SAMPLES_PER_PIXEL)
        h.fail("unsupported number of samples per pixel: " + std::to_string(l.samples));
    const auto type = type_of(l.format, l.bits);
    if (!type)
        h.fail("unsupported samples of " + std::to_string(l.bits) + " bits (format " +
               std::to_string(l.format) + ")");
    l.type = *type;
    refuse_misread(h, l);
    return l;
}

int kept_samples(const Layout& l) { return std::min<int>(l.samples, MAX_KEPT_SAMPLES); }

// The product of sizes taken from a file, or nothing when it does not fit in 64 bits.
std::optional<std::uint64_t> product(std::initializer_list<std::uint64_t> factors) {
    std::uint64_t result = 1;
    for (const std::uint64_t factor : factors)
        if (__builtin_mul_overflow(result, factor, &result)) return std::nullopt;
    return result;
}

// Bytes of the image with `samples` samples per pixel, as memory can hold them.
std::size_t checked_bytes(const Layout& l, int samples) {
    const auto total = product({l.width, l.height, static_cast<std::uint64_t>(samples),
                                sample_bytes(l.type)});
    if (!total || *total > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        throw MemoryError("TIFF image too large for memory");
    return static_cast<std::size_t>(*total);
}

// Refuses, before anything is allocated for it, an image whose size needs more data than
// the file's strips or tiles hold. A header can claim any size; the data cannot.
void check_data_held(TiffHandle& h, const Layout& l, std::uint64_t file_size) {
    TIFF* tif = h.tif;
    const bool tiled = TIFFIsTiled(tif);
    const std::uint64_t element = sample_bytes(l.type);
    std::optional<std::uint64_t> decoded;  // bytes the decoder delivers
    if (tiled) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0) h.fail("invalid tile size");
        // Every tile is whole, also where it sticks out of the image.
        const std::uint64_t across = (std::uint64_t{l.width} + tw - 1) / tw;
        const std::uint64_t down = (std::uint64_t{l.height} + th - 1) / th;
        decoded = product({across, down, tw, th, l.samples, element});
    } else {
        decoded = product({l.width, l.height, l.samples, element});
    }
    if (!decoded) h.fail("invalid image dimensions");

    const std::uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    if (chunks == 0 || !TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts)
        h.fail("the image has no data");
    const std::uint64_t expansion = l.compression == COMPRESSION_NONE ? 1 : MAX_EXPANSION;
    const std::uint64_t needed = *decoded / expansion + (*decoded % expansion != 0);
    // Byte counts can be libtiff's own estimates, and chunks can share their bytes: no
    // more than the file's size counts.
    std::uint64_t held = 0;  // never more than `needed` plus one file size: no overflow
    for (std::uint32_t i = 0; i < chunks && held < needed; ++i)
        if (offsets[i] < file_size) held += std::min(counts[i], file_size - offsets[i]);
    if (std::min(held, file_size) < needed)
        h.fail("the file holds less image data than the image's size needs");
}

dt::TiffRecord record_of(const Layout& l, int stored_samples) {
    dt::TiffRecord r;
    r.rows = static_cast<int>(l.height);
    r.cols = static_cast<int>(l.width);
    r.stored_samples = stored_samples;
    r.channels = kept_samples(l);
    r.type = l.type;
    return r;
}

// The first image where the file stores it, for the program to map: only uncompressed,
// contiguously stored samples in this machine's byte order; anything else is a
// ValueError.
dt::TiffRecord left_in_file(const std::uint8_t* bytes, std::size_t size, const std::string& path) {
    TiffHandle handle(bytes, size, path, "rm");  // tags only: nothing else is read
    const Layout l = read_layout(handle);
    TIFF* tif = handle.tif;

    if (TIFFIsTiled(tif)) throw ValueError("TIFF image is tiled: it cannot be mapped");
    if (l.compression != COMPRESSION_NONE)
        throw ValueError("TIFF image is compressed: it cannot be mapped");
    if (l.samples > 1 && l.planar != PLANARCONFIG_CONTIG)
        throw ValueError("TIFF samples are stored in separate planes: they cannot be mapped");
    if (sample_bytes(l.type) > 1 && TIFFIsByteSwapped(tif))
        throw ValueError("TIFF samples are in the other byte order: they cannot be mapped");

    const std::size_t total = checked_bytes(l, l.samples);
    const std::size_t row_bytes = total / l.height;
    std::uint32_t rows_per_strip = l.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::min(rows_per_strip, l.height);
    const std::uint32_t strips = TIFFNumberOfStrips(tif);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    if (strips == 0 || !TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts)
        throw ValueError("TIFF image has no strips");
    const std::uint64_t strip_bytes = static_cast<std::uint64_t>(rows_per_strip) * row_bytes;
    std::uint64_t covered = 0;
    for (std::uint32_t i = 0; i < strips; ++i) {
        const std::uint64_t expected = std::min<std::uint64_t>(strip_bytes, total - covered);
        if (counts[i] < expected || (i + 1 < strips && (counts[i] != expected ||
                                                        offsets[i + 1] != offsets[i] + counts[i])))
            throw ValueError("TIFF strips are not stored contiguously: they cannot be mapped");
        covered += expected;
        if (covered >= total) break;
    }
    if (covered < total) throw ValueError("TIFF strips hold less than the image");
    if (offsets[0] > size || total > size - offsets[0])
        throw ValueError("TIFF image data lies beyond the end of the file");

    dt::TiffRecord record = record_of(l, l.samples);
    record.in_file = true;
    record.offset = offsets[0];
    record.source_height = record.rows;
    record.source_width = record.cols;
    return record;
}

// Decodes the first image into the sink's memory. With a pixel budget that the image
// exceeds, only every s-th row and column (decimation_step) is kept, as they are
// decoded: no more is ever held than the kept pixels and one row or tile, so the memory
// follows the result, not the file. Those, and what the caller makes of the kept pixels,
// are weighed against the free memory before anything is decoded.
dt::TiffRecord decoded(const std::uint8_t* bytes, std::size_t size, const std::string& path,
                       const dt::TiffRequest& request, const dt::SampleSink& sink) {
    const std::uint64_t file_size = size;
    TiffHandle handle(bytes, size, path, "r");
    const Layout l = read_layout(handle);
    TIFF* tif = handle.tif;
    // The only YCbCr the reader takes: libtiff's JPEG decoder hands it over as RGB.
    if (l.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    check_data_held(handle, l, file_size);

    const std::uint64_t height = l.height, width = l.width;
    const std::optional<std::int64_t>& max_pixels = request.max_pixels;
    const std::uint64_t step =
        max_pixels && static_cast<std::int64_t>(height * width) > *max_pixels
            ? static_cast<std::uint64_t>(decimation_step(l.height, l.width, *max_pixels))
            : 1;
    Layout out_layout = l;
    out_layout.height = static_cast<std::uint32_t>((height + step - 1) / step);
    out_layout.width = static_cast<std::uint32_t>((width + step - 1) / step);
    const std::size_t element = sample_bytes(l.type);
    const int kept = kept_samples(l);
    const std::size_t total = checked_bytes(out_layout, kept);
    // The decode's own buffer: one tile, or one row.
    const auto chunk_bytes = static_cast<std::uint64_t>(
        std::max<tmsize_t>(TIFFIsTiled(tif) ? TIFFTileSize(tif) : TIFFScanlineSize(tif), 0));
    require_memory(path, out_layout.height, out_layout.width, kept, std::uint64_t{total} + chunk_bytes,
                   request.later, request.free_bytes, request.reusable_bytes);
    std::uint8_t* out = nullptr;
    try {
        out = sink(total);
    } catch (const std::bad_alloc&) {
        throw MemoryError("Not enough memory to read " + path);
    }
    const bool separate = l.samples > 1 && l.planar == PLANARCONFIG_SEPARATE;
    const std::size_t pixel_bytes = kept * element;
    const std::size_t planes = separate ? kept : 1;  // planes of samples beyond are not read
    const std::size_t chunk_samples = separate ? 1 : l.samples;  // samples per pixel in a chunk
    const std::size_t chunk_pixel_bytes = chunk_samples * element;
    const std::size_t out_row_bytes = out_layout.width * pixel_bytes;
    const bool whole_rows = !separate && step == 1 && chunk_pixel_bytes == pixel_bytes;
    // The first kept row or column at or after `at`.
    const auto kept_from = [step](std::uint64_t at) { return (at + step - 1) / step * step; };

    // Copies the kept pixels of a decoded row of image row y, holding columns x0 to
    // x0 + cols - 1 of one plane (or of all samples), into place.
    const auto place_row = [&](const std::uint8_t* src, std::uint64_t y, std::uint64_t x0,
                               std::uint64_t cols, std::size_t plane) {
        std::uint8_t* row = out + (y / step) * out_row_bytes;
        if (whole_rows) {
            std::memcpy(row + x0 * pixel_bytes, src, cols * pixel_bytes);
            return;
        }
        for (std::uint64_t x = kept_from(x0); x < x0 + cols; x += step) {
            const std::uint8_t* s = src + (x - x0) * chunk_pixel_bytes;
            std::uint8_t* d = row + (x / step) * pixel_bytes;
            if (separate)
                std::memcpy(d + plane * element, s, element);
            else
                std::memcpy(d, s, pixel_bytes);
        }
    };

    if (TIFFIsTiled(tif)) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0) handle.fail("invalid tile size");
        const auto tile_bytes = static_cast<std::uint64_t>(std::max<tmsize_t>(TIFFTileSize(tif), 0));
        const std::uint64_t needed = std::uint64_t{tw} * th * chunk_pixel_bytes;
        if (tile_bytes < needed) handle.fail("tile size does not match the image");
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_bytes));
        for (std::size_t p = 0; p < planes; ++p)
            for (std::uint64_t y = 0; y < height; y += th) {
                const std::uint64_t rows = std::min<std::uint64_t>(th, height - y);
                if (kept_from(y) >= y + rows) continue;  // no kept row in this row of tiles
                for (std::uint64_t x = 0; x < width; x += tw) {
                    const std::uint64_t cols = std::min<std::uint64_t>(tw, width - x);
                    if (kept_from(x) >= x + cols) continue;
                    if (TIFFReadTile(tif, tile.data(), static_cast<std::uint32_t>(x),
                                     static_cast<std::uint32_t>(y), 0, static_cast<std::uint16_t>(p)) < 0)
                        handle.fail("damaged tile data");
                    for (std::uint64_t r = kept_from(y); r < y + rows; r += step)
                        place_row(tile.data() + (r - y) * tw * chunk_pixel_bytes, r, x, cols, p);
                }
            }
    } else {
        // Row by row: a strip may be as large as the whole image. Compressed strips can
        // only be decoded from their first row on, so a strip is read up to its last
        // kept row, and a strip without one is skipped.
        std::uint32_t rows_per_strip = l.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        rows_per_strip = std::max<std::uint32_t>(1, std::min(rows_per_strip, l.height));
        const std::uint64_t row_bytes = width * chunk_pixel_bytes;
        const auto line = static_cast<std::uint64_t>(std::max<tmsize_t>(TIFFScanlineSize(tif), 0));
        if (line < row_bytes) handle.fail("strip size does not match the image");
        // Rows that are kept whole and exactly as long as libtiff's are decoded in place.
        const bool in_place = whole_rows && line == row_bytes;
        std::vector<std::uint8_t> row(in_place ? 0 : static_cast<std::size_t>(line));
        for (std::size_t p = 0; p < planes; ++p)
            for (std::uint64_t first = 0; first < height; first += rows_per_strip) {
                const std::uint64_t end = std::min<std::uint64_t>(first + rows_per_strip, height);
                if (kept_from(first) >= end) continue;
                const std::uint64_t last_kept = (end - 1) / step * step;
                for (std::uint64_t y = first; y <= last_kept; ++y) {
                    std::uint8_t* target = in_place ? out + y * out_row_bytes : row.data();
                    if (TIFFReadScanline(tif, target, static_cast<std::uint32_t>(y),
                                         static_cast<std::uint16_t>(p)) < 0)
                        handle.fail("damaged strip data");
                    if (!in_place && y % step == 0) place_row(row.data(), y, 0, width, p);
                }
            }
    }
    dt::TiffRecord record = record_of(out_layout, kept);
    record.source_height = static_cast<int>(l.height);
    record.source_width = static_cast<int>(l.width);
    return record;
}

}  // namespace

dt::TiffRecord read_tiff_file(const std::uint8_t* bytes, std::size_t size, const std::string& path,
                              const dt::TiffRequest& request, const dt::SampleSink& sink) {
    if (request.may_map) {
        try {
            return left_in_file(bytes, size, path);
        } catch (const ValueError&) {
            if (!request.may_decode) throw;
        } catch (const MemoryError&) {
            if (!request.may_decode) throw;
        }
    }
    if (!request.may_decode) throw ValueError("A TIFF request that allows no way");
    return decoded(bytes, size, path, request, sink);
}

}  // namespace velmora::decoding
