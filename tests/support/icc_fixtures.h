// ICC profiles made with Little CMS for tests, and a writer of raw tag tables for
// exercising profile readers with malformed data.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace velmora::testing {

// Bytes of a profile the build put into the assets folder.
QByteArray shipped_asset(const char* name);

// Points the Display P3 profile loaders at a folder of the test's own, with fresh
// colour caches on the way in and out.
class AssetsFolder {
public:
    AssetsFolder();
    ~AssetsFolder();
    void put(const char* name, const QByteArray& bytes) const;
    void put_shipped(const char* name) const { put(name, shipped_asset(name)); }
    void remove(const char* name) const;

private:
    TempDir dir_;
};

// Matrix/TRC RGB display profile with the given primaries and white (CIE xy) and one
// curve for all channels: a pure power `gamma`, or the sRGB curve when gamma is 0.
struct RgbPrimaries {
    double rx, ry, gx, gy, bx, by;
    double wx = 0.3127, wy = 0.3290;  // D65
};
inline constexpr RgbPrimaries SRGB_PRIMARIES{0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
inline constexpr RgbPrimaries ADOBE_RGB_PRIMARIES{0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
QByteArray make_rgb_profile(const RgbPrimaries& primaries, double gamma,
                            const std::string& description = "Test RGB");

// Little CMS's own sRGB profile.
QByteArray make_lcms_srgb_profile();

// RGB display profile described only by AToB0/BToA0 pipelines (the sRGB primaries and
// curve): it has no rXYZ/gXYZ/bXYZ colorant tags.
QByteArray make_table_based_profile();

// Colorant tags of a profile as Little CMS reads them; rows X, Y, Z; columns R, G, B.
// Returns false when a tag is missing or the data is no profile.
bool lcms_colorants(const QByteArray& profile, double out[3][3]);

// Raw tag table: a 128-byte zero header, the count, the entries and their data, all
// big-endian. Each entry's data offset is given directly.
struct RawTag {
    std::string signature;  // four characters
    std::uint32_t offset;
};
QByteArray raw_tag_table(std::uint32_t count, const std::vector<RawTag>& entries);
// Writes an XYZType-like record (signature, reserved, three s15Fixed16) at offset,
// growing the buffer as needed.
void put_xyz(QByteArray& data, std::uint32_t offset, std::int32_t x, std::int32_t y, std::int32_t z);
void put_u32(QByteArray& data, std::uint32_t offset, std::uint32_t value);

}  // namespace velmora::testing
