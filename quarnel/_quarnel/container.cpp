/*
 * Reads just enough of a raw file's container to name the camera and, for DNG, to pick the
 * directory of the raw image. TIFF files are walked into a flat list of directories; RAF and MRW
 * files lead to an embedded TIFF structure read by the same code, and CIFF heaps are searched
 * directly. Reads follow a check that the file holds the bytes, and limits on count, depth and
 * repetition end the walk on damaged or circular input. Data that does not fit is skipped or gives
 * an empty result.
 */
#include "quarnel/_quarnel/container.h"

#include <cstring>
#include <set>

#include "quarnel/_quarnel/camera_database.h"

namespace velmora::quarnel::engine {
namespace {

constexpr std::uint16_t TAG_SUBFILE_TYPE = 0xfe, TAG_WIDTH = 0x100, TAG_HEIGHT = 0x101,
                        TAG_PHOTOMETRIC = 0x106, TAG_MAKE = 0x10f, TAG_MODEL = 0x110,
                        TAG_SUB_IFDS = 0x14a, TAG_EXIF_IFD = 0x8769,
                        TAG_UNIQUE_CAMERA_MODEL = 0xc614, TAG_BLACK_LEVEL = 0xc61a,
                        TAG_OPCODE_LIST1 = 0xc740;
constexpr std::uint32_t PHOTOMETRIC_CFA = 32803, PHOTOMETRIC_LINEAR_RAW = 34892;

// No real file comes near these; they bound the work a damaged one can cause.
constexpr unsigned MAX_ENTRIES = 4096;
constexpr std::size_t MAX_DIRECTORIES = 256;
constexpr int MAX_DEPTH = 8;
constexpr std::uint32_t MAX_SUB_IFDS = 64;

// The caller must have checked that the bytes are there. The bytes 0x2a 0x00 give 42 when little
// is set and 0x2a00 otherwise.
std::uint16_t u16(const std::uint8_t* p, bool little) {
    return little ? static_cast<std::uint16_t>(p[0] | p[1] << 8)
                  : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t u32(const std::uint8_t* p, bool little) {
    // The top byte is widened first because shifting it by 24 as an int could reach the sign bit.
    return little ? p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24
                  : std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

unsigned type_size(std::uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                  // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4;  // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: return 8;         // RATIONAL, SRATIONAL, DOUBLE
        default: return 0;
    }
}

// Text without a NUL is taken at its full length, so a missing terminator does not lead past the
// value.
std::string up_to_nul(const std::uint8_t* p, std::uint64_t length) {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(p, 0, length));
    return std::string(reinterpret_cast<const char*>(p),
                       end ? static_cast<std::size_t>(end - p) : static_cast<std::size_t>(length));
}

std::optional<CameraNames> names_in(const TiffStructure& tiff) {
    const TiffEntry* make = tiff.find(TAG_MAKE);
    const TiffEntry* model = tiff.find(TAG_MODEL);
    // Both are needed, though they may come from different directories. Otherwise the one combined
    // name serves as make and model alike.
    if (make && model) return CameraNames{trim_spaces(tiff.text(*make)), trim_spaces(tiff.text(*model))};
    if (const TiffEntry* unique = tiff.find(TAG_UNIQUE_CAMERA_MODEL)) {
        const std::string both = trim_spaces(tiff.text(*unique));
        return CameraNames{both, both};
    }
    return std::nullopt;
}

std::optional<CameraNames> names_from_tiff(const Bytes& file, std::uint64_t base) {
    const auto tiff = TiffStructure::parse(file, base);
    return tiff ? names_in(*tiff) : std::nullopt;
}

// The length is passed separately because some signatures contain NUL bytes, where strlen would
// stop.
bool starts_with(const Bytes& file, std::uint64_t offset, const char* text, std::size_t length) {
    return file.holds(offset, length) && std::memcmp(file.data + offset, text, length) == 0;
}

bool is_tiff_header(const Bytes& file, std::uint64_t base) {
    if (!file.holds(base, 8)) return false;
    const std::uint8_t* p = file.data + base;
    const bool little = p[0] == 'I' && p[1] == 'I';
    if (!little && !(p[0] == 'M' && p[1] == 'M')) return false;
    // 42, and the Olympus ("RO", "RS") and Panasonic (0x55) variants.
    const std::uint16_t magic = u16(p + 2, little);
    return magic == 42 || magic == 0x4f52 || magic == 0x5352 || magic == 0x55;
}

// The directory chain at `offset` from the header at `base`, each directory followed by
// its sub-directories.
struct TiffReader {
    const Bytes& file;
    const std::uint64_t base;
    const bool little;
    std::vector<TiffDirectory> directories;
    // File positions already visited; a directory reached a second time ends that chain, which is
    // what stops loops.
    std::set<std::uint64_t> seen;

