// Writes the fuzz targets' starting corpora with the test fixture writers.
// Usage: velmora-fuzz-seeds FOLDER  (one sub-folder per target)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <tiff.h>

#include "functionalities/lens_presets.h"
#include "functionalities/decoder_transport.h"
#include "tests/fuzz/dng_recipe.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/dng_writer.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/icc_fixtures.h"
#include "tests/support/decoder_answers.h"
#include "tests/support/raw_containers.h"
#include "tests/support/shader_dir.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Hands out the numbered files of one target's sub-folder. Each seed function makes one Corpus, so
// numbering starts at seed_0 in every folder.
class Corpus {
public:
    Corpus(const fs::path& root, const std::string& target) : folder_(root / target) {
        // Creates the root as well when it is absent, which it is after main() has removed it.
        fs::create_directories(folder_);
    }
    // Every call uses up a number, whether or not a file is then written, so a writer that needs
    // its path twice has to keep the result.
    fs::path next_path() { return folder_ / ("seed_" + std::to_string(count_++)); }
    void add(const std::string& bytes) { testing::write_file(next_path(), bytes); }
    // copy_file throws if the destination exists, so a seed is never silently replaced. Copying
    // also lets the caller reuse or drop the source file.
    void add_from(const fs::path& file) { fs::copy_file(file, next_path()); }

private:
    fs::path folder_;
    int count_ = 0;
};

// Each option set changes one setting from the defaults, and five sample types times five sets
// give 25 files. TIFF tile sides are multiples of 16, so an image of 9 by 17 leaves tiles partly
// filled.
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
    // Two by two pixels of six 8-bit samples are 24 bytes, the strip length in tag 279. Tag 273
    // places the strip at byte 8, straight after the TIFF header, so the data has to come before
    // the directory.
    corpus.add(testing::raw_tiff({{256, TIFF_LONG, {2}}, {257, TIFF_LONG, {2}},
                                  {258, TIFF_SHORT, {8}}, {259, TIFF_SHORT, {1}},
                                  {262, TIFF_SHORT, {1}}, {273, TIFF_LONG, {8}},
                                  {277, TIFF_SHORT, {6}}, {278, TIFF_LONG, {2}},
                                  {279, TIFF_LONG, {24}}},
                                 data));
}

// Stage-1 opcode lists: every implemented opcode, one the decoder skips and one it
// cannot apply.
std::vector<std::string> opcode_lists() {
    using testing::opcode_area;
    // The area spans rows 0 to 32 and columns 0 to 48, the whole mosaic that raw_container.cpp
    // applies a list to. The 4 is the number of table entries that follow and must match the loop
    // below.
    testing::BigEndianBytes table = opcode_area(0, 0, 32, 48).u32(4);
    for (const std::uint16_t v : {10, 200, 3000, 4095}) table.u16(v);
    // Callers pick lists by index: dng_seeds takes 0 and container_seeds takes 1, so new lists
    // belong at the end. Counts follow from the areas: rows 2 to 6 at a row pitch of 2 are two
    // rows, so two deltas; columns 40 to 43 are three; columns 1 to 5 at a column pitch of 2 are
    // two. The polynomial's 2 is its degree, hence three coefficients.
    return {
        testing::dng_opcode_list({testing::fix_bad_pixels_list({{10, 20}, {0, 0}}, {{4, 2, 7, 5}})}),
        testing::dng_opcode_list(
            {{testing::OPCODE_FIX_BAD_PIXELS_CONSTANT, 0, testing::BigEndianBytes().u32(0).u32(1).bytes()},
             {testing::OPCODE_MAP_TABLE, 0, table.bytes()},
             {testing::OPCODE_MAP_POLYNOMIAL, 0, opcode_area(0, 0, 8, 48).u32(2).f64(0.1).f64(0.5).f64(0.25).bytes()},
             {testing::OPCODE_TRIM_BOUNDS, 0, testing::BigEndianBytes().u32(2).u32(2).u32(30).u32(46).bytes()}}),
        testing::dng_opcode_list(
            {{testing::OPCODE_WARP_RECTILINEAR, 1, std::string(24, '\0')},
             {testing::OPCODE_DELTA_PER_ROW, 0, opcode_area(2, 0, 6, 48, 0, 1, 2, 1).u32(2).f32(0.001f).f32(0.002f).bytes()},
             {testing::OPCODE_DELTA_PER_COLUMN, 0, opcode_area(0, 40, 32, 43).u32(3).f32(-0.01f).f32(0.0f).f32(1.0f).bytes()},
             {testing::OPCODE_SCALE_PER_ROW, 0, opcode_area(30, 0, 32, 48).u32(2).f32(2.0f).f32(0.25f).bytes()},
             {testing::OPCODE_SCALE_PER_COLUMN, 0, opcode_area(10, 1, 20, 5, 0, 1, 1, 2).u32(2).f32(3.0f).f32(0.0f).bytes()}}),
        testing::dng_opcode_list({{testing::OPCODE_GAIN_MAP, 0, std::string(24, '\0')}}),
    };
}

