// A known fault of the LibRaw release this program is built with (0.20, Debian 12):
// while reading a colour-filter pattern of 36 values (tag 0x828e) that no earlier
// 6 x 6 repeat size (tag 0x828d) announced, or Kodak's pattern tag 0xfd09 of 36 values,
// LibRaw writes past its own pattern storage and crashes. Both LibRaw paths look for
// such a directory in a TIFF-structured file before LibRaw reads it. Header-only: the
// plug-in and the decoder program each use it without sharing code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace velmora::quarnel {

// `read(offset, length, out)` copies bytes of the file into `out`; false when the file
// does not hold all of them.
template <class Read>
bool has_libraw_pattern_fault(Read&& read) {
    std::uint8_t header[8];
    if (!read(0, sizeof header, header)) return false;
    const bool little = header[0] == 'I' && header[1] == 'I';
    if (!little && !(header[0] == 'M' && header[1] == 'M')) return false;
    // LibRaw reads the directories whatever the magic number says: so does this.
    const auto u16 = [little](const std::uint8_t* p) -> std::uint32_t {
        return little ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
    };
    const auto u32 = [little](const std::uint8_t* p) -> std::uint32_t {
        return little ? p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24
                      : std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
    };
    constexpr std::uint32_t REPEAT_SIZE = 0x828d, PATTERN = 0x828e, KODAK_PATTERN = 0xfd09,
                            SUB_DIRECTORIES = 0x14a;
    constexpr unsigned MAX_ENTRIES = 512;  // LibRaw skips a larger directory
    constexpr std::size_t MAX_DIRECTORIES = 256;

    std::vector<std::uint32_t> pending{u32(header + 4)};
    std::set<std::uint32_t> seen;
    while (!pending.empty() && seen.size() < MAX_DIRECTORIES) {
        const std::uint32_t at = pending.back();
        pending.pop_back();
        std::uint8_t count[2];
        if (at == 0 || !seen.insert(at).second || !read(at, 2, count)) continue;
        const unsigned entries = u16(count);
        if (entries > MAX_ENTRIES) continue;
        // LibRaw reads the entries one by one up to the claimed count, also past the end
        // of the file, so every entry the file holds is looked at, however many the
        // directory claims. Bytes beyond the end read as 0xff, as LibRaw reads them.
        bool six_by_six = false, complete = true;
        for (unsigned i = 0; i < entries && complete; ++i) {
            std::uint8_t entry[12];
            const std::uint64_t offset = std::uint64_t{at} + 2 + i * 12u;
            if (!read(offset, 8, entry)) break;
            if (!read(offset + 8, 4, entry + 8)) {
                std::fill(entry + 8, entry + 12, std::uint8_t{0xff});
                complete = false;
            }
            const std::uint32_t tag = u16(entry), type = u16(entry + 2), values = u32(entry + 4);
            if (tag == REPEAT_SIZE)
                six_by_six = type == 3 && values == 2 && u16(entry + 8) == 6 && u16(entry + 10) == 6;
            if ((tag == PATTERN && values == 36 && !six_by_six) ||
                (tag == KODAK_PATTERN && values == 36))
                return true;
            if (tag == SUB_DIRECTORIES && values > 0 && values <= 64) {
                if (values == 1) {
                    pending.push_back(u32(entry + 8));
                } else {
                    std::vector<std::uint8_t> offsets(values * 4u);
                    if (read(u32(entry + 8), offsets.size(), offsets.data()))
                        for (std::uint32_t k = 0; k < values; ++k) pending.push_back(u32(&offsets[k * 4u]));
                }
            }
        }
        std::uint8_t next[4];
        if (read(std::uint64_t{at} + 2 + entries * 12u, 4, next)) pending.push_back(u32(next));
    }
    return false;
}

// The same look over the file's bytes in memory.
inline bool has_libraw_pattern_fault(const std::uint8_t* data, std::uint64_t size) {
    return has_libraw_pattern_fault([data, size](std::uint64_t offset, std::size_t length, std::uint8_t* out) {
        if (offset > size || length > size - offset) return false;
        std::copy_n(data + offset, length, out);
        return true;
    });
}

}  // namespace velmora::quarnel
