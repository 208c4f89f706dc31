// The lens preset file: reading and validating any bytes, every stored preset read back,
// and the whole store written again; any JSON value through validation and the writer.
#include <exception>

#include <nlohmann/json.hpp>

#include "functionalities/lens_presets.h"
#include "misc/errors.h"
#include "tests/fuzz/fuzz_input.h"

using namespace velmora;

namespace {

// Chained assignment gives the camera's and the lens's make and model the same text; fields not
// set here keep their defaults.
lens::PresetRecord valid_record() {
    lens::LensCorrectionParams params;
    params.enabled = true;
    params.camera_make = params.camera_model = params.lens_make = params.lens_model = "Fuzz";
    params.focal_length = 50.0;
    params.aperture = 2.8;
    return lens::to_preset_record(params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    static const std::filesystem::path file = fuzzing::scratch_folder() / "lens_presets.json";
    {
        // The path is shared by all inputs, and "wb" empties the file first, so nothing that
        // save() wrote for the previous input is left for this one.
        std::FILE* out = std::fopen(file.c_str(), "wb");
        // fclose is checked too, because buffered bytes may fail to reach the file only then.
        fuzzing::require(out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() &&
                             std::fclose(out) == 0,
                         "the input file is written");
    }
    const lens::LensPresetStore store(file);
    try {
        const std::vector<std::string> names = store.names();
        for (const std::string& name : names) lens::dump_preset_json(store.get(name));
        // A store without names gains "Fuzz", so max(0, 1) = 1 name is expected; with three names
        // the first is replaced and three must remain.
        store.save(names.empty() ? "Fuzz" : names.front(), valid_record(), true);
        fuzzing::require(store.names().size() == std::max<std::size_t>(names.size(), 1),
                         "saving over a name keeps every other preset");
    } catch (const lens::LensPresetError&) {
    }

    // With exceptions turned off, text that is not JSON comes back as a discarded value instead of
    // a throw.
    const auto value = lens::PresetRecord::parse(bytes, nullptr, false);
    if (!value.is_discarded()) {
        try {
            lens::dump_preset_json(lens::LensPresetStore::validate_params(value));
        } catch (const lens::LensPresetError&) {
        }
        // The same value again without validation, so the writer meets shapes that no preset has.
        try {
            lens::dump_preset_json(value);
        } catch (const Error&) {  // non-finite numbers, text that is not UTF-8
        }
    }
    return 0;
}