// The list itself is the whole input here, with no DNG around it.
void opcode_seeds(const fs::path& root) {
    Corpus corpus(root, "dng_opcodes");
    for (const std::string& list : opcode_lists()) corpus.add(list);
}

void container_seeds(const fs::path& root) {
    Corpus corpus(root, "raw_container");
    // The same TIFF bytes serve as a seed of their own and as the content handed to the RAF and
    // MRW writers.
    const std::string tiff = testing::tiff_naming("NIKON CORPORATION", "NIKON D850", true);
    corpus.add(tiff);
    corpus.add(testing::tiff_naming("OLYMPUS CORPORATION", "E-M1MarkII", false, 0x4f52));
    corpus.add(testing::raf_naming(tiff));
    corpus.add(testing::mrw_naming(tiff));
    corpus.add(testing::crw_naming("Canon", "Canon EOS 300D DIGITAL"));
    const testing::TempDir dir;
    testing::DngOptions options;
    // The raw_container target reaches apply_opcode_list1 only through a raw directory that has a
    // stage-1 list, so this seed carries one.
    options.opcode_list1 = opcode_lists()[1];
    options.write_make_and_model = false;
    testing::write_patch_dng(dir / "a.dng", "RGGB", options);
    corpus.add_from(dir / "a.dng");
}

void jpeg_seeds(const fs::path& root) {
    Corpus corpus(root, "jpeg_reader");
    const testing::TempDir dir;
    cv::Mat colours(12, 20, CV_8UC3);
    // The largest values are 19 * 12 = 228 and 11 * 20 = 220, so no sample wraps round in 8 bits;
    // a larger image would need smaller factors.
    for (int y = 0; y < colours.rows; ++y)
        for (int x = 0; x < colours.cols; ++x)
            colours.at<cv::Vec3b>(y, x) = {static_cast<uchar>(x * 12), static_cast<uchar>(y * 20), 90};
    // imwrite picks the format by the extension. The PNG holds the same picture but is no JPEG,
    // which gives the signature check something to refuse.
    for (const char* name : {"a.jpg", "b.png"}) {
        cv::imwrite((dir / name).string(), colours);
        corpus.add_from(dir / name);
    }
    testing::write_exif_jpeg(dir / "c.jpg", {{"Exif.Image.Orientation", "6", "Short"}}, 24, 16);
    corpus.add_from(dir / "c.jpg");
}

