// A DNG file's stage-1 opcode list (OpcodeList1), applied to the raw samples as stored,
// before anything else touches them. Implemented: FixBadPixelsConstant,
// FixBadPixelsList, TrimBounds, MapTable, MapPolynomial, DeltaPerRow, DeltaPerColumn,
// ScalePerRow and ScalePerColumn. An opcode that cannot be applied (one of the others,
// an unknown one, or one that does not fit the image's samples) is skipped when the
// file marks it optional; otherwise none of the list is applied, since the rest would
// build on its result. A list that is malformed is not applied either. Each such case
// comes back as a note naming the opcode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::quarnel::engine {

struct DecodedImage;
struct Pattern;

// Name of an opcode ID; "" for an ID the format does not define.
const char* dng_opcode_name(std::uint32_t id);

// Applies the list (its bytes as the file holds them) to the stored grid of `image`;
// TrimBounds narrows the image's crop. `uncropped` is the mosaic's pattern on the
// stored grid. Returns the notes about what was not applied.
std::vector<std::string> apply_opcode_list1(const std::uint8_t* list, std::size_t size,
                                            DecodedImage& image, const Pattern& uncropped);

}  // namespace velmora::quarnel::engine
