// What a raw file records about itself, read straight from its container: the camera's
// make and model as the file writes them (LibRaw replaces them with normalised names),
// and the raw directory of a DNG file (its stage-1 opcode list, whether it states a
// black level). Every read is bounded by the file; damaged structures yield nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::quarnel::engine {

// The file's bytes.
struct Bytes {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;

    // True when [offset, offset + length) lies inside.
    bool holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size && length <= size - offset;
    }
};

// One directory entry; `value_offset` is where its values lie in the file.
struct TiffEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t value_offset = 0;
    std::uint64_t value_bytes = 0;
};

struct TiffDirectory {
    std::vector<TiffEntry> entries;
    const TiffEntry* find(std::uint16_t tag) const;
};

// The directories of a TIFF structure whose header lies at `base` (offsets count from
// there): each chain directory followed by its sub-directories (SubIFDs, the Exif
// directory), depth first. Empty when the bytes hold no TIFF header. Directories that
// lie outside the file, repeat, or claim implausibly many entries are skipped.
class TiffStructure {
public:
    static std::optional<TiffStructure> parse(const Bytes& file, std::uint64_t base);

    const std::vector<TiffDirectory>& directories() const { return directories_; }
    // The first entry with this tag in directory order.
    const TiffEntry* find(std::uint16_t tag) const;
    // The entry's text up to its first NUL; "" when its values lie outside the file.
    std::string text(const TiffEntry& entry) const;
    // The entry's first value as an unsigned integer (BYTE, SHORT or LONG).
    std::optional<std::uint32_t> integer(const TiffEntry& entry) const;

private:
    Bytes file_;
    bool little_ = true;
    std::vector<TiffDirectory> directories_;
};

struct CameraNames {
    std::string make, model;
};

// Make and model as the file records them, blanks and tabs trimmed: the first Make and
// Model of a TIFF-structured file (DNG: UniqueCameraModel for both when those are
// missing), of the Exif block a Fuji RAF file embeds, of a Minolta MRW file's TIFF
// block, or the make-and-model record of a Canon CRW file. Nothing for other files.
// `tiff` is the file's TiffStructure::parse(file, 0), which a caller reading the DNG
// raw directory as well parses only once.
std::optional<CameraNames> recorded_camera(const Bytes& file, const std::optional<TiffStructure>& tiff);

// True when the file begins like one of the containers the raw parsers take (TIFF and
// its Olympus and Panasonic variants, Canon CIFF, Fuji RAF, Minolta MRW).
bool has_container_signature(const Bytes& file);

// The raw image's directory of a DNG file's structure: the first full-resolution
// directory holding mosaic or linear raw data, preferring one of the given size.
struct DngRawDirectory {
    std::optional<TiffEntry> opcode_list1;
    bool states_black_level = false;
};
std::optional<DngRawDirectory> dng_raw_directory(const TiffStructure& tiff, std::uint32_t width,
                                                 std::uint32_t height);

}  // namespace velmora::quarnel::engine