void dng_seeds(const fs::path& root) {
    // The decoding tests' fixtures, as recipes of the raw target.
    Corpus corpus(root, "raw_dng");
    const cv::Mat scene = testing::patch_scene(testing::PATCH_ROWS, testing::PATCH_WIDTH, testing::rgb_patches());
    // One recipe is altered step by step and encoded after each step, so a setting stays in later
    // seeds until it is changed back.
    fuzzing::DngRecipe recipe;
    // Taken once and used for the mosaics and the linear image alike; a change to the white
    // balance in the options further down would need new gains.
    const auto gains = testing::gains_of(recipe.options);
    for (const char* layout : {"RGGB", "GBRG"}) {
        recipe.options.cfa = testing::bayer_layout(layout);
        recipe.samples = testing::make_mosaic(scene, recipe.options.cfa, gains, recipe.options.black,
                                              recipe.options.white);
        corpus.add(fuzzing::encode(recipe));
    }
    // The loop leaves the GBRG layout and its samples in place, so this seed is that mosaic with
    // an opcode list added.
    recipe.options.opcode_list1 = opcode_lists()[0];
    corpus.add(fuzzing::encode(recipe));
    // Without this the three-sample seed would carry the mosaic's opcode list too.
    recipe.options.opcode_list1.clear();
    recipe.mosaic = false;
    recipe.samples = testing::make_linear(scene, gains, recipe.options.black, recipe.options.white);
    corpus.add(fuzzing::encode(recipe));
}

void raw_byte_seeds(const fs::path& root) {
    // Whole raw files: the decoding tests' DNGs, a TIFF that LibRaw hands on, and the two
    // files that end a raw decoder.
    Corpus corpus(root, "raw_bytes");
    // The writers fill the corpus files directly. Seeds have no extension; the raw_bytes target
    // writes the bytes under its own ".dng" and ".fff" names.
    testing::write_patch_dng(corpus.next_path(), "RGGB");
    testing::write_patch_dng(corpus.next_path(), "GBRG");
    testing::write_patch_linear_dng(corpus.next_path());
    testing::write_tiff(corpus.next_path(), testing::pattern_image(9, 17, CV_16UC3));
    testing::write_hasselblad_model_dng(corpus.next_path());
    testing::write_truncated_pattern_directory(corpus.next_path());
}

void icc_seeds(const fs::path& root) {
    Corpus corpus(root, "icc_profile");
    // toStdString copies by length, so the zero bytes inside a profile are kept.
    const auto add = [&](const QByteArray& bytes) { corpus.add(bytes.toStdString()); };
    add(testing::make_rgb_profile(testing::SRGB_PRIMARIES, 0.0));
    add(testing::make_rgb_profile(testing::ADOBE_RGB_PRIMARIES, 2.2));
    add(testing::make_lcms_srgb_profile());
    add(testing::make_table_based_profile());
    // An XYZ tag with one value takes 20 bytes, 8 of type header and 12 of numbers, so the three
    // lie end to end from byte 200. The offsets are repeated in the put_xyz calls and must change
    // together.
    QByteArray table = testing::raw_tag_table(3, {{"rXYZ", 200}, {"gXYZ", 220}, {"bXYZ", 240}});
    testing::put_xyz(table, 200, 28633, 14598, 912);
    testing::put_xyz(table, 220, 25236, 47123, 6315);
    testing::put_xyz(table, 240, 9358, 3797, 46741);
    add(table);
}

void bundle_seeds(const fs::path& root) {
    Corpus corpus(root, "shader_bundle");
    // Three table sizes: two entries, one entry with extra text, and none.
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
    // The store is copied after each save, so the first seed holds one preset and the next one
    // both.
    store.save("Macro", lens::to_preset_record(params));
    corpus.add_from(store.path());
    params.enabled = params.correct_distortion = params.correct_tca = params.correct_vignetting = false;
    // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
    // and the "e" would become part of it. The name has characters of two and three UTF-8 bytes.
    store.save("Stra\xC3\x9F" "e \xE2\x80\x94 2", lens::to_preset_record(params));
    corpus.add_from(store.path());
    corpus.add(R"({"presets": {}, "version": 1})");
}

