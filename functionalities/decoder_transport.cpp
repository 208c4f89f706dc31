/*
 * Turns a decoder's answer into a flat run of bytes and back, and checks what comes out before it
 * is used. On the sending end record_of flattens a raw image into plain fields while its samples
 * go to a sink, and encode_answer writes the record. On the receiving end decode_answer rebuilds
 * the record, the extent functions and check_exif test its values, and image_of wraps record and
 * samples as a raw image again. Exceptions cross as a kind and a message: failure_of makes the
 * pair and rethrow throws it. TIFF requests travel separately, as a list of text arguments.
 */
#include "functionalities/decoder_transport.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <new>
#include <type_traits>

#include "misc/errors.h"
#include "misc/text.h"

namespace velmora::decoder_transport {
namespace {

using decoding::decimation_step;
using decoding::MAX_KEPT_SAMPLES;
using decoding::MAX_SAMPLES_PER_PIXEL;
using decoding::sample_bytes;

// Both ends are one build on one machine: values travel in the machine's own layout.
constexpr char MAGIC[4] = {'V', 'R', 'D', '1'};

[[noreturn]] void malformed() { throw ValueError("The decoder's answer is malformed"); }

// These traits let Writer and Reader choose a branch at compile time. They match the exact
// template only; a type that matches no branch is treated as a record and needs a visit_fields
// overload.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_outcome : std::false_type {};
template <class T>
struct is_outcome<Outcome<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};

// Appends values to one buffer with no padding, names or type tags, so the bytes make sense only
// to a Reader that visits the same types in the same order. Each branch here has a mirror in
// Reader, and a change to one must be made in the other.
class Writer {
public:
    template <class T>
    void operator()(const T& value) {
        if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
            const char* p = reinterpret_cast<const char*>(&value);
            // The raw object bytes are copied, so a bool takes one byte here, which is what
            // Reader's bool branch takes.
            out_.append(p, sizeof value);
        } else if constexpr (std::is_same_v<T, std::string>) {
            (*this)(static_cast<std::uint32_t>(value.size()));
            // The length goes first because nothing marks the end of the text: "abc" takes 4 + 3 =
            // 7 bytes.
            out_ += value;
        } else if constexpr (is_optional<T>::value) {
            (*this)(value.has_value());
            // An absent value costs just its flag byte; Reader learns from the flag whether a
            // value follows.
            if (value) (*this)(*value);
        } else if constexpr (is_outcome<T>::value) {
            (*this)(value.value);
            (*this)(value.failure);
        } else if constexpr (is_vector<T>::value) {
            (*this)(static_cast<std::uint32_t>(value.size()));
            for (const auto& item : value) (*this)(item);
        } else if constexpr (is_array<T>::value) {
            // No length is written, since the array's size is part of its type and known to both
            // ends.
            for (const auto& item : value) (*this)(item);
        } else {
            visit_fields(const_cast<T&>(value), *this);  // a record: only read here
        }
    }
    // Moves the buffer out, so it is the last call on a Writer.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Takes values from the front of a byte view, in the order Writer put them there. Running out of
// bytes throws through malformed(). The view is not owned, so the bytes must outlive the Reader,
// while strings read from it are copies.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    template <class T>
    void operator()(T& value) {
        // A bool is read through an integer because a bool object holding a byte other than 0 or 1
        // is undefined behaviour. This branch must precede the arithmetic one, which would also
        // match bool.
        if constexpr (std::is_same_v<T, bool>) {
            std::uint8_t byte = 0;
            take(&byte, 1);
            if (byte > 1) fail();
            value = byte == 1;
        } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
            // An enum receives whatever number was sent, even one with no enumerator. The allowed
            // values are tested afterwards, as in decode_answer's default case, is_sample_type and
            // is_tiff_type; a new enum field needs a test of its own.
            take(&value, sizeof value);
        } else if constexpr (std::is_same_v<T, std::string>) {
            const std::uint32_t size = count();
            // count() has already shown that size bytes remain, so substr cannot come back shorter
            // and at_ stays within the view.
            value.assign(in_.substr(at_, size));
            at_ += size;
        } else if constexpr (is_optional<T>::value) {
            bool present = false;
            (*this)(present);
            // Clears an earlier value, so that an absent one really ends up empty.
            value.reset();
            if (present) (*this)(value.emplace());
        } else if constexpr (is_outcome<T>::value) {
            (*this)(value.value);
            (*this)(value.failure);
        } else if constexpr (is_vector<T>::value) {
            // The item count is compared with the bytes left, which is only an upper bound. With
            // 12 bytes left, a count of 10 four-byte items passes here and fails in take() at the
            // fourth item.
            const std::uint32_t size = count();
            value.assign(size, {});
            for (auto& item : value) (*this)(item);
        } else if constexpr (is_array<T>::value) {
            for (auto& item : value) (*this)(item);
        } else {
            visit_fields(value, *this);
        }
    }

    // Lets decode_answer refuse bytes that follow a complete answer.
    bool at_end() const { return at_ == in_.size(); }

