// The UTF-8 helpers and the preset names' case folding, with the promises they make.
#include <string_view>

#include "functionalities/lens_presets.h"
#include "misc/errors.h"
#include "misc/text.h"
#include "tests/fuzz/fuzz_input.h"

using namespace velmora;
using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool valid = text::is_valid_utf8(bytes);

    const std::string replaced = text::decode_utf8_replace(bytes);
    require(text::is_valid_utf8(replaced), "replacement gives UTF-8");
    // Reads as "if valid, then unchanged"; other input only has to come out as UTF-8.
    require(!valid || replaced == bytes, "valid UTF-8 passes unchanged");

    // Takes the raw bytes, not the replaced text, so line ends are also tested amid broken UTF-8.
    const std::string lines = text::normalize_newlines(bytes);
    require(lines.find('\r') == std::string::npos, "no carriage return is left");
    require(text::normalize_newlines(lines) == lines, "normalising twice changes nothing");

    // The check after the fold and the one in the handler together demand that folding succeeds
    // exactly when the input is valid. require aborts instead of throwing, so the handler cannot
    // swallow a failed check.
    try {
        const std::string folded = lens::casefold(bytes);
        require(valid, "only UTF-8 is folded");
        require(text::is_valid_utf8(folded), "folding gives UTF-8");
        require(lens::casefold(folded) == folded, "folding twice changes nothing");
    } catch (const ValueError&) {
        require(!valid, "UTF-8 always folds");
    }
    return 0;
}
