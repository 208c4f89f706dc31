// The shader bundle: notice header, entry table and deciphered sources.
#include <string_view>

#include "compute/shader_sources.h"
#include "misc/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        velmora::compute::parse_bundle(
            std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const velmora::Error&) {
    }
    return 0;
}