private:
    [[noreturn]] static void fail() { malformed(); }
    void take(void* out, std::size_t size) {
        // at_ never exceeds the view's size, so the subtraction cannot wrap, whereas at_ + size
        // could for a huge size.
        if (in_.size() - at_ < size) fail();
        std::memcpy(out, in_.data() + at_, size);
        at_ += size;
    }
    // A length: never more than the bytes left, so a damaged one allocates nothing.
    std::uint32_t count() {
        std::uint32_t size = 0;
        take(&size, sizeof size);
        if (size > in_.size() - at_) fail();
        return size;
    }

    std::string_view in_;
    // Position of the next unread byte. It moves only after a length check.
    std::size_t at_ = 0;
};

using Thrower = void (*)(const std::string&);

// Gives every error class a function of the same signature, so the table can hold them side by
// side. E must be constructible from a message.
template <class E>
void raise(const std::string& message) {
    throw E(message);
}

template <class E>
std::pair<const std::string, Thrower> entry() {
    // The key is asked of a throwaway object, so it is the same string that failure_of records for
    // an error of this class.
    return {E("").kind(), &raise<E>};
}

// Maps an error's kind to the function that throws that class. An error class must be listed here
// to arrive as itself; one left out reaches the receiver as a RuntimeError. The table is built at
// the first call and shared afterwards.
const std::map<std::string, Thrower>& throwers() {
    static const std::map<std::string, Thrower> table{
        entry<Error>(),
        entry<ValueError>(),
        entry<UnicodeDecodeError>(),
        entry<RuntimeError>(),
        entry<IOError>(),
        entry<FileNotFoundError>(),
        entry<KeyError>(),
        entry<IndexError>(),
        entry<AttributeError>(),
        entry<TypeError>(),
        entry<MemoryError>(),
        entry<ReusableMemoryNeeded>(),
        entry<ZeroDivisionError>(),
        entry<OverflowError>(),
        entry<LoadError>(),
        entry<quarnel::RawspeedError>(),
        entry<quarnel::RawDecoderError>(),
        entry<quarnel::FileIOError>(),
        entry<quarnel::CameraMetadataError>(),
        entry<quarnel::RawspeedIOError>(),
        entry<quarnel::RawParserError>(),
        entry<quarnel::CiffParserError>(),
        entry<quarnel::FiffParserError>(),
        entry<quarnel::TiffParserError>(),
    };
    return table;
}

// Bytes in one sample. Everything but F32 counts as two bytes, so sample_extent tests the type
// before it asks.
std::size_t element_size(quarnel::RawImageType type) {
    return type == quarnel::RawImageType::F32 ? 4 : 2;
}

void require(bool holds) {
    if (!holds) malformed();
}

// Takes 64 bits so that callers can pass their fields without narrowing them first.
bool is_side(std::int64_t value) { return value >= 1 && value <= quarnel::MAX_SENSOR_SIDE; }

bool is_sample_type(quarnel::RawImageType type) {
    return type == quarnel::RawImageType::UINT16 || type == quarnel::RawImageType::F32;
}

// The product of the factors, or a malformed answer where it does not fit 64 bits.
std::uint64_t checked_product(std::initializer_list<std::uint64_t> factors) {
    std::uint64_t product = 1;
    // Each step is tested before the next, so a wrapped product is never multiplied on. Two rows
    // of three two-byte samples give 2 * 3 * 2 = 12.
    for (const std::uint64_t factor : factors) require(!__builtin_mul_overflow(product, factor, &product));
    return product;
}

