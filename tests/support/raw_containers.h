// The smallest files of each raw container that names its camera: a TIFF structure
// with Make and Model, and that structure inside a Fuji RAF file's Exif block or a
// Minolta MRW file's TIFF block; a Canon CRW (CIFF) file with its make-and-model record
// in a sub-heap. They hold no image: for reading what a container records.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::testing {

// A TIFF header (magic 42, or another the raw variants use) and one directory holding
// Make and Model.
std::string tiff_naming(const std::string& make, const std::string& model, bool big_endian = false,
                        std::uint16_t magic = 42);
std::string raf_naming(const std::string& tiff);
std::string mrw_naming(const std::string& tiff);
std::string crw_naming(const std::string& make, const std::string& model);

}  // namespace velmora::testing
