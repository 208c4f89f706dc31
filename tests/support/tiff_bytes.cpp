/*
 * Builds a TIFF as one string from front to back, each number going through append16 or append32
 * in the chosen byte order; offsets are worked out from sizes before the bytes they point to are
 * appended.
 */
#include "tests/support/tiff_bytes.h"

namespace velmora::testing {

void append16(std::string& out, std::uint32_t value, bool big_endian) {
    const char low = static_cast<char>(value & 0xff), high = static_cast<char>(value >> 8 & 0xff);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
}

// The halves are ordered here and their bytes in append16: 0x11223344 becomes 44 33 22 11
// little-endian.
void append32(std::string& out, std::uint32_t value, bool big_endian) {
    append16(out, big_endian ? value >> 16 : value & 0xffff, big_endian);
    append16(out, big_endian ? value & 0xffff : value >> 16, big_endian);
}

std::string tiff_bytes(const TiffBytes& tiff) {
    const bool big = tiff.big_endian;
    std::string out = big ? "MM" : "II";
    append16(out, tiff.magic, big);
    const auto directory = static_cast<std::uint32_t>(8 + tiff.data.size());
    append32(out, directory, big);
    out += tiff.data;
    append16(out, tiff.claimed_entries.value_or(static_cast<std::uint16_t>(tiff.entries.size())), big);
    std::string spilled;
    // Counted from the real entries, whatever count the directory claims. With 10 data bytes and 2
    // entries the directory is at 18 and spilled values start at 18 + 2 + 24 + 4 = 48.
    const auto spill_at = directory + 2 + 12 * static_cast<std::uint32_t>(tiff.entries.size()) + 4;
    for (const TiffBytesEntry& e : tiff.entries) {
        append16(out, e.tag, big);
        append16(out, e.type, big);
        append32(out, e.count, big);
        if (const auto* field = std::get_if<std::uint32_t>(&e.value)) {
            append32(out, *field, big);
        } else if (const std::string& bytes = std::get<std::string>(e.value); bytes.size() <= 4) {
            out += bytes + std::string(4 - bytes.size(), '\0');
        } else {
            append32(out, spill_at + static_cast<std::uint32_t>(spilled.size()), big);
            spilled += bytes;
        }
    }
    append32(out, 0, big);  // no further directory
    out += spilled;
    if (tiff.length) out.resize(*tiff.length, '\0');
    return out;
}

}  // namespace velmora::testing