// The pattern's cells fill its size, and its text is what they spell (or, where a cell
// holds a code without a name, its failure): the conversion reads the pattern by its
// text, the program's other readers by its cells.
void check_pattern(const PatternRecord& p) {
    // Either both sides are zero, a pattern without cells, or neither is. The range is tested
    // first so that the casts below cannot turn a negative side into a huge size.
    require(p.width >= 0 && p.height >= 0 && p.width <= quarnel::MAX_PATTERN_SIDE &&
            p.height <= quarnel::MAX_PATTERN_SIDE && (p.width == 0) == (p.height == 0));
    require(p.cells.size() == static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
    std::vector<quarnel::CFAColor> colours;
    colours.reserve(p.cells.size());
    for (const int cell : p.cells) colours.push_back(static_cast<quarnel::CFAColor>(cell));
    const std::optional<std::string> spelled = quarnel::cfa_pattern_text(p.width, p.height, colours);
    // A text that is present must equal the spelling exactly; a text that is missing is accepted
    // only where the cells cannot be spelled either.
    require(p.text.value ? spelled == p.text.value : !spelled);
}

}  // namespace

// Throws ValueError unless the record is consistent in itself, and returns the bytes its samples
// take. The storage handed to image_of has to hold that many.
std::uint64_t record_extent(const RawImageRecord& r) {
    require(is_side(r.width) && is_side(r.height));
    // A colour filter image has one sample per pixel, so is_cfa together with a cpp of 3 is
    // refused.
    require(r.cpp >= 1 && r.cpp <= quarnel::MAX_SAMPLES_PER_PIXEL && (!r.is_cfa || r.cpp == 1));
    require(is_sample_type(r.data_type));
    // The crop lies inside the stored grid, which is no larger than an image.
    require(r.crop_offset_x >= 0 && r.crop_offset_y >= 0 &&
            std::int64_t{r.crop_offset_x} + r.width <= quarnel::MAX_SENSOR_SIDE &&
            std::int64_t{r.crop_offset_y} + r.height <= quarnel::MAX_SENSOR_SIDE);
    // The view covers the image exactly, as the plug-in's always does: the conversion
    // reads the samples by the image's own size.
    const std::uint64_t extent = sample_extent(r.pixels);
    // Columns count samples, not pixels: a width of 100 with a cpp of 3 needs 300 columns. The
    // product is taken in 64 bits so it cannot overflow.
    require(r.pixels.rows == r.height && std::int64_t{r.pixels.cols} == std::int64_t{r.width} * r.cpp &&
            r.pixels.type == r.data_type);
    check_pattern(r.cfa);
    return extent;
}

namespace {

// Answers from the recorded cells and text, and throws the recorded failures where the sender's
// pattern threw. check_pattern must have passed, as the lookup relies on the cells filling width
// times height.
class RemotePattern final : public quarnel::ColorFilterArray {
public:
    explicit RemotePattern(PatternRecord record) : r_(std::move(record)) {}

