/*
 * Makes small image files with known EXIF data. Key and text entries become typed exiv2 data,
 * which goes into a JPEG, TIFF or DNG through exiv2's own writer, or into CR3-style boxes put
 * together by hand. For the two damaged variants the finished file is read back as bytes, its TIFF
 * stream is located and one number in it is overwritten. The byte helpers share that stream's
 * start, size and byte order; nothing is kept between calls.
 */
#include "tests/support/exif_fixture.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "tests/support/dng_writer.h"
#include "tests/support/icc_fixtures.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace velmora::testing {
namespace {

// The text is parsed by the value's type, so "28/10" read as a rational becomes the pair 28 and
// 10. Text that does not fit the type throws with its key, which stops a mistyped fixture at once.
// Entries are appended with no check for duplicates.
Exiv2::ExifData exif_of(const std::vector<ExifEntry>& entries) {
    Exiv2::ExifData exif;
    for (const auto& entry : entries) {
        const Exiv2::ExifKey key(entry.key);
        const Exiv2::TypeId type =
            entry.type.empty() ? key.defaultTypeId() : Exiv2::TypeInfo::typeId(entry.type);
        Exiv2::Value::AutoPtr value = Exiv2::Value::create(type);
        if (value->read(entry.value) != 0)
            throw std::runtime_error("bad EXIF value for " + entry.key + ": " + entry.value);
        // add() stores a copy, so the value may be freed at the end of each round.
        exif.add(key, value.get());
    }
    return exif;
}

// A box of the ISO base media file format: 32-bit big-endian size, type, content.
std::string box(const char* type, const std::string& content) {
    // The size counts its own 4 bytes and the 4 of the type: empty content gives 8, and 16 bytes
    // of content give 24, written as 00 00 00 18.
    const std::uint32_t size = static_cast<std::uint32_t>(8 + content.size());
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
    out.append(type, 4);
    return out + content;
}

// A file's TIFF stream as exiv2 reads it: a JPEG's in its first APP1 segment after
// "Exif\0\0", any other file's from its start to its end.
struct TiffStream {
    // Offsets stored inside TIFF data count from this position, not from the start of the file, so
    // it has to be added before they are used as file positions.
    std::size_t start = 0;
    std::size_t size = 0;
    bool big_endian = false;
};

TiffStream tiff_stream_of(const std::string& file) {
    TiffStream s;
    if (file.compare(0, 2, "\xff\xd8") == 0) {
        const std::size_t exif = file.find(std::string("Exif\0\0", 6));
        // The two start bytes, the two marker bytes and the two length bytes come before the
        // signature, so it cannot begin earlier than position 6.
        if (exif == std::string::npos || exif < 6) throw std::runtime_error("no EXIF segment");
        // The segment's length, big-endian, counts itself and "Exif\0\0".
        const std::size_t length = static_cast<std::uint8_t>(file[exif - 2]) << 8 | static_cast<std::uint8_t>(file[exif - 1]);
        s.start = exif + 6;
        // A length of 264, for example, is 2 bytes for itself, 6 for the signature and 256 of TIFF
        // data.
        s.size = length - 8;
    } else {
        s.size = file.size();
    }
    s.big_endian = file.compare(s.start, 2, "MM") == 0;
    return s;
}

// Reads up to 4 bytes as an unsigned number. The bytes 01 02 give 258 in big-endian order and 513
// in little-endian. at() throws when the range leaves the file.
std::uint32_t number_at(const std::string& file, std::size_t at, int bytes, bool big_endian) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        const std::uint32_t byte = static_cast<std::uint8_t>(file.at(at + static_cast<std::size_t>(i)));
        value |= byte << (8 * (big_endian ? bytes - 1 - i : i));
    }
    return value;
}

// The inverse of number_at(): overwrites bytes in place, so the file keeps its length and all
// other offsets stay valid. Bits above the given number of bytes are dropped.
void put_number(std::string& file, std::size_t at, int bytes, bool big_endian, std::uint32_t value) {
    for (int i = 0; i < bytes; ++i)
        file.at(at + static_cast<std::size_t>(i)) = static_cast<char>(value >> (8 * (big_endian ? bytes - 1 - i : i)));
}

// Where the one directory entry of `tag` with values of `type` starts in the file.
std::size_t entry_of(const std::string& file, const TiffStream& s, std::uint16_t tag, std::uint16_t type) {
    // An entry begins with its tag and type, 2 bytes each, in the stream's byte order: tag 9 with
    // type 2 is 09 00 02 00 in a little-endian file. The directories are not walked; the bytes are
    // searched for this pattern.
    std::string pattern(4, '\0');
    put_number(pattern, 0, 2, s.big_endian, tag);
    put_number(pattern, 2, 2, s.big_endian, type);
    std::size_t found = std::string::npos;
    for (std::size_t at = file.find(pattern, s.start); at != std::string::npos && at < s.start + s.size;
         at = file.find(pattern, at + 1)) {
        if ((at - s.start) % 2 != 0) continue;  // entries lie on word boundaries
        // The pattern could also turn up by chance in other data. Throwing on a second match keeps
        // the callers from overwriting the wrong bytes.
        if (found != std::string::npos) throw std::runtime_error("two entries of tag " + std::to_string(tag));
        found = at;
    }
    if (found == std::string::npos) throw std::runtime_error("no entry of tag " + std::to_string(tag));
    return found;
}