void camera_seeds(const fs::path& root) {
    Corpus corpus(root, "camera_database");
    const std::string camera = "<Camera make=\"Velmora\" model=\"Fixture One\" mode=\"dng\">";
    // The list's element type is deduced, so every item must already be a std::string; hence the
    // explicit one around the plain literal. In the last entry the file size hint has to equal
    // HEADERLESS_SIZE: 40 by 80 pixels in 4800 bytes are 12 bits each.
    for (const std::string& body :
         {camera + "<Crop x=\"1\" y=\"3\" width=\"-2\" height=\"20\"/><Sensor black=\"50\" white=\"4000\"/></Camera>",
          camera + "<CFA2 width=\"2\" height=\"2\"><ColorRow y=\"0\">RG</ColorRow><ColorRow y=\"1\">GB</ColorRow></CFA2></Camera>",
          camera + "<CFA width=\"2\" height=\"2\"><Color x=\"0\" y=\"0\">GREEN</Color><Color x=\"1\" y=\"0\">RED</Color>"
                   "<Color x=\"0\" y=\"1\">BLUE</Color><Color x=\"1\" y=\"1\">GREEN</Color></CFA>"
                   "<Sensor black=\"60\" white=\"4095\" iso_list=\"100 200\"/><Sensor black=\"64\" white=\"4000\" iso_min=\"400\"/></Camera>",
          camera + "<Aliases><Alias>Fixture Two</Alias></Aliases><Hints><Hint name=\"filesize\" value=\"100\"/></Hints></Camera>",
          std::string("<Camera make=\"Pocket\" model=\"Headerless\" mode=\"chdk\" supported=\"no\"/>"),
          "<Camera make=\"Pocket\" model=\"Sized\" mode=\"chdk\"><CFA2 width=\"2\" height=\"2\"><ColorRow y=\"0\">RG</ColorRow>"
          "<ColorRow y=\"1\">GB</ColorRow></CFA2><Crop x=\"2\" y=\"1\" width=\"-2\" height=\"0\"/><Sensor black=\"16\" white=\"1000\"/>"
          "<Hints><Hint name=\"filesize\" value=\"" + std::to_string(fuzzing::HEADERLESS_SIZE) + "\"/>"
          "<Hint name=\"full_width\" value=\"40\"/><Hint name=\"full_height\" value=\"80\"/><Hint name=\"order\" value=\"jpeg32\"/>"
          "</Hints></Camera>"})
        corpus.add("<?xml version=\"1.0\"?>\n<Cameras>\n" + body + "\n</Cameras>\n");
}

void exif_seeds(const fs::path& root) {
    Corpus corpus(root, "exif_lens_info");
    const testing::TempDir dir;
    const fs::path jpeg = dir / "shot.jpg";  // the writer goes by the extension
    // Fractions such as 105/2 = 52.5 and 18/10 = 1.8 need dividing; the second set stores the
    // focal length as a whole number of another type, and the empty one leaves the reader without
    // tags.
    const std::vector<std::vector<testing::ExifEntry>> tag_sets = {
        {{"Exif.Image.Make", "Velmoratest"}, {"Exif.Image.Model", "Scanbody One"},
         {"Exif.Photo.LensMake", "Optika"}, {"Exif.Photo.LensModel", "Macro 50mm f/2.8"},
         {"Exif.Photo.FocalLength", "105/2"}, {"Exif.Photo.FNumber", "18/10"},
         {"Exif.Photo.SubjectDistance", "3/2"}},
        {{"Exif.Image.Make", "Velmoratest"}, {"Exif.Photo.FocalLength", "50", "Short"}},
        {},
    };
    // The one JPEG is rewritten for each set and copied before the next.
    for (const auto& tags : tag_sets) {
        testing::write_exif_jpeg(jpeg, tags);
        corpus.add_from(jpeg);
    }
    testing::write_tiff(corpus.next_path(), testing::pattern_image(4, 4, CV_8UC3));
}

void text_seeds(const fs::path& root) {
    Corpus corpus(root, "text");
    // The third sample breaks UTF-8 with an overlong form, a surrogate, a value above U+10FFFF and
    // stray continuation bytes. The fourth contains a zero byte, so its length of 5 is given;
    // without it the string would end after the byte order mark. The last has characters that full
    // case folding turns into several.
    for (const std::string& sample :
         {std::string("plain\r\nlines\rend\n"), std::string("Stra\xC3\x9F" "e \xE2\x80\x94 \xF0\x9F\x8E\x9E"),
          std::string("\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \x80\xBF"), std::string("\xEF\xBB\xBF\0x", 5),
          std::string("\xC4\xB0 \xE1\xBA\x9E \xEF\xAC\x80")})
        corpus.add(sample);
}

