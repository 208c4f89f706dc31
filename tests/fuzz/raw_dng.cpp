// The raw-decoder plug-in on any bytes, through its conversion to the working image, in
// full and in fast mode.
#include <exception>

#include "functionalities/raw_io.h"
#include "tests/fuzz/fuzz_input.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzing::InputFile input;
    const std::string& path = input.hold(data, size);
    for (const bool fast : {false, true}) {
        try {
            const decoding::Decoded decoded = decoding::_read_raw_rawspeed(path, fast);
            fuzzing::require(decoded.image.type() == CV_32FC3, "three float samples per pixel");
        } catch (const std::exception&) {
        }
    }
    return 0;
}
