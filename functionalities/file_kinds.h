// What kind of file the program takes a path for, decided in one place from the
// lower-cased extension of its last component (file_names::lower_extension): which
// reader decodes it, and what its decode may hold, judged from its size before any of
// it is read. Every reader, memory estimate and file filter asks here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::decoding {

// Lower-case extensions with their dot, in order.
extern const std::vector<std::string> _RAWSPEED_EXTENSIONS;   // 24, the plug-in's
extern const std::vector<std::string> LIBRAW_EXTENSIONS;      // 18
extern const std::vector<std::string> LIBRAW_ONLY_EXTENSIONS; // LIBRAW_EXTENSIONS less the plug-in's
extern const std::vector<std::string> RAW_EXTENSIONS;         // 42: the plug-in's, then LibRaw's
extern const std::vector<std::string> TIFF_EXTENSIONS;        // ".tif", ".tiff"
extern const std::vector<std::string> JPEG_EXTENSIONS;        // ".jpg", ".jpeg"

enum class FileKind {
    PLUGIN_RAW,   // a camera raw file the raw-decoder plug-in decodes
    LIBRAW_RAW,   // one LibRaw develops (which hands files it does not take to the TIFF reader)
    TIFF,
    JPEG,         // decoded whole in every mode, by its content
    UNSUPPORTED,
};

FileKind file_kind(const std::string& path);
bool is_raw(FileKind kind);
// Whether the path names a JPEG file (".jpg" or ".jpeg", any letter case).
bool is_jpeg_file(const std::string& path);

// Pixels a byte of a JPEG file may decode to, before any decode has told: a strongly
// compressed scan's. Memory estimates made from a JPEG file's size use it.
inline constexpr std::uint64_t JPEG_PRIOR_PIXELS_PER_BYTE = 20;

// What a fast decode of the file at `path`, of `file_bytes`, may hold at its peak
// (see the definition for what it counts), at least what a decoder and the buffers
// around its answer take. A decode ahead of the analysis starts only while the free
// memory covers this for it and for every decode still running.
std::uint64_t fast_decode_peak_bytes(const std::string& path, std::uint64_t file_bytes);

// The pixels of the image a TIFF or JPEG file of `file_bytes` decodes to at most, as its
// size tells; 0 for a raw file, whose image is in its decode's estimate.
std::uint64_t decoded_pixels_at_most(const std::string& path, std::uint64_t file_bytes);

}  // namespace velmora::decoding
