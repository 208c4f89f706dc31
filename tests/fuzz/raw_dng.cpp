// The raw-decoder plug-in and its conversion on DNG files whose every value comes from
// the input (a recipe: size, mosaic or three samples, pattern colours, levels, white
// balance, samples, a stage-1 opcode list), written by the test fixture writer. The files stay well-formed
// TIFF: LibRaw 0.20's own parser fails on damaged directories in ways no caller can
// guard against, and it is not what this target looks at.
#include <exception>

#include "functionalities/raw_io.h"
#include "tests/fuzz/dng_recipe.h"
#include "tests/fuzz/fuzz_input.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzing::DngRecipe recipe = fuzzing::decode(data, size);
    static const std::filesystem::path file = fuzzing::scratch_folder() / "input.dng";
    if (recipe.mosaic) {
        testing::write_cfa_dng(file, recipe.samples, recipe.options);
    } else {
        testing::write_linear_dng(file, recipe.samples, recipe.options);
    }
    for (const bool fast : {false, true}) {
        try {
            const decoding::Decoded decoded = decoding::_read_raw_rawspeed(file.string(), fast);
            fuzzing::require(decoded.image.type() == CV_32FC3, "three float samples per pixel");
        } catch (const std::exception&) {
        }
    }
    return 0;
}
