// Writes the fuzz targets' starting corpora with the test fixture writers.
// Usage: velmora-fuzz-seeds FOLDER  (one sub-folder per target)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <tiff.h>

#include "functionalities/lens_presets.h"
#include "tests/fuzz/dng_recipe.h"
#include "tests/support/dng_writer.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/icc_fixtures.h"
#include "tests/support/shader_dir.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

class Corpus {
public:
    Corpus(const fs::path& root, const std::string& target) : folder_(root / target) {
        fs::create_directories(folder_);
    }
    fs::path next_path() { return folder_ / ("seed_" + std::to_string(count_++)); }
    void add(const std::string& bytes) { testing::write_file(next_path(), bytes); }
    void add_from(const fs::path& file) { fs::copy_file(file, next_path()); }

private:
    fs::path folder_;
    int count_ = 0;
};

void tiff_seeds(const fs::path& root) {
    Corpus corpus(root, "tiff_reader");
    testing::TiffWriteOptions strips, tiles, deflate, planes, big_endian;
    strips.rows_per_strip = 3;
    tiles.tiled = true;
    deflate.deflate = true;
    planes.planar_separate = true;
    big_endian.big_endian = true;
    for (const int type : {CV_8UC1, CV_16UC3, CV_32FC4, CV_8SC2, CV_64FC1})
        for (const auto* options : {&strips, &tiles, &deflate, &planes, &big_endian})
            testing::write_tiff(corpus.next_path(), testing::pattern_image(9, 17, type), *options);
    // A directory written by hand: more samples than any image keeps.
    const std::string data(2 * 2 * 6, '\x40');
    corpus.add(testing::raw_tiff({{256, TIFF_LONG, {2}}, {257, TIFF_LONG, {2}},
                                  {258, TIFF_SHORT, {8}}, {259, TIFF_SHORT, {1}},
                                  {262, TIFF_SHORT, {1}}, {273, TIFF_LONG, {8}},
                                  {277, TIFF_SHORT, {6}}, {278, TIFF_LONG, {2}},
                                  {279, TIFF_LONG, {24}}},
                                 data));
}

void dng_seeds(const fs::path& root) {
    // The decoding tests' fixtures, as recipes of the raw target.
    Corpus corpus(root, "raw_dng");
    const cv::Mat scene = testing::patch_scene(testing::PATCH_ROWS, testing::PATCH_WIDTH, testing::rgb_patches());
    fuzzing::DngRecipe recipe;
    const auto gains = testing::gains_of(recipe.options);
    for (const char* layout : {"RGGB", "GBRG"}) {
        recipe.options.cfa = testing::bayer_layout(layout);
        recipe.samples = testing::make_mosaic(scene, recipe.options.cfa, gains, recipe.options.black,
                                              recipe.options.white);
        corpus.add(fuzzing::encode(recipe));
    }
    recipe.mosaic = false;
    recipe.samples = testing::make_linear(scene, gains, recipe.options.black, recipe.options.white);
    corpus.add(fuzzing::encode(recipe));
}

void raw_byte_seeds(const fs::path& root) {
    // Whole raw files: the decoding tests' DNGs, a TIFF that LibRaw hands on, and the two
    // files that end a raw decoder.
    Corpus corpus(root, "raw_bytes");
    testing::write_patch_dng(corpus.next_path(), "RGGB");
    testing::write_patch_dng(corpus.next_path(), "GBRG");
    testing::write_patch_linear_dng(corpus.next_path());
    testing::write_tiff(corpus.next_path(), testing::pattern_image(9, 17, CV_16UC3));
    testing::write_hasselblad_model_dng(corpus.next_path());
    testing::write_truncated_pattern_directory(corpus.next_path());
}

void icc_seeds(const fs::path& root) {
    Corpus corpus(root, "icc_profile");
    const auto add = [&](const QByteArray& bytes) { corpus.add(bytes.toStdString()); };
    add(testing::make_rgb_profile(testing::SRGB_PRIMARIES, 0.0));
    add(testing::make_rgb_profile(testing::ADOBE_RGB_PRIMARIES, 2.2));
    add(testing::make_lcms_srgb_profile());
    add(testing::make_table_based_profile());
    QByteArray table = testing::raw_tag_table(3, {{"rXYZ", 200}, {"gXYZ", 220}, {"bXYZ", 240}});
    testing::put_xyz(table, 200, 28633, 14598, 912);
    testing::put_xyz(table, 220, 25236, 47123, 6315);
    testing::put_xyz(table, 240, 9358, 3797, 46741);
    add(table);
}

