// What the plug-in reads from a raw file's container itself, on any bytes: the camera's
// recorded make and model (TIFF, RAF, MRW and CRW structures), the container check and
// a DNG's raw directory, whose opcode list is then applied to a small mosaic.
#include <vector>

#include "quarnel/_quarnel/container.h"
#include "quarnel/_quarnel/dng_opcodes.h"
#include "quarnel/_quarnel/engine.h"
#include "tests/fuzz/fuzz_input.h"

using namespace velmora;
using namespace velmora::quarnel;
using namespace velmora::quarnel::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so that reads past it are caught.
    const std::vector<std::uint8_t> file(data, data + size);
    const Bytes bytes{file.data(), file.size()};
    const auto tiff = TiffStructure::parse(bytes, 0);
    recorded_camera(bytes, tiff);
    has_container_signature(bytes);
    const auto raw = tiff ? dng_raw_directory(*tiff, 48, 32) : std::nullopt;
    if (raw && raw->opcode_list1) {
        fuzzing::require(bytes.holds(raw->opcode_list1->value_offset, raw->opcode_list1->value_bytes),
                         "the opcode list lies inside the file");
        std::vector<std::uint16_t> samples(48 * 32, 1000);
        DecodedImage image;
        image.samples = reinterpret_cast<std::uint8_t*>(samples.data());
        image.pitch = 48 * 2;
        image.stored_width = image.width = 48;
        image.stored_height = image.height = 32;
        image.is_cfa = true;
        const Pattern rggb{2, 2, {CFAColor::RED, CFAColor::GREEN, CFAColor::GREEN, CFAColor::BLUE}};
        apply_opcode_list1(bytes.data + raw->opcode_list1->value_offset,
                           static_cast<std::size_t>(raw->opcode_list1->value_bytes), image, rggb);
    }
    return 0;
}
