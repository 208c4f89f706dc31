// A DNG stage-1 opcode list from any bytes, applied to a small image of each kind the
// decoder hands it (a one-sample mosaic, three 16-bit samples, float samples): the
// samples stay inside their grid and the crop inside the image.
#include <memory>
#include <vector>

#include "quarnel/_quarnel/dng_opcodes.h"
#include "quarnel/_quarnel/engine.h"
#include "tests/fuzz/fuzz_input.h"

using namespace velmora;
using namespace velmora::quarnel;
using namespace velmora::quarnel::engine;

namespace {

constexpr int WIDTH = 24, HEIGHT = 16;

DecodedImage image_of_kind(int kind, std::vector<std::uint8_t>& storage) {
    DecodedImage image;
    image.cpp = kind == 1 ? 3 : 1;
    image.type = kind == 2 ? RawImageType::F32 : RawImageType::UINT16;
    image.is_cfa = image.cpp == 1;
    const std::size_t element = image.type == RawImageType::F32 ? 4 : 2;
    image.pitch = WIDTH * image.cpp * element + 8;  // rows end with spare samples, as LibRaw's may
    storage.assign(image.pitch * HEIGHT, 0x21);
    image.samples = storage.data();
    image.stored_width = WIDTH;
    image.stored_height = HEIGHT;
    image.crop_x = 1;
    image.crop_y = 2;
    image.width = WIDTH - 3;
    image.height = HEIGHT - 2;
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Pattern rggb{2, 2, {CFAColor::RED, CFAColor::GREEN, CFAColor::GREEN, CFAColor::BLUE}};
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<std::uint8_t> storage;
        DecodedImage image = image_of_kind(kind, storage);
        const std::vector<std::uint8_t> spare(storage.begin(), storage.end());
        apply_opcode_list1(data, size, image, kind == 0 ? rggb : Pattern{});
        fuzzing::require(image.crop_x >= 0 && image.crop_y >= 0 && image.width >= 1 && image.height >= 1 &&
                             image.crop_x + image.width <= WIDTH && image.crop_y + image.height <= HEIGHT,
                         "the crop stays inside the image");
        const std::size_t used = WIDTH * image.cpp * (kind == 2 ? 4 : 2);
        for (int y = 0; y < HEIGHT; ++y)
            for (std::size_t b = used; b < image.pitch; ++b)
                fuzzing::require(storage[y * image.pitch + b] == spare[y * image.pitch + b],
                                 "the spare bytes of a row are never written");
    }
    return 0;
}