    quarnel::CFAColor get_color_at(int x, int y) const override {
        // Has to come before the lookup: without cells both sides are zero, and the remainder by
        // zero is undefined.
        if (r_.cells.empty()) rethrow(r_.empty_failure);
        // The remainder of a negative number is negative in C++, hence the second step: for m = 2,
        // -1 becomes -1, then 1, then 1. The pattern so repeats in all directions. In a 2 by 2
        // pattern, x = 3 and y = -1 give cell 1 * 2 + 1 = 3.
        const auto wrap = [](int value, int m) { return ((value % m) + m) % m; };
        const auto cell = static_cast<std::size_t>(wrap(y, r_.height) * r_.width + wrap(x, r_.width));
        return static_cast<quarnel::CFAColor>(r_.cells[cell]);
    }
    std::string as_string() const override {
        if (!r_.text.value) rethrow(r_.text.failure);
        return *r_.text.value;
    }
    std::pair<int, int> size() const override { return {r_.width, r_.height}; }

private:
    PatternRecord r_;
};

// Presents a checked record and its samples through the plug-in's own interface. Getters return
// the recorded values, and no samples are copied.
class RemoteRawImage final : public quarnel::RawImage,
                             public std::enable_shared_from_this<RemoteRawImage> {
public:
    RemoteRawImage(RawImageRecord record, std::shared_ptr<void> storage, std::uint8_t* samples)
        : r_(std::move(record)), pattern_(r_.cfa), storage_(std::move(storage)), samples_(samples) {}

    int width() const override { return r_.width; }
    int height() const override { return r_.height; }
    unsigned cpp() const override { return r_.cpp; }
    quarnel::RawImageType data_type() const override { return r_.data_type; }
    bool is_cfa() const override { return r_.is_cfa; }
    // Needs the image to be owned by a shared_ptr already, which image_of ensures;
    // shared_from_this throws otherwise.
    std::shared_ptr<const quarnel::ColorFilterArray> cfa() const override {
        // The pattern lives inside this image and keeps it alive.
        return std::shared_ptr<const quarnel::ColorFilterArray>(shared_from_this(), &pattern_);
    }
    int black_level() const override { return r_.black_level; }
    std::optional<int> white_point() const override { return r_.white_point; }
    int crop_offset_x() const override { return r_.crop_offset_x; }
    int crop_offset_y() const override { return r_.crop_offset_y; }
    std::string make() const override { return r_.make; }
    std::string model() const override { return r_.model; }
    int iso_speed() const override { return r_.iso_speed; }
    std::optional<std::array<float, 4>> wb_coeffs() const override { return r_.wb_coeffs; }
    quarnel::SampleView pixels() const override {
        quarnel::SampleView view;
        view.data = samples_;
        view.rows = r_.pixels.rows;
        view.cols = r_.pixels.cols;
        // The stride counts samples, not bytes, the same unit record_of uses when it reads a view.
        view.row_stride = static_cast<std::ptrdiff_t>(r_.pixels.row_stride);
        view.type = r_.pixels.type;
        // The view shares ownership of the storage, so it stays readable after the image is gone.
        view.owner = storage_;
        return view;
    }

private:
    // Must stay declared before pattern_: members are initialised in this order, and pattern_
    // copies its part from r_ because the constructor's parameter has been moved from by then.
    RawImageRecord r_;
    RemotePattern pattern_;
    std::shared_ptr<void> storage_;
    // Not owned. It stays valid through storage_, so the caller of image_of must pass a pointer
    // which that storage keeps alive.
    std::uint8_t* samples_;
};

}  // namespace

// Throws the stored exception again to find its type. The bad_alloc handler stands before the
// std::exception one because it is the derived class; the other way round, lack of memory would be
// recorded as a RuntimeError. Anything else, even a thrown non-exception, still yields a failure.
Failure failure_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return {e.kind(), e.what()};
    } catch (const std::bad_alloc& e) {
        return {MemoryError("").kind(), e.what()};
    } catch (const std::exception& e) {
        return {RuntimeError("").kind(), e.what()};
    } catch (...) {
        return {RuntimeError("").kind(), "Unknown exception"};
    }
}

// Throws the class whose kind was recorded, so handlers for specific errors work as if the error
// had arisen here. An unlisted kind becomes a RuntimeError whose message names it.
void rethrow(const Failure& failure) {
    const auto& table = throwers();
    const auto found = table.find(failure.kind);
    if (found == table.end())
        throw RuntimeError("The decoder failed with an unknown error " + failure.kind + ": " +
                           failure.message);
    found->second(failure.message);
    throw RuntimeError(failure.message);  // not reached: every thrower throws
}

// Writes the mark, the kind, the one record that belongs to the kind, then the notes. UNSUPPORTED
// and UNREADABLE carry no record. A new kind needs a case both here and in decode_answer.
std::string encode_answer(const Answer& answer) {
    Writer w;
    for (char c : MAGIC) w(c);
    w(answer.kind);
    switch (answer.kind) {
        case Answer::Kind::RAW_IMAGE: w(answer.raw); break;
        case Answer::Kind::DEVELOPED: w(answer.developed); break;
        case Answer::Kind::UNSUPPORTED: break;
        case Answer::Kind::FAILED: w(answer.failure); break;
        case Answer::Kind::TIFF_IMAGE: w(answer.tiff); break;
        case Answer::Kind::JPEG_IMAGE: w(answer.jpeg); break;
        case Answer::Kind::UNREADABLE: break;
        case Answer::Kind::EXIF_TAGS: w(answer.exif); break;
    }
    w(answer.notes);
    return w.take();
}

