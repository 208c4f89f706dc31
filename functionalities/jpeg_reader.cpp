#include "functionalities/jpeg_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <new>
#include <vector>

#include "functionalities/jpeg_errors.h"
#include "misc/errors.h"
#include "misc/file_names.h"

namespace velmora::decoding {
namespace {

namespace dt = decoder_transport;

constexpr unsigned char SIGNATURE[] = {0xff, 0xd8, 0xff};

// Pixels an image may have: OpenCV's image decoder refuses larger ones.
constexpr std::uint64_t MAX_PIXELS = std::uint64_t{1} << 30;

struct JpegHeader {
    std::uint64_t width = 0, height = 0, components = 0;
};

// The frame header as libjpeg reads it. No object with a destructor lives in this
// frame: libjpeg's errors jump back into it.
bool read_header(const std::uint8_t* bytes, std::size_t size, JpegHeader& header) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_error_exit;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    header = {cinfo.image_width, cinfo.image_height, static_cast<std::uint64_t>(cinfo.num_components)};
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The whole file as the source, suspending at its end as OpenCV's memory source does
// (libjpeg's own invents an end marker): a file cut short decodes as it did.
void source_stub(j_decompress_ptr) {}
boolean source_exhausted(j_decompress_ptr) { return FALSE; }
void skip_source(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* source = cinfo->src;
    const std::size_t skipped = count > static_cast<long>(source->bytes_in_buffer)
                                    ? source->bytes_in_buffer
                                    : static_cast<std::size_t>(count);
    source->next_input_byte += skipped;
    source->bytes_in_buffer -= skipped;
}

constexpr int APP1 = JPEG_APP0 + 1;

// One decode with libjpeg, each step behind a setjmp of its own: a step whose error
// jumps back answers false. The decompressor is destroyed with the object.
class Decompressor {
public:
    Decompressor(const std::uint8_t* bytes, std::size_t size) {
        cinfo_.err = jpeg_std_error(&error_.manager);
        error_.manager.error_exit = jpeg_error_exit;
        source_.init_source = source_stub;
        source_.fill_input_buffer = source_exhausted;
        source_.skip_input_data = skip_source;
        source_.resync_to_restart = jpeg_resync_to_restart;
        source_.term_source = source_stub;
        source_.next_input_byte = bytes;
        source_.bytes_in_buffer = size;
        created_ = step([this] {
            jpeg_create_decompress(&cinfo_);
            cinfo_.src = &source_;
        });
    }
    ~Decompressor() {
        if (created_) jpeg_destroy_decompress(&cinfo_);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // The header, the EXIF segments kept; the output size at full scale.
    bool read_header() {
        return created_ && step([this] {
                   jpeg_save_markers(&cinfo_, APP1, 0xffff);
                   jpeg_read_header(&cinfo_, TRUE);
                   jpeg_calc_output_dimensions(&cinfo_);
               });
    }
    // The output at 1/`denominator` of the full size.
    bool scale_down(unsigned denominator) {
        return step([this, denominator] {
            cinfo_.scale_num = 1;
            cinfo_.scale_denom = denominator;
            jpeg_calc_output_dimensions(&cinfo_);
        });
    }
    // RGB, or CMYK for four components, from here on.
    bool start() {
        const bool cmyk = cinfo_.num_components == 4;
        cinfo_.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
        cinfo_.out_color_components = cmyk ? 4 : 3;
        return step([this] { jpeg_start_decompress(&cinfo_); });
    }
    // The next row into `row`, which keeps what it held where the data ran out.
    bool read_row(JSAMPROW row) {
        return step([this, row] {
            JSAMPROW rows[1] = {row};
            jpeg_read_scanlines(&cinfo_, rows, 1);
        });
    }
    // Whatever the end finds, the rows are read.
    void finish() {
        step([this] { jpeg_finish_decompress(&cinfo_); });
    }

    const jpeg_decompress_struct& info() const { return cinfo_; }

private:
    template <class Step>
    bool step(const Step& run) {
        if (setjmp(error_.jump)) return false;
        run();
        return true;
    }

    jpeg_decompress_struct cinfo_{};
    JpegErrorManager error_{};
    jpeg_source_mgr source_{};
    bool created_ = false;
};

// The EXIF data of the first APP1 segment: after "Exif\0\0", the TIFF header on.
std::pair<const std::uint8_t*, std::size_t> exif_of(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next)
        if (marker->marker == APP1) {
            constexpr unsigned TIFF_HEADER_AT = 6;
            if (marker->data_length <= TIFF_HEADER_AT) return {nullptr, 0};
            return {marker->data + TIFF_HEADER_AT, marker->data_length - TIFF_HEADER_AT};
        }
    return {nullptr, 0};
}

// Where each decoded pixel goes: the picture turned as the orientation says, 8-bit RGB.
// Orientations 5 to 8 swap rows and columns: their rows are gathered in batches, so that
// each output row is written a run at a time.
class Placer {
public:
    Placer(std::uint8_t* out, int width, int height, int orientation)
        : out_(out), width_(width), height_(height), orientation_(orientation) {
        if (transposed()) batch_.resize(static_cast<std::size_t>(BATCH) * width * 3);
    }
    bool transposed() const { return orientation_ >= 5 && orientation_ <= 8; }
    int rows() const { return transposed() ? width_ : height_; }
    int cols() const { return transposed() ? height_ : width_; }

