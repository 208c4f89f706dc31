// The raw-decoder plug-in and its conversion on DNG files whose every value comes from
// the input (a recipe: size, mosaic or three samples, pattern colours, levels, white
// balance, samples, a stage-1 opcode list), written by the test fixture writer. The files
// stay well-formed TIFF, which LibRaw reads safely, so the plug-in runs in this process,
// where the fuzzer sees its code; raw_bytes sends damaged files through the decoder program.
#include <exception>

#include "functionalities/raw_io.h"
#include "quarnel/quarnel.h"
#include "tests/fuzz/dng_recipe.h"
#include "tests/fuzz/fuzz_input.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzing::DngRecipe recipe = fuzzing::decode(data, size);
    static const std::filesystem::path file = fuzzing::scratch_folder() / "input.dng";
    static const auto meta = quarnel::front().plugin().camera_metadata(quarnel::front().CAMERAS_XML().string());
    if (recipe.mosaic) {
        testing::write_cfa_dng(file, recipe.samples, recipe.options);
    } else {
        testing::write_linear_dng(file, recipe.samples, recipe.options);
    }
    for (const bool fast : {false, true}) {
        try {
            const auto raw = quarnel::front().plugin().decode(file.string(), meta);
            const decoding::Decoded decoded = decoding::_convert_raw(*raw, file.string(), fast);
            fuzzing::require(decoded.image.type() == CV_32FC3, "three float samples per pixel");
        } catch (const std::exception&) {
        }
    }
    return 0;
}
