// Small files tagged with EXIF data (JPEG, and a CR3-like container), for the tests of
// lens data and export.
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

}  // namespace velmora::testing