constexpr std::uint16_t ASCII = 2;
constexpr std::uint16_t TAG_OWNER_NAME = 0x0009;  // in Canon's maker note
const std::string OWNER_NAME = "Velmora tester, roll 3 of the bench";

// The Canon maker note's owner name moved to the last 8 bytes of the data: exiv2 finds
// it running past the end.
void cut_maker_note(std::string& file) {
    const TiffStream s = tiff_stream_of(file);
    const std::size_t owner = entry_of(file, s, TAG_OWNER_NAME, ASCII);
    // After tag and type an entry holds a 4-byte count, then a 4-byte value or offset. The count
    // of a text includes its closing zero, here 35 + 1 = 36; a match with another count is not the
    // entry that was written.
    if (number_at(file, owner + 4, 4, s.big_endian) != OWNER_NAME.size() + 1)
        throw std::runtime_error("the maker note's owner name is not where it was written");
    // 36 bytes do not fit into the entry, so this field is an offset. With 8 bytes left before the
    // end, the text runs 28 bytes too far.
    put_number(file, owner + 8, 4, s.big_endian, static_cast<std::uint32_t>(s.size - 8));
}

// IFD0's pointer to the next directory moved past the data's end.
void untrust_first_directory(std::string& file) {
    const TiffStream s = tiff_stream_of(file);
    // Bytes 4 to 7 of a TIFF stream hold the offset of its first directory.
    const std::size_t first = s.start + number_at(file, s.start + 4, 4, s.big_endian);
    // A directory is a 2-byte count, 12 bytes for each entry and then the pointer to the next
    // directory. With 10 entries at offset 8 the pointer lies at 8 + 2 + 120 = 130.
    const std::size_t next = first + 2 + 12 * std::size_t{number_at(file, first, 2, s.big_endian)};
    put_number(file, next, 4, s.big_endian, static_cast<std::uint32_t>(s.size + 4096));
}

// The result becomes the middle of a file name. There is no default case, so a compiler that
// checks enum switches can point out a kind added later.
const char* kind_name(TaggedKind kind) {
    switch (kind) {
        case TaggedKind::JPEG: return "jpeg";
        case TaggedKind::TIFF_16: return "tiff16";
        case TaggedKind::DNG: return "dng";
    }
    return "";
}

const char* extension_of(TaggedKind kind) {
    switch (kind) {
        case TaggedKind::JPEG: return ".jpg";
        case TaggedKind::TIFF_16: return ".tif";
        case TaggedKind::DNG: return ".dng";
    }
    return "";
}

}  // namespace

// write_tagged_file() takes the make from the first entry and the model from the second, so these
// two must keep their places. No entry names a type, so each gets its key's default.
std::vector<ExifEntry> canon_lens_tags() {
    return {{"Exif.Image.Make", "Canon"},
            {"Exif.Image.Model", "Canon EOS 5D Mark II"},
            {"Exif.Photo.LensModel", "EF16-35mm f/2.8L II USM"},
            {"Exif.Photo.FocalLength", "16/1"},
            {"Exif.Photo.FNumber", "28/10"}};
}

// IPTC is combined with JPEG only, which makes 6 JPEG files, 5 TIFF and 5 DNG, 16 in all. The
// names differ in kind or extra, so the whole set can be written into one folder.
std::vector<TaggedFile> lens_tagged_files() {
    struct Extra {
        TaggedExtra extra;
        const char* name;
        const char* exiv2_says;
    };
    const Extra extras[] = {
        {TaggedExtra::NONE, "", ""},
        {TaggedExtra::XMP, "_xmp", ""},
        {TaggedExtra::IPTC, "_iptc", ""},
        {TaggedExtra::ICC, "_icc", ""},
        {TaggedExtra::MAKER_NOTE, "_cut_maker_note", "Upper boundary of data for directory Canon, entry 0x0009"},
        {TaggedExtra::UNTRUSTED, "_untrusted_ifd", "Directory Image: Next pointer is out of bounds"},
    };
    std::vector<TaggedFile> files;
    for (const TaggedKind kind : {TaggedKind::JPEG, TaggedKind::TIFF_16, TaggedKind::DNG})
        for (const Extra& e : extras)
            if (e.extra != TaggedExtra::IPTC || kind == TaggedKind::JPEG)
                files.push_back({std::string("exif_") + kind_name(kind) + e.name + extension_of(kind), kind, e.extra,
                                 e.exiv2_says});
    return files;
}

