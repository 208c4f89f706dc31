/*
 * Packs a recipe into a flat byte string and turns any byte string back into a recipe. encode
 * appends the fields in order while decode reads them at fixed offsets, so a field added or moved
 * has to change in both and in HEADER.
 */
#include "tests/fuzz/dng_recipe.h"

#include <cstring>

namespace velmora::fuzzing {
namespace {

// Adds up to 27 bytes: flags at 0, sizes at 1 and 2, levels from 3, neutrals from 11, colours from
// 23.
constexpr std::size_t HEADER = 1 + 1 + 1 + 4 + 4 + 3 * 4 + 4;
constexpr int MAX_SIDE = 64;

void put(std::string& out, const void* value, std::size_t bytes) {
    out.append(static_cast<const char*>(value), bytes);  // the machine is little-endian
}

}  // namespace

std::string encode(const DngRecipe& recipe) {
    std::string out;
    out += static_cast<char>((recipe.mosaic ? 1 : 0) | (recipe.options.as_shot_neutral ? 2 : 0) |
                             (recipe.options.write_black_level ? 0 : 4));
    // decode takes this byte modulo 64, so 65 rows would be stored as 64 and come back as 1.
    out += static_cast<char>(recipe.samples.rows - 1);
    out += static_cast<char>(recipe.samples.cols - 1);
    const std::int32_t levels[2] = {recipe.options.black, recipe.options.white};
    put(out, levels, sizeof levels);
    float neutral[3] = {1.0f, 1.0f, 1.0f};
    if (recipe.options.as_shot_neutral)
        for (int c = 0; c < 3; ++c) neutral[c] = static_cast<float>((*recipe.options.as_shot_neutral)[c]);
    put(out, neutral, sizeof neutral);
    for (const auto colour : recipe.options.cfa) out += static_cast<char>(colour);
    // Copied in one run from data, so the matrix has to be continuous, with no gaps between its
    // rows.
    put(out, recipe.samples.data, recipe.samples.total() * recipe.samples.elemSize());
    return out + recipe.options.opcode_list1;
}

DngRecipe decode(const std::uint8_t* data, std::size_t size) {
    // Zeros fill in for header bytes the input lacks: empty input gives a single three-channel
    // pixel, with black and white both 0.
    std::uint8_t header[HEADER] = {};
    std::memcpy(header, data, std::min(size, HEADER));
    DngRecipe recipe;
    recipe.mosaic = header[0] & 1;
    recipe.options.write_black_level = !(header[0] & 4);
    const int rows = header[1] % MAX_SIDE + 1, cols = header[2] % MAX_SIDE + 1;
    std::int32_t levels[2];
    std::memcpy(levels, header + 3, sizeof levels);
    recipe.options.black = levels[0];
    recipe.options.white = levels[1];
    float neutral[3];
    std::memcpy(neutral, header + 11, sizeof neutral);
    if (header[0] & 2) {
        recipe.options.as_shot_neutral = std::array<double, 3>{neutral[0], neutral[1], neutral[2]};
    } else {
        recipe.options.as_shot_neutral.reset();
    }
    for (int i = 0; i < 4; ++i)
        recipe.options.cfa[static_cast<std::size_t>(i)] = static_cast<testing::DngColor>(header[23 + i] % 6);
    recipe.samples = cv::Mat::zeros(rows, cols, recipe.mosaic ? CV_16UC1 : CV_16UC3);
    // For 2 rows, 3 columns and three channels this is 6 * 6 = 36 bytes, so the opcode list starts
    // at 27 + 36 = 63.
    const std::size_t bytes = recipe.samples.total() * recipe.samples.elemSize();
    if (size > HEADER) std::memcpy(recipe.samples.data, data + HEADER, std::min(bytes, size - HEADER));
    if (size > HEADER + bytes)
        recipe.options.opcode_list1.assign(reinterpret_cast<const char*>(data + HEADER + bytes), size - HEADER - bytes);
    return recipe;
}

}  // namespace velmora::fuzzing
