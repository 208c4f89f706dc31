/*
 * Turns a file image held in memory into one flat record of camera and lens tags. The read parses
 * the metadata with exiv2, copies the tag set out of the parser's image, then fills the record
 * field by field through one helper for texts and one for numbers. A missing tag is no error: it
 * leaves an empty text or an ABSENT number, while exiv2's exceptions pass through to the caller.
 */
#include "functionalities/exif_reader.h"

#include <string>
#include <string_view>

#include <exiv2/exiv2.hpp>

#include "misc/text.h"

namespace velmora::decoding {
namespace {

namespace dt = decoder_transport;

// The pointer leads into `exif` and holds only while that container lives unchanged.
const Exiv2::Exifdatum* find_tag(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? nullptr : &*it;
}

bool is_strip_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The result is a view into the storage behind `s`; text of nothing but white space gives an empty
// view.
std::string_view stripped(std::string_view s) {
    while (!s.empty() && is_strip_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_strip_space(s.back())) s.remove_suffix(1);
    return s;
}

// The tag's text up to its first NUL, valid UTF-8 with blanks for control characters,
// outer white space removed, cut to MAX_EXIF_TEXT bytes where a character ends.
std::string tag_text(const Exiv2::ExifData& exif, const char* key) {
    const Exiv2::Exifdatum* tag = find_tag(exif, key);
    if (!tag) return {};
    std::string s = tag->toString();
    // Cut before control characters are replaced: a NUL turned into a blank would no longer mark
    // the end.
    if (const auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    std::string text(stripped(text::without_controls(s, " ")));
    // Stripped again because the cut can expose a blank: with a space as byte 255, 254 bytes or
    // fewer remain.
    if (text.size() > dt::MAX_EXIF_TEXT) text = std::string(stripped(text::utf8_prefix(text, dt::MAX_EXIF_TEXT)));
    return text;
}

// The first value of a rational tag, as the file holds it.
dt::ExifNumber tag_number(const Exiv2::ExifData& exif, const char* key) {
    dt::ExifNumber number;
    const Exiv2::Exifdatum* tag = find_tag(exif, key);
    if (!tag) return number;
    // Tested before the type, so a rational tag without values is NO_VALUES, not NOT_A_FRACTION.
    if (tag->count() == 0) {
        number.kind = dt::ExifNumber::Kind::NO_VALUES;
    } else if (const auto* u = dynamic_cast<const Exiv2::URationalValue*>(&tag->value()); u && !u->value_.empty()) {
        number.kind = dt::ExifNumber::Kind::FRACTION;
        // Terms are kept unreduced, 28/10 as 28 and 10, and a zero denominator passes through; 64
        // bits hold signed and unsigned 32-bit terms alike.
        number.numerator = u->value_.front().first;
        number.denominator = u->value_.front().second;
    } else if (const auto* r = dynamic_cast<const Exiv2::RationalValue*>(&tag->value()); r && !r->value_.empty()) {
        number.kind = dt::ExifNumber::Kind::FRACTION;
        number.numerator = r->value_.front().first;
        number.denominator = r->value_.front().second;
    } else {
        number.kind = dt::ExifNumber::Kind::NOT_A_FRACTION;
    }
    return number;
}

}  // namespace

void prepare_exif_reading() {
    Exiv2::XmpParser::initialize();
    Exiv2::enableBMFF();
}

dt::ExifRecord read_exif_file(const std::uint8_t* bytes, std::size_t size) {
    Exiv2::ExifData exif;
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Exiv2::Image::AutoPtr file = Exiv2::ImageFactory::open(bytes, static_cast<long>(size));
#pragma GCC diagnostic pop
        if (!file.get()) throw Exiv2::Error(Exiv2::kerMemoryContainsUnknownImageType);
        file->readMetadata();
        // A copy, since the image is destroyed at the end of this block.
        exif = file->exifData();
    }
    dt::ExifRecord record;
    if (exif.empty()) return record;
    record.has_tags = true;
    record.camera_make = tag_text(exif, "Exif.Image.Make");
    record.camera_model = tag_text(exif, "Exif.Image.Model");
    record.lens_make = tag_text(exif, "Exif.Photo.LensMake");
    record.lens_model = tag_text(exif, "Exif.Photo.LensModel");
    record.focal_length = tag_number(exif, "Exif.Photo.FocalLength");
    record.f_number = tag_number(exif, "Exif.Photo.FNumber");
    record.subject_distance = tag_number(exif, "Exif.Photo.SubjectDistance");
    return record;
}

}  // namespace velmora::decoding
