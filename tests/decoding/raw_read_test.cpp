// Raw file reading: extension lists and routing, both decoders on DNG fixtures, the
// hand-over to the TIFF reader, failures, and the shared camera database.
#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "functionalities/decoder_client.h"
#include "functionalities/decoder_transport.h"
#include "functionalities/raw_io.h"
#include "misc/errors.h"
#include "quarnel/quarnel.h"
#include "tests/decoding/patch_colours.h"
#include "tests/support/dng_writer.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"

using namespace velmora;
using namespace velmora::decoding;
using velmora::testing::TempDir;
using velmora::testing::error_of;
using velmora::testing::expect_patches;
using velmora::testing::srgb;
namespace fx = velmora::testing;

namespace {

// The generator is seeded with a fixed number and std::mt19937 is specified exactly, so the same
// count and seed give the same bytes on every run. A test that expects a certain error for noise
// can therefore not change its outcome by chance.
void write_bytes(const std::filesystem::path& path, std::size_t count, unsigned seed = 7) {
    std::string bytes(count, '\0');
    std::mt19937 gen(seed);
    for (char& b : bytes) b = static_cast<char>(gen() & 0xff);
    fx::write_file(path, bytes);
}

// The length is compared first because text.size() - tail.size() is unsigned and would wrap round
// for a text shorter than its tail. The tests compare ends where the beginning of a decoder's
// message is not theirs to fix.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The indices pin the seam between the two lists: 24 extensions of the plug-in fill 0 to 23, and
// the 18 of LibRaw start at 24, which makes 42. An extension added to either list moves these
// numbers and has to be counted here too.
TEST(RawExtensions, ListsInTheirOrder) {
    EXPECT_EQ(_RAWSPEED_EXTENSIONS.size(), 24u);
    EXPECT_EQ(LIBRAW_EXTENSIONS.size(), 18u);
    EXPECT_EQ(LIBRAW_ONLY_EXTENSIONS, LIBRAW_EXTENSIONS);
    ASSERT_EQ(RAW_EXTENSIONS.size(), 42u);
    EXPECT_EQ(RAW_EXTENSIONS.front(), ".3fr");
    EXPECT_EQ(RAW_EXTENSIONS[23], ".sti");
    EXPECT_EQ(RAW_EXTENSIONS[24], ".cr3");
    EXPECT_EQ(RAW_EXTENSIONS.back(), ".rwz");
    // A set drops duplicates, so it has 42 members only if no extension is listed twice, within
    // one list or across both. Otherwise the decoder of a file would hang on which list is
    // searched first.
    EXPECT_EQ(std::set<std::string>(RAW_EXTENSIONS.begin(), RAW_EXTENSIONS.end()).size(), 42u);
    EXPECT_TRUE(std::find(RAW_EXTENSIONS.begin(), RAW_EXTENSIONS.end(), ".fff") != RAW_EXTENSIONS.end());
}

// One table decides a file's kind for every reader, estimate and file filter: by the
// lower-cased extension of the last component, a leading dot no extension.
TEST(FileKinds, AFilesKindIsItsLowerCasedExtensions) {
    // The last case has its only dot in a directory's name: a search for the last dot of the whole
    // path would find ".tif/notes" there, which is why only the last component counts.
    const std::pair<const char*, FileKind> cases[] = {
        {"/r/a.NEF", FileKind::PLUGIN_RAW}, {"a.dng", FileKind::PLUGIN_RAW},   {"x.CR3", FileKind::LIBRAW_RAW},
        {"s.fff", FileKind::LIBRAW_RAW},    {"scan.TIF", FileKind::TIFF},      {"scan.tiff", FileKind::TIFF},
        {"f.Jpeg", FileKind::JPEG},         {"f.jpg", FileKind::JPEG},         {".jpg", FileKind::UNSUPPORTED},
        {"notes", FileKind::UNSUPPORTED},   {"p.png", FileKind::UNSUPPORTED}, {"/d.tif/notes", FileKind::UNSUPPORTED},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(file_kind(path), kind) << path;
}

// The type of the error tells which decoder a name was sent to, so no decodable file is needed for
// the many extensions, each tried in lower and in upper case.
TEST(ReadRaw, RoutesByTheLowerCasedExtension) {
    TempDir dir;
    const auto upper = [](std::string s) {
        // std::toupper is defined only for values of unsigned char and EOF, hence the cast before
        // the call. Dots and digits pass through, so ".3fr" becomes ".3FR".
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    // An empty file: the plug-in reports FileIOError, LibRaw an I/O error of its own.
    std::vector<std::string> plugin_names{"b.Nef"};
    for (const auto& ext : _RAWSPEED_EXTENSIONS) {
        plugin_names.push_back("a" + ext);
        plugin_names.push_back("A" + upper(ext));
    }
    for (const auto& name : plugin_names) {
        fx::write_file(dir / name, "");
        EXPECT_THROW(read_raw((dir / name).string()), quarnel::FileIOError) << name;
    }
    // LibRaw is also the road for names the plug-in's list does not hold. ".nef" belongs here
    // although "b.Nef" does not: with its dot in front it has no extension. read_raw itself turns
    // none of these names away, not even "h.jpg".
    std::vector<std::string> libraw_names{"g.tif", "noext", ".nef", "h.jpg"};
    for (const auto& ext : LIBRAW_EXTENSIONS) {
        libraw_names.push_back("f" + ext);
        libraw_names.push_back("F" + upper(ext));
    }
    for (const auto& name : libraw_names) {
        fx::write_file(dir / name, "");
        try {
            read_raw((dir / name).string());
            // A non-fatal failure lets the loop go on, so one run reports every name that takes
            // the wrong road.
            ADD_FAILURE() << "no error for " << name;
        } catch (const quarnel::RawspeedError& e) {
            ADD_FAILURE() << name << " went to the plug-in: " << e.what();
        } catch (const ValueError& e) {
            // The expected text is asked of the linked LibRaw instead of being written out, so
            // that a different wording in another release does not break the test.
            EXPECT_EQ(std::string(e.what()), "Could not decode " + name + ": " +
                                                 libraw_strerror(LIBRAW_IO_ERROR));
        }
    }
}

// The three files fail at different stages: 0 bytes when the file is read, 100 bytes at the size
// check, and 4096 bytes of noise only when no decoder recognises them. Each stage has its own
// message, which has to reach the caller unchanged at its end.
TEST(ReadRaw, PluginFailuresAreTheDecodersErrors) {
    TempDir dir;
    fx::write_file(dir / "empty.nef", "");
    write_bytes(dir / "hundred.nef", 100);
    write_bytes(dir / "noise.nef", 4096);
    const std::string empty = error_of([&] { read_raw((dir / "empty.nef").string()); });
    EXPECT_TRUE(ends_with(empty, "File is 0 bytes.")) << empty;
    EXPECT_THROW(read_raw((dir / "hundred.nef").string()), quarnel::RawDecoderError);
    // EXPECT_THROW checks the type but discards the exception, so the file is read a second time
    // for its message.
    EXPECT_TRUE(ends_with(error_of([&] { read_raw((dir / "hundred.nef").string()); }), "File too small"));
    EXPECT_THROW(read_raw((dir / "noise.nef").string()), quarnel::RawDecoderError);
    EXPECT_TRUE(ends_with(error_of([&] { read_raw((dir / "noise.nef").string()); }), "No decoder found. Sorry."));
    // No fall-back to LibRaw: a missing file is the plug-in's error too.
    const std::string missing = (dir / "missing.nef").string();
    EXPECT_THROW(read_raw(missing), quarnel::FileIOError);
    // The plug-in's message quotes the whole path, where LibRaw's failures name the file alone.
    EXPECT_TRUE(ends_with(error_of([&] { read_raw(missing); }), "Could not open file \"" + missing + "\"."));
}

TEST(ReadRaw, LibRawFailuresNameTheFileOnly) {
    TempDir dir;
    std::filesystem::create_directories(dir / "roll 7");
    // The file lies in a subdirectory so that the exact comparison below fails if any part of the
    // directory, here "roll 7", gets into the message.
    const auto path = dir / "roll 7" / "frame01.cr3";
    fx::write_file(path, "");
    EXPECT_EQ(error_of([&] { read_raw(path.string()); }),
              std::string("Could not decode frame01.cr3: ") + libraw_strerror(LIBRAW_IO_ERROR));
    // A missing file is the file system's error.
    EXPECT_THROW(read_raw((dir / "gone.cr3").string()), FileNotFoundError);
}

TEST(ReadRaw, BayerDngsDecodeToTheirColoursInFullAndFastMode) {
    TempDir dir;
    // All four layouts are needed: a decoder that mistakes the phase of the pattern would still be
    // right for one of them, but would swap red with blue or take green for a colour in the
    // others.
    for (const std::string layout : {"RGGB", "BGGR", "GRBG", "GBRG"}) {
        const auto path = dir / ("patches_" + layout + ".dng");
        fx::write_patch_dng(path, layout);
        const Decoded full = read_raw(path.string());
        EXPECT_EQ(full.image.size(), cv::Size(48, 32));
        // cv::Size is width by height, while SourceSize is height by width: the same image is (48,
        // 32) in one and {32, 48} in the other.
        EXPECT_EQ(full.source_size, (SourceSize{32, 48}));
        expect_patches(full.image, 1.0, 2e-3f, layout + " full");
        const Decoded fast = read_raw(path.string(), true);
        EXPECT_EQ(fast.image.size(), cv::Size(24, 16));
        // The fast mode halves both sides of the image, 48 x 32 to 24 x 16, but source_size still
        // tells the full size. Callers can thus relate a reduced image to its file.
        EXPECT_EQ(fast.source_size, (SourceSize{32, 48}));
        expect_patches(fast.image, 0.5, 2e-3f, layout + " fast");
    }
}

TEST(ReadRaw, LinearDngKeepsThreeSamples) {
    TempDir dir;
    const auto path = dir / "linear.dng";
    fx::write_patch_linear_dng(path);
    // The plug-in is asked directly first, to prove that the fixture has no mosaic and three
    // samples a pixel. Without this the checks of read_raw below could pass on a file that was
    // demosaiced.
    const auto raw = quarnel::decode(path);
    EXPECT_FALSE(raw->is_cfa());
    EXPECT_EQ(raw->cpp(), 3u);
    const Decoded full = read_raw(path.string());
    EXPECT_EQ(full.source_size, (SourceSize{32, 48}));
    expect_patches(full.image, 1.0, 2e-3f, "linear full");
    const Decoded fast = read_raw(path.string(), true);
    // The fast mode halves an image without a mosaic as well, so its size does not depend on the
    // kind of DNG.
    EXPECT_EQ(fast.image.size(), cv::Size(24, 16));
    expect_patches(fast.image, 0.5, 2e-3f, "linear fast");
}

TEST(ReadRaw, LibRawDevelopsTheSameColours) {
    TempDir dir;
    const auto path = dir / "patches.cr3";
    // The content is a DNG, but the name ends in ".cr3": routing goes by the name alone, so LibRaw
    // gets a file whose colours are known.
    fx::write_patch_dng(path, "GRBG");
    // LibRaw runs a thread per core: a machine of many cores has its allocator count them
    // inside the confined decoder.
    for (const char* threads : {"", "2", "16", "32"}) {
        SCOPED_TRACE(std::string("OMP_NUM_THREADS=") + threads);
        // The object has a name so that it lives to the end of the loop's body and covers both
        // reads; a temporary would be gone after this statement. The empty entry is passed as
        // nullopt, which keeps "no thread count given" apart from an empty value.
        const velmora::testing::ScopedEnv cores("OMP_NUM_THREADS",
                                                *threads ? std::optional<std::string>(threads) : std::nullopt);
        const Decoded full = read_raw(path.string());
        EXPECT_EQ(full.source_size, (SourceSize{32, 48}));
        expect_patches(full.image, 1.0, 3e-3f, "LibRaw full");
        const Decoded fast = read_raw(path.string(), true);
        EXPECT_EQ(fast.image.size(), cv::Size(24, 16));
        EXPECT_EQ(fast.source_size, (SourceSize{32, 48}));
        expect_patches(fast.image, 0.5, 3e-3f, "LibRaw fast");
    }
}

TEST(ReadRaw, FilesLibRawRefusesGoToTheTiffReader) {
    TempDir dir;
    cv::Mat grey(30, 40, CV_16U);
    // The largest value is 29 * 2000 + 39 = 58039, which fits 16 bits. As columns add less than
    // 2000, each site's value is its own, and a shifted or transposed image would be noticed.
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 40; ++c) grey.at<std::uint16_t>(r, c) = static_cast<std::uint16_t>(r * 2000 + c);
    // One sample at the top of the range shows that 65535 maps to exactly 1.0.
    grey.at<std::uint16_t>(0, 0) = 65535;
    const auto path = dir / "scan.cr3";
    fx::write_tiff(path, grey);
    // The TIFF reader's result is the same in both modes: the fast one does not halve it, unlike a
    // raw file's image.
    for (bool fast : {false, true}) {
        const Decoded out = read_raw(path.string(), fast);
        ASSERT_EQ(out.image.type(), CV_32FC1);  // the file's own layout
        EXPECT_EQ(out.image.size(), cv::Size(40, 30));
        EXPECT_EQ(out.source_size, (SourceSize{30, 40}));
        EXPECT_EQ(out.image.at<float>(0, 0), 1.0f);
        // Scaled, without the sRGB curve.
        EXPECT_EQ(out.image.at<float>(5, 7), 10007.0f * static_cast<float>(1.0 / 65535.0));
    }
    // Neither raw nor TIFF: the TIFF reader's value error.
    write_bytes(dir / "noise.cr3", 4096);
    EXPECT_THROW(read_raw((dir / "noise.cr3").string()), ValueError);
}

TEST(ReadRaw, PatternsLibRawWouldCrashOnAreRefusedOnBothPaths) {
    // LibRaw writes past its pattern storage for a pattern of 36 values without a 6 x 6
    // repeat size, and for Kodak's pattern tag of 36 values.
    constexpr std::uint16_t REPEAT_SIZE = 0x828d, PATTERN = 0x828e, KODAK_PATTERN = 0xfd09;
    struct Case {
        const char* name;
        std::uint16_t pattern_tag;
        bool six_by_six;
        bool refused;
    };
    TempDir dir;
    fx::write_patch_dng(dir / "fixture.dng", "RGGB");
    const std::string fixture = fx::read_file(dir / "fixture.dng");
    // The refusal hangs on the tag and the repeat size together. Kodak's tag is refused even with
    // a repeat size of 6 x 6, the standard tag only without it. The third case guards against
    // refusing 36 values as such.
    for (const Case& c : {Case{"36_values_2x2", PATTERN, false, true},
                          Case{"kodak_36_values", KODAK_PATTERN, true, true},
                          Case{"36_values_6x6", PATTERN, true, false}}) {
        SCOPED_TRACE(c.name);
        std::string bytes = fixture;
        // 36 bytes do not fit the four bytes a TIFF entry has for its value, so the 8 is an
        // offset: whatever follows the eight-byte header serves as the pattern. Its contents do
        // not matter, since the count is what is tested.
        fx::patch_tiff_entry(bytes, PATTERN, c.pattern_tag, 36, 8);  // 36 sample bytes
        // The repeat size is two 16-bit numbers that share the entry's value field, one in each
        // half: 6 | 6 << 16 is 393222.
        if (c.six_by_six) fx::patch_tiff_entry(bytes, REPEAT_SIZE, REPEAT_SIZE, 2, 6 | 6 << 16);
        for (const char* extension : {".dng", ".cr3"}) {  // the plug-in's, LibRaw's
            const auto path = dir / (std::string(c.name) + extension);
            fx::write_file(path, bytes);
            ::testing::internal::CaptureStdout();
            // The text stays as it is when the read succeeds. The accepted pattern may decode or
            // fail for another reason; the check below only asks that its message does not blame
            // the 36 values.
            std::string message = "(decoded)";
            try {
                read_raw(path.string());
            } catch (const Error& e) {
                message = e.what();
            }
            ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(message.find("pattern of 36 values") != std::string::npos, c.refused)
                << extension << ": " << message;
        }
    }
}

TEST(ReadRaw, ACroppedMosaicKeepsItsColours) {
    // The database crops from an odd column and row: the pattern's phase moves with it.
    TempDir dir;
    fx::write_patch_dng(dir / "a.dng", "RGGB");
    fx::write_file(dir / "db.xml",
                   "<Cameras><Camera make=\"Velmora\" model=\"Fixture One\" mode=\"dng\">"
                   "<Crop x=\"1\" y=\"3\" width=\"-2\" height=\"20\"/></Camera></Cameras>\n");
    // The database's path is state of the whole process, so it is noted here and put back on both
    // ways out, after the reads and in the handler. Otherwise the tests that follow would decode
    // with this test's cameras.
    const std::string shipped = quarnel::front().CAMERAS_XML().string();
    _set_cameras_xml_for_tests((dir / "db.xml").string());
    Decoded full, fast;
    try {
        full = read_raw((dir / "a.dng").string());
        fast = read_raw((dir / "a.dng").string(), true);
    } catch (...) {
        _set_cameras_xml_for_tests(shipped);
        throw;
    }
    _set_cameras_xml_for_tests(shipped);
    // The crop leaves 48 - 1 - 2 = 45 columns and 20 rows; halving gives 22 x 10, the odd last
    // column dropped. These fatal checks come after the path is restored, because a failing ASSERT
    // returns from the test at once, and before the pixels are accessed, which need these sizes.
    ASSERT_EQ(full.source_size, (SourceSize{20, 45}));
    ASSERT_EQ(fast.image.size(), cv::Size(22, 10));
    const auto patches = fx::rgb_patches();
    for (std::size_t p = 0; p < patches.size(); ++p) {
        // This is the middle column of patch p in the uncropped scene. One is subtracted below for
        // the column the crop takes off the left, and the result is halved for the fast image.
        const int scene_col = static_cast<int>(p) * fx::PATCH_WIDTH + fx::PATCH_WIDTH / 2;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(full.image.at<cv::Vec3f>(8, scene_col - 1)[k], srgb(patches[p][k]), 2e-3) << p;
            EXPECT_NEAR(fast.image.at<cv::Vec3f>(4, (scene_col - 1) / 2)[k], srgb(patches[p][k]), 2e-3) << p;
        }
    }
}

TEST(ReadRaw, AHeaderlessFileDecodesThroughTheDatabaseEntryOfItsSize) {
    // 40 x 30 sites of 16 bits in little-endian words, RGGB at 1000, 2000 and 3000 of 4000.
    TempDir dir;
    constexpr int WIDTH = 40, HEIGHT = 30;
    std::string bytes;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            // Even row and even column is red, odd and odd is blue, and the other two sites of
            // each 2 x 2 cell are green.
            const int value = y % 2 == 0 && x % 2 == 0 ? 1000 : y % 2 == 1 && x % 2 == 1 ? 3000 : 2000;
            // The low byte goes first: 1000 is 0x03E8 and is written as E8 03. The file comes to
            // 40 * 30 * 2 = 2400 bytes, and the database entry takes its size from the string
            // itself.
            bytes += static_cast<char>(value & 0xff);
            bytes += static_cast<char>(value >> 8);
        }
    fx::write_file(dir / "shot.raw", bytes);
    fx::write_file(dir / "db.xml",
                   "<Cameras><Camera make=\"Pocket\" model=\"Headerless\" mode=\"chdk\">"
                   "<CFA2 width=\"2\" height=\"2\"><ColorRow y=\"0\">RG</ColorRow><ColorRow y=\"1\">GB</ColorRow></CFA2>"
                   "<Sensor black=\"0\" white=\"4000\"/><Hints><Hint name=\"filesize\" value=\"" +
                       std::to_string(bytes.size()) +
                       "\"/><Hint name=\"full_width\" value=\"40\"/><Hint name=\"full_height\" value=\"30\"/>"
                       "<Hint name=\"order\" value=\"plain\"/></Hints></Camera></Cameras>\n");
    const std::string shipped = quarnel::front().CAMERAS_XML().string();
    _set_cameras_xml_for_tests((dir / "db.xml").string());
    Decoded decoded;
    try {
        decoded = read_raw((dir / "shot.raw").string());
    } catch (...) {
        _set_cameras_xml_for_tests(shipped);
        throw;
    }
    _set_cameras_xml_for_tests(shipped);
    ASSERT_EQ(decoded.source_size, (SourceSize{HEIGHT, WIDTH}));
    // Row 15, column 20 is a green site, so red and blue are interpolated there. As each colour is
    // constant over the frame, the interpolation returns it: 1000 of 4000 is 0.25 before the sRGB
    // curve.
    const cv::Vec3f centre = decoded.image.at<cv::Vec3f>(15, 20);
    EXPECT_NEAR(centre[0], srgb(0.25f), 1e-3);
    EXPECT_NEAR(centre[1], srgb(0.5f), 1e-3);
    EXPECT_NEAR(centre[2], srgb(0.75f), 1e-3);
}

