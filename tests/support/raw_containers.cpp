#include "tests/support/raw_containers.h"

namespace velmora::testing {
namespace {

void put16(std::string& out, std::uint32_t value, bool big) {
    const char a = static_cast<char>(value & 0xff), b = static_cast<char>(value >> 8 & 0xff);
    out += big ? b : a;
    out += big ? a : b;
}

void put32(std::string& out, std::uint32_t value, bool big) {
    if (big) {
        put16(out, value >> 16, true);
        put16(out, value & 0xffff, true);
    } else {
        put16(out, value & 0xffff, false);
        put16(out, value >> 16, false);
    }
}

}  // namespace

std::string tiff_naming(const std::string& make, const std::string& model, bool big_endian,
                        std::uint16_t magic) {
    std::string out = big_endian ? "MM" : "II";
    put16(out, magic, big_endian);
    put32(out, 8, big_endian);
    const std::uint32_t strings = 8 + 2 + 2 * 12 + 4;  // after the directory
    put16(out, 2, big_endian);
    const std::string texts[2] = {make + '\0', model + '\0'};
    std::uint32_t at = strings;
    for (int i = 0; i < 2; ++i) {
        put16(out, i == 0 ? 0x10f : 0x110, big_endian);
        put16(out, 2, big_endian);  // ASCII
        put32(out, static_cast<std::uint32_t>(texts[i].size()), big_endian);
        put32(out, at, big_endian);
        at += static_cast<std::uint32_t>(texts[i].size());
    }
    put32(out, 0, big_endian);
    return out + texts[0] + texts[1];
}

std::string raf_naming(const std::string& tiff) {
    std::string out = "FUJIFILMCCD-RAW 0201FF129502";
    out.resize(84, '\0');
    put32(out, 100, true);  // where the JPEG preview begins
    const std::string exif = std::string("Exif\0\0", 6) + tiff;
    std::string jpeg = "\xff\xd8\xff\xe1";
    put16(jpeg, static_cast<std::uint32_t>(exif.size() + 2), true);
    jpeg += exif + "\xff\xd9";
    put32(out, static_cast<std::uint32_t>(jpeg.size()), true);
    out.resize(100, '\0');
    return out + jpeg;
}

std::string mrw_naming(const std::string& tiff) {
    std::string out("\0MRM", 4);
    put32(out, static_cast<std::uint32_t>(8 + tiff.size()), true);
    out += std::string("\0TTW", 4);
    put32(out, static_cast<std::uint32_t>(tiff.size()), true);
    return out + tiff;
}

std::string crw_naming(const std::string& make, const std::string& model) {
    // A heap: its data, its record table (count, then tag, size and offset each), and
    // the table's offset from the heap's start.
    const auto heap = [](const std::string& data, std::uint16_t tag) {
        std::string out = data;
        put16(out, 1, false);
        put16(out, tag, false);
        put32(out, static_cast<std::uint32_t>(data.size()), false);
        put32(out, 0, false);
        put32(out, static_cast<std::uint32_t>(data.size()), false);
        return out;
    };
    const std::string names = make + '\0' + model + '\0';
    std::string out = "II";
    put32(out, 26, false);
    out += "HEAPCCDR";
    put32(out, 0x00010002, false);
    out.resize(26, '\0');
    return out + heap(heap(names, 0x080a), 0x300a);  // the names inside a sub-heap
}

}  // namespace velmora::testing
