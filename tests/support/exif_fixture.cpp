#include "tests/support/exif_fixture.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace velmora::testing {
namespace {

Exiv2::ExifData exif_of(const std::vector<ExifEntry>& entries) {
    Exiv2::ExifData exif;
    for (const auto& entry : entries) {
        const Exiv2::ExifKey key(entry.key);
        const Exiv2::TypeId type =
            entry.type.empty() ? key.defaultTypeId() : Exiv2::TypeInfo::typeId(entry.type);
        Exiv2::Value::AutoPtr value = Exiv2::Value::create(type);
        if (value->read(entry.value) != 0)
            throw std::runtime_error("bad EXIF value for " + entry.key + ": " + entry.value);
        exif.add(key, value.get());
    }
    return exif;
}

// A box of the ISO base media file format: 32-bit big-endian size, type, content.
std::string box(const char* type, const std::string& content) {
    const std::uint32_t size = static_cast<std::uint32_t>(8 + content.size());
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
    out.append(type, 4);
    return out + content;
}

}  // namespace

void write_exif_cr3(const std::filesystem::path& path, const std::vector<ExifEntry>& entries) {
    std::vector<ExifEntry> image, photo;
    for (const ExifEntry& entry : entries) {
        const std::string group = Exiv2::ExifKey(entry.key).groupName();
        if (group == "Image")
            image.push_back(entry);
        else if (group == "Photo")
            photo.push_back(entry);
        else
            throw std::invalid_argument("no CR3 box for " + entry.key);
    }
    // The Exif directory's entries as the first directory of their own TIFF stream: the
    // same tags, keyed as IFD0's.
    Exiv2::ExifData photo_as_first;
    for (const Exiv2::Exifdatum& datum : exif_of(photo))
        photo_as_first.add(Exiv2::ExifKey(datum.tag(), "Image"), &datum.value());
    const auto tiff_stream = [](const Exiv2::ExifData& exif) {
        Exiv2::Blob tiff;
        Exiv2::ExifParser::encode(tiff, Exiv2::littleEndian, exif);
        return std::string(tiff.begin(), tiff.end());
    };
    // Canon's box of metadata, named by its UUID.
    const std::string canon_uuid("\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48", 16);
    const std::string file =
        box("ftyp", std::string("crx ") + std::string("\0\0\0\1", 4) + "crx isom") +
        box("moov", box("uuid", canon_uuid + box("CMT1", tiff_stream(exif_of(image))) +
                                    box("CMT2", tiff_stream(photo_as_first))));
    std::ofstream out(path, std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_exif_jpeg(const std::filesystem::path& path, const std::vector<ExifEntry>& entries,
                     int width, int height) {
    const cv::Mat grey(height, width, CV_8UC3, cv::Scalar(128, 128, 128));
    if (!cv::imwrite(path.string(), grey)) throw std::runtime_error("cannot write " + path.string());
    if (!entries.empty()) tag_exif_jpeg(path, entries);
}

void tag_exif_jpeg(const std::filesystem::path& path, const std::vector<ExifEntry>& entries) {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    image->setExifData(exif_of(entries));
    image->writeMetadata();
}

}  // namespace velmora::testing

#pragma GCC diagnostic pop
