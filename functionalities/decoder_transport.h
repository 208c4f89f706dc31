// What crosses between the program and the decoder program (velmora-decoder), which
// parses every outside file: the request on the decoder's command line, and what it
// hands back: one answer on a pipe, written once, and the samples in a shared-memory
// file that the program made and the decoder sized and filled.
//
// A decoded raw image travels as a record of every property of quarnel::RawImage;
// visit_fields lists them once, and both ends encode and decode with that one list. A
// property added to quarnel::RawImage is added to RawImageRecord, to visit_fields, and
// to the two ends of the copy: record_of and image_of.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "functionalities/image_samples.h"
#include "quarnel/_quarnel/api.h"

namespace velmora::decoder_transport {

using decoding::LaterBytes;
using decoding::SampleType;

// What the decoder program is asked to read: first on its command line, by its name, then
// the file and the mode's own arguments (their count), then the program's process id and
// the seconds the read may take.
//   plugin   the plug-in's decode; its camera database
//   libraw   LibRaw's development; "fast" or "full"
//   tiff     a TIFF file's first image; tiff_arguments of the request
//   jpeg     a JPEG file's pixels; "full", or the pixels a reduced read keeps at least
//   exif     a file's camera and lens tags
enum class Mode : std::uint8_t { PLUGIN, LIBRAW, TIFF, JPEG, EXIF };
inline constexpr std::size_t TIFF_ARGUMENTS = 6;
struct ModeName {
    Mode mode;
    const char* name;
    std::size_t arguments;
};
inline constexpr ModeName MODES[] = {{Mode::PLUGIN, "plugin", 1},
                                     {Mode::LIBRAW, "libraw", 1},
                                     {Mode::TIFF, "tiff", TIFF_ARGUMENTS},
                                     {Mode::JPEG, "jpeg", 1},
                                     {Mode::EXIF, "exif", 0}};
const char* mode_name(Mode mode);
// The mode of that name, or nothing.
const ModeName* mode_named(std::string_view name);

// Descriptors the decoder program finds open when it starts.
inline constexpr int ANSWER_FD = 3;   // the answer, on a pipe
inline constexpr int SAMPLES_FD = 4;  // the shared-memory file for the samples

// For tests: the decoder program sleeps, or crashes, instead of reading a file whose
// name the variable gives, in every mode ("NAME") or in one ("MODE:NAME"); several
// separated by commas.
inline constexpr const char* HANG_VARIABLE = "VELMORA_DECODER_TEST_HANG";
inline constexpr const char* CRASH_VARIABLE = "VELMORA_DECODER_TEST_CRASH";

// An answer longer than this is no answer of the decoder program.
inline constexpr std::size_t MAX_ANSWER_BYTES = 1 << 20;

// Notes on one file that travel (a file may hold thousands of opcodes to skip): the
// first MAX_NOTES, then one line "N more"; an answer with more lines is malformed.
inline constexpr std::size_t MAX_NOTES = 100;

// A failure as it crosses: the error class's name (velmora::Error::kind) and its message.
struct Failure {
    std::string kind;
    std::string message;
    bool operator==(const Failure&) const = default;
};

// The failure behind an exception; anything that is not an error of the program is a
// MemoryError (std::bad_alloc) or a RuntimeError.
Failure failure_of(const std::exception_ptr& error);

// Throws the error class that `kind` names, with the message. A name the program does
// not know is a RuntimeError naming it.
[[noreturn]] void rethrow(const Failure& failure);

// A property read that may fail: its value, or the failure it raised.
template <class T>
struct Outcome {
    std::optional<T> value;
    Failure failure;
    bool operator==(const Outcome&) const = default;
};

// quarnel::ColorFilterArray, cell by cell.
struct PatternRecord {
    int width = 0;
    int height = 0;
    std::vector<int> cells;        // colour codes, row by row
    Outcome<std::string> text;     // as_string()
    Failure empty_failure;         // what get_color_at raises for a pattern without cells
    bool operator==(const PatternRecord&) const = default;
};

// quarnel::SampleView without its storage: the view's shape. Its first sample lies at
// the start of the shared-memory file, and its rows follow each other without a gap
// (row_stride is cols), whatever the stride of the decoder's own view.
struct SampleLayout {
    int rows = 0;
    int cols = 0;
    std::int64_t row_stride = 0;
    quarnel::RawImageType type = quarnel::RawImageType::UINT16;
    bool operator==(const SampleLayout&) const = default;
};

// Every property of quarnel::RawImage.
struct RawImageRecord {
    int width = 0;
    int height = 0;
    unsigned cpp = 0;
    quarnel::RawImageType data_type = quarnel::RawImageType::UINT16;
    bool is_cfa = false;
    PatternRecord cfa;
    int black_level = -1;
    std::optional<int> white_point;
    int crop_offset_x = 0;
    int crop_offset_y = 0;
    std::string make;
    std::string model;
    int iso_speed = 0;
    std::optional<std::array<float, 4>> wb_coeffs;
    SampleLayout pixels;
    bool operator==(const RawImageRecord&) const = default;
};

// The LibRaw path's developed image: 16-bit samples, rows x cols x channels, from
// offset 0 of the shared-memory file, and the full image's size.
struct DevelopedRecord {
    int rows = 0;
    int cols = 0;
    int channels = 0;
    int source_height = 0;
    int source_width = 0;
    bool operator==(const DevelopedRecord&) const = default;
};

template <class V>
void visit_fields(PatternRecord& r, V& v) {
    v(r.width);
    v(r.height);
    v(r.cells);
    v(r.text);
    v(r.empty_failure);
}

template <class V>
void visit_fields(SampleLayout& r, V& v) {
    v(r.rows);
    v(r.cols);
    v(r.row_stride);
    v(r.type);
}

template <class V>
void visit_fields(RawImageRecord& r, V& v) {
    v(r.width);
    v(r.height);
    v(r.cpp);
    v(r.data_type);
    v(r.is_cfa);
    v(r.cfa);
    v(r.black_level);
    v(r.white_point);
    v(r.crop_offset_x);
    v(r.crop_offset_y);
    v(r.make);
    v(r.model);
    v(r.iso_speed);
    v(r.wb_coeffs);
    v(r.pixels);
}

template <class V>
void visit_fields(DevelopedRecord& r, V& v) {
    v(r.rows);
    v(r.cols);
    v(r.channels);
    v(r.source_height);
    v(r.source_width);
}

// How the program asks for the first image of a TIFF file.
struct TiffRequest {
    // The samples may be left where the file stores them (uncompressed, contiguous, in
    // this machine's byte order), for the program to map.
    bool may_map = true;
    // They may be decoded into the samples' file.
    bool may_decode = true;
    // Decoded, an image of more pixels keeps every s-th row and column
    // (decimation_step): the memory follows the result, not the file.
    std::optional<std::int64_t> max_pixels;
    // What the program allocates for the image it is handed, and the memory free when it
    // asked: a decode that would leave too little is refused before it allocates. With
    // the memory the program keeps for use again (`reusable_bytes`) it would not be: the
    // refusal then tells the program to hand that back and ask again.
    LaterBytes later;
    std::uint64_t free_bytes = 0;
    std::uint64_t reusable_bytes = 0;
    bool operator==(const TiffRequest&) const = default;
};

// The request as the decoder's command line holds it, and back; tiff_request_of throws
// ValueError for arguments that no request gives.
std::vector<std::string> tiff_arguments(const TiffRequest& request);
TiffRequest tiff_request_of(const std::vector<std::string>& arguments);

// The first image of a TIFF file: where its samples lie, and how.
struct TiffRecord {
    // The samples lie in the file itself from `offset` on, as stored; else they were
    // decoded into the samples' file, from its start, packed.
    bool in_file = false;
    std::uint64_t offset = 0;
    int rows = 0;            // of the samples handed over: decoded, the kept rows
    int cols = 0;
    int stored_samples = 0;  // samples of each pixel where they lie (decoded: `channels`)
    int channels = 0;        // kept of each pixel: the first MAX_KEPT_SAMPLES
    SampleType type = SampleType::U8;
    int source_height = 0;  // the file's whole image
    int source_width = 0;
    bool operator==(const TiffRecord&) const = default;
};

// A JPEG file's pixels: rows x cols x 3 samples of 8 bits (R, G, B), turned as its EXIF
// orientation says, from the start of the samples' file.
struct JpegRecord {
    int rows = 0;
    int cols = 0;
    bool operator==(const JpegRecord&) const = default;
};

// One of the number tags of a file's lens data: its first value, where it is a fraction.
struct ExifNumber {
    enum class Kind : std::uint8_t {
        ABSENT = 0,          // no such tag
        NO_VALUES = 1,       // the tag holds no value
        NOT_A_FRACTION = 2,  // its values are of another type
        FRACTION = 3,        // numerator / denominator
    };
    Kind kind = Kind::ABSENT;
    std::int64_t numerator = 0;
    std::int64_t denominator = 0;
    bool operator==(const ExifNumber&) const = default;
};

// The EXIF tags a file's camera and lens are read from. Each text is the tag's printable
// text up to its first NUL, valid UTF-8 without control characters, outer white space
// removed, at most MAX_EXIF_TEXT bytes; "" when the tag is missing.
struct ExifRecord {
    bool has_tags = false;  // the file holds EXIF data at all
    std::string camera_make;
    std::string camera_model;
    std::string lens_make;
    std::string lens_model;
    ExifNumber focal_length;
    ExifNumber f_number;
    ExifNumber subject_distance;
    bool operator==(const ExifRecord&) const = default;
};

inline constexpr std::size_t MAX_EXIF_TEXT = 255;

template <class V>
void visit_fields(TiffRecord& r, V& v) {
    v(r.in_file);
    v(r.offset);
    v(r.rows);
    v(r.cols);
    v(r.stored_samples);
    v(r.channels);
    v(r.type);
    v(r.source_height);
    v(r.source_width);
}

template <class V>
void visit_fields(JpegRecord& r, V& v) {
    v(r.rows);
    v(r.cols);
}

template <class V>
void visit_fields(ExifNumber& r, V& v) {
    v(r.kind);
    v(r.numerator);
    v(r.denominator);
}

template <class V>
void visit_fields(ExifRecord& r, V& v) {
    v(r.has_tags);
    v(r.camera_make);
    v(r.camera_model);
    v(r.lens_make);
    v(r.lens_model);
    v(r.focal_length);
    v(r.f_number);
    v(r.subject_distance);
}

template <class V>
void visit_fields(Failure& r, V& v) {
    v(r.kind);
    v(r.message);
}

// The decoder program's one answer.
struct Answer {
    enum class Kind : std::uint8_t {
        RAW_IMAGE = 1,    // the plug-in's decoded image: `raw`
        DEVELOPED = 2,    // LibRaw's developed image: `developed`
        UNSUPPORTED = 3,  // LibRaw does not take the file
        FAILED = 4,       // the decode failed: `failure`
        TIFF_IMAGE = 5,   // a TIFF file's first image: `tiff`
        JPEG_IMAGE = 6,   // a JPEG file's pixels: `jpeg`
        UNREADABLE = 7,   // a JPEG file that cannot be read or does not decode
        EXIF_TAGS = 8,    // a file's lens tags: `exif`
    };
    Kind kind = Kind::FAILED;
    RawImageRecord raw;
    DevelopedRecord developed;
    TiffRecord tiff;
    JpegRecord jpeg;
    ExifRecord exif;
    Failure failure;
    // The plug-in's notes on the file (parts of it that it could not apply), for the
    // program's log: the decoder program has none of its own.
    std::vector<std::string> notes;
    bool operator==(const Answer&) const = default;
};

// The answer as bytes, and back. decode_answer throws ValueError for bytes that are not
// one whole answer.
std::string encode_answer(const Answer& answer);
Answer decode_answer(std::string_view bytes);

// Where the samples go: given their size in bytes, the place to copy them to.
using SampleSink = std::function<std::uint8_t*(std::size_t bytes)>;

// Reads every property of a decoded image into a record, and the samples of its pixel
// view, row after row, into the sink (one copy).
RawImageRecord record_of(const quarnel::RawImage& image, const SampleSink& sink);

// What the program takes from the decoder program is checked as outside input: the
// decoder parses hostile files and may have been taken over by one. Every check below
// throws ValueError for a record that no decode of the plug-in or of LibRaw gives.

// Bytes the record's samples take in the shared-memory file, from its start: a view of
// 1 to MAX_SENSOR_SIDE rows of 1 to MAX_SENSOR_SIDE x MAX_SAMPLES_PER_PIXEL samples,
// rows without gaps, of a known sample type.
std::uint64_t sample_extent(const SampleLayout& layout);

// The bytes of the record's samples (sample_extent), once the whole record is checked:
// sides of 1 to MAX_SENSOR_SIDE, 1 to MAX_SAMPLES_PER_PIXEL samples per pixel (1 for a
// mosaic), a crop inside the largest stored image, a pixel view covering the image
// exactly, and a pattern of at most MAX_PATTERN_SIDE a side whose cells, size and text
// agree.
std::uint64_t record_extent(const RawImageRecord& record);

// A decoded image of the checked record (record_extent) whose samples start at
// `samples`; `storage` keeps them alive and becomes the pixel views' owner. The
// failures the record holds are raised again where the image raised them.
std::shared_ptr<const quarnel::RawImage> image_of(RawImageRecord record,
                                                  std::shared_ptr<void> storage,
                                                  std::uint8_t* samples);

// Bytes of the LibRaw path's samples, from the start of the shared-memory file: rows and
// columns (and the full image's sides) of 1 to MAX_SENSOR_SIDE, 1 to 4 channels.
std::uint64_t developed_extent(const DevelopedRecord& developed);

// Bytes of a TIFF image's samples from where they start (the record's offset in the
// file, or the start of the shared-memory file), for the record the request asked for:
// sides of 1 to INT32_MAX, 1 to MAX_SAMPLES_PER_PIXEL samples a pixel of which the first
// MAX_KEPT_SAMPLES are kept, unsigned or floating-point samples (the reader refuses
// signed ones); left in the file only as the whole image and where the request allows
// it, decoded only where it allows that, packed, and decimated exactly as the request's
// budget makes the whole image's size.
std::uint64_t tiff_extent(const TiffRecord& record, const TiffRequest& request);

// Bytes of a JPEG image's samples: sides of 1 to 65535 (all a JPEG file can state).
std::uint64_t jpeg_extent(const JpegRecord& jpeg);

// Checks lens tags as outside input: texts as ExifRecord promises them, numbers of a
// known kind, a fraction's terms within the 32-bit rationals a file can hold (signed or
// unsigned) and any other kind without terms, a record without tags empty.
void check_exif(const ExifRecord& exif);

}  // namespace velmora::decoder_transport
