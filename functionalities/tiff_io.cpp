#include "functionalities/tiff_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <tiffio.h>

#include "misc/errors.h"
#include "misc/file_names.h"
#include "misc/memory.h"

namespace velmora::decoding {
namespace {

// Opening errors as the program reports them for any file.
[[noreturn]] void raise_open_error(int error, const std::string& path) {
    const std::string text = std::string(std::strerror(error)) + ": '" + path + "'";
    if (error == ENOENT || error == ENOTDIR) throw FileNotFoundError(text);
    throw IOError(text);
}

// A descriptor for reading; the open errors of the file, never of the TIFF layer.
struct Descriptor {
    int fd = -1;
    std::uint64_t size = 0;
    explicit Descriptor(const std::string& path) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) raise_open_error(errno, path);
        struct stat info {};
        const int error = fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
        if (error != 0) {
            ::close(fd);  // the destructor does not run for a throwing constructor
            fd = -1;
            raise_open_error(error, path);
        }
        size = static_cast<std::uint64_t>(info.st_size);
    }
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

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
    std::string path;

    TiffHandle(const std::string& file_path, const char* mode) : path(file_path) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, keep_error, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, drop_warning, nullptr);
        tif = TIFFOpenExt(path.c_str(), mode, options);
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

// `stored_samples` lie next to each other for every pixel; the first ones are kept.
SampleArray contiguous_array(std::shared_ptr<const void> owner, const std::uint8_t* data,
                             const Layout& l, int stored_samples) {
    SampleArray a;
    a.owner = std::move(owner);
    a.data = data;
    a.rows = static_cast<int>(l.height);
    a.cols = static_cast<int>(l.width);
    a.channels = kept_samples(l);
    a.type = l.type;
    a.col_step = static_cast<std::ptrdiff_t>(stored_samples * sample_bytes(l.type));
    a.row_step = a.col_step * a.cols;
    return a;
}

struct Mapping {
    void* address = MAP_FAILED;
    std::size_t length = 0;
    ~Mapping() {
        if (address != MAP_FAILED) munmap(address, length);
    }
};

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
                if (scaled) value *= factor;
                *dst++ = value;
            }
        }
    }
}

SampleArray decimate(const SampleArray& a, int step) {
    SampleArray out = a;
    out.rows = (a.rows + step - 1) / step;
    out.cols = (a.cols + step - 1) / step;
    out.row_step = a.row_step * step;
    out.col_step = a.col_step * step;
    return out;
}

SampleArray row_range(const SampleArray& a, int start, int count) {
    SampleArray out = a;
    out.data = a.pixel(start, 0);
    out.rows = count;
    return out;
}

}  // namespace

void check_readable(const std::string& path) { Descriptor file(path); }

std::size_t sample_bytes(SampleType type) {
    switch (type) {
        case SampleType::U8:
        case SampleType::I8: return 1;
        case SampleType::U16:
        case SampleType::I16: return 2;
        case SampleType::U32:
        case SampleType::I32:
        case SampleType::F32: return 4;
        case SampleType::F64: return 8;
    }
    return 1;
}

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

SampleArray map_tiff_image(const std::string& path) {
    Descriptor file(path);
    TiffHandle handle(path, "rm");  // tags only: libtiff need not map anything itself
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

    const std::uint64_t file_size = file.size;
    if (offsets[0] > file_size || total > file_size - offsets[0])
        throw ValueError("TIFF image data lies beyond the end of the file");

    auto mapping = std::make_shared<Mapping>();
    mapping->length = static_cast<std::size_t>(offsets[0] + total);
    mapping->address = mmap(nullptr, mapping->length, PROT_READ, MAP_SHARED, file.fd, 0);
    if (mapping->address == MAP_FAILED) {
        const int error = errno;
        if (error == ENOMEM) throw MemoryError("Cannot map " + path + ": " + std::strerror(error));
        throw IOError("Cannot map " + path + ": " + std::strerror(error));
    }
    const auto* data = static_cast<const std::uint8_t*>(mapping->address) + offsets[0];
    return contiguous_array(mapping, data, l, l.samples);
}

