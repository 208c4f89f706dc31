// Camera raw files as a card error or a copy that stopped leaves them. Cameras write a
// raw file's directories before its image data, so a file cut short keeps what names
// the camera and loses the picture: these files are laid out the same way.
#pragma once

#include <filesystem>
#include <string>

namespace velmora::testing {

enum class RawDamage {
    NONE,
    CUT_BEFORE_IMAGE_DATA,  // the file ends a few bytes into its image data
    IMAGE_DATA_ZEROED,      // every byte of the image data 0
    DAMAGED_IN_THE_MIDDLE,  // 64 bytes of the image data's middle overwritten
};

// The patch DNG (write_patch_dng, RGGB) with its image data after its directory.
std::string dng_with_image_data_last();
// An uncompressed NEF as Nikon cameras write one: a TIFF structure naming the camera
// ("NIKON CORPORATION", "NIKON D850"), then a Bayer mosaic of 96 x 64 sites, 14-bit
// samples in 16-bit words (a ramp, left to right).
std::string nef_with_image_data_last();

// `raw` (one of the above) with `damage` done to its image data, written to `path`.
void write_damaged_raw(const std::filesystem::path& path, const std::string& raw, RawDamage damage);

}  // namespace velmora::testing
