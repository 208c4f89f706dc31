// The plug-in's camera database on any bytes, and a DNG and a headerless file (of
// HEADERLESS_SIZE bytes) decoded against what it read: every sample of the cropped view
// is read.
#include <exception>

#include "quarnel/_quarnel/camera_database.h"
#include "quarnel/_quarnel/engine.h"
#include "quarnel/_quarnel/exceptions.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/dng_writer.h"
#include "tests/support/test_support.h"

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

// A file of no container, which only a "chdk" entry of its size takes.
const std::string& headerless_file() {
    static const std::string path = [] {
        const auto file = fuzzing::scratch_folder() / "headerless.raw";
        std::string bytes(fuzzing::HEADERLESS_SIZE, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
        testing::write_file(file, bytes);
        return file.string();
    }();
    return path;
}

void read_every_sample(const DecodedImage& image) {
    const std::size_t element = image.type == quarnel::RawImageType::F32 ? 4 : 2;
    const std::uint8_t* first = image.samples + static_cast<std::size_t>(image.crop_y) * image.pitch +
                                static_cast<std::size_t>(image.crop_x) * image.cpp * element;
    unsigned sum = 0;
    for (int r = 0; r < image.height; ++r)
        for (std::size_t b = 0; b < static_cast<std::size_t>(image.width) * image.cpp * element; ++b)
            sum += first[static_cast<std::size_t>(r) * image.pitch + b];
    samples_read = sum;
    pattern_text(image.cfa);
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
    for (const std::string* file : {&fixture_dng(), &headerless_file()}) {
        try {
            read_every_sample(*decode_file(*file, *db));
        } catch (const RawspeedException&) {
        }
    }
    return 0;
}
