// What the readers of image files and the program agree on about decoded samples: their
// types, the bounds a file must keep to, and the memory a read may hold. Shared by the
// decoder program, which parses the files, and the program, which checks its answers and
// converts the samples.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::decoding {

enum class SampleType { U8, I8, U16, I16, U32, I32, F32, F64 };

inline std::size_t sample_bytes(SampleType type) {
    switch (type) {
        case SampleType::U8:
        case SampleType::I8: return 1;
        case SampleType::U16:
        case SampleType::I16: return 2;
        case SampleType::U32:
        case SampleType::I32:
        case SampleType::F32: return 4;
        case SampleType::F64: return 8;
    }
    return 1;
}

// Samples of a pixel the TIFF reader keeps (RGB and alpha at most); further samples are
// skipped.
inline constexpr int MAX_KEPT_SAMPLES = 4;
// More samples per pixel than an image in memory can hold: no scan has them, so a file
// claiming them is refused rather than read.
inline constexpr int MAX_SAMPLES_PER_PIXEL = 512;

// Compressed image data may expand this much when decoded, more than PackBits, LZW,
// Deflate and JPEG can: an image whose size needs more than its file's data times this
// is refused before anything is allocated for it.
inline constexpr std::uint64_t MAX_EXPANSION = 4096;

// Step of the fast-mode decimation: ceil(sqrt(h * w / max_pixels)).
inline int decimation_step(std::int64_t height, std::int64_t width, std::int64_t max_pixels) {
    const double ratio = static_cast<double>(height * width) / static_cast<double>(max_pixels);
    return static_cast<int>(std::ceil(std::sqrt(ratio)));
}

// What a reader's caller allocates for each pixel of the image it is handed: `per_sample`
// bytes for each of its samples (a float copy, say) and `per_pixel` more. A reader
// refuses an image whose read together with these needs more memory than is free.
struct LaterBytes {
    std::uint64_t per_sample = 0;
    std::uint64_t per_pixel = 0;
    bool operator==(const LaterBytes&) const = default;
};

// The error every reader gives for a file it cannot open (or that is a folder): `error`
// is the errno. FileNotFoundError for a missing file or folder on its way, IOError else,
// each "<reason>: '<path>'".
[[noreturn]] void raise_open_error(int error, const std::string& path);

// Refuses, before anything is allocated for it, an image of height x width pixels of
// `samples` samples that, with the bytes the read itself holds, needs more memory than
// `available` for what the caller makes of it afterwards: memory::require_within's
// MemoryError naming the file (`reusable` as there).
void require_memory(const std::string& path, std::uint64_t height, std::uint64_t width, int samples,
                    std::uint64_t held, const LaterBytes& later, std::uint64_t available,
                    std::uint64_t reusable = 0);

}  // namespace velmora::decoding