// Reads in the order encode_answer writes, and throws ValueError on a wrong mark, an unknown kind,
// missing bytes or bytes left over. It settles the form only: sizes and values inside a record are
// tested by the extent functions and check_exif.
Answer decode_answer(std::string_view bytes) {
    if (bytes.size() > MAX_ANSWER_BYTES) malformed();
    Reader r(bytes);
    char magic[4];
    for (char& c : magic) r(c);
    if (std::memcmp(magic, MAGIC, sizeof magic) != 0) malformed();
    Answer answer;
    r(answer.kind);
    switch (answer.kind) {
        case Answer::Kind::RAW_IMAGE: r(answer.raw); break;
        case Answer::Kind::DEVELOPED: r(answer.developed); break;
        case Answer::Kind::UNSUPPORTED: break;
        case Answer::Kind::FAILED: r(answer.failure); break;
        case Answer::Kind::TIFF_IMAGE: r(answer.tiff); break;
        case Answer::Kind::JPEG_IMAGE: r(answer.jpeg); break;
        case Answer::Kind::UNREADABLE: break;
        case Answer::Kind::EXIF_TAGS: r(answer.exif); break;
        // The kind was copied as a bare number, so a value without an enumerator ends here.
        default: malformed();
    }
    r(answer.notes);
    if (!r.at_end() || answer.notes.size() > MAX_NOTES + 1) malformed();
    return answer;
}

// Copies everything the receiver may ask of the image, including the errors its pattern throws.
// The samples are not part of the record: sink is told their total size and returns the place to
// write them.
RawImageRecord record_of(const quarnel::RawImage& image, const SampleSink& sink) {
    RawImageRecord r;
    r.width = image.width();
    r.height = image.height();
    r.cpp = image.cpp();
    r.data_type = image.data_type();
    r.is_cfa = image.is_cfa();

    const std::shared_ptr<const quarnel::ColorFilterArray> cfa = image.cfa();
    std::tie(r.cfa.width, r.cfa.height) = cfa->size();
    // Cells are stored row by row, the order in which RemotePattern looks them up.
    if (r.cfa.width > 0 && r.cfa.height > 0) {
        for (int y = 0; y < r.cfa.height; ++y)
            for (int x = 0; x < r.cfa.width; ++x)
                r.cfa.cells.push_back(static_cast<int>(cfa->get_color_at(x, y)));
    } else {
        // A pattern without cells is asked for one colour just to record how it fails, so that
        // RemotePattern can fail the same way.
        try {
            cfa->get_color_at(0, 0);
            r.cfa.empty_failure = {RuntimeError("").kind(), "A pattern without cells gave a colour"};
        } catch (...) {
            r.cfa.empty_failure = failure_of(std::current_exception());
        }
    }
    // A pattern that cannot be spelled does not stop the copy; its error is kept and thrown only
    // when the receiver asks for the text.
    try {
        r.cfa.text.value = cfa->as_string();
    } catch (...) {
        r.cfa.text.failure = failure_of(std::current_exception());
    }

    r.black_level = image.black_level();
    r.white_point = image.white_point();
    r.crop_offset_x = image.crop_offset_x();
    r.crop_offset_y = image.crop_offset_y();
    r.make = image.make();
    r.model = image.model();
    r.iso_speed = image.iso_speed();
    r.wb_coeffs = image.wb_coeffs();

    const quarnel::SampleView view = image.pixels();
    r.pixels.rows = view.rows;
    r.pixels.cols = view.cols;
    r.pixels.row_stride = view.cols;  // packed: the columns outside the crop stay behind
    r.pixels.type = view.type;
    const std::size_t element = element_size(view.type);
    const std::size_t row_bytes = static_cast<std::size_t>(std::max(view.cols, 0)) * element;
    const std::size_t rows = static_cast<std::size_t>(std::max(view.rows, 0));
    // Called even when there are no samples, with a size of 0.
    std::uint8_t* out = sink(rows * row_bytes);
    const auto* in = static_cast<const std::uint8_t*>(view.data);
    // Source and target rows advance differently. With 4000 two-byte columns and a stride of 4200,
    // reads start 8400 bytes apart and writes 8000. With empty rows the loop is skipped, so
    // neither pointer is used.
    for (std::size_t y = 0; y < rows && row_bytes > 0; ++y)
        std::memcpy(out + y * row_bytes, in + static_cast<std::ptrdiff_t>(y) * view.row_stride *
                                                  static_cast<std::ptrdiff_t>(element),
                    row_bytes);
    return r;
}

std::shared_ptr<const quarnel::RawImage> image_of(RawImageRecord record,
                                                  std::shared_ptr<void> storage,
                                                  std::uint8_t* samples) {
    // Called for its checks, before the record is moved; the size it returns is dropped. Whether
    // the storage is that large is for the caller to have settled.
    record_extent(record);
    return std::make_shared<const RemoteRawImage>(std::move(record), std::move(storage), samples);
}

