/*
 * Builds ICC profiles in memory with Little CMS and writes raw tag tables byte by byte, handing
 * both out as QByteArray. The profile makers set up a handle, fill in its tags and end in save,
 * which serialises it and closes it. The table-based maker first builds the sRGB profile and reads
 * its colorants back, so the two describe the same primaries. The raw writers all go through
 * put_u32, which grows the buffer as they write. AssetsFolder redirects a setting shared by the
 * whole process, so its effect reaches every profile load during its lifetime.
 */
#include "tests/support/icc_fixtures.h"

#include "gui_components/util.h"
#include "misc/paths.h"

#include <lcms2.h>

#include <opencv2/core.hpp>

#include <stdexcept>

namespace velmora::testing {
namespace {

// Takes over the handle: it is closed once the bytes are out, so a caller must not use or close it
// afterwards. The first call has no buffer and only reports the size; the second fills a buffer of
// exactly that size.
QByteArray save(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size)) throw std::runtime_error("lcms save failed");
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) throw std::runtime_error("lcms save failed");
    cmsCloseProfile(profile);
    return bytes;
}

void describe(cmsHPROFILE profile, const std::string& text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text.c_str());
    // Little CMS stores its own duplicate of a written tag, which is why the text can be freed
    // straight after.
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
}

cmsToneCurve* make_curve(double gamma) {
    if (gamma > 0) return cmsBuildGamma(nullptr, gamma);
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, srgb);
}

}  // namespace

QByteArray make_rgb_profile(const RgbPrimaries& p, double gamma, const std::string& description) {
    const cmsCIExyY white{p.wx, p.wy, 1.0};
    const cmsCIExyYTRIPLE primaries{{p.rx, p.ry, 1.0}, {p.gx, p.gy, 1.0}, {p.bx, p.by, 1.0}};
    cmsToneCurve* curve = make_curve(gamma);
    // One curve stands in all three slots, so it is freed once, not three times. That happens
    // before the null check, so the failure path releases it too.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile) throw std::runtime_error("lcms could not make the profile");
    describe(profile, description);
    return save(profile);
}

QByteArray make_lcms_srgb_profile() { return save(cmsCreate_sRGBProfile()); }

QByteArray make_table_based_profile() {
    // Colorants of the sRGB profile, adapted to D50, read back from Little CMS itself.
    double m[3][3];
    if (!lcms_colorants(make_lcms_srgb_profile(), m)) throw std::runtime_error("no sRGB colorants");
    // Pipelines with an XYZ connection space carry XYZ scaled by 1 / (1 + 32767/32768).
    const double max_xyz = 1.0 + 32767.0 / 32768.0;
    cmsFloat64Number to_xyz[9], from_xyz[9];
    // A colorant of 0.436 becomes about 0.218 here. Without the division the pipeline's XYZ would
    // come out about twice too large.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) to_xyz[r * 3 + c] = m[r][c] / max_xyz;
    // Inverts the already scaled matrix, so the BToA0 direction undoes the scale together with the
    // primaries.
    const cv::Matx33d inverse = cv::Matx33d(to_xyz).inv();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) from_xyz[r * 3 + c] = inverse(r, c);

    cmsToneCurve* curve = make_curve(0.0);
    cmsToneCurve* reverse = cmsReverseToneCurve(curve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsToneCurve* reverses[3] = {reverse, reverse, reverse};

    // Straight-line curves fill the B position: the tag types have no form that ends, or for BToA0
    // begins, with a bare matrix.
    cmsToneCurve* identity = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* identities[3] = {identity, identity, identity};

    // lutAtoBType holds "M curves, matrix, B curves"; lutBtoAType "B curves, matrix, M curves".
    cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 3, 3);
    cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
    cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, to_xyz, nullptr));
    cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, identities));
    cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, 3);
    cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, identities));
    cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, from_xyz, nullptr));
    cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, reverses));

    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    // Must precede the tag writes, because Little CMS chooses the tag type from the profile
    // version. Below 4 it would store these pipelines as lut8 or lut16 tables instead.
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigDisplayClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigXYZData);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsWriteTag(profile, cmsSigAToB0Tag, a2b);
    cmsWriteTag(profile, cmsSigBToA0Tag, b2a);
    describe(profile, "Table-based test display");
    // The profile holds duplicates of both pipelines, and the pipelines hold duplicates of the
    // curves, so all of these can go before the profile is saved.
    cmsPipelineFree(a2b);
    cmsPipelineFree(b2a);
    cmsFreeToneCurve(curve);
    cmsFreeToneCurve(reverse);
    cmsFreeToneCurve(identity);
    return save(profile);
}

