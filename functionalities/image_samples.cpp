/*
 * Turns a failed open into a typed error, and an image's size into the byte total that
 * memory::require_within weighs.
 */
#include "functionalities/image_samples.h"

#include <cerrno>
#include <cstring>

#include "misc/errors.h"
#include "misc/memory.h"

namespace velmora::decoding {

void raise_open_error(int error, const std::string& path) {
    const std::string text = std::string(std::strerror(error)) + ": '" + path + "'";
    if (error == ENOENT || error == ENOTDIR) throw FileNotFoundError(text);
    throw IOError(text);
}

void require_memory(const std::string& path, std::uint64_t height, std::uint64_t width, int samples,
                    std::uint64_t held, const LaterBytes& later, std::uint64_t available,
                    std::uint64_t reusable) {
    // Widened before multiplying, so that a huge height and width cannot wrap to a small total; a
    // total past 64 bits is passed on as UINT64_MAX. With per_sample 4, 100 x 200 pixels of 3
    // samples add 240000 bytes to held.
    const unsigned __int128 pixels = static_cast<unsigned __int128>(height) * width;
    const unsigned __int128 total =
        held + pixels * (later.per_pixel + later.per_sample * static_cast<std::uint64_t>(samples));
    memory::require_within(path, height, width, total > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(total),
                           available, reusable);
}

}  // namespace velmora::decoding
