// velmora-raw-fixtures DIR: writes the raw files the tests decode into DIR, so that two
// builds can be compared on them (tools/benchmarks/compare_probe_outputs.py). Each file
// is written under an extension of the raw-decoder plug-in and, unless LibRaw alone
// reads its kind, once more as ".fff", which goes to LibRaw's own development. Some
// files fail to decode, or end the decoder: that is compared too.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "tests/support/dng_writer.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/negative_scans.h"
#include "tests/support/raw_containers.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
namespace fx = velmora::testing;

namespace {

// The file, and its copy for LibRaw's path.
void both_paths(const fs::path& file) {
    fs::path copy = file;
    copy.replace_extension(".fff");
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
}

void write_all(const fs::path& dir) {
    for (const char* layout : {"RGGB", "BGGR", "GRBG", "GBRG"})
        fx::write_patch_dng(dir / ("patch_" + std::string(layout) + ".dng"), layout);
    fx::write_patch_linear_dng(dir / "linear.dng");
    fx::DngOptions unnamed;
    unnamed.write_make_and_model = false;
    fx::write_patch_dng(dir / "unnamed.dng", "RGGB", unnamed);
    fx::DngOptions no_black;
    no_black.write_black_level = false;
    fx::write_patch_dng(dir / "no_black.dng", "GRBG", no_black);
    fx::DngOptions opcodes;
    opcodes.opcode_list1 = fx::dng_opcode_list(
        {fx::fix_bad_pixels_list({{3, 4}, {10, 20}}, {{20, 30, 22, 33}}),
         {fx::OPCODE_WARP_RECTILINEAR, 1, std::string(4 * 6, '\0')}});
    fx::write_patch_dng(dir / "opcodes.dng", "RGGB", opcodes);
    fx::write_negative_dng(dir / "negative.dng");
    // Large enough for LibRaw's threads: 1000 x 1500 sites.
    const fx::DngOptions plain;
    fx::write_cfa_dng(dir / "large.dng",
                      fx::make_mosaic(fx::patch_scene(1000, 500, fx::rgb_patches()), plain.cfa,
                                      fx::gains_of(plain), plain.black, plain.white),
                      plain);
    fx::write_hasselblad_model_dng(dir / "hasselblad.dng");
    fx::write_truncated_pattern_directory(dir / "truncated.dng");
    fx::write_file(dir / "tiny.dng", "II*\0");
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".dng") both_paths(entry.path());

    // Containers that name a camera and hold no image; a CR3, which only LibRaw reads.
    const std::string tiff = fx::tiff_naming("NIKON CORPORATION", "NIKON D850", true);
    fx::write_file(dir / "names.nef", tiff);
    fx::write_file(dir / "names.raf", fx::raf_naming(tiff));
    fx::write_file(dir / "names.mrw", fx::mrw_naming(tiff));
    fx::write_file(dir / "names.crw", fx::crw_naming("Canon", "Canon EOS 300D DIGITAL"));
    fx::write_exif_cr3(dir / "exif.cr3", {{"Exif.Image.Make", "Canon"}, {"Exif.Image.Model", "Canon EOS R5"}});
    fx::write_file(dir / "empty.nef", "");
    fx::write_file(dir / "empty.fff", "");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    try {
        fs::create_directories(argv[1]);
        write_all(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