// Answers of the decoder program: a mosaic, three samples a pixel, a development, a
// failure with notes, a TIFF left in its file and one decoded, a JPEG, lens tags.
void answer_seeds(const fs::path& root) {
    namespace rt = decoder_transport;
    Corpus corpus(root, "decoder_answer");
    rt::Answer mosaic = testing::mosaic_answer(12, 8);
    // A reference, so these settings land in mosaic itself, and the copies made from it below
    // start with them.
    rt::RawImageRecord& r = mosaic.raw;
    r.black_level = 64;
    r.white_point = 4095;
    r.crop_offset_x = 3;
    r.crop_offset_y = 1;
    r.wb_coeffs = std::array<float, 4>{2.0f, 1.0f, 1.5f, 0.0f};
    corpus.add(rt::encode_answer(mosaic));
    rt::Answer xtrans = mosaic;
    xtrans.raw.cfa.width = xtrans.raw.cfa.height = 3;
    // Cells and text describe the same pattern row by row, with 0 for red, 1 for green and 2 for
    // blue, and have to agree.
    xtrans.raw.cfa.cells = {1, 0, 1, 2, 1, 2, 1, 0, 1};
    xtrans.raw.cfa.text.value = "GREEN,RED,GREEN\nBLUE,GREEN,BLUE\nGREEN,RED,GREEN\n";
    corpus.add(rt::encode_answer(xtrans));
    rt::Answer linear = mosaic;
    linear.raw.is_cfa = false;
    linear.raw.cpp = 3;
    linear.raw.data_type = linear.raw.pixels.type = quarnel::RawImageType::F32;
    // Clears the whole pattern copied from the mosaic, so the text and the failure have to be set
    // after it.
    linear.raw.cfa = {};
    linear.raw.cfa.text.value = "";
    linear.raw.cfa.empty_failure = {"_quarnel.RawDecoderError", "No CFA size set"};
    // Twelve pixels of three samples make 36 values in each of the 8 rows.
    linear.raw.pixels = {8, 36, 36, quarnel::RawImageType::F32};
    corpus.add(rt::encode_answer(linear));
    corpus.add(rt::encode_answer(testing::developed_answer(4, 6, 3)));
    rt::Answer failed;
    failed.failure = {"_quarnel.RawDecoderError", "Unsupported colour-filter pattern"};
    failed.notes = {"a.dng: OpcodeList1: optional opcode 99 (unknown) skipped: it is unknown", "a.dng: 4 more"};
    corpus.add(rt::encode_answer(failed));
    rt::Answer in_file = testing::tiff_answer(40, 60);
    in_file.tiff.in_file = true;
    in_file.tiff.offset = 8;
    // Five samples are stored for each pixel but only four kept, so the reader has to step over
    // one.
    in_file.tiff.stored_samples = 5;
    in_file.tiff.channels = 4;
    corpus.add(rt::encode_answer(in_file));
    rt::Answer decimated = testing::tiff_answer(20, 30);
    // The source is 40 by 60 and the answer 20 by 30, half of it each way.
    decimated.tiff.source_height = 40;
    decimated.tiff.source_width = 60;
    corpus.add(rt::encode_answer(decimated));
    corpus.add(rt::encode_answer(testing::jpeg_answer(16, 24)));
    corpus.add(rt::encode_answer(testing::exif_answer()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path root(argv[1]);
    // Deletes everything in the given folder, including inputs a fuzz run has added, so it must
    // not be a folder worth keeping. Numbering restarts at seed_0, and add_from would throw on
    // files left from an earlier run.
    fs::remove_all(root);
    tiff_seeds(root);
    dng_seeds(root);
    raw_byte_seeds(root);
    icc_seeds(root);
    bundle_seeds(root);
    preset_seeds(root);
    camera_seeds(root);
    opcode_seeds(root);
    container_seeds(root);
    jpeg_seeds(root);
    exif_seeds(root);
    text_seeds(root);
    answer_seeds(root);
    return 0;
}
