/*
 * Turns a raw file's bytes into a DecodedImage, either through LibRaw or, for a headerless file,
 * by the database camera matching its size. On the LibRaw route the samples are taken first, then
 * levels and the sensor's pattern; next a DNG's opcode list is applied, and last the database
 * entry, whose crop and levels replace those found before. The result is then checked against the
 * stored grid, and the pattern is shifted to the crop, which is final only at that point. The
 * image points into memory that its storage member keeps alive.
 */
#include "quarnel/_quarnel/engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <libraw/libraw.h>

#include "quarnel/_quarnel/container.h"
#include "quarnel/_quarnel/dng_opcodes.h"
#include "quarnel/_quarnel/exceptions.h"
#include "quarnel/_quarnel/headerless.h"
#include "quarnel/_quarnel/libraw_data_checks.h"
#include "quarnel/_quarnel/libraw_guard.h"

namespace velmora::quarnel::engine {
namespace {

// Translates LibRaw's result codes into exceptions. Running out of memory stays a std::bad_alloc,
// so callers can tell it from a bad file.
void check_libraw(int code) {
    if (code == LIBRAW_SUCCESS) return;
    if (code == LIBRAW_FILE_UNSUPPORTED) ThrowRDE("No decoder found. Sorry.");
    if (code == LIBRAW_UNSUFFICIENT_MEMORY) throw std::bad_alloc();
    ThrowRDE("%s", libraw_strerror(code));
}

// The % operator keeps the sign of its left operand, so -3 % 8 is -3; adding m and reducing again
// gives 5. It requires m to be positive.
int positive_mod(int value, int m) { return ((value % m) + m) % m; }

CFAColor color_of_letter(char letter) {
    switch (letter) {
        case 'R': return CFAColor::RED;
        case 'G': return CFAColor::GREEN;  // a second green included
        case 'B': return CFAColor::BLUE;
        case 'C': return CFAColor::CYAN;
        case 'M': return CFAColor::MAGENTA;
        case 'Y': return CFAColor::YELLOW;
        case 'W': return CFAColor::WHITE;
        default: return CFAColor::UNKNOWN;
    }
}

// The sensor's pattern on the uncropped grid. LibRaw describes colours relative to its
// visible area, which starts at (left, top) of that grid.
Pattern sensor_pattern(LibRaw& lr, int left, int top) {
    // LibRaw's code for the layout: 0 means no mosaic, 9 a 6 x 6 pattern and 1 a 16 x 16 one;
    // other values describe a Bayer-like pattern of two columns.
    const unsigned filters = lr.imgdata.idata.filters;
    if (filters == 0) return {};
    int h = 8, w = 2;  // the general Bayer description: eight rows of two
    if (filters == 9) h = w = 6;
    if (filters == 1) h = w = 16;
    const char* letters = lr.imgdata.idata.cdesc;
    // Looks up a colour through its letter rather than its index, so both greens of a Bayer
    // pattern compare equal. Indices beyond the four letters become UNKNOWN.
    const auto visible = [&](int row, int col) {
        const int index = lr.COLOR(row, col);
        return index >= 0 && index < 4 ? color_of_letter(letters[index]) : CFAColor::UNKNOWN;
    };
    // Reduces eight rows to two when rows 2 to 7 merely repeat rows 0 and 1. pattern_for_crop
    // shifts only patterns of at most two rows and columns, so an unreduced one would stay
    // unshifted.
    if (h == 8) {
        bool period_two = true;
        for (int r = 2; r < 8 && period_two; ++r)
            for (int c = 0; c < 2; ++c)
                if (visible(r, c) != visible(r % 2, c)) period_two = false;
        if (period_two) h = 2;
    }
    Pattern p;
    p.width = w;
    p.height = h;
    p.cells.resize(static_cast<std::size_t>(w * h));
    // Cell (0, 0) belongs to the corner of the full grid, which lies above and left of the visible
    // area. With a top margin of 3 and two rows, grid row 0 is visible row -3, which wraps to row
    // 1.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.cells[static_cast<std::size_t>(y * w + x)] =
                visible(positive_mod(y - top, h), positive_mod(x - left, w));
    return p;
}

// A camera missing from the database only causes a warning; one listed as unsupported throws.
void check_support(const CameraDatabase& db, const std::string& make, const std::string& model,
                   const std::string& mode) {
    const Camera* cam = db.get_camera(make, model, mode);
    if (!cam) {
        write_warning("Unable to find camera in database: '%s' '%s' '%s'", make.c_str(),
                      model.c_str(), mode.c_str());
        return;
    }
    if (!cam->supported) ThrowRDE("Camera not supported (explicit). Sorry.");
}

// Owns the packed copy, so that an image's storage can hold it in place of the decoder.
struct RepackedSamples {
    std::vector<std::uint8_t> bytes;
};

// Describes LibRaw's unpacked data; four-slot storage of three-colour data is packed
// to three samples so that a pixel's samples lie next to each other.
void take_samples(const std::shared_ptr<LibRaw>& lr, DecodedImage& image) {
    auto& raw = lr->imgdata.rawdata;
    const auto& sizes = lr->imgdata.sizes;
    image.stored_width = sizes.raw_width;
    image.stored_height = sizes.raw_height;
    image.width = sizes.width;
    image.height = sizes.height;
    image.crop_x = sizes.left_margin;
    image.crop_y = sizes.top_margin;
    image.pitch = sizes.raw_pitch;
    // The sample pointers set below lead into LibRaw's own memory, so the image must share
    // ownership of the decoder.
    image.storage = lr;

    void* four = nullptr;
    std::size_t element = 2;
    // The first buffer present decides the sample count and type. The four-slot buffers only set
    // `four` here, because their layout needs the extra work below.
    if (raw.raw_image) {
        image.samples = reinterpret_cast<std::uint8_t*>(raw.raw_image);
        image.cpp = 1;
    } else if (raw.float_image) {
        image.samples = reinterpret_cast<std::uint8_t*>(raw.float_image);
        image.cpp = 1;
        image.type = RawImageType::F32;
    } else if (raw.color3_image) {
        image.samples = reinterpret_cast<std::uint8_t*>(raw.color3_image);
        image.cpp = 3;
    } else if (raw.float3_image) {
        image.samples = reinterpret_cast<std::uint8_t*>(raw.float3_image);
        image.cpp = 3;
        image.type = RawImageType::F32;
    } else if (raw.color4_image) {
        four = raw.color4_image;
    } else if (raw.float4_image) {
        four = raw.float4_image;
        element = 4;
        image.type = RawImageType::F32;
    } else {
        ThrowRDE("The decoder delivered no image data");
    }
    // Comes before the four-slot branch, which uses the height to work out how many rows to keep.
    if (image.width < 1 || image.height < 1) ThrowRDE("Image has zero size");
    image.is_cfa = image.cpp == 1 && lr->imgdata.idata.filters != 0;

    if (four) {
        const int colors = lr->imgdata.idata.colors;
        // Columns are derived from the pitch: 32000 bytes hold 4000 pixels of four 16-bit slots.
        // Rows are counted only to the bottom of the visible area.
        const std::size_t stored_cols = image.pitch / (4 * element);
        const std::size_t stored_rows = static_cast<std::size_t>(image.crop_y + image.height);
        image.stored_width = static_cast<int>(stored_cols);
        image.stored_height = static_cast<int>(stored_rows);
        // All four slots carry colour here, so the buffer is used in place without a copy.
        if (colors == 4) {
            image.samples = static_cast<std::uint8_t*>(four);
            image.cpp = 4;
            return;
        }
        // The fourth slot is padding: keep three samples per pixel.
        auto packed = std::make_shared<RepackedSamples>();
        packed->bytes.resize(stored_rows * stored_cols * 3 * element);
        const auto* src = static_cast<const std::uint8_t*>(four);
        // Copies the first three slots of each pixel, 6 of 8 bytes for 16-bit samples or 12 of 16
        // for floats. Source rows advance by LibRaw's pitch, while packed rows follow one another
        // without padding.
        for (std::size_t r = 0; r < stored_rows; ++r)
            for (std::size_t c = 0; c < stored_cols; ++c)
                std::memcpy(&packed->bytes[(r * stored_cols + c) * 3 * element],
                            src + r * image.pitch + c * 4 * element, 3 * element);
        image.samples = packed->bytes.data();
        image.pitch = stored_cols * 3 * element;
        image.cpp = 3;
        // The image now owns the copy and lets go of the decoder; the samples, pitch and storage
        // must change together.
        image.storage = packed;
    }
}

// LibRaw reports 0 for a black level it found nowhere; a DNG may state 0 itself.
void take_levels(LibRaw& lr, bool black_stated, DecodedImage& image) {
    const auto& color = lr.imgdata.color;
    // Entries 4 and 5 give the size of a repeating black pattern whose cells start at entry 6. The
    // pattern is used only if it is not empty and fits in the rest of the array.
    const unsigned rows = color.cblack[4], cols = color.cblack[5];
    const bool pattern = rows > 0 && cols > 0 && rows * cols <= LIBRAW_CBLACK_SIZE - 6;
    const int black = black_from(color.black, color.cblack, pattern ? rows : 0, pattern ? cols : 0,
                                 color.cblack + 6);
    // -1 stands for an unknown black level. A computed 0 is kept only when the DNG file states a
    // level.
    image.black = black != 0 || black_stated ? black : -1;
    // A maximum of 0 tells nothing, so the image's white is left as it was.
    if (color.maximum > 0) image.white = static_cast<int>(color.maximum);
    image.wb = white_balance_from(color.cam_mul);
}

// The database entry's crop, pattern and levels, as the file's camera has them.
void apply_camera(const Camera* cam, int iso, DecodedImage& image, Pattern& uncropped) {
    if (!cam) return;
    if (cam->cfa && image.is_cfa) uncropped = *cam->cfa;
    if (cam->crop) {
        const Crop& c = *cam->crop;
        // In 64 bits: an entry may hold any int, and no sum may wrap past the bounds.
        const std::int64_t x = c.x, y = c.y;
        // A width or height of 0 or less is measured from the far edge: with 4000 stored columns,
        // x = 10 and width = -20, the result is 3970, which ends 20 columns before the edge.
        const std::int64_t width = c.width > 0 ? c.width : image.stored_width - x + c.width;
        const std::int64_t height = c.height > 0 ? c.height : image.stored_height - y + c.height;
        if (x < 0 || y < 0 || width < 1 || height < 1 || x + width > image.stored_width ||
            y + height > image.stored_height)
            ThrowRDE("Crop %lld,%lld %lldx%lld lies outside the image of %dx%d",
                     static_cast<long long>(x), static_cast<long long>(y),
                     static_cast<long long>(width), static_cast<long long>(height),
                     image.stored_width, image.stored_height);
        // Replaces the earlier crop instead of intersecting with it, so a TrimBounds result does
        // not survive a database crop.
        image.crop_x = c.x;
        image.crop_y = c.y;
        image.width = static_cast<int>(width);
        image.height = static_cast<int>(height);
    }
    // Black and white are replaced as a pair for the image's ISO value; without a match both stay
    // as they were.
    if (const SensorLevels* sensor = cam->sensor_for(iso)) {
        image.black = sensor->black;
        image.white = sensor->white;
    }
}

// The cropped image must lie inside the stored grid, and the grid's rows inside the
// pitch, whatever the decoder or the database said: the pixel view reads from here.
void check_inside(const DecodedImage& image) {
    const std::int64_t element = image.type == RawImageType::F32 ? 4 : 2;
    // Sums and products are formed in 64 bits so that none can wrap. For 4000 columns of three
    // floats, the pitch must be at least 4000 * 3 * 4 = 48000 bytes.
    const bool inside =
        image.crop_x >= 0 && image.crop_y >= 0 && image.width >= 1 && image.height >= 1 &&
        std::int64_t{image.crop_x} + image.width <= image.stored_width &&
        std::int64_t{image.crop_y} + image.height <= image.stored_height &&
        std::int64_t{image.stored_width} * image.cpp * element <=
            static_cast<std::int64_t>(image.pitch);
    if (!inside)
        ThrowRDE("The image of %dx%d at %d,%d does not fit the decoded samples of %dx%d",
                 image.width, image.height, image.crop_x, image.crop_y, image.stored_width,
                 image.stored_height);
}

// The path's last component, as notes name the file.
std::string file_name(const std::string& path) {
    // A path without a slash is already a bare name and is returned whole.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file without header, taken by the database entry of its size.
std::shared_ptr<DecodedImage> decode_by_size(const FileBuffer& file, const Camera& camera) {
    auto image = decode_headerless(file, camera);
    Pattern uncropped;
    apply_camera(&camera, image->iso, *image, uncropped);
    check_inside(*image);
    image->cfa = pattern_for_crop(uncropped, image->crop_x, image->crop_y);
    return image;
}

}  // namespace

FileBuffer read_file(const std::string& path) {
    // Closes the file on every way out, including the throws below; a null pointer is not passed
    // to fclose.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    struct stat info {};
    // The directory test is needed because fopen can succeed on a directory when opening it for
    // reading.
    if (!file || fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode))
        ThrowFIE("Could not open file \"%s\".", path.c_str());
    if (fseeko(file.get(), 0, SEEK_END) != 0) ThrowFIE("Could not rewind to the end of the file");
    const off_t end = ftello(file.get());
    if (end < 0) ThrowFIE("Could not obtain the file size");
    const auto size = static_cast<std::uint64_t>(end);
    if (size == 0) ThrowFIE("File is 0 bytes.");
    // The largest size accepted is 2^32 - 1 bytes.
    if (size > 0xFFFFFFFFull) ThrowFIE("File is too big (%zu bytes).", static_cast<std::size_t>(size));
    if (fseeko(file.get(), 0, SEEK_SET) != 0)
        ThrowFIE("Could not rewind to the beginning of the file");

    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 17 bytes
    // become 32. buffer.size keeps the true length.
    void* memory = std::aligned_alloc(16, (size + 15) / 16 * 16);
    if (!memory) throw std::bad_alloc();
    FileBuffer buffer;
    // Ownership passes to the buffer before reading starts, so a failed read frees the memory.
    buffer.data = {static_cast<std::uint8_t*>(memory), &std::free};
    buffer.size = size;
    // A short read is an error even at the end of the file, for example when the file shrank after
    // it was measured.
    if (std::fread(memory, 1, size, file.get()) != size) {
        if (std::ferror(file.get())) ThrowFIE("Could not read file, file reading error");
        if (std::feof(file.get())) ThrowFIE("Could not read file, reached end-of-file");
        ThrowFIE("Could not read file, unknown problem");
    }
    return buffer;
}

std::shared_ptr<DecodedImage> decode_file(const std::string& path, const CameraDatabase& db) {
    return decode_file(read_file(path), path, db);
}

std::shared_ptr<DecodedImage> decode_file(const FileBuffer& file, const std::string& path,
                                          const CameraDatabase& db) {
    // A file of exactly MIN_FILE_SIZE bytes is refused as well.
    if (file.size <= MIN_FILE_SIZE) ThrowRDE("File too small");
    const Bytes bytes{file.data.get(), file.size};
    // The container parsers come first; a headerless camera of the file's size last.
    const Camera* headerless = db.get_chdk_camera(file.size);
    const bool container = has_container_signature(bytes);
    if (headerless && !container) return decode_by_size(file, *headerless);

    // Tested before LibRaw is given any of the bytes.
    if (has_libraw_pattern_fault(bytes.data, bytes.size)) ThrowRDE("Unsupported colour-filter pattern of 36 values");

    // Shared, because the image may keep the decoder alive after this function returns.
    auto lr = std::make_shared<LibRaw>();
    // Reported here instead of printed; LibRaw calls it only while it reads this file.
    LibRawDataErrors data_errors;
    lr->set_dataerror_handler(record_libraw_data_error, &data_errors);
    // LibRaw reads from this buffer without copying it, so the bytes must stay valid until the
    // data stream is recycled at the end.
    const int opened = lr->open_buffer(file.data.get(), file.size);
    if (opened == LIBRAW_FILE_UNSUPPORTED && headerless) return decode_by_size(file, *headerless);
    check_libraw(opened);

    const bool dng = lr->imgdata.idata.dng_version != 0;
    // Parsed once: for the names and, in a DNG file, for the raw directory.
    const std::optional<TiffStructure> tiff = TiffStructure::parse(bytes, 0);
    // The names the file records, which the database is keyed by; LibRaw's own are
    // normalised ("NIKON CORPORATION" becomes "Nikon").
    const std::optional<CameraNames> recorded = recorded_camera(bytes, tiff);
    // LibRaw's names serve only when the file yields none, in which case the lookup uses their
    // normalised spelling.
    const std::string make = recorded ? recorded->make : lr->imgdata.idata.make;
    const std::string model = recorded ? recorded->model : lr->imgdata.idata.model;
    const std::string mode = dng ? "dng" : "";
    // An unknown or unsupported camera is still decoded.
    try {
        check_support(db, make, model, mode);
    } catch (...) {
    }

    const int unpacked = lr->unpack();
    // The handler points at a local variable, while the decoder may live on inside the image, so
    // it is removed as soon as unpacking ends.
    lr->set_dataerror_handler(nullptr, nullptr);
    // A file cut short decodes as a blank frame, or fails as a mere I/O error: either
    // way it is named, with the reason.
    if (data_errors.ended_early)
        ThrowRDE("Could not decode %s: %s", file_name(path).c_str(), ENDS_BEFORE_IMAGE_DATA);
    check_libraw(unpacked);
    // Comes after the result check, because it examines data that exist only once unpacking has
    // succeeded.
    if (unpacked_holds_no_signal(*lr))
        ThrowRDE("Could not decode %s: %s", file_name(path).c_str(), IMAGE_DATA_HOLD_NO_SIGNAL);
    // Damage that still left a usable image is reported as a note, and decoding goes on.
    if (data_errors.damaged_places > 0) write_note(damage_note(file_name(path), data_errors));

    auto image = std::make_shared<DecodedImage>();
    image->make = make;
    image->model = model;
    image->iso = static_cast<int>(std::lround(lr->imgdata.other.iso_speed));
    // Must precede the steps below: it sets is_cfa, the stored grid and the crop that they depend
    // on.
    take_samples(lr, *image);
    // The size passed is the one LibRaw reports, since packing may have changed the image's stored
    // size.
    const std::optional<DngRawDirectory> raw_directory =
        dng && tiff ? dng_raw_directory(*tiff, lr->imgdata.sizes.raw_width, lr->imgdata.sizes.raw_height)
                    : std::nullopt;
    take_levels(*lr, raw_directory && raw_directory->states_black_level, *image);
    // Uses LibRaw's own margins, because its colour lookup counts from them whatever crop the
    // image gets later.
    Pattern uncropped = image->is_cfa
                            ? sensor_pattern(*lr, lr->imgdata.sizes.left_margin,
                                             lr->imgdata.sizes.top_margin)
                            : Pattern{};
    // Runs while `uncropped` still describes the file's own sensor pattern, before a database
    // entry can replace it.
    if (raw_directory && raw_directory->opcode_list1) {
        const TiffEntry& list = *raw_directory->opcode_list1;
        for (const std::string& note : apply_opcode_list1(bytes.data + list.value_offset,
                                                          static_cast<std::size_t>(list.value_bytes),
                                                          *image, uncropped))
            write_note(file_name(path) + ": " + note);
    }
    apply_camera(db.get_camera(make, model, mode), image->iso, *image, uncropped);
    check_inside(*image);
    // Must follow every change to the crop, since the shift depends on its corner.
    image->cfa = image->is_cfa ? pattern_for_crop(uncropped, image->crop_x, image->crop_y)
                               : Pattern{};
    // The samples stay with the decoder (or the packed copy); the file is not needed.
    lr->recycle_datastream();
    return image;
}

std::optional<std::array<float, 4>> white_balance_from(const float multipliers[4]) {
    const float* m = multipliers;
    // Written as a negated test so that a NaN multiplier fails it too. All three main multipliers
    // must be positive, otherwise there is no white balance.
    if (!(m[0] > 0 && m[1] > 0 && m[2] > 0)) return std::nullopt;
    // LibRaw puts the second green last, while the result holds it next to the first: 2, 1, 1.5, 1
    // becomes 2, 1, 1, 1.5. Without a second green the order stays and the last value is 0.
    if (m[3] > 0) return std::array<float, 4>{m[0], m[1], m[3], m[2]};
    return std::array<float, 4>{m[0], m[1], m[2], 0.0f};
}

// Adds the smallest channel offset and the smallest pattern cell to the base level, giving one
// level that no position undercuts. A base of 512, channels 3, 1, 2, 1 and cells 4, 6 give 512 + 1
// + 4 = 517.
int black_from(unsigned black, const unsigned per_channel[4], unsigned pattern_rows,
               unsigned pattern_cols, const unsigned* pattern) {
    unsigned common = per_channel[0];
    for (int c = 1; c < 4; ++c) common = std::min(common, per_channel[c]);
    black += common;
    const unsigned cells = pattern_rows * pattern_cols;
    // With no cells the pattern pointer is not read.
    if (cells > 0) {
        unsigned least = pattern[0];
        for (unsigned i = 1; i < cells; ++i) least = std::min(least, pattern[i]);
        black += least;
    }
    return static_cast<int>(black);
}

Pattern pattern_for_crop(const Pattern& uncropped, int crop_x, int crop_y) {
    // Patterns larger than two in either direction come back unshifted, so they keep describing
    // the uncropped grid.
    if (uncropped.empty() || uncropped.width > 2 || uncropped.height > 2) return uncropped;
    Pattern out = uncropped;
    // Each cell takes the colour found at the crop's corner plus its own position: RG over GB with
    // crop_x 1 and crop_y 0 becomes GR over BG.
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.cells[static_cast<std::size_t>(y * out.width + x)] = uncropped.at(
                positive_mod(x + crop_x, out.width), positive_mod(y + crop_y, out.height));
    return out;
}

std::string pattern_text(const Pattern& pattern) {
    if (std::optional<std::string> text = cfa_pattern_text(pattern.width, pattern.height, pattern.cells))
        return *std::move(text);
    // Looks for the first colour without a text, so the error can name its code.
    for (const CFAColor color : pattern.cells)
        if (!cfa_color_text(color)) ThrowRDE("Unsupported CFA Color: %u", static_cast<unsigned>(color));
    ThrowRDE("Unsupported CFA pattern");  // not reached: only an unnamed code has no text
}

CFAColor pattern_color_at(const Pattern& pattern, int x, int y) {
    if (pattern.empty()) ThrowRDE("No CFA size set");
    // Positions repeat in both directions, negative ones included: with a width of 2, x = -1 reads
    // column 1. The empty test above also keeps the modulus from being 0.
    return pattern.at(positive_mod(x, pattern.width), positive_mod(y, pattern.height));
}

}  // namespace velmora::quarnel::engine
