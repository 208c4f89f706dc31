// The bytes of a TIFF file of one directory, put together by hand for files libtiff will
// not write: counts and sizes the file does not hold, other magic numbers, directories
// cut short. Also the byte appenders the other hand-made containers use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::testing {

// Appends a 16- or 32-bit number in the given byte order.
void append16(std::string& out, std::uint32_t value, bool big_endian);
void append32(std::string& out, std::uint32_t value, bool big_endian);

// One directory entry: tag, field type, count, and either the value field as written
// (a value, or an offset into the file) or the values' bytes in the file's byte order,
// which sit in the entry when they fit its four bytes and after the directory when not.
struct TiffBytesEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::variant<std::uint32_t, std::string> value;
};

// The header, `data` from offset 8, the directory (its count, the entries in the order
// given, a zero next-directory offset), then the values that did not fit their entries.
struct TiffBytes {
    bool big_endian = false;
    std::uint16_t magic = 42;
    std::string data;
    std::vector<TiffBytesEntry> entries;
    std::optional<std::uint16_t> claimed_entries;  // the count the directory states; entries.size() when unset
    std::optional<std::size_t> length;             // the file cut to this length, or zero-filled up to it
};

std::string tiff_bytes(const TiffBytes& tiff);

}  // namespace velmora::testing