    // The next decoded row, 3 (RGB) or 4 (CMYK) samples a pixel.
    void place(const std::uint8_t* row, int components) {
        const int y = next_row_++;
        std::uint8_t* target;
        if (transposed()) {
            target = batch_.data() + static_cast<std::size_t>(y % BATCH) * width_ * 3;
        } else {
            const bool upside_down = orientation_ == 3 || orientation_ == 4;
            target = out_ + static_cast<std::size_t>(upside_down ? height_ - 1 - y : y) * width_ * 3;
        }
        const bool mirrored = orientation_ == 2 || orientation_ == 3;
        if (components == 3 && !mirrored) {
            std::memcpy(target, row, static_cast<std::size_t>(width_) * 3);
        } else {
            place_pixels(row, components, target, mirrored);
        }
        if (transposed() && (y % BATCH == BATCH - 1 || y == height_ - 1)) flush_batch(y - y % BATCH, y % BATCH + 1);
    }

private:
    static constexpr int BATCH = 32;

    void place_pixels(const std::uint8_t* row, int components, std::uint8_t* target, bool mirrored) const {
        for (int x = 0; x < width_; ++x) {
            std::uint8_t* pixel = target + static_cast<std::size_t>(mirrored ? width_ - 1 - x : x) * 3;
            const std::uint8_t* sample = row + static_cast<std::size_t>(x) * components;
            if (components == 3) {
                std::memcpy(pixel, sample, 3);
            } else {
                // OpenCV's CMYK conversion, whose result the program always had.
                const int k = sample[3];
                for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>(k - ((255 - sample[c]) * k >> 8));
            }
        }
    }

    // Source rows first..first+count-1, held in the batch, into their output columns.
    void flush_batch(int first, int count) {
        const bool columns_reversed = orientation_ == 6 || orientation_ == 7;  // source rows bottom up
        const bool rows_reversed = orientation_ == 7 || orientation_ == 8;     // source columns right to left
        const std::size_t out_row_bytes = static_cast<std::size_t>(height_) * 3;
        for (int x = 0; x < width_; ++x) {
            std::uint8_t* out_row = out_ + static_cast<std::size_t>(rows_reversed ? width_ - 1 - x : x) * out_row_bytes;
            for (int j = 0; j < count; ++j) {
                const int y = first + j;
                std::memcpy(out_row + static_cast<std::size_t>(columns_reversed ? height_ - 1 - y : y) * 3,
                            batch_.data() + (static_cast<std::size_t>(j) * width_ + x) * 3, 3);
            }
        }
    }

    std::uint8_t* out_;
    int width_, height_, orientation_;
    int next_row_ = 0;
    std::vector<std::uint8_t> batch_;
};

// OpenCV's reader of a JPEG file's EXIF data, as far as the orientation depends on it:
// the first directory's entries in order, each parsed by its tag, until one cannot be;
// the first Orientation entry reached counts.
class ExifEntries {
public:
    ExifEntries(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {
        if (size > 1 && data[0] != data[1]) return;
        intel_ = data[0] == 'I';
    }

    int orientation() {
        try {
            if (u16(2) != 0x2A) return 0;
            std::uint32_t offset = u32(4);
            const std::size_t entries = u16(offset);
            offset += 2;
            for (std::size_t entry = 0; entry < entries; ++entry, offset += 12)
                if (const std::optional<int> found = parse_entry(offset); found && !orientation_) orientation_ = *found;
        } catch (const Unreadable&) {
        }
        return orientation_.value_or(0);
    }

private:
    struct Unreadable {};

    std::uint16_t u16(std::size_t at) const {
        if (at + 1 >= size_) throw Unreadable{};
        return intel_ ? static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8)
                      : static_cast<std::uint16_t>(data_[at] << 8 | data_[at + 1]);
    }
    std::uint32_t u32(std::size_t at) const {
        if (at + 3 >= size_) throw Unreadable{};
        const std::uint32_t b0 = data_[at], b1 = data_[at + 1], b2 = data_[at + 2], b3 = data_[at + 3];
        return intel_ ? b0 | b1 << 8 | b2 << 16 | b3 << 24 : b0 << 24 | b1 << 16 | b2 << 8 | b3;
    }
    // `count` rationals from the offset the entry holds, which steps in 32 bits.
    void rationals(std::size_t entry, int count) const {
        std::uint32_t at = u32(entry + 8);
        for (int i = 0; i < count; ++i, at += 8) {
            u32(at);
            u32(std::size_t{at} + 4);
        }
    }
    void text(std::size_t entry) const {
        const std::size_t length = u32(entry + 4);
        const std::size_t from = length > 4 ? u32(entry + 8) : 8;  // 8: where OpenCV looks, whatever the entry
        if (from > size_ || from + length > size_) throw Unreadable{};
    }

