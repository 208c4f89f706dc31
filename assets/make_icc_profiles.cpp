// Build tool: writes the two Display P3 profiles that the program ships in its assets
// folder. Usage: make_icc_profiles <output folder>
//
// "DisplayP3.icc": Display P3 primaries, D65 white and the sRGB tone curve (the curve
// the gamma kernel encodes with). "LinearDisplayP3.icc": the same primaries with a
// linear curve, the space the print simulation delivers. Both are matrix/TRC display
// profiles, so their colorant tags carry the primaries adapted to the D50 connection
// space. The header's creation date is fixed so that every build writes the same bytes.
#include <lcms2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr cmsCIExyY D65_WHITE{0.3127, 0.3290, 1.0};
constexpr cmsCIExyYTRIPLE DISPLAY_P3_PRIMARIES{
    {0.680, 0.320, 1.0},  // red
    {0.265, 0.690, 1.0},  // green
    {0.150, 0.060, 1.0},  // blue
};

// IEC 61966-2-1 curve as an ICC parametric curve of type 4:
// Y = (a X + b)^g for X >= d, else c X.
constexpr cmsFloat64Number SRGB_CURVE[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};

bool set_text_tag(cmsHPROFILE profile, cmsTagSignature sig, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    if (!mlu) return false;
    const bool ok = cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(profile, sig, mlu);
    cmsMLUfree(mlu);
    return ok;
}

bool write_profile(const std::string& path, cmsToneCurve* curve, const char* description) {
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&D65_WHITE, &DISPLAY_P3_PRIMARIES, curves);
    if (!profile) return false;
    bool ok = set_text_tag(profile, cmsSigProfileDescriptionTag, description) &&
              set_text_tag(profile, cmsSigCopyrightTag, "No copyright, use freely");
    cmsUInt32Number size = 0;
    std::vector<unsigned char> bytes;
    if (ok && cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(size);
        ok = cmsSaveProfileToMem(profile, bytes.data(), &size);
    } else {
        ok = false;
    }
    cmsCloseProfile(profile);
    if (!ok || bytes.size() < 36) return false;

    // Creation date (bytes 24..35, six big-endian 16-bit fields): 2024-01-01 00:00:00.
    const unsigned char date[12] = {0x07, 0xE8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    std::memcpy(bytes.data() + 24, date, sizeof date);

    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    cmsToneCurve* srgb = cmsBuildParametricToneCurve(nullptr, 4, SRGB_CURVE);
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    const bool ok = srgb && linear &&
                    write_profile(folder + "/DisplayP3.icc", srgb, "Display P3") &&
                    write_profile(folder + "/LinearDisplayP3.icc", linear, "Linear Display P3");
    if (srgb) cmsFreeToneCurve(srgb);
    if (linear) cmsFreeToneCurve(linear);
    if (!ok) {
        std::fprintf(stderr, "make_icc_profiles: could not write the profiles into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
