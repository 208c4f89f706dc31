// Display profiles: the colorant reader and the display correction table built with
// Little CMS.
#include <QByteArray>

#include <exception>

#include "gui_components/util.h"
#include "misc/errors.h"
#include "tests/fuzz/fuzz_input.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        colour::parse_icc_primaries(bytes);
    } catch (const ValueError&) {  // data too short: the one failure it has
    }
    // Never throws; a small table keeps the runs fast.
    const auto lut = colour::build_display_lut(bytes, 5);
    fuzzing::require(!lut || lut->total() == 125, "a table of the size asked for");
    return 0;
}
