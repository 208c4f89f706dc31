// The JPEG reader on any bytes, as the program reads JPEG files: the signature and
// header checks and libjpeg's decode in the decoder program, which may die on them, the
// pixels it answers with mapped here, which may not.
#include <exception>

#include "functionalities/decoder_client.h"
#include "tests/fuzz/fuzz_input.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::read_through_the_decoder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzing::InputFile input("input.jpg");
    const std::string& path = input.hold(data, size);
    try {
        const cv::Mat rgb = decoding::read_jpeg_rgb8(path, "unreadable");
        fuzzing::require(rgb.type() == CV_8UC3, "three 8-bit samples per pixel");
        fuzzing::require(rgb.total() <= size * decoding::MAX_EXPANSION, "no more pixels than the data can hold");
    } catch (const std::exception&) {
    }
    return 0;
}