TEST(CameraDatabaseState, AFailedBuildIsRetried) {
    TempDir dir;
    fx::write_patch_dng(dir / "a.dng", "RGGB");
    const std::string shipped = quarnel::front().CAMERAS_XML().string();
    // Setting a path that does not exist raises nothing here; the failure appears when the next
    // read needs the database.
    _set_cameras_xml_for_tests((dir / "missing.xml").string());
    // EXPECT_THROW catches whatever the read throws and lets the test go on, so the shipped path
    // is put back without a try block.
    EXPECT_THROW(read_raw((dir / "a.dng").string()), quarnel::CameraMetadataError);
    _set_cameras_xml_for_tests(shipped);
    // The same file is read again: a failure remembered from the first build would show here.
    EXPECT_NO_THROW(read_raw((dir / "a.dng").string()));
}

TEST(CameraDatabaseState, ThreadsDecodeAtTheSameTime) {
    TempDir dir;
    fx::write_patch_dng(dir / "a.dng", "BGGR");
    fx::write_patch_dng(dir / "a.cr3", "BGGR");
    constexpr int THREADS = 6;
    // The vector has its full length before the threads start, so each writes to an element of its
    // own and no lock is needed.
    std::vector<cv::Mat> images(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&, i] {
            // Odd threads read through the plug-in and even ones through LibRaw, so both decoders
            // run side by side, three reads each.
            images[static_cast<std::size_t>(i)] = read_raw((dir / (i % 2 ? "a.dng" : "a.cr3")).string()).image;
        });
    for (auto& t : threads) t.join();
    // Images 2 to 5 are compared with image 0 or 1, whichever came from the same decoder, because
    // the two decoders agree only within a tolerance. A largest difference of 0 means that no
    // sample differs.
    for (int i = 2; i < THREADS; ++i)
        EXPECT_EQ(cv::norm(images[static_cast<std::size_t>(i)], images[static_cast<std::size_t>(i % 2)],
                           cv::NORM_INF),
                  0.0);
}