// Fills one column per colorant. When a later tag is missing the earlier columns have already been
// written, so out is meaningful only after a true result.
bool lcms_colorants(const QByteArray& bytes, double out[3][3]) {
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.constData(), static_cast<cmsUInt32Number>(bytes.size()));
    if (!profile) return false;
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    bool ok = true;
    for (int c = 0; c < 3 && ok; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
        if (!xyz) {
            ok = false;
            break;
        }
        // The values are copied out now because xyz points into memory the profile owns, which
        // goes away when it is closed.
        out[0][c] = xyz->X;
        out[1][c] = xyz->Y;
        out[2][c] = xyz->Z;
    }
    cmsCloseProfile(profile);
    return ok;
}

// Grows the buffer with zeros to offset + 4 when it is shorter and never shrinks it, so fields may
// be written in any order. The highest byte goes first: 0x58595A20 becomes 58 59 5A 20.
void put_u32(QByteArray& data, std::uint32_t offset, std::uint32_t value) {
    if (data.size() < qsizetype(offset) + 4) data.resize(qsizetype(offset) + 4, '\0');
    data[offset] = char(value >> 24);
    data[offset + 1] = char(value >> 16);
    data[offset + 2] = char(value >> 8);
    data[offset + 3] = char(value);
}

// The count is written as given, whatever the number of entries, so a table can claim more or
// fewer than it holds. Entries take 12 bytes each from 132: the second has its signature at 144,
// its offset at 148 and its size at 152. No data is placed at the offsets; put_xyz can add it.
QByteArray raw_tag_table(std::uint32_t count, const std::vector<RawTag>& entries) {
    QByteArray data(128, '\0');
    put_u32(data, 128, count);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint32_t at = 132 + 12 * std::uint32_t(i);
        // Makes room for the signature before its characters are set by index, and leaves zeros
        // behind one shorter than four.
        put_u32(data, at, 0);
        for (int k = 0; k < 4 && k < int(entries[i].signature.size()); ++k)
            data[at + k] = entries[i].signature[k];
        put_u32(data, at + 4, entries[i].offset);
        // The length of a put_xyz record: 8 bytes of signature and reserved field, then three
        // 4-byte numbers.
        put_u32(data, at + 8, 20);
    }
    return data;
}

// The coordinates are raw s15Fixed16 integers, so 1.0 is passed as 65536. The unsigned cast keeps
// the bits of negative ones: -65536 is stored as FF FF 00 00.
void put_xyz(QByteArray& data, std::uint32_t offset, std::int32_t x, std::int32_t y, std::int32_t z) {
    put_u32(data, offset, 0x58595A20);  // "XYZ "
    put_u32(data, offset + 4, 0);
    put_u32(data, offset + 8, std::uint32_t(x));
    put_u32(data, offset + 12, std::uint32_t(y));
    put_u32(data, offset + 16, std::uint32_t(z));
}

}  // namespace velmora::testing

namespace velmora::testing {

QByteArray shipped_asset(const char* name) {
    return QByteArray::fromStdString(read_file(paths::assets_dir() / name));
}

AssetsFolder::AssetsFolder() {
    colour::reset_colour_caches_for_tests();
    colour::set_icc_assets_dir_for_tests(dir_.path());
}

// Runs before dir_ is destroyed, so the override is withdrawn while the folder still exists. The
// caches are cleared last, so that nothing loaded from this folder lives on into the next test.
AssetsFolder::~AssetsFolder() {
    colour::set_icc_assets_dir_for_tests(std::nullopt);
    colour::reset_colour_caches_for_tests();
}

void AssetsFolder::put(const char* name, const QByteArray& bytes) const {
    write_file(dir_ / name, bytes.toStdString());
}

void AssetsFolder::remove(const char* name) const { std::filesystem::remove(dir_ / name); }

}  // namespace velmora::testing
