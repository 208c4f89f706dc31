// The TIFF reader on any bytes, as the program reads TIFF files: parsed in the decoder
// program, which may die on them, the samples it answers with mapped and converted
// here, which may not (a crash, abort or out-of-memory of this process is the failure).
// Mapped and full reads, fast-mode decimation, and the export's oriented bands.
#include <exception>

#include "functionalities/decoder_client.h"
#include "functionalities/tiff_io.h"
#include "tests/fuzz/fuzz_input.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::read_through_the_decoder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzing::InputFile input("input.tif");
    const std::string& path = input.hold(data, size);
    try {
        const decoding::Decoded decoded = decoding::read_tiff(path);
        fuzzing::require(decoded.image.channels() <= decoding::MAX_KEPT_SAMPLES,
                         "no more samples than the reader keeps");
    } catch (const std::exception&) {
    }
    try {
        decoding::read_tiff(path, true, 64);
    } catch (const std::exception&) {
    }
    try {
        // The full read, whatever the mapping would do, turned and cut into bands.
        const decoding::SampleArray array = decoding::read_tiff_image(path);
        decoding::FloatBands bands = decoding::iter_float_bands(
            decoding::_oriented_view(array, 1, true), decoding::_dtype_scale(array.type), 7);
        while (bands.next()) {
        }
    } catch (const std::exception&) {
    }
    return 0;
}
