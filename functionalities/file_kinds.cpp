#include "functionalities/file_kinds.h"

#include <algorithm>

#include "misc/constants.h"
#include "misc/file_names.h"

namespace velmora::decoding {
namespace {

std::vector<std::string> without(const std::vector<std::string>& list, const std::vector<std::string>& drop) {
    std::vector<std::string> out;
    for (const auto& ext : list)
        if (std::find(drop.begin(), drop.end(), ext) == drop.end()) out.push_back(ext);
    return out;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool is_member(const std::vector<std::string>& list, const std::string& ext) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

const std::vector<std::string> _RAWSPEED_EXTENSIONS{
    ".3fr", ".arw", ".srf", ".sr2", ".cr2", ".crw", ".dcr", ".dcs", ".kdc", ".dng", ".erf", ".iiq",
    ".mef", ".mos", ".mrw", ".nef", ".nrw", ".orf", ".pef", ".raf", ".rw2", ".raw", ".srw", ".sti"};
const std::vector<std::string> LIBRAW_EXTENSIONS{
    ".cr3", ".x3f", ".fff", ".rwl", ".cap", ".eip", ".bay", ".cs1", ".dc2",
    ".kc2", ".k25", ".mdc", ".ori", ".ptx", ".pxn", ".qtk", ".rdc", ".rwz"};
const std::vector<std::string> LIBRAW_ONLY_EXTENSIONS = without(LIBRAW_EXTENSIONS, _RAWSPEED_EXTENSIONS);
const std::vector<std::string> RAW_EXTENSIONS = joined(_RAWSPEED_EXTENSIONS, LIBRAW_ONLY_EXTENSIONS);
const std::vector<std::string> TIFF_EXTENSIONS{".tif", ".tiff"};
const std::vector<std::string> JPEG_EXTENSIONS{".jpg", ".jpeg"};

FileKind file_kind(const std::string& path) {
    const std::string ext = file_names::lower_extension(path);
    if (is_member(_RAWSPEED_EXTENSIONS, ext)) return FileKind::PLUGIN_RAW;
    if (is_member(LIBRAW_ONLY_EXTENSIONS, ext)) return FileKind::LIBRAW_RAW;
    if (is_member(TIFF_EXTENSIONS, ext)) return FileKind::TIFF;
    if (is_member(JPEG_EXTENSIONS, ext)) return FileKind::JPEG;
    return FileKind::UNSUPPORTED;
}

bool is_raw(FileKind kind) { return kind == FileKind::PLUGIN_RAW || kind == FileKind::LIBRAW_RAW; }

bool is_jpeg_file(const std::string& path) { return file_kind(path) == FileKind::JPEG; }

std::uint64_t fast_decode_peak_bytes(const std::string& path, std::uint64_t file_bytes) {
    // A decoder process and the buffers around its answer, whatever the file.
    constexpr std::uint64_t LEAST = std::uint64_t{64} << 20;
    const unsigned __int128 size = file_bytes;
    // The file itself, which the decoder maps whole and reads.
    unsigned __int128 peak = size;
    switch (file_kind(path)) {
        case FileKind::PLUGIN_RAW:
        case FileKind::LIBRAW_RAW:
            // A compressed raw file decodes to up to three times its size in 16-bit
            // samples: 1.5 sensor pixels a byte, each with its sample (2 bytes), the fast
            // conversion's mosaic, three planes and three masks (7 floats) and its share
            // of the result, a float image of half the sides (3 bytes).
            peak += size * 3 / 2 * (2 + 7 * sizeof(float) + 3);
            break;
        case FileKind::TIFF:
            // The samples decompressed, up to three times the file (a strip of the whole
            // image at worst), and the rows kept, at most ANALYSIS_PREVIEW_MAX_PIXELS
            // pixels of up to four samples of up to eight bytes.
            peak += size * 3 + static_cast<unsigned __int128>(ANALYSIS_PREVIEW_MAX_PIXELS) * 4 * 8;
            break;
        case FileKind::JPEG:
            // Decoded whole and kept as 8-bit samples, three a pixel.
            peak += size * JPEG_PRIOR_PIXELS_PER_BYTE * 3;
            break;
        case FileKind::UNSUPPORTED: break;
    }
    return peak > UINT64_MAX ? UINT64_MAX : std::max(static_cast<std::uint64_t>(peak), LEAST);
}

std::uint64_t decoded_pixels_at_most(const std::string& path, std::uint64_t file_bytes) {
    switch (file_kind(path)) {
        // A TIFF file's samples decode to up to three times the file, a pixel taking a
        // byte at least.
        case FileKind::TIFF: return std::min<std::uint64_t>(file_bytes, UINT64_MAX / 3) * 3;
        case FileKind::JPEG:
            return std::min<std::uint64_t>(file_bytes, UINT64_MAX / JPEG_PRIOR_PIXELS_PER_BYTE) *
                   JPEG_PRIOR_PIXELS_PER_BYTE;
        default: return 0;
    }
}

}  // namespace velmora::decoding
