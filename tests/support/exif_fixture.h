// Small files tagged with EXIF data (JPEG, 16-bit TIFF, DNG, and a CR3-like container), for
// the tests of lens data and export; some also carry what cameras and photo editors add
// beside the tags (XMP, IPTC, an ICC profile) or a damaged structure exiv2 warns about.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

struct ExifEntry {
    std::string key;    // exiv2 key, e.g. "Exif.Photo.FNumber"
    std::string value;  // exiv2's text form, e.g. "18/10"
    std::string type{}; // exiv2 type name ("Short", "Rational", ...); empty: the key's own
};

// Writes a grey JPEG of the given size with OpenCV and, when there are entries, tags it
// through exiv2. Without entries the file holds no EXIF data at all.
void write_exif_jpeg(const std::filesystem::path& path, const std::vector<ExifEntry>& entries,
                     int width = 16, int height = 16);

// Replaces the EXIF data of an existing JPEG file with the entries.
void tag_exif_jpeg(const std::filesystem::path& path, const std::vector<ExifEntry>& entries);

// Writes the smallest ISO base media file that carries EXIF data as a Canon CR3 does: an
// "ftyp" box of the brand "crx ", then a "moov" box holding Canon's "uuid" box, whose
// "CMT1" box holds IFD0 (the "Exif.Image" entries) and whose "CMT2" box holds the Exif
// directory (the "Exif.Photo" entries), each as a TIFF stream of its own, the Exif
// directory's entries in the stream's first directory. No image data. Entries of any
// other group are refused.
void write_exif_cr3(const std::filesystem::path& path, const std::vector<ExifEntry>& entries);

// Camera and lens tags that lensfun knows, as the camera writes them: a Canon EOS 5D
// Mark II with its EF16-35mm f/2.8L II USM at 16 mm and f/2.8.
std::vector<ExifEntry> canon_lens_tags();

// What a file of lens_tagged_files() is, and what it carries beside canon_lens_tags().
enum class TaggedKind { JPEG, TIFF_16, DNG };
enum class TaggedExtra {
    NONE,
    XMP,         // an XMP packet (a creator and a rating), as a photo editor adds one
    IPTC,        // IPTC data in a Photoshop APP13 block (JPEG only)
    ICC,         // an ICC profile
    MAKER_NOTE,  // a Canon maker note cut short: its last value runs past the data's end
    UNTRUSTED,   // IFD0 pointing to a next directory past the data's end
};

struct TaggedFile {
    std::string name;  // "exif_" and the kind and extra, e.g. "exif_tiff16_xmp.tif"
    TaggedKind kind;
    TaggedExtra extra;
    std::string exiv2_says;  // a part of exiv2's message on reading it; empty: it says nothing
};

// Every kind, bare and with every extra it takes.
std::vector<TaggedFile> lens_tagged_files();

// Writes the file into `dir`: the image (an OpenCV JPEG, write_tiff's 16-bit RGB,
// write_patch_dng's mosaic naming the camera), then canon_lens_tags() and the extra
// through exiv2; the damaged structures are written whole by exiv2, then broken in the
// written bytes.
std::filesystem::path write_tagged_file(const std::filesystem::path& dir, const TaggedFile& file);

}  // namespace velmora::testing