    // Offsets count from base, not from the start of the file. The chain runs in the loop and
    // sub-directories recurse, so depth grows only with nesting.
    void directory(std::uint64_t offset, int depth) {
        while (offset != 0 && depth <= MAX_DEPTH && directories.size() < MAX_DIRECTORIES) {
            const std::uint64_t at = base + offset;
            if (!seen.insert(at).second || !file.holds(at, 2)) return;
            const unsigned count = u16(file.data + at, little);
            // A directory is a 2-byte count, 12 bytes per entry and a 4-byte link to the next: 10
            // entries need 124 bytes after the count. This one check covers the entries read in
            // the loop and the link read at the end.
            if (count == 0 || count > MAX_ENTRIES || !file.holds(at + 2, count * 12ull + 4)) return;
            TiffDirectory dir;
            std::vector<std::uint64_t> children;
            for (unsigned i = 0; i < count; ++i) {
                const std::uint8_t* p = file.data + at + 2 + i * 12ull;
                TiffEntry e;
                e.tag = u16(p, little);
                e.type = u16(p + 2, little);
                e.count = u32(p + 4, little);
                e.value_bytes = std::uint64_t{type_size(e.type)} * e.count;
                // Up to 4 bytes of value sit in the entry itself: two SHORTs do, while three take
                // 6 bytes and lie at an offset from base.
                e.value_offset = e.value_bytes <= 4 ? at + 2 + i * 12ull + 8 : base + u32(p + 8, little);
                if (!file.holds(e.value_offset, e.value_bytes)) continue;
                dir.entries.push_back(e);
                // Sub-directory offsets are read as 4-byte values, so an entry of another width is
                // kept but not followed.
                const bool pointers = type_size(e.type) == 4 && e.count <= MAX_SUB_IFDS;
                if ((e.tag == TAG_SUB_IFDS || e.tag == TAG_EXIF_IFD) && pointers)
                    for (std::uint32_t k = 0; k < e.count; ++k)
                        children.push_back(u32(file.data + e.value_offset + k * 4ull, little));
            }
            // The parent goes in before its children, so TiffStructure::find meets its tags before
            // the same tags in a sub-directory.
            directories.push_back(std::move(dir));
            for (const std::uint64_t child : children) directory(child, depth + 1);
            offset = u32(file.data + at + 2 + count * 12ull, little);
        }
    }
};

bool is_ciff(const Bytes& file) {
    return starts_with(file, 0, "II", 2) && starts_with(file, 6, "HEAPCCDR", 8);
}
bool is_raf(const Bytes& file) { return starts_with(file, 0, "FUJIFILM", 8); }
bool is_mrw(const Bytes& file) { return starts_with(file, 0, "\0MRM", 4); }

// The Exif block of the JPEG preview a RAF file embeds: the JPEG's offset is a
// big-endian number at byte 84.
std::optional<CameraNames> raf_names(const Bytes& file) {
    if (!file.holds(84, 4)) return std::nullopt;
    std::uint64_t at = u32(file.data + 84, false);
    if (!starts_with(file, at, "\xff\xd8", 2)) return std::nullopt;
    at += 2;
    for (int markers = 0; markers < 64 && file.holds(at, 4); ++markers) {
        const std::uint8_t* p = file.data + at;
        if (p[0] != 0xff || p[1] == 0xda || p[1] == 0xd9) break;  // no marker, or image data
        const std::uint16_t length = u16(p + 2, false);
        if (length < 2) break;
        // The TIFF header follows the 2-byte marker, the 2-byte length and the 6-byte name, hence
        // + 10. Offsets inside it count from there.
        if (p[1] == 0xe1 && starts_with(file, at + 4, "Exif\0\0", 6)) return names_from_tiff(file, at + 10);
        // The length includes its own two bytes but not the marker: a length of 16 moves on by 18.
        at += 2 + length;
    }
    return std::nullopt;
}

// MRW: blocks of a four-byte name and a big-endian length after an eight-byte header
// whose second number is the length of all of them; "\0TTW" holds a TIFF structure.
std::optional<CameraNames> mrw_names(const Bytes& file) {
    if (!file.holds(0, 8)) return std::nullopt;
    const std::uint64_t end = std::uint64_t{8} + u32(file.data + 4, false);
    std::uint64_t at = 8;
    for (int blocks = 0; blocks < 64 && at + 8 <= end && file.holds(at, 8); ++blocks) {
        const std::uint64_t length = u32(file.data + at + 4, false);
        if (starts_with(file, at, "\0TTW", 4)) return names_from_tiff(file, at + 8);
        // The length does not include the block's own 8-byte header.
        at += 8 + length;
    }
    return std::nullopt;
}

// CRW (CIFF): a heap ends with the offset of its record table; a record is a tag, a
// length and an offset, each relative to its heap. Sub-heaps nest. Heaps may point at
// themselves or each other, so depth alone does not bound the walk: `records_left`
// counts the records one walk may still look at.
std::optional<CameraNames> ciff_heap_names(const Bytes& file, std::uint64_t start,
                                           std::uint64_t length, int depth, unsigned& records_left) {
    constexpr std::uint16_t MAKE_MODEL = 0x080a;
    if (depth > MAX_DEPTH || length < 4 || !file.holds(start, length)) return std::nullopt;
    // The last 4 bytes of the heap give the table's offset from the heap's start. The table is a
    // 2-byte count and 10 bytes per record.
    const std::uint64_t table = start + u32(file.data + start + length - 4, true);
    if (!file.holds(table, 2)) return std::nullopt;
    const unsigned records = u16(file.data + table, true);
    if (records > MAX_ENTRIES || !file.holds(table + 2, records * 10ull)) return std::nullopt;
    for (unsigned i = 0; i < records; ++i) {
        if (records_left == 0) return std::nullopt;
        --records_left;
        const std::uint8_t* r = file.data + table + 2 + i * 10ull;
        const std::uint16_t tag = u16(r, true);
        if (tag & 0x4000) continue;  // the value sits in the record itself
        const std::uint64_t size = u32(r + 2, true);
        const std::uint64_t at = start + u32(r + 6, true);
        // A record that reaches outside its heap is passed over, so a sub-heap always lies within
        // its parent.
        if (!file.holds(at, size) || at + size > start + length) continue;
        // These bits tell the kind of record: 0x2800 and 0x3000 mark sub-heaps, which are searched
        // before the records that follow. 0x080a gives 0x0800 and so is a plain value.
        const unsigned kind = tag & 0x3800;
        if (kind == 0x2800 || kind == 0x3000) {
            if (auto names = ciff_heap_names(file, at, size, depth + 1, records_left)) return names;
        } else if ((tag & 0x3fff) == MAKE_MODEL) {
            // Both names share one value, divided by a NUL: in the 6 bytes "AB\0CD\0" the make is
            // AB and the model starts at byte 3 with 3 bytes left. Without a NUL after the make
            // there is no model and this heap gives no names.
            const std::string make = up_to_nul(file.data + at, size);
            if (make.size() >= size) return std::nullopt;
            const std::string model = up_to_nul(file.data + at + make.size() + 1, size - make.size() - 1);
            return CameraNames{trim_spaces(make), trim_spaces(model)};
        }
    }
    return std::nullopt;
}

}  // namespace

const TiffEntry* TiffDirectory::find(std::uint16_t tag) const {
    for (const TiffEntry& e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

// A valid header is enough for a result: when its first directory cannot be read, the structure
// has no directories and find gives null.
std::optional<TiffStructure> TiffStructure::parse(const Bytes& file, std::uint64_t base) {
    if (!is_tiff_header(file, base)) return std::nullopt;
    TiffStructure tiff;
    tiff.file_ = file;
    tiff.little_ = file.data[base] == 'I';
    TiffReader reader{file, base, tiff.little_, {}, {}};
    reader.directory(u32(file.data + base + 4, tiff.little_), 0);
    tiff.directories_ = std::move(reader.directories);
    return tiff;
}

const TiffEntry* TiffStructure::find(std::uint16_t tag) const {
    for (const TiffDirectory& dir : directories_)
        if (const TiffEntry* e = dir.find(tag)) return e;
    return nullptr;
}

std::string TiffStructure::text(const TiffEntry& entry) const {
    if (!file_.holds(entry.value_offset, entry.value_bytes)) return {};
    return up_to_nul(file_.data + entry.value_offset, entry.value_bytes);
}

// Only the first value is read, so only that one has to lie in the file. Types other than BYTE,
// SHORT and LONG give no value.
std::optional<std::uint32_t> TiffStructure::integer(const TiffEntry& entry) const {
    if (entry.count < 1 || !file_.holds(entry.value_offset, type_size(entry.type))) return std::nullopt;
    const std::uint8_t* p = file_.data + entry.value_offset;
    switch (entry.type) {
        case 1: return p[0];
        case 3: return u16(p, little_);
        case 4: return u32(p, little_);
        default: return std::nullopt;
    }
}

// A parsed TIFF structure decides alone: when it holds no names, the other containers are not
// tried.
std::optional<CameraNames> recorded_camera(const Bytes& file, const std::optional<TiffStructure>& tiff) {
    if (tiff) return names_in(*tiff);
    if (is_raf(file)) return raf_names(file);
    if (is_mrw(file)) return mrw_names(file);
    if (is_ciff(file)) {
        const std::uint64_t start = u32(file.data + 2, true);
        // Keeps the subtraction below from wrapping around for a heap offset beyond the end.
        if (start >= file.size) return std::nullopt;
        unsigned records_left = MAX_ENTRIES;
        return ciff_heap_names(file, start, file.size - start, 0, records_left);
    }
    return std::nullopt;
}

bool has_container_signature(const Bytes& file) {
    return is_tiff_header(file, 0) || is_ciff(file) || is_raf(file) || is_mrw(file);
}

// A directory counts as raw when its subfile type is 0 or absent and its photometric value is CFA
// or linear raw. The first one with exactly the given size wins; failing that, the first raw one
// is used, so a size mismatch alone does not give an empty result.
std::optional<DngRawDirectory> dng_raw_directory(const TiffStructure& tiff, std::uint32_t width,
                                                 std::uint32_t height) {
    const TiffDirectory* chosen = nullptr;
    for (const TiffDirectory& dir : tiff.directories()) {
        const auto value = [&](std::uint16_t tag) -> std::optional<std::uint32_t> {
            const TiffEntry* e = dir.find(tag);
            return e ? tiff.integer(*e) : std::nullopt;
        };
        const auto photometric = value(TAG_PHOTOMETRIC);
        if (value(TAG_SUBFILE_TYPE).value_or(0) != 0 ||
            (photometric != PHOTOMETRIC_CFA && photometric != PHOTOMETRIC_LINEAR_RAW))
            continue;
        if (value(TAG_WIDTH) == width && value(TAG_HEIGHT) == height) {
            chosen = &dir;
            break;
        }
        if (!chosen) chosen = &dir;
    }
    if (!chosen) return std::nullopt;
    DngRawDirectory raw;
    if (const TiffEntry* list = chosen->find(TAG_OPCODE_LIST1)) raw.opcode_list1 = *list;
    raw.states_black_level = chosen->find(TAG_BLACK_LEVEL) != nullptr;
    return raw;
}

}  // namespace velmora::quarnel::engine
