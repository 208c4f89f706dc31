// What the raw-decoder plug-in _quarnel offers the program once loaded: its error
// classes, enumerations, the three handle classes and the module table with `decode`.
//
// The plug-in is a separate shared module, opened at run time by the front module
// (quarnel/quarnel.h). Everything behind these interfaces runs inside the plug-in, one
// operation at a time. The error classes are defined here, inline, so that the program
// and the plug-in see one type per class and catch each other's exceptions by type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The plug-in is built with hidden symbols; what crosses the boundary stays visible.
#pragma GCC visibility push(default)

#include "misc/errors.h"

namespace velmora::quarnel {

// Bumped whenever anything in this header changes shape.
inline constexpr int PLUGIN_ABI_VERSION = 3;
inline constexpr const char* PLUGIN_NAME = "_quarnel";
// The one symbol the program looks up in the plug-in file.
inline constexpr const char* PLUGIN_ENTRY_POINT = "quarnel_plugin_init";

// Error classes, one per decoder failure type, in the decoder's own hierarchy. Each
// carries the decoder's message unchanged. kind() gives the full class name.
#define QUARNEL_ERROR_CLASS(Name, Base)                                      \
    class Name : public Base {                                               \
    public:                                                                  \
        using Base::Base;                                                    \
        const char* kind() const noexcept override { return "_quarnel." #Name; } \
    }

QUARNEL_ERROR_CLASS(RawspeedError, Error);
QUARNEL_ERROR_CLASS(RawDecoderError, RawspeedError);
QUARNEL_ERROR_CLASS(FileIOError, RawDecoderError);
QUARNEL_ERROR_CLASS(CameraMetadataError, RawspeedError);
QUARNEL_ERROR_CLASS(RawspeedIOError, RawspeedError);
QUARNEL_ERROR_CLASS(RawParserError, RawspeedError);
QUARNEL_ERROR_CLASS(CiffParserError, RawParserError);
QUARNEL_ERROR_CLASS(FiffParserError, RawParserError);
QUARNEL_ERROR_CLASS(TiffParserError, RawParserError);

#undef QUARNEL_ERROR_CLASS

// Colour of one cell of a colour-filter pattern; the values are the decoder's codes.
enum class CFAColor : int {
    RED = 0,
    GREEN = 1,
    BLUE = 2,
    CYAN = 3,
    MAGENTA = 4,
    YELLOW = 5,
    WHITE = 6,
    FUJI_GREEN = 7,
    UNKNOWN = 255,
};

// Member name of a colour ("FUJI_GREEN"); "" for a code that is no member.
inline const char* cfa_color_name(CFAColor color) {
    switch (color) {
        case CFAColor::RED: return "RED";
        case CFAColor::GREEN: return "GREEN";
        case CFAColor::BLUE: return "BLUE";
        case CFAColor::CYAN: return "CYAN";
        case CFAColor::MAGENTA: return "MAGENTA";
        case CFAColor::YELLOW: return "YELLOW";
        case CFAColor::WHITE: return "WHITE";
        case CFAColor::FUJI_GREEN: return "FUJI_GREEN";
        case CFAColor::UNKNOWN: return "UNKNOWN";
    }
    return "";
}

// The name a pattern's text gives a colour: the member name, with FUJI_GREEN written
// "FUJIGREEN"; nullptr for a code that is no colour the text can name.
inline const char* cfa_color_text(CFAColor color) {
    if (color == CFAColor::FUJI_GREEN) return "FUJIGREEN";
    const char* name = cfa_color_name(color);
    return *name ? name : nullptr;
}

// The text of a pattern of width x height cells, row by row (ColorFilterArray::as_string):
// one line per row, cell names separated by "," and every line ended by "\n"; "" for a
// pattern without cells. Nothing when a cell holds a code that has no name.
inline std::optional<std::string> cfa_pattern_text(int width, int height, const std::vector<CFAColor>& cells) {
    if (width < 1 || height < 1) return std::string();
    std::string out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const char* name = cfa_color_text(cells[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                                    static_cast<std::size_t>(x)]);
            if (!name) return std::nullopt;
            out += name;
            out += x < width - 1 ? ',' : '\n';
        }
    return out;
}

// What no decoded image exceeds: sides (the decoder keeps sizes in 16 bits), samples
// per pixel, and the sides of a colour-filter pattern.
inline constexpr int MAX_SENSOR_SIDE = 65535;
inline constexpr unsigned MAX_SAMPLES_PER_PIXEL = 4;
inline constexpr int MAX_PATTERN_SIDE = 64;

// Sample type of a decoded image.
enum class RawImageType : int { UINT16 = 0, F32 = 1 };

// Zero-copy view on a decoded image's cropped samples: `rows` rows of `cols`
// (width x samples per pixel) elements, `row_stride` elements apart, columns adjacent.
// `owner` holds the image's storage, so the view outlives every RawImage handle.
// Writes through `data` change the image.
struct SampleView {
    void* data = nullptr;
    int rows = 0;
    int cols = 0;
    std::ptrdiff_t row_stride = 0;
    RawImageType type = RawImageType::UINT16;
    std::shared_ptr<void> owner;
};

// A colour-filter pattern inside a decoded image. Only RawImage::cfa makes one; it
// keeps its image alive.
class ColorFilterArray {
public:
    virtual ~ColorFilterArray() = default;
    // Colour at column x, row y; both wrap around the pattern, negatives included.
    virtual CFAColor get_color_at(int x, int y) const = 0;
    // One line per row, cell names separated by "," and every line ended by "\n".
    virtual std::string as_string() const = 0;
    // (pattern width, pattern height).
    virtual std::pair<int, int> size() const = 0;

protected:
    ColorFilterArray() = default;
};

// A decoded raw image; only decode makes one.
class RawImage {
public:
    virtual ~RawImage() = default;
    virtual int width() const = 0;   // after the crop
    virtual int height() const = 0;  // after the crop
    virtual unsigned cpp() const = 0;  // samples per pixel, 1 for mosaics
    virtual RawImageType data_type() const = 0;
    virtual bool is_cfa() const = 0;
    virtual std::shared_ptr<const ColorFilterArray> cfa() const = 0;
    virtual int black_level() const = 0;                // -1 when unknown
    virtual std::optional<int> white_point() const = 0;  // none when unknown
    virtual int crop_offset_x() const = 0;  // crop origin in the stored, uncropped grid
    virtual int crop_offset_y() const = 0;
    virtual std::string make() const = 0;
    virtual std::string model() const = 0;
    virtual int iso_speed() const = 0;  // 0 when unknown
    // White-balance coefficients: (R, G, B, 0) or (R, G, G2, B); none when the file
    // gives none.
    virtual std::optional<std::array<float, 4>> wb_coeffs() const = 0;
    virtual SampleView pixels() const = 0;

protected:
    RawImage() = default;
};

// A camera database: cameras keyed by (make, model, mode), read-only once built.
class CameraMetaData {
public:
    virtual ~CameraMetaData() = default;
    // Blanks and tabs around each text are ignored; otherwise exact, case included.
    virtual bool has_camera(const std::string& make, const std::string& model,
                            const std::string& mode) const = 0;
    bool has_camera(const std::string& make, const std::string& model) const {
        return has_camera(make, model, "");
    }

protected:
    CameraMetaData() = default;
};

// A raw file read whole into memory and not yet parsed; only Module::read_file makes
// one. A process that confines itself before it parses anything reads the file first,
// then decodes what it read.
class RawFile {
public:
    virtual ~RawFile() = default;

protected:
    RawFile() = default;
};

// The module's members after its set-up step.
class Module {
public:
    virtual ~Module() = default;
    virtual const std::string& doc() const = 0;
    // Member names in the order the set-up registered them.
    virtual const std::vector<std::string>& members() const = 0;
    // The two constructors of CameraMetaData: an empty database, or one read from an
    // XML file (CameraMetadataError when it cannot be read or parsed).
    virtual std::shared_ptr<const CameraMetaData> camera_metadata() const = 0;
    virtual std::shared_ptr<const CameraMetaData> camera_metadata(const std::string& path) const = 0;
    // Decodes a raw file against a database; TypeError when meta is null.
    virtual std::shared_ptr<const RawImage> decode(
        const std::string& path, const std::shared_ptr<const CameraMetaData>& meta) const = 0;
    // decode in two steps: the file read (failing as decode fails when it cannot read
    // it), then what was read decoded, as decode(path, meta) decodes it. TypeError when
    // `file` or meta is null.
    virtual std::shared_ptr<const RawFile> read_file(const std::string& path) const = 0;
    virtual std::shared_ptr<const RawImage> decode(
        const std::shared_ptr<const RawFile>& file, const std::shared_ptr<const CameraMetaData>& meta) const = 0;
    // Where notes go about files that decode, but not wholly as they ask (a correction
    // the file records that cannot be applied): one text each, naming the file. Without
    // a handler they are warning lines on standard output.
    using NoteHandler = void (*)(const std::string& note);
    virtual void set_note_handler(NoteHandler handler) const = 0;

protected:
    Module() = default;
};

// What the entry point hands back: the definition, whose set-up step the program runs.
struct ModuleDef {
    int abi_version;
    const char* name;
    const Module& (*setup)();  // throws when the set-up fails
};

}  // namespace velmora::quarnel

extern "C" {
// The module's entry point.
const velmora::quarnel::ModuleDef* quarnel_plugin_init();
// Asked by the decoding engine for its thread count; the plug-in decodes on one.
int rawspeed_get_number_of_processor_cores();
}

#pragma GCC visibility pop
