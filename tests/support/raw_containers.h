// The smallest files of each raw container that names its camera: a TIFF structure
// with Make and Model, and that structure inside a Fuji RAF file's Exif block or a
// Minolta MRW file's TIFF block; a Canon CRW (CIFF) file with its make-and-model record
// in a sub-heap. They hold no image: for reading what a container records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::testing {

// A TIFF header (magic 42, or another the raw variants use) and one directory holding
// Make and Model.
std::string tiff_naming(const std::string& make, const std::string& model, bool big_endian = false,
                        std::uint16_t magic = 42);
std::string raf_naming(const std::string& tiff);
std::string mrw_naming(const std::string& tiff);
std::string crw_naming(const std::string& make, const std::string& model);

// A CRW record: its tag, and its value's size and offset inside its heap.
struct CrwRecord {
    std::uint16_t tag;
    std::uint32_t size;
    std::uint32_t offset;
};
// A CRW heap: its data, its record table (the count, then the records), and the
// table's offset from the heap's start.
std::string crw_heap(const std::string& data, const std::vector<CrwRecord>& records);
// A CRW file whose root heap is `root`.
std::string crw_file(const std::string& root);

// A headerless raw file: nothing but 62464 bytes of samples (a gradient), which LibRaw
// takes for a Kodak DC20's by their number alone and exiv2 does not know at all.
std::string headerless_raw();

}  // namespace velmora::testing