void bundle_seeds(const fs::path& root) {
    Corpus corpus(root, "shader_bundle");
    corpus.add(testing::make_bundle({{"tone", "fn main() {}"}, {"remap", "// remap"}}, true));
    corpus.add(testing::make_bundle({{"a", "A"}}, false, "trailing"));
    corpus.add(testing::make_bundle({}, true));
}

void preset_seeds(const fs::path& root) {
    Corpus corpus(root, "lens_presets");
    const testing::TempDir dir;
    const lens::LensPresetStore store(dir / "lens_presets.json");
    lens::LensCorrectionParams params;
    params.enabled = true;
    params.camera_make = "Nikon";
    params.camera_model = "D800";
    params.lens_make = "Nikon";
    params.lens_model = "AF-S Micro 60mm";
    params.focal_length = 60.0;
    params.aperture = 2.8;
    store.save("Macro", lens::to_preset_record(params));
    corpus.add_from(store.path());
    params.enabled = params.correct_distortion = params.correct_tca = params.correct_vignetting = false;
    store.save("Stra\xC3\x9F" "e \xE2\x80\x94 2", lens::to_preset_record(params));
    corpus.add_from(store.path());
    corpus.add(R"({"presets": {}, "version": 1})");
}

void camera_seeds(const fs::path& root) {
    Corpus corpus(root, "camera_database");
    const std::string camera = "<Camera make=\"Velmora\" model=\"Fixture One\" mode=\"dng\">";
    for (const std::string& body :
         {camera + "<Crop x=\"1\" y=\"3\" width=\"-2\" height=\"20\"/><Sensor black=\"50\" white=\"4000\"/></Camera>",
          camera + "<CFA2 width=\"2\" height=\"2\"><ColorRow y=\"0\">RG</ColorRow><ColorRow y=\"1\">GB</ColorRow></CFA2></Camera>",
          camera + "<CFA width=\"2\" height=\"2\"><Color x=\"0\" y=\"0\">GREEN</Color><Color x=\"1\" y=\"0\">RED</Color>"
                   "<Color x=\"0\" y=\"1\">BLUE</Color><Color x=\"1\" y=\"1\">GREEN</Color></CFA>"
                   "<Sensor black=\"60\" white=\"4095\" iso_list=\"100 200\"/><Sensor black=\"64\" white=\"4000\" iso_min=\"400\"/></Camera>",
          camera + "<Aliases><Alias>Fixture Two</Alias></Aliases><Hints><Hint name=\"filesize\" value=\"100\"/></Hints></Camera>",
          std::string("<Camera make=\"Pocket\" model=\"Headerless\" mode=\"chdk\" supported=\"no\"/>")})
        corpus.add("<?xml version=\"1.0\"?>\n<Cameras>\n" + body + "\n</Cameras>\n");
}

void exif_seeds(const fs::path& root) {
    Corpus corpus(root, "exif_lens_info");
    const testing::TempDir dir;
    const fs::path jpeg = dir / "shot.jpg";  // the writer goes by the extension
    const std::vector<std::vector<testing::ExifEntry>> tag_sets = {
        {{"Exif.Image.Make", "Velmoratest"}, {"Exif.Image.Model", "Scanbody One"},
         {"Exif.Photo.LensMake", "Optika"}, {"Exif.Photo.LensModel", "Macro 50mm f/2.8"},
         {"Exif.Photo.FocalLength", "105/2"}, {"Exif.Photo.FNumber", "18/10"},
         {"Exif.Photo.SubjectDistance", "3/2"}},
        {{"Exif.Image.Make", "Velmoratest"}, {"Exif.Photo.FocalLength", "50", "Short"}},
        {},
    };
    for (const auto& tags : tag_sets) {
        testing::write_exif_jpeg(jpeg, tags);
        corpus.add_from(jpeg);
    }
    testing::write_tiff(corpus.next_path(), testing::pattern_image(4, 4, CV_8UC3));
}

void text_seeds(const fs::path& root) {
    Corpus corpus(root, "text");
    for (const std::string& sample :
         {std::string("plain\r\nlines\rend\n"), std::string("Stra\xC3\x9F" "e \xE2\x80\x94 \xF0\x9F\x8E\x9E"),
          std::string("\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \x80\xBF"), std::string("\xEF\xBB\xBF\0x", 5),
          std::string("\xC4\xB0 \xE1\xBA\x9E \xEF\xAC\x80")})
        corpus.add(sample);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path root(argv[1]);
    fs::remove_all(root);
    tiff_seeds(root);
    dng_seeds(root);
    raw_byte_seeds(root);
    icc_seeds(root);
    bundle_seeds(root);
    preset_seeds(root);
    camera_seeds(root);
    exif_seeds(root);
    text_seeds(root);
    return 0;
}
