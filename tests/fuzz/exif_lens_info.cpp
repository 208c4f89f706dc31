// Lens data from the EXIF tags of any file exiv2 recognises.
#include <exiv2/exiv2.hpp>

#include "functionalities/lens_correction.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velmora::fuzzing::InputFile input;
    // exiv2 prints a warning for nearly every damaged entry; the run needs none of them.
    static const bool muted = (Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute), true);
    (void)muted;
    // Never throws: failures are logged and give no record.
    velmora::lens::extract_lens_info(input.hold(data, size));
    return 0;
}