// The export's source of a raw file holds the values read_raw gives, at 16 bits a sample
// where the conversion makes such samples: whole and in bands, the same floats.
TEST(RawSource, TheExportSourceHoldsReadRawsValues) {
    TempDir dir;
    fx::write_patch_dng(dir / "bayer.dng", "GRBG");
    fx::write_file(dir / "developed.fff", fx::read_file(dir / "bayer.dng"));  // LibRaw's road
    fx::write_patch_linear_dng(dir / "linear.dng");
    // The loader throws, so the test fails if opening a raw file's source falls back on it.
    const auto unused_loader = [](const std::string& path) -> DecodedSamples {
        throw std::logic_error("the loader was asked for " + path);
    };
    struct Case {
        const char* name;
        SampleType type;
    };
    for (const Case& c : {Case{"bayer.dng", SampleType::U16}, Case{"developed.fff", SampleType::U16},
                          Case{"linear.dng", SampleType::F32}}) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        const cv::Mat expected = to_three_channels(read_raw(path).image);
        const auto [source, scale] = open_source_native(path, unused_loader);
        EXPECT_EQ(source.type, c.type);
        EXPECT_EQ(source.values != nullptr, c.type == SampleType::U16);
        const cv::Mat whole = to_three_channels(to_float(source, scale));
        ASSERT_EQ(whole.size(), expected.size());
        // cv::countNonZero takes a single channel, so reshape(1) lays the three channels side by
        // side first. The comparison marks each differing sample, and a count of 0 means the
        // floats are equal to the bit of their value.
        EXPECT_EQ(cv::countNonZero(whole.reshape(1) != expected.reshape(1)), 0);
        FloatBands bands = iter_float_bands(_oriented_view(source, 1, true), scale, 5);
        // The bands are compared with the same oriented view converted in one go, each at the rows
        // its start names, so a difference can only come from the conversion in bands.
        const cv::Mat oriented = to_three_channels(to_float(_oriented_view(source, 1, true), scale));
        while (const std::optional<Band> band = bands.next())
            EXPECT_EQ(cv::countNonZero(band->image.reshape(1) !=
                                       oriented.rowRange(band->start, band->start + band->image.rows).reshape(1)),
                      0);
    }
}