// Bytes taken by packed samples. A stride that differs from the columns is refused, since the size
// counts no gaps between rows.
std::uint64_t sample_extent(const SampleLayout& layout) {
    require(is_side(layout.rows) && layout.cols >= 1 &&
            std::int64_t{layout.cols} <= std::int64_t{quarnel::MAX_SENSOR_SIDE} * quarnel::MAX_SAMPLES_PER_PIXEL &&
            layout.row_stride == layout.cols && is_sample_type(layout.type));
    return checked_product({static_cast<std::uint64_t>(layout.rows), static_cast<std::uint64_t>(layout.cols),
                            element_size(layout.type)});
}

// Bytes taken by a developed image of 16-bit samples: 10 rows, 20 columns and 3 channels give 10 *
// 20 * 3 * 2 = 1200. The source sides do not enter the size but must be in range too.
std::uint64_t developed_extent(const DevelopedRecord& d) {
    require(is_side(d.rows) && is_side(d.cols) && d.channels >= 1 && d.channels <= 4 &&
            is_side(d.source_height) && is_side(d.source_width));
    return checked_product({static_cast<std::uint64_t>(d.rows), static_cast<std::uint64_t>(d.cols),
                            static_cast<std::uint64_t>(d.channels), sizeof(std::uint16_t)});
}

namespace {

constexpr const char* MAP_ONLY = "map";
constexpr const char* DECODE_ONLY = "decode";
constexpr const char* EITHER = "either";
constexpr const char* WHOLE = "whole";

// A whole number the request's text holds, or ValueError.
std::uint64_t number_in(const std::string& text, std::uint64_t least) {
    // The largest 64-bit number has 20 digits, so longer text is refused at once, and a 20-digit
    // one that is too large is caught by the overflow tests below. Signs and spaces are refused,
    // leading zeros are not.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        throw ValueError("Not a TIFF request: " + text);
    std::uint64_t value = 0;
    for (const char digit : text)
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, digit - '0', &value))
            throw ValueError("Not a TIFF request: " + text);
    if (value < least) throw ValueError("Not a TIFF request: " + text);
    return value;
}

bool is_tiff_type(SampleType type) {
    switch (type) {
        case SampleType::U8:
        case SampleType::U16:
        case SampleType::U32:
        case SampleType::F32:
        case SampleType::F64: return true;
        default: return false;
    }
}

// Wider than is_side, which is bound to the raw plug-in's largest sensor side.
bool is_image_side(std::int64_t value) { return value >= 1 && value <= INT32_MAX; }

void check_text(const std::string& text) {
    require(text.size() <= MAX_EXIF_TEXT && text::is_valid_utf8(text) && !text::has_controls(text));
}

// A fraction's parts may be any signed or unsigned 32-bit number, and a zero denominator passes.
// The other kinds must carry zeros. A kind without an enumerator leaves the switch and is refused.
void check_number(const ExifNumber& n) {
    switch (n.kind) {
        case ExifNumber::Kind::FRACTION:
            require(n.numerator >= INT32_MIN && n.numerator <= UINT32_MAX && n.denominator >= INT32_MIN &&
                    n.denominator <= UINT32_MAX);
            return;
        case ExifNumber::Kind::ABSENT:
        case ExifNumber::Kind::NO_VALUES:
        case ExifNumber::Kind::NOT_A_FRACTION: require(n.numerator == 0 && n.denominator == 0); return;
    }
    malformed();
}

}  // namespace

const char* mode_name(Mode mode) {
    for (const ModeName& m : MODES)
        if (m.mode == mode) return m.name;
    return "?";
}

// Returns a pointer into MODES, or null for an unknown name, which callers must test.
const ModeName* mode_named(std::string_view name) {
    for (const ModeName& m : MODES)
        if (name == m.name) return &m;
    return nullptr;
}

// Writes the request in the order tiff_request_of reads it, so the two must change together, along
// with TIFF_ARGUMENTS.
std::vector<std::string> tiff_arguments(const TiffRequest& request) {
    return {request.may_map && request.may_decode ? EITHER : request.may_map ? MAP_ONLY : DECODE_ONLY,
            request.max_pixels ? std::to_string(*request.max_pixels) : WHOLE,
            std::to_string(request.later.per_sample), std::to_string(request.later.per_pixel),
            std::to_string(request.free_bytes), std::to_string(request.reusable_bytes)};
}