namespace {

struct ReadImage {
    SampleArray pixels;
    SourceSize size;  // of the whole image
};

// Refuses, before anything is allocated for it, an image of height x width pixels of
// `samples` samples that, with the bytes the read itself holds, needs more memory
// than is free for what the caller makes of it afterwards.
void require_memory(const std::string& path, std::uint64_t height, std::uint64_t width, int samples,
                    std::uint64_t held, const LaterBytes& later) {
    const unsigned __int128 pixels = static_cast<unsigned __int128>(height) * width;
    const unsigned __int128 total =
        held + pixels * (later.per_pixel + later.per_sample * static_cast<std::uint64_t>(samples));
    memory::require_available(path, height, width,
                              total > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(total));
}

// Decodes the first image into memory. With a pixel budget that the image exceeds, only
// every s-th row and column (decimation_step) is kept, as they are decoded: no more is
// ever held than the kept pixels and one row or tile, so the memory follows the result,
// not the file. Those, and what the caller makes of the kept pixels (`later`), are
// weighed against the free memory before anything is decoded.
ReadImage read_image(const std::string& path, std::optional<std::int64_t> max_pixels, const LaterBytes& later) {
    // The file's own open errors come first.
    const std::uint64_t file_size = Descriptor(path).size;
    TiffHandle handle(path, "r");
    const Layout l = read_layout(handle);
    TIFF* tif = handle.tif;
    // The only YCbCr the reader takes: libtiff's JPEG decoder hands it over as RGB.
    if (l.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    check_data_held(handle, l, file_size);

    const std::uint64_t height = l.height, width = l.width;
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
    require_memory(path, out_layout.height, out_layout.width, kept, std::uint64_t{total} + chunk_bytes, later);
    std::shared_ptr<std::uint8_t[]> pixels;
    try {
        pixels.reset(new std::uint8_t[total]);
    } catch (const std::bad_alloc&) {
        throw MemoryError("Not enough memory to read " + path);
    }
    std::uint8_t* const out = pixels.get();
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
    return {contiguous_array(pixels, out, out_layout, kept),
            SourceSize{static_cast<int>(l.height), static_cast<int>(l.width)}};
}

// The first image, mapped where possible, else decoded; with a pixel budget that the
// image exceeds, every s-th row and column (decimation_step). An image that, with what
// the caller makes of it (`later`), needs more memory than is free is refused before it
// is decoded; a mapping holds none (its pages are the file's).
ReadImage open_tiff(const std::string& path, std::optional<std::int64_t> budget, const LaterBytes& later) {
    std::optional<SampleArray> mapped;
    try {
        mapped = map_tiff_image(path);
    } catch (const ValueError&) {
    } catch (const MemoryError&) {
    }
    if (!mapped) return read_image(path, budget, later);
    ReadImage image{*mapped, SourceSize{mapped->rows, mapped->cols}};
    if (budget && static_cast<std::int64_t>(mapped->rows) * mapped->cols > *budget)
        image.pixels = decimate(*mapped, decimation_step(mapped->rows, mapped->cols, *budget));
    require_memory(path, static_cast<std::uint64_t>(image.pixels.rows), static_cast<std::uint64_t>(image.pixels.cols),
                   image.pixels.channels, 0, later);
    return image;
}

}  // namespace

SampleArray read_tiff_image(const std::string& path) {
    return read_image(path, std::nullopt, {}).pixels;
}

int decimation_step(std::int64_t height, std::int64_t width, std::int64_t max_pixels) {
    const double ratio = static_cast<double>(height * width) / static_cast<double>(max_pixels);
    return static_cast<int>(std::ceil(std::sqrt(ratio)));
}

Decoded read_tiff(const std::string& path, bool fast, std::int64_t max_pixels) {
    // Its float32 copy comes next.
    const ReadImage image = open_tiff(path, fast ? std::optional(max_pixels) : std::nullopt,
                                      LaterBytes{.per_sample = sizeof(float)});
    // The mapping goes with `image`: the result never refers to the file.
    return Decoded{to_float(image.pixels, _dtype_scale(image.pixels.type)), image.size};
}

cv::Mat to_float(const SampleArray& a, double scale) {
    // OpenCV would silently cut a larger count and the loop below write past the image.
    if (a.channels < 1 || a.channels > CV_CN_MAX)
        throw ValueError("Unsupported number of samples per pixel: " + std::to_string(a.channels));
    cv::Mat out(a.rows, a.cols, CV_32FC(a.channels));
    memory::advise_huge_pages(out.data, out.total() * out.elemSize());
    cv::parallel_for_(cv::Range(0, a.rows), [&](const cv::Range& rows) {
        rows_to_float(a, scale, rows.start, rows.size(), out.ptr<float>(rows.start));
    });
    return out;
}

void rows_to_float(const SampleArray& array, double scale, int first_row, int rows, float* out) {
    const SampleArray a = row_range(array, first_row, rows);
    const bool scaled = scale != 1.0;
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

cv::Mat to_three_channels(const cv::Mat& image) {
    const int channels = image.channels();
    if (channels == 3) return image.isContinuous() ? image : image.clone();
    cv::Mat out(image.rows, image.cols, CV_MAKETYPE(image.depth(), 3));
    if (channels < 3) {
        // Grey, or grey with alpha: the first sample in all three.
        const int from_to[] = {0, 0, 0, 1, 0, 2};
        cv::mixChannels(&image, 1, &out, 1, from_to, 3);
    } else {
        const int from_to[] = {0, 0, 1, 1, 2, 2};
        cv::mixChannels(&image, 1, &out, 1, from_to, 3);
    }
    return out;
}

void rows_to_float_rgb(const SampleArray& array, double scale, int first_row, int rows, float* out) {
    if (array.channels == 3) {
        rows_to_float(array, scale, first_row, rows, out);
        return;
    }
    cv::Mat three(rows, array.cols, CV_32FC3, out);
    to_three_channels(to_float(row_range(array, first_row, rows), scale)).copyTo(three);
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
    if (image.dims != 2) throw ValueError("A source image needs a height and a width");
    auto owner = std::make_shared<cv::Mat>(image);  // shares the data, no copy
    a.owner = owner;
    a.data = owner->data;
    a.rows = image.rows;
    a.cols = image.cols;
    a.channels = image.channels();
    a.row_step = static_cast<std::ptrdiff_t>(image.step[0]);
    a.col_step = static_cast<std::ptrdiff_t>(image.elemSize());
    return a;
}

std::pair<SampleArray, double> open_source_native(const std::string& path, const ImageLoader& load_image,
                                                  std::uint64_t bytes_per_pixel_after) {
    const LaterBytes later{.per_pixel = bytes_per_pixel_after};
    const std::string extension = file_names::lower_extension(path);
    if (extension == ".tif" || extension == ".tiff") {
        SampleArray array = open_tiff(path, std::nullopt, later).pixels;
        const double scale = _dtype_scale(array.type);
        return {std::move(array), scale};
    }
    // The loader weighed what it decodes; that is held now.
    SampleArray array = sample_array_of(load_image(path));
    require_memory(path, static_cast<std::uint64_t>(array.rows), static_cast<std::uint64_t>(array.cols),
                   array.channels, 0, later);
    return {std::move(array), 1.0};
}

SampleArray _oriented_view(const SampleArray& a, int rotation, bool flip) {
    SampleArray out = a;
    const int turns = ((rotation % 4) + 4) % 4;
    const int h = a.rows, w = a.cols;
    switch (turns) {
        case 0: break;
        case 1:  // out[i][j] = in[H-1-j][i]
            out.rows = w;
            out.cols = h;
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
    if (flip && out.cols > 0) {
        out.data = out.pixel(0, out.cols - 1);
        out.col_step = -out.col_step;
    }
    return out;
}

int default_band_rows(int width) {
    const std::int64_t row_bytes = static_cast<std::int64_t>(width) * 3 * 4;
    return static_cast<int>(std::max<std::int64_t>(1, BAND_BUDGET_BYTES / std::max<std::int64_t>(1, row_bytes)));
}

FloatBands::FloatBands(SampleArray array, double scale, int band_rows)
    : array_(std::move(array)), scale_(scale), band_rows_(std::max(1, band_rows)) {}

std::optional<Band> FloatBands::next() {
    if (start_ >= array_.rows) return std::nullopt;
    const int count = std::min(band_rows_, array_.rows - start_);
    Band band;
    band.start = start_;
    band.image.create(count, array_.cols, CV_32FC3);
    rows_to_float_rgb(array_, scale_, start_, count, band.image.ptr<float>());
    start_ += count;
    return band;
}

FloatBands iter_float_bands(SampleArray array, double scale, int band_rows) {
    return FloatBands(std::move(array), scale, band_rows);
}

}  // namespace velmora::decoding