// The steps build on each other: the bare image must exist before exiv2 can open it, and the bytes
// can be damaged only once exiv2 has finished writing. An existing file of the same name is
// replaced.
std::filesystem::path write_tagged_file(const std::filesystem::path& dir, const TaggedFile& file) {
    const std::filesystem::path path = dir / file.name;
    std::vector<ExifEntry> entries = canon_lens_tags();
    switch (file.kind) {
        case TaggedKind::JPEG:
            // No entries are passed, so the JPEG starts without EXIF data and the tags come in
            // below, as for the other kinds.
            write_exif_jpeg(path, {}, 120, 80);
            break;
        case TaggedKind::TIFF_16:
            write_tiff(path, pattern_image(80, 120, CV_16UC3));
            break;
        case TaggedKind::DNG: {
            DngOptions options;
            // The DNG is written with the same make and model that are set through exiv2
            // afterwards, so its camera names agree.
            options.make = entries[0].value;
            options.model = options.unique_camera_model = entries[1].value;
            write_patch_dng(path, "RGGB", options);
            break;
        }
    }
    // Must come before the entries are turned into EXIF data. A Canon key makes exiv2 write a
    // Canon maker note, which cut_maker_note() then looks for.
    if (file.extra == TaggedExtra::MAKER_NOTE) entries.push_back({"Exif.Canon.OwnerName", OWNER_NAME});

    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
    // Loads what the image already holds; without it writeMetadata() would not know of those tags.
    image->readMetadata();
    // Added to what the file holds: a TIFF's own tags stay.
    for (const Exiv2::Exifdatum& datum : exif_of(entries)) image->exifData()[datum.key()].setValue(&datum.value());
    if (file.extra == TaggedExtra::XMP) {
        image->xmpData()["Xmp.dc.creator"] = "Velmora tester";
        image->xmpData()["Xmp.xmp.Rating"] = "3";
    } else if (file.extra == TaggedExtra::IPTC) {
        image->iptcData()["Iptc.Application2.Byline"] = "Velmora tester";
        image->iptcData()["Iptc.Application2.Caption"] = "Roll 3, frame 12";
    } else if (file.extra == TaggedExtra::ICC) {
        const QByteArray profile = make_lcms_srgb_profile();
        Exiv2::DataBuf bytes(reinterpret_cast<const Exiv2::byte*>(profile.constData()), profile.size());
        image->setIccProfile(bytes);
    }
    image->writeMetadata();
    // Lets go of the image before the file is read again by its path.
    image.reset();

    if (file.extra == TaggedExtra::MAKER_NOTE || file.extra == TaggedExtra::UNTRUSTED) {
        std::string bytes = read_file(path);
        if (file.extra == TaggedExtra::MAKER_NOTE)
            cut_maker_note(bytes);
        else
            untrust_first_directory(bytes);
        write_file(path, bytes);
    }
    return path;
}

void write_exif_cr3(const std::filesystem::path& path, const std::vector<ExifEntry>& entries) {
    std::vector<ExifEntry> image, photo;
    for (const ExifEntry& entry : entries) {
        // The group is the middle part of the key: "Photo" for "Exif.Photo.FNumber". The order of
        // entries within a group is kept.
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
    // Only the group in the key changes; tag number and typed value are carried over. Left in the
    // "Photo" group, the tags would be encoded into a sub-directory instead of the first one.
    for (const Exiv2::Exifdatum& datum : exif_of(photo))
        photo_as_first.add(Exiv2::ExifKey(datum.tag(), "Image"), &datum.value());
    const auto tiff_stream = [](const Exiv2::ExifData& exif) {
        Exiv2::Blob tiff;
        Exiv2::ExifParser::encode(tiff, Exiv2::littleEndian, exif);
        return std::string(tiff.begin(), tiff.end());
    };
    // Canon's box of metadata, named by its UUID.
    const std::string canon_uuid("\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48", 16);
    // Boxes are built from the inside out, since a box's size is known only when its content is
    // complete. The zero bytes need the explicit length 4, or the string would end at the first of
    // them. Both inner boxes are written even when a group has no entries.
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
    // OpenCV takes rows before columns, hence height first.
    const cv::Mat grey(height, width, CV_8UC3, cv::Scalar(128, 128, 128));
    if (!cv::imwrite(path.string(), grey)) throw std::runtime_error("cannot write " + path.string());
    if (!entries.empty()) tag_exif_jpeg(path, entries);
}

void tag_exif_jpeg(const std::filesystem::path& path, const std::vector<ExifEntry>& entries) {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
    // Read first so that metadata other than EXIF survives the write; the EXIF data itself is then
    // replaced as a whole.
    image->readMetadata();
    image->setExifData(exif_of(entries));
    image->writeMetadata();
}

}  // namespace velmora::testing

#pragma GCC diagnostic pop
