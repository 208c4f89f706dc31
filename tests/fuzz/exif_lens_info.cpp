// Lens data from the EXIF tags of any file exiv2 recognises, read as the window reads
// them: exiv2 parses them in the decoder program, which may die on them, and the tags it
// answers with are checked and turned into lens data here, which may not.

#include "functionalities/decoder_client.h"
#include "functionalities/lens_correction.h"
#include "tests/fuzz/fuzz_input.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::read_through_the_decoder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzing::InputFile input;
    // Never throws: failures are logged and give no record.
    lens::extract_lens_info(input.hold(data, size));
    return 0;
}
