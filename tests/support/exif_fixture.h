// Small JPEG files tagged with EXIF data, for the tests of lens data and export.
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

}  // namespace velmora::testing