// The program keeps the decodes of the two files read last: reading one of them again
// starts no decoder, whatever the mode, until the file changes or two others were read.
TEST(RecentDecodes, AFileReadAgainIsNotDecodedAgainUntilItChangesOrIsOutread) {
    TempDir dir;
    for (const char* name : {"a.dng", "b.dng", "c.dng"}) fx::write_patch_dng(dir / name, "RGGB");
    const auto read = [&](const char* name, bool fast = false) {
        return error_of([&] { read_raw((dir / name).string(), fast); });
    };
    const auto crashed = [](const char* name) {
        return std::string("The raw decoder stopped on ") + name + ": it crashed (SIGSEGV)";
    };
    // A decoder started for any of them now crashes.
    const auto crash_every_decoder = [] {
        // With this variable set, "(no error)" proves that a read was served from the kept
        // decodes, and the crash message proves that a decoder was started.
        return fx::ScopedEnv(decoder_transport::CRASH_VARIABLE, "plugin:a.dng,plugin:b.dng,plugin:c.dng");
    };
    keep_recent_decodes(true);
    try {
        ASSERT_EQ(read("a.dng", true), "(no error)");
        {
            const fx::ScopedEnv crash = crash_every_decoder();
            EXPECT_EQ(read("a.dng"), "(no error)");  // full after fast: the same samples
            EXPECT_EQ(read("b.dng"), crashed("b.dng"));
        }
        ASSERT_EQ(read("b.dng"), "(no error)");
        // The files kept go from a, b to b, c here. The crashed read of b.dng above left nothing
        // behind that would hinder its decode.
        ASSERT_EQ(read("c.dng"), "(no error)");
        {
            const fx::ScopedEnv crash = crash_every_decoder();
            EXPECT_EQ(read("c.dng", true), "(no error)");
            EXPECT_EQ(read("a.dng"), crashed("a.dng"));  // outread by b and c
            // The appended text changes the file after its decode was served from memory just
            // before, so the crash that follows can only come from the change being noticed.
            fx::write_file(dir / "c.dng", fx::read_file(dir / "c.dng") + "changed");
            EXPECT_EQ(read("c.dng"), crashed("c.dng"));
        }
        // Without them kept, every read decodes.
        keep_recent_decodes(false);
        const fx::ScopedEnv crash = crash_every_decoder();
        // b.dng was still one of the two kept, so this crash shows that switching the keeping off
        // puts an existing decode out of use too.
        EXPECT_EQ(read("b.dng"), crashed("b.dng"));
    } catch (...) {
        keep_recent_decodes(false);
        throw;
    }
    keep_recent_decodes(false);
}

