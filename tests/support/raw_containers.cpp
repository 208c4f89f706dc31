/*
 * Puts raw container files together as byte strings, field by field, with the lengths and offsets
 * computed from the parts. The TIFF structure is built first and then wrapped by the RAF and MRW
 * builders. CRW files grow from the inside out, since a heap's table follows its data and needs
 * the finished size.
 */
#include "tests/support/raw_containers.h"

#include "tests/support/tiff_bytes.h"

namespace velmora::testing {

std::string tiff_naming(const std::string& make, const std::string& model, bool big_endian,
                        std::uint16_t magic) {
    constexpr std::uint16_t MAKE = 0x10f, MODEL = 0x110, ASCII = 2;
    const auto text = [](const std::string& name, std::uint16_t tag) {
        // The count includes the closing NUL, as TIFF ASCII values require.
        return TiffBytesEntry{tag, ASCII, static_cast<std::uint32_t>(name.size() + 1), name + '\0'};
    };
    TiffBytes tiff;
    tiff.big_endian = big_endian;
    tiff.magic = magic;
    tiff.entries = {text(make, MAKE), text(model, MODEL)};
    return tiff_bytes(tiff);
}

std::string raf_naming(const std::string& tiff) {
    std::string out = "FUJIFILMCCD-RAW 0201FF129502";
    out.resize(84, '\0');
    // Lands at byte 84, with the JPEG's length after it at 88. The later padding to 100 makes this
    // offset true.
    append32(out, 100, true);  // where the JPEG preview begins
    const std::string exif = std::string("Exif\0\0", 6) + tiff;
    std::string jpeg = "\xff\xd8\xff\xe1";
    // A JPEG segment length counts its own two bytes but not the marker before it.
    append16(jpeg, static_cast<std::uint32_t>(exif.size() + 2), true);
    jpeg += exif + "\xff\xd9";
    append32(out, static_cast<std::uint32_t>(jpeg.size()), true);
    out.resize(100, '\0');
    return out + jpeg;
}

std::string mrw_naming(const std::string& tiff) {
    std::string out("\0MRM", 4);
    // Covers the whole TTW block: 8 bytes of name and length, then the TIFF.
    append32(out, static_cast<std::uint32_t>(8 + tiff.size()), true);
    out += std::string("\0TTW", 4);
    append32(out, static_cast<std::uint32_t>(tiff.size()), true);
    return out + tiff;
}

// For 8 bytes of data and one record the heap is 8 + 2 + 10 + 4 = 24 bytes, and its last field
// holds 8, where the table starts. Readers find the table from the end, so nothing may follow that
// field.
std::string crw_heap(const std::string& data, const std::vector<CrwRecord>& records) {
    std::string out = data;
    append16(out, static_cast<std::uint32_t>(records.size()), false);
    for (const CrwRecord& r : records) {
        append16(out, r.tag, false);
        append32(out, r.size, false);
        append32(out, r.offset, false);
    }
    append32(out, static_cast<std::uint32_t>(data.size()), false);
    return out;
}

std::string crw_file(const std::string& root) {
    std::string out = "II";
    append32(out, 26, false);  // where the root heap begins
    out += "HEAPCCDR";
    append32(out, 0x00010002, false);
    // The fields so far take 18 bytes; the padding brings the root to the offset of 26 written
    // above.
    out.resize(26, '\0');
    return out + root;
}

std::string crw_naming(const std::string& make, const std::string& model) {
    const std::string names = make + '\0' + model + '\0';
    const std::string inner = crw_heap(names, {{0x080a, static_cast<std::uint32_t>(names.size()), 0}});
    return crw_file(crw_heap(inner, {{0x300a, static_cast<std::uint32_t>(inner.size()), 0}}));  // the names inside a sub-heap
}

std::string headerless_raw() {
    std::string samples(62464, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>(32 + (i / 7 + i / 640) % 192);
    return samples;
}

}  // namespace velmora::testing
