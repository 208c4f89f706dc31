/*
 * Builds small raw files in memory and writes them out whole or damaged in a chosen way. Both
 * builders pass their TIFF through with_strip_last(), which moves the image data behind the
 * directory and its values. That order is what the damage relies on: write_damaged_raw() looks up
 * the strip's offset and treats everything from there to the end as image data, so cutting or
 * overwriting it leaves the metadata readable.
 */
#include "tests/support/damaged_raws.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "tests/support/dng_writer.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_bytes.h"

namespace velmora::testing {
namespace {

// The casts matter where char is signed: a byte such as 0xff would otherwise extend its sign over
// the upper bits.
std::uint32_t read16(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8;
}
std::uint32_t read32(const std::string& b, std::size_t at) {
    return read16(b, at) | read16(b, at + 2) << 16;
}
void put32(std::string& b, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xff);
}

// Bytes per value for the TIFF field types, needed to tell whether an entry's values fit into its
// four-byte field. Types not listed count as one byte.
std::uint32_t type_size(std::uint32_t type) {
    switch (type) {
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: case 16: return 8;
        default: return 1;
    }
}

constexpr std::uint32_t STRIP_OFFSETS = 273, STRIP_BYTE_COUNTS = 279;

// A little-endian TIFF of one directory whose one strip lies at offset 8 (as libtiff and
// tiff_bytes write them), re-laid with the strip after the directory and its values.
std::string with_strip_last(const std::string& tiff) {
    const std::uint32_t directory = read32(tiff, 4);
    const std::uint32_t entries = read16(tiff, directory);
    std::uint32_t strip_bytes = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        if (read16(tiff, entry) == STRIP_OFFSETS && read32(tiff, entry + 8) != 8)
            throw std::runtime_error("the strip does not start at offset 8");
        if (read16(tiff, entry) == STRIP_BYTE_COUNTS) strip_bytes = read32(tiff, entry + 8);
    }
    // The arithmetic below holds for one layout only: header, strip, directory, with no padding
    // between and no second directory. Anything else is refused, not re-laid wrongly.
    if (strip_bytes == 0 || directory != 8 + strip_bytes || read32(tiff, directory + 2 + 12 * entries) != 0)
        throw std::runtime_error("not a TIFF of one directory after one strip");
    // Everything after the strip moves down by its size; the strip goes to the end.
    std::string out = tiff.substr(0, 8) + tiff.substr(8 + strip_bytes) + tiff.substr(8, strip_bytes);
    const std::uint32_t strip_at = static_cast<std::uint32_t>(out.size()) - strip_bytes;
    const std::uint32_t moved = directory - strip_bytes;
    put32(out, 4, moved);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t entry = moved + 2 + 12 * i;
        const std::uint32_t tag = read16(out, entry);
        // The strip gets its new place at the end. Values longer than four bytes lie outside the
        // entry, which holds their offset, and have moved up by the strip's size; shorter ones sit
        // in the entry itself and must not be touched. The 18 bytes of "NIKON CORPORATION" with
        // its terminator are moved, a single number is not.
        if (tag == STRIP_OFFSETS)
            put32(out, entry + 8, strip_at);
        else if (type_size(read16(out, entry + 2)) * read32(out, entry + 4) > 4)
            put32(out, entry + 8, read32(out, entry + 8) - strip_bytes);
    }
    return out;
}

// Where the image data of a file re-laid above begins: its strip's offset.
std::size_t strip_offset(const std::string& raw) {
    const std::uint32_t directory = read32(raw, 4);
    for (std::uint32_t i = 0; i < read16(raw, directory); ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        if (read16(raw, entry) == STRIP_OFFSETS) return read32(raw, entry + 8);
    }
    throw std::runtime_error("no strip");
}

TiffBytesEntry entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    return {tag, type, count, value};
}
TiffBytesEntry text(std::uint16_t tag, const std::string& value) {
    // TIFF counts the closing null byte as part of a text, hence the one extra in both the count
    // and the value.
    return {tag, 2, static_cast<std::uint32_t>(value.size() + 1), value + '\0'};
}

}  // namespace

std::string dng_with_image_data_last() {
    const TempDir dir;
    write_patch_dng(dir / "patch.dng", "RGGB");
    // The file is read before `dir` is destroyed, since the return value is computed first.
    return with_strip_last(read_file(dir / "patch.dng"));
}

std::string nef_with_image_data_last() {
    constexpr int WIDTH = 96, HEIGHT = 64;
    TiffBytes tiff;
    // The samples run from 600 to 6800, within the 14 bits declared below, and differ by row and
    // column parity, so the four places of the mosaic pattern are distinct.
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) append16(tiff.data, 600 + 60 * x + 300 * (y % 2) + 200 * (x % 2), false);
    tiff.entries = {entry(254, 4, 1, 0),
                    entry(256, 4, 1, WIDTH),
                    entry(257, 4, 1, HEIGHT),
                    entry(258, 3, 1, 14),
                    entry(259, 3, 1, 1),       // uncompressed
                    entry(262, 3, 1, 32803),   // a colour-filter mosaic
                    text(271, "NIKON CORPORATION"),
                    text(272, "NIKON D850"),
                    entry(273, 4, 1, 8),
                    entry(277, 3, 1, 1),
                    entry(279, 4, 1, static_cast<std::uint32_t>(tiff.data.size())),
                    entry(0x828d, 3, 2, 2 | 2 << 16)};  // a 2 x 2 pattern
    return with_strip_last(tiff_bytes(tiff));
}

void write_damaged_raw(const std::filesystem::path& path, const std::string& raw, RawDamage damage) {
    const std::size_t data = strip_offset(raw);
    std::string out = raw;
    switch (damage) {
        case RawDamage::NONE: break;
        // Keeps ten bytes of the strip, so the directory is complete but points past the end of
        // the file.
        case RawDamage::CUT_BEFORE_IMAGE_DATA: out.resize(data + 10); break;
        case RawDamage::IMAGE_DATA_ZEROED: std::memset(out.data() + data, 0, out.size() - data); break;
        // Overwrites 64 bytes from the midpoint on and keeps the file's length. The NEF's strip
        // has 96 x 64 x 2 = 12288 bytes, so there the damage starts 6144 bytes in.
        case RawDamage::DAMAGED_IN_THE_MIDDLE: out.replace(data + (out.size() - data) / 2, 64, std::string(64, '\xff')); break;
    }
    write_file(path, out);
}

}  // namespace velmora::testing