    // The orientation an Orientation entry holds; nothing for other entries, whose
    // values are read as OpenCV reads them, and which may end the reading.
    std::optional<int> parse_entry(std::size_t entry) const {
        switch (u16(entry)) {
            case 0x010E:  // ImageDescription
            case 0x010F:  // Make
            case 0x0110:  // Model
            case 0x0131:  // Software
            case 0x0132:  // DateTime
            case 0x8298:  // Copyright
                text(entry);
                return std::nullopt;
            case 0x0112: return u16(entry + 8);  // Orientation
            case 0x011A:                          // XResolution
            case 0x011B:                          // YResolution
                rationals(entry, 1);
                return std::nullopt;
            case 0x0128:  // ResolutionUnit
            case 0x0213:  // YCbCrPositioning
                u16(entry + 8);
                return std::nullopt;
            case 0x013E: rationals(entry, 2); return std::nullopt;  // WhitePoint
            case 0x013F: rationals(entry, 6); return std::nullopt;  // PrimaryChromaticities
            case 0x0211: rationals(entry, 3); return std::nullopt;  // YCbCrCoefficients
            case 0x0214: rationals(entry, 6); return std::nullopt;  // ReferenceBlackWhite
            default: return std::nullopt;
        }
    }

    const std::uint8_t* data_;
    std::size_t size_;
    bool intel_ = false;
    std::optional<int> orientation_;
};

// The largest of libjpeg's reductions (8, 4, 2; 1 for none) that leaves a picture of
// width x height at least `least_pixels` pixels, its sides rounded up as libjpeg rounds them.
unsigned reduction_for(std::uint64_t width, std::uint64_t height, std::uint64_t least_pixels) {
    if (least_pixels == 0) return 1;
    for (const unsigned denominator : {8u, 4u, 2u})
        if (((width + denominator - 1) / denominator) * ((height + denominator - 1) / denominator) >= least_pixels)
            return denominator;
    return 1;
}

}  // namespace

int exif_orientation(const std::uint8_t* data, std::size_t size) {
    if (!data || size == 0) return 0;
    const int orientation = ExifEntries(data, size).orientation();
    return orientation >= 1 && orientation <= 8 ? orientation : 0;
}

dt::JpegRecord read_jpeg_file(const std::uint8_t* bytes, std::size_t size, const std::string& path,
                              const dt::SampleSink& sink, std::uint64_t least_pixels) {
    const std::string refused = "Could not read JPEG file " + file_names::file_name(path) + ": ";
    if (size < sizeof SIGNATURE || std::memcmp(bytes, SIGNATURE, sizeof SIGNATURE) != 0)
        throw ValueError(refused + "the file holds no JPEG image");
    JpegHeader header;
    if (!read_header(bytes, size, header)) throw JpegUnreadable{};
    // Sizes below 65536 a side: no product overflows.
    const std::uint64_t claimed = header.width * header.height * header.components;
    if ((claimed + MAX_EXPANSION - 1) / MAX_EXPANSION > size)
        throw ValueError(refused + "its header claims " + std::to_string(header.width) + " x " +
                         std::to_string(header.height) + " pixels, more than its " + std::to_string(size) +
                         " bytes can hold");

    Decompressor decompressor(bytes, size);
    if (!decompressor.read_header()) throw JpegUnreadable{};
    const unsigned reduction = reduction_for(header.width, header.height, least_pixels);
    if (reduction > 1 && !decompressor.scale_down(reduction)) throw JpegUnreadable{};
    const jpeg_decompress_struct& info = decompressor.info();
    const int width = static_cast<int>(info.output_width), height = static_cast<int>(info.output_height);
    if (width < 1 || height < 1 || std::uint64_t(width) * std::uint64_t(height) > MAX_PIXELS) throw JpegUnreadable{};
    const auto [exif, exif_size] = exif_of(info);
    const int orientation = exif_orientation(exif, exif_size);

    if (!decompressor.start()) throw JpegUnreadable{};
    const int components = info.out_color_components;
    // One row, as the rows of a file cut short keep what the row before them left.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    std::uint8_t* out = nullptr;
    try {
        out = sink(static_cast<std::size_t>(width) * height * 3);
    } catch (const std::bad_alloc&) {
        throw MemoryError("Not enough memory to read " + path);
    }
    Placer placer(out, width, height, orientation);
    for (int y = 0; y < height; ++y) {
        if (!decompressor.read_row(row.data())) throw JpegUnreadable{};
        placer.place(row.data(), components);
    }
    decompressor.finish();
    return {placer.rows(), placer.cols()};
}

}  // namespace velmora::decoding
