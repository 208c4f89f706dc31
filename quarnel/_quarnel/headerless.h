// Raw files without any header, which only the camera database recognises, by their
// size ("chdk" entries with a "filesize" hint). The entry's hints say how the samples
// lie: "full_width" and "full_height" (required), "offset" of the first byte (0),
// "bits" per sample (the file's bits after the offset shared out over the pixels),
// and "order": "plain" (bits from the least significant end of each byte), "jpeg"
// (from the most significant end), "jpeg16" and "jpeg32" (the same over 16- and 32-bit
// little-endian words; "jpeg16" when no order is given).
#pragma once

#include <memory>

#include "quarnel/_quarnel/camera_database.h"
#include "quarnel/_quarnel/engine.h"

namespace velmora::quarnel::engine {

// The stored grid of one-sample sites, 16 bits each, read from the file as the entry
// describes it; crop, pattern and levels are left to the caller. RawDecoderException
// when a hint is missing or malformed, or the file holds fewer rows than the size.
std::shared_ptr<DecodedImage> decode_headerless(const FileBuffer& file, const Camera& camera);

}  // namespace velmora::quarnel::engine
