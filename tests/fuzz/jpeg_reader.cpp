// The JPEG reader on any bytes: the signature and header checks before OpenCV's JPEG
// decoder, which only sees data that begins like a JPEG file and whose header claims no
// more pixels than the data can hold.
#include <exception>

#include "functionalities/decoder_client.h"
#include "functionalities/tiff_io.h"
#include "tests/fuzz/fuzz_input.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzing::InputFile input;
    const std::string& path = input.hold(data, size);
    try {
        const cv::Mat rgb = decoding::read_jpeg_rgb8(path, "unreadable");
        fuzzing::require(rgb.type() == CV_8UC3, "three 8-bit samples per pixel");
        fuzzing::require(rgb.total() <= size * decoding::MAX_EXPANSION, "no more pixels than the data can hold");
    } catch (const std::exception&) {
    }
    return 0;
}