// The held file's decode outlasts any number of others read after it, until another file
// is held; a held file already kept is held from there. Once it has served (end_hold), it
// is the newest of those kept, and two others outread it.
TEST(RecentDecodes, TheHeldFilesDecodeOutlastsTheOthers) {
    TempDir dir;
    for (const char* name : {"a.dng", "b.dng", "c.dng", "d.dng"}) fx::write_patch_dng(dir / name, "RGGB");
    const auto read = [&](const char* name) {
        return error_of([&] { read_raw((dir / name).string(), true); });
    };
    const auto crashed = [](const char* name) {
        return std::string("The raw decoder stopped on ") + name + ": it crashed (SIGSEGV)";
    };
    const auto crash_every_decoder = [] {
        return fx::ScopedEnv(decoder_transport::CRASH_VARIABLE,
                             "plugin:a.dng,plugin:b.dng,plugin:c.dng,plugin:d.dng");
    };
    keep_recent_decodes(true);
    try {
        hold_decode_of((dir / "a.dng").string());
        // a.dng is held, so it takes neither of the two places for recent files: these go to c and
        // d, and b drops out.
        for (const char* name : {"a.dng", "b.dng", "c.dng", "d.dng"}) ASSERT_EQ(read(name), "(no error)");
        {
            const fx::ScopedEnv crash = crash_every_decoder();
            EXPECT_EQ(read("a.dng"), "(no error)");
            EXPECT_EQ(read("b.dng"), crashed("b.dng"));  // outread by c and d
            hold_decode_of((dir / "d.dng").string());    // kept: from there held
            // Once d.dng is held, the former held file is not moved among the recent ones; its
            // decode is gone.
            EXPECT_EQ(read("a.dng"), crashed("a.dng"));
        }
        ASSERT_EQ(read("b.dng"), "(no error)");
        ASSERT_EQ(read("c.dng"), "(no error)");
        {
            const fx::ScopedEnv crash = crash_every_decoder();
            EXPECT_EQ(read("d.dng"), "(no error)");
        }
        end_hold();
        ASSERT_EQ(read("a.dng"), "(no error)");
        {
            const fx::ScopedEnv crash = crash_every_decoder();
            EXPECT_EQ(read("d.dng"), "(no error)");  // kept, newer than c
            EXPECT_EQ(read("c.dng"), crashed("c.dng"));
        }
        // Places go by the order of decoding: d.dng was served again above, but that did not renew
        // its place. The two kept therefore go from d, a to a, b.
        ASSERT_EQ(read("b.dng"), "(no error)");
        {
            const fx::ScopedEnv crash = crash_every_decoder();
            EXPECT_EQ(read("d.dng"), crashed("d.dng"));  // outread by a and b
        }
    } catch (...) {
        // The hold and the keeping both outlast the test's body, so both are ended before the
        // exception goes on, or later tests would be served old decodes.
        hold_decode_of("");
        keep_recent_decodes(false);
        throw;
    }
    hold_decode_of("");
    keep_recent_decodes(false);
}