// Throws ValueError for a wrong number of arguments, an unknown first word or a bad number. The
// count is tested first, as the arguments are then read by index.
TiffRequest tiff_request_of(const std::vector<std::string>& arguments) {
    if (arguments.size() != TIFF_ARGUMENTS) throw ValueError("Not a TIFF request");
    TiffRequest request;
    const std::string& ways = arguments[0];
    if (ways != EITHER && ways != MAP_ONLY && ways != DECODE_ONLY) throw ValueError("Not a TIFF request: " + ways);
    request.may_map = ways != DECODE_ONLY;
    request.may_decode = ways != MAP_ONLY;
    // WHOLE leaves max_pixels empty, meaning no limit. A number must be at least 1, and one above
    // INT64_MAX is lowered to it so that the cast stays positive.
    if (arguments[1] != WHOLE)
        request.max_pixels = static_cast<std::int64_t>(std::min<std::uint64_t>(number_in(arguments[1], 1), INT64_MAX));
    request.later.per_sample = number_in(arguments[2], 0);
    request.later.per_pixel = number_in(arguments[3], 0);
    request.free_bytes = number_in(arguments[4], 0);
    request.reusable_bytes = number_in(arguments[5], 0);
    return request;
}

// Tests the answer against the request as well as in itself, and returns the bytes of the stored
// samples, without the offset. The request must be the one the answer was made for.
std::uint64_t tiff_extent(const TiffRecord& t, const TiffRequest& request) {
    require(is_image_side(t.rows) && is_image_side(t.cols) && is_image_side(t.source_height) &&
            is_image_side(t.source_width) && is_tiff_type(t.type));
    // A file may store more samples per pixel than are kept; channels is the kept number.
    require(t.stored_samples >= 1 && t.stored_samples <= MAX_SAMPLES_PER_PIXEL &&
            t.channels == std::min(t.stored_samples, MAX_KEPT_SAMPLES));
    if (t.in_file) {
        // The program decimates a mapped image itself.
        require(request.may_map && t.rows == t.source_height && t.cols == t.source_width);
    } else {
        // Decoded samples start at the beginning of their own memory and hold kept samples only.
        require(request.may_decode && t.offset == 0 && t.stored_samples == t.channels);
        const std::int64_t height = t.source_height, width = t.source_width;
        // Both sides are at most INT32_MAX, so their product fits 64 signed bits. An image within
        // the limit keeps every pixel, with a step of 1.
        const std::int64_t step = request.max_pixels && height * width > *request.max_pixels
                                      ? decimation_step(height, width, *request.max_pixels)
                                      : 1;
        // Rounds up, as the first row and column are always kept: 101 rows at a step of 2 leave
        // (101 + 1) / 2 = 51.
        require(t.rows == (height + step - 1) / step && t.cols == (width + step - 1) / step);
    }
    const std::uint64_t bytes =
        checked_product({static_cast<std::uint64_t>(t.rows), static_cast<std::uint64_t>(t.cols),
                         static_cast<std::uint64_t>(t.stored_samples), sample_bytes(t.type)});
    std::uint64_t end = 0;
    // Only the overflow matters here: offset plus size must be a 64-bit number, so that a caller
    // can add them without wrapping.
    require(!__builtin_add_overflow(t.offset, bytes, &end));
    return bytes;
}

std::uint64_t jpeg_extent(const JpegRecord& j) {
    // JPEG stores each side in 16 bits, hence 65535. Each pixel takes three bytes, so 2 rows of 5
    // take 30.
    require(j.rows >= 1 && j.rows <= 65535 && j.cols >= 1 && j.cols <= 65535);
    return checked_product({static_cast<std::uint64_t>(j.rows), static_cast<std::uint64_t>(j.cols), 3});
}

void check_exif(const ExifRecord& e) {
    for (const std::string* text : {&e.camera_make, &e.camera_model, &e.lens_make, &e.lens_model}) check_text(*text);
    for (const ExifNumber* number : {&e.focal_length, &e.f_number, &e.subject_distance}) check_number(*number);
    // A record that says it has no tags must equal an empty one, so no stray value can slip
    // through beside the flag.
    if (!e.has_tags) require(e == ExifRecord{});
}

}  // namespace velmora::decoder_transport
