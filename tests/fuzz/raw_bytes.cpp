// Camera raw files of any bytes, read as the program reads them: decoded in the decoder
// program, converted here. Damaged files crash, abort or hang the raw decoders; that
// ends the decoder program and fails the decode, and this process goes on. A crash,
// abort or out-of-memory of this process is the failure. Each input is read as a file
// of the plug-in (".dng") and of LibRaw (".fff", in fast mode).
#include <exception>

#include "functionalities/decoder_client.h"
#include "functionalities/raw_io.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/test_support.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::read_through_the_decoder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path folder = fuzzing::scratch_folder();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const auto& [name, fast] : {std::pair<const char*, bool>{"input.dng", false}, {"input.fff", true}}) {
        const std::filesystem::path file = folder / name;
        testing::write_file(file, bytes);
        try {
            const decoding::Decoded decoded = decoding::read_raw(file.string(), fast);
            fuzzing::require(decoded.image.depth() == CV_32F, "float samples");
        } catch (const std::exception&) {
        }
    }
    return 0;
}
