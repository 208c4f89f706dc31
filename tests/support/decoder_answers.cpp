#include "tests/support/decoder_answers.h"

namespace velmora::testing {

decoder_transport::Answer mosaic_answer(int width, int height) {
    decoder_transport::Answer answer;
    answer.kind = decoder_transport::Answer::Kind::RAW_IMAGE;
    decoder_transport::RawImageRecord& r = answer.raw;
    r.width = width;
    r.height = height;
    r.cpp = 1;
    r.is_cfa = true;
    r.cfa.width = 2;
    r.cfa.height = 2;
    r.cfa.cells = {0, 1, 1, 2};
    r.cfa.text.value = "RED,GREEN\nGREEN,BLUE\n";
    r.black_level = 0;
    r.white_point = 4000;
    r.make = "Velmora";
    r.model = "Stand-in";
    r.pixels = {height, width, width, quarnel::RawImageType::UINT16};
    return answer;
}

decoder_transport::Answer developed_answer(int rows, int cols, int channels) {
    decoder_transport::Answer answer;
    answer.kind = decoder_transport::Answer::Kind::DEVELOPED;
    answer.developed = {rows, cols, channels, 2 * rows, 2 * cols};
    return answer;
}

decoder_transport::Answer tiff_answer(int rows, int cols) {
    decoder_transport::Answer answer;
    answer.kind = decoder_transport::Answer::Kind::TIFF_IMAGE;
    answer.tiff = {false, 0, rows, cols, 3, 3, decoding::SampleType::U16, rows, cols};
    return answer;
}

decoder_transport::Answer jpeg_answer(int rows, int cols) {
    decoder_transport::Answer answer;
    answer.kind = decoder_transport::Answer::Kind::JPEG_IMAGE;
    answer.jpeg = {rows, cols};
    return answer;
}

decoder_transport::Answer exif_answer() {
    decoder_transport::Answer answer;
    answer.kind = decoder_transport::Answer::Kind::EXIF_TAGS;
    answer.exif.has_tags = true;
    answer.exif.camera_make = "Canon";
    answer.exif.focal_length = {decoder_transport::ExifNumber::Kind::FRACTION, 50, 1};
    return answer;
}

}  // namespace velmora::testing
