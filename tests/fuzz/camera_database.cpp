// The plug-in's camera database on any bytes, and a DNG decoded against what it read:
// every sample of the cropped view is read.
#include <exception>

#include "quarnel/_quarnel/camera_database.h"
#include "quarnel/_quarnel/engine.h"
#include "quarnel/_quarnel/exceptions.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/dng_writer.h"

using namespace velmora;
using namespace velmora::quarnel::engine;

namespace {

volatile unsigned samples_read;  // keeps the reads of the view

// The fixture's camera is "Velmora" "Fixture One" in mode "dng", as the seeds name it.
const std::string& fixture_dng() {
    static const std::string path = [] {
        const auto file = fuzzing::scratch_folder() / "fixture.dng";
        testing::write_patch_dng(file, "GRBG");
        return file.string();
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzing::InputFile input;
    const std::string& path = input.hold(data, size);
    std::unique_ptr<CameraDatabase> db;
    try {
        db = std::make_unique<CameraDatabase>(path);
    } catch (const RawspeedException&) {
        return 0;
    }
    db->get_chdk_camera(static_cast<std::uint64_t>(size));
    try {
        const auto image = decode_file(fixture_dng(), *db);
        const std::size_t element = image->type == quarnel::RawImageType::F32 ? 4 : 2;
        const std::uint8_t* first = image->samples + static_cast<std::size_t>(image->crop_y) * image->pitch +
                                    static_cast<std::size_t>(image->crop_x) * image->cpp * element;
        unsigned sum = 0;
        for (int r = 0; r < image->height; ++r)
            for (std::size_t b = 0; b < static_cast<std::size_t>(image->width) * image->cpp * element; ++b)
                sum += first[static_cast<std::size_t>(r) * image->pitch + b];
        samples_read = sum;
        pattern_text(image->cfa);
    } catch (const RawspeedException&) {
    }
    return 0;
}
