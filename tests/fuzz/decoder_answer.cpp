// The decoder program's answer as a taken-over decoder could send it: any bytes, read as
// the program reads them. An answer that decodes is checked as the program checks it: a
// raw image made over a read-only mapping of exactly the extent the checks give, and a
// small one converted as the program converts it, in both modes; a TIFF's layout
// against every request, a JPEG's size, lens tags. A crash (a read outside the mapping
// among them) is the failure.
#include <sys/mman.h>

#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "functionalities/raw_io.h"
#include "functionalities/decoder_transport.h"
#include "misc/errors.h"
#include "tests/fuzz/fuzz_input.h"

using namespace velmora;
namespace rt = decoder_transport;

namespace {

// Larger images are checked, not converted: the conversion's time goes with the size.
constexpr std::uint64_t CONVERTED_BYTES = 1 << 20;

// `bytes` of samples, mapped read-only as the program maps the decoder's.
std::shared_ptr<std::uint8_t> read_only_samples(std::uint64_t bytes) {
    void* address = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    fuzzing::require(address != MAP_FAILED, "samples mapped");
    auto* samples = static_cast<std::uint8_t*>(address);
    for (std::uint64_t i = 0; i < bytes; ++i) samples[i] = static_cast<std::uint8_t>(i * 37 + (i >> 9));
    ::mprotect(address, bytes, PROT_READ);
    return {samples, [bytes](std::uint8_t* p) { ::munmap(p, bytes); }};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rt::Answer answer;
    try {
        answer = rt::decode_answer({reinterpret_cast<const char*>(data), size});
    } catch (const ValueError&) {
        return 0;
    }
    fuzzing::require(answer.notes.size() <= rt::MAX_NOTES + 1, "notes capped");
    if (answer.kind == rt::Answer::Kind::DEVELOPED) {
        try {
            const std::uint64_t extent = rt::developed_extent(answer.developed);
            const rt::DevelopedRecord& d = answer.developed;
            fuzzing::require(extent == std::uint64_t{2} * d.rows * d.cols * d.channels, "developed extent");
        } catch (const ValueError&) {
        }
        return 0;
    }
    if (answer.kind == rt::Answer::Kind::TIFF_IMAGE) {
        const rt::TiffRecord& t = answer.tiff;
        for (const bool map : {false, true})
            for (const std::optional<std::int64_t> budget : {std::optional<std::int64_t>(), std::optional<std::int64_t>(64)}) {
                rt::TiffRequest request;
                request.may_map = map;
                request.may_decode = !map;
                request.max_pixels = budget;
                try {
                    const std::uint64_t extent = rt::tiff_extent(t, request);
                    fuzzing::require(extent / t.rows / t.cols ==
                                         static_cast<std::uint64_t>(t.stored_samples) * decoding::sample_bytes(t.type),
                                     "TIFF extent");
                } catch (const ValueError&) {
                }
            }
        return 0;
    }
    if (answer.kind == rt::Answer::Kind::JPEG_IMAGE) {
        try {
            fuzzing::require(rt::jpeg_extent(answer.jpeg) == std::uint64_t{3} * answer.jpeg.rows * answer.jpeg.cols,
                             "JPEG extent");
        } catch (const ValueError&) {
        }
        return 0;
    }
    if (answer.kind == rt::Answer::Kind::EXIF_TAGS) {
        try {
            rt::check_exif(answer.exif);
        } catch (const ValueError&) {
        }
        return 0;
    }
    if (answer.kind != rt::Answer::Kind::RAW_IMAGE) return 0;
    std::uint64_t extent = 0;
    try {
        extent = rt::record_extent(answer.raw);
    } catch (const ValueError&) {
        return 0;
    }
    fuzzing::require(extent > 0 && extent == rt::sample_extent(answer.raw.pixels), "sample extent");
    if (extent > CONVERTED_BYTES) return 0;
    const std::shared_ptr<std::uint8_t> samples = read_only_samples(extent);
    const auto image = rt::image_of(answer.raw, samples, samples.get());
    for (const bool fast : {false, true}) {
        try {
            const decoding::Decoded decoded = decoding::_convert_raw(*image, "answer.dng", fast);
            fuzzing::require(decoded.image.type() == CV_32FC3, "three float samples per pixel");
        } catch (const std::exception&) {
        }
    }
    return 0;
}
