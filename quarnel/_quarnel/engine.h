// The decoding engine behind the plug-in: the file is read whole, handed to LibRaw for
// its sensor data only (no development, no black subtraction, no scaling), and the
// result described the way the plug-in's RawImage reports it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quarnel/_quarnel/api.h"
#include "quarnel/_quarnel/camera_database.h"

namespace velmora::quarnel::engine {

// Files of this size or less are refused before any parser looks at them.
inline constexpr std::uint64_t MIN_FILE_SIZE = 104;

struct DecodedImage {
    std::shared_ptr<void> storage;     // owns the samples (the decoder, or a repacked copy)
    std::uint8_t* samples = nullptr;   // first sample of the stored, uncropped grid
    std::size_t pitch = 0;             // bytes from one stored row to the next
    int stored_width = 0, stored_height = 0;
    int width = 0, height = 0;         // after the crop
    int crop_x = 0, crop_y = 0;
    unsigned cpp = 1;
    RawImageType type = RawImageType::UINT16;
    bool is_cfa = false;
    Pattern cfa;                       // as reported (see pattern_for_crop)
    int black = -1;
    std::optional<int> white;
    std::string make, model;
    int iso = 0;
    std::optional<std::array<float, 4>> wb;
};

// The whole file in one buffer aligned to 16 bytes. FileIOException on every failure.
struct FileBuffer {
    std::unique_ptr<std::uint8_t, void (*)(void*)> data{nullptr, nullptr};
    std::uint64_t size = 0;
};
FileBuffer read_file(const std::string& path);

// Decodes one file against the database.
std::shared_ptr<DecodedImage> decode_file(const std::string& path, const CameraDatabase& db);
// The same decode of the file at `path` once read_file has read it.
std::shared_ptr<DecodedImage> decode_file(const FileBuffer& file, const std::string& path,
                                          const CameraDatabase& db);

// White balance from LibRaw's camera multipliers, ordered R, G, B, G2: (R, G, B, 0), or
// (R, G, G2, B) when G2 is set; nothing unless R, G and B are positive.
std::optional<std::array<float, 4>> white_balance_from(const float multipliers[4]);

// Black level from LibRaw's levels: the overall black, plus what the four per-channel
// blacks share, plus what the cells of a black pattern (rows x cols values) share.
int black_from(unsigned black, const unsigned per_channel[4], unsigned pattern_rows,
               unsigned pattern_cols, const unsigned* pattern);

// The reported pattern for a crop at (x, y) of a pattern given on the uncropped grid:
// patterns of at most 2 x 2 are shifted so that cell (0, 0) is the colour of the
// cropped image's first pixel; larger patterns stay on the uncropped grid (callers
// add the crop offset themselves).
Pattern pattern_for_crop(const Pattern& uncropped, int crop_x, int crop_y);

// The pattern text: one line per row, names joined by ",", each line ended by "\n".
// RawDecoderException for a cell that holds no known colour.
std::string pattern_text(const Pattern& pattern);

// Colour of column x, row y with wrap-around. RawDecoderException for an empty pattern.
CFAColor pattern_color_at(const Pattern& pattern, int x, int y);

}  // namespace velmora::quarnel::engine
