// The decoder program parses hostile files, so this process treats it as taken over by
// one: every answer is checked as outside input, its samples are sealed and mapped
// read-only, it starts with none of this process's descriptors, it ends with the
// process that started it, whatever it starts ends with it, and it cannot hold its caller
// up after its time limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "compute/image_buffer.h"
#include "functionalities/decoder_client.h"
#include "functionalities/raw_io.h"
#include "functionalities/decoder_transport.h"
#include "misc/errors.h"
#include "misc/paths.h"
#include "quarnel/quarnel.h"
#include "tests/support/decoder_answers.h"
#include "tests/support/decoder_processes.h"
#include "tests/support/dng_writer.h"
#include "tests/support/test_support.h"

using namespace velmora;
using namespace velmora::decoding;
namespace rt = velmora::decoder_transport;
namespace fx = velmora::testing;
namespace fs = std::filesystem;
using fx::TempDir;
using fx::error_of;
using fx::has_ended;
using fx::wait_for_decoder;
using Clock = std::chrono::steady_clock;

namespace {

// A mosaic of 4 rows of 6 sites, RGGB, as the plug-in answers for one.
rt::Answer mosaic_answer() { return fx::mosaic_answer(6, 4); }

// Gives 24 samples of 2 bytes, 48 bytes in all, in this machine's byte order. Sample i is 1000 +
// 100 * i, so each value tells its own place: sample 0 is 1000 and sample 23 is 3300.
std::string mosaic_samples() {
    std::string bytes(4 * 6 * 2, '\0');
    for (int i = 0; i < 24; ++i) {
        const std::uint16_t value = static_cast<std::uint16_t>(1000 + 100 * i);
        std::memcpy(&bytes[static_cast<std::size_t>(i) * 2], &value, 2);
    }
    return bytes;
}

// LibRaw's development of a file: 4 rows of 6 pixels of 3 samples, of an 8 x 12 image.
rt::Answer developed_answer() { return fx::developed_answer(4, 6, 3); }

// What the stand-in does in the decoder's place.
struct Scene {
    // Encoded just before the read, so a case can first set fields to values that no real decode
    // gives.
    rt::Answer answer;
    std::string samples;
    // A size of 47, for example, leaves the file one byte short of the mosaic's 48. Without a
    // value the variable is unset.
    std::optional<std::int64_t> file_size;  // the samples file's, when not the samples'
    // On Linux a file with F_SEAL_SEAL accepts no further seals, so this process could no longer
    // seal such samples against later writes.
    bool seals_sealed = false;
};

// Runs `read` with the stand-in answering as the scene says: its outcome, or the error's
// message.
std::string read_with_stand_in(const TempDir& dir, const Scene& scene, const std::function<std::string()>& read) {
    fx::write_file(dir / "answer.bin", rt::encode_answer(scene.answer));
    fx::write_file(dir / "samples.bin", scene.samples);
    const fx::ScopedEnv answer("VELMORA_STAND_IN_ANSWER", (dir / "answer.bin").string());
    const fx::ScopedEnv samples("VELMORA_STAND_IN_SAMPLES", (dir / "samples.bin").string());
    const fx::ScopedEnv size("VELMORA_STAND_IN_SIZE",
                             scene.file_size ? std::optional(std::to_string(*scene.file_size)) : std::nullopt);
    const fx::ScopedEnv seal("VELMORA_STAND_IN_SEAL", scene.seals_sealed ? std::optional<std::string>("seals")
                                                                         : std::nullopt);
    std::string outcome;
    // The outcome is assigned only if read() returns, so a text in it means success. A read must
    // not return an empty text, because the error, empty as well, would then be given in its
    // place.
    const std::string error = error_of([&] { outcome = read(); });
    return outcome.empty() ? error : outcome;
}

// cv::Mat names rows before columns, while this text puts the width first: 4 rows of 6 columns
// give "6 x 4".
std::string size_of(const cv::Mat& image) {
    return std::to_string(image.cols) + " x " + std::to_string(image.rows);
}

// Decodes `name` with the stand-in answering as the scene says: the decode's error
// message, or "decoded W x H".
std::string decode_with_stand_in(const TempDir& dir, const std::string& name, const Scene& scene) {
    fx::write_file(dir / name, "a raw file");
    return read_with_stand_in(dir, scene, [&] { return "decoded " + size_of(read_raw((dir / name).string()).image); });
}

class StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        init_raw_reading();
        _set_decoder_program_for_tests(paths::program_dir() / "velmora-decoder-stand-in");
    }
    void TearDown() override { _set_decoder_program_for_tests(std::nullopt); }
    TempDir dir;
};

// The process's open descriptors and what each refers to.
std::map<int, std::string> descriptors_of(pid_t pid) {
    // The process may end or close a descriptor during the listing, so neither opening the folder
    // nor reading a link throws: a process that is gone gives an empty map, and an unreadable link
    // an empty target. For the calling process, the list also holds the descriptor that reads the
    // folder itself.
    std::map<int, std::string> out;
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code unreadable;
        out[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), unreadable).string();
    }
    return out;
}

std::string listed(const std::map<int, std::string>& descriptors) {
    std::string text;
    for (const auto& [fd, target] : descriptors) text += std::to_string(fd) + " -> " + target + "\n";
    return text;
}

// The value of a line of /proc/PID/limits, e.g. "Max cpu time": its soft limit.
std::string soft_limit(pid_t pid, const std::string& name) {
    // The name is cut off first because it contains spaces itself; the first field after it is the
    // soft limit. A missing limit comes back as the word "unlimited" and a process that is gone as
    // an empty text, so a caller has to rule out both.
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);)
        if (line.rfind(name, 0) == 0) {
            std::istringstream fields(line.substr(name.size()));
            std::string soft;
            fields >> soft;
            return soft;
        }
    return "";
}

}  // namespace

// Each case starts from a valid scene and applies the change it names. The two cases without a
// change show that the base scenes do decode, so a refusal comes from the change.
TEST_F(StandIn, AnswersThatNoDecodeGivesAreMalformedAndAValidOneDecodes) {
    const std::string malformed_dng = "The raw decoder stopped on x.dng: its answer was malformed";
    const std::string malformed_cr3 = "The raw decoder stopped on x.cr3: its answer was malformed";
    struct Case {
        const char* what;
        const char* file;
        std::function<void(Scene&)> change;
        std::string outcome;
    };
    // Lifts a change to one record to a change to the whole scene. The inner lambda copies the
    // function, because the parameter is gone by the time the case runs.
    const auto raw = [](const std::function<void(rt::RawImageRecord&)>& change) {
        return [change](Scene& s) { change(s.answer.raw); };
    };
    const auto developed = [](const std::function<void(rt::DevelopedRecord&)>& change) {
        return [change](Scene& s) { change(s.answer.developed); };
    };
    // A stride counts samples, not bytes. A stride of 12 puts the last of 4 rows at sample 36, and
    // its 6 samples end at 42, past the 24 that the file holds.
    const Case cases[] = {
        {"a valid mosaic", "x.dng", [](Scene&) {}, "decoded 6 x 4"},
        {"a stride that wraps the extent", "x.dng", raw([](rt::RawImageRecord& r) {
             // The last of 2 rows starts at 1 * INT64_MAX, and its 2 columns take the end past
             // what 64 bits hold. A wrapped sum would be negative and seem to fit in any file.
             r.width = r.pixels.cols = 2;
             r.height = r.pixels.rows = 2;
             r.pixels.row_stride = INT64_MAX;
         }),
         malformed_dng},
        {"a stride of a few rows", "x.dng", raw([](rt::RawImageRecord& r) { r.pixels.row_stride = 12; }), malformed_dng},
        {"a negative crop under a 3 x 3 pattern", "x.dng", raw([](rt::RawImageRecord& r) {
             // Cells and text agree and fill the 3 x 3 pattern, which leaves the crop as the
             // fault. In C++ -1 % 3 is -1, so a plain remainder would point before the pattern's
             // first row.
             r.cfa.width = r.cfa.height = 3;
             r.cfa.cells = {0, 1, 2, 1, 2, 0, 2, 0, 1};
             r.cfa.text.value = "RED,GREEN,BLUE\nGREEN,BLUE,RED\nBLUE,RED,GREEN\n";
             r.crop_offset_y = -1;
         }),
         malformed_dng},
        {"a crop past the largest image", "x.dng",
         raw([](rt::RawImageRecord& r) { r.crop_offset_x = quarnel::MAX_SENSOR_SIDE - 5; }), malformed_dng},
        {"a side longer than any image", "x.dng", raw([](rt::RawImageRecord& r) {
             // The image and its view grow together, so a mismatch between the two is not what
             // gets this refused.
             r.height = r.pixels.rows = quarnel::MAX_SENSOR_SIDE + 1;
         }),
         malformed_dng},
        {"no samples per pixel", "x.dng", raw([](rt::RawImageRecord& r) { r.cpp = 0; }), malformed_dng},
        {"a mosaic of three samples a pixel", "x.dng", raw([](rt::RawImageRecord& r) {
             // 18 columns are 6 pixels of 3 samples, so the view still fits the image. The
             // contradiction is with the mosaic, which has one sample a pixel.
             r.cpp = 3;
             r.pixels.cols = r.pixels.row_stride = 18;
         }),
         malformed_dng},
        {"a view narrower than the image", "x.dng", raw([](rt::RawImageRecord& r) {
             // 4 rows of 4 samples lie well within the file, so a check of the file's size alone
             // would pass. Reading 6 pixels a row would then run over into the next row.
             r.pixels.cols = r.pixels.row_stride = 4;
         }),
         malformed_dng},
        {"pattern text that disagrees with its cells", "x.dng",
         raw([](rt::RawImageRecord& r) { r.cfa.text.value = "RED,GREEN,BLUE\nGREEN,BLUE,RED\n"; }), malformed_dng},
        {"pattern cells that do not fill its size", "x.dng",
         raw([](rt::RawImageRecord& r) { r.cfa.cells.pop_back(); }), malformed_dng},
        {"a pattern text failure where every cell has a name", "x.dng", raw([](rt::RawImageRecord& r) {
             // A failure may take the place of the text when a cell has no colour name. Here all
             // cells are named, so the failure contradicts them.
             r.cfa.text.value.reset();
             r.cfa.text.failure = {"_quarnel.RawDecoderError", "Unsupported CFA Color: 9"};
         }),
         malformed_dng},
        {"samples file shorter than the view", "x.dng", [](Scene& s) { s.file_size = 47; }, malformed_dng},
        {"samples file whose seals were sealed", "x.dng", [](Scene& s) { s.seals_sealed = true; }, malformed_dng},
        {"a valid development", "x.cr3", [](Scene&) {}, "decoded 6 x 4"},
        {"developed sizes whose product wraps", "x.cr3", developed([](rt::DevelopedRecord& d) {
             // Rows times columns is 2^61 + 8. With 4 channels of 2 bytes that makes 2^64 + 64
             // bytes, which wraps to 64 in 64-bit arithmetic and would seem to fit in the 144
             // bytes of samples.
             d.rows = 2147352580;
             d.cols = 1073807362;
             d.channels = 4;
         }),
         malformed_cr3},
        {"developed sides longer than any image", "x.cr3",
         developed([](rt::DevelopedRecord& d) { d.cols = quarnel::MAX_SENSOR_SIDE + 1; }), malformed_cr3},
        {"five developed channels", "x.cr3", developed([](rt::DevelopedRecord& d) { d.channels = 5; }), malformed_cr3},
        {"a full image without pixels", "x.cr3", developed([](rt::DevelopedRecord& d) { d.source_width = 0; }),
         malformed_cr3},
        {"a development larger than the memory over a sparse file", "x.cr3", [](Scene& s) {
             s.answer.developed = {60000, 60000, 4, 60000, 60000};
             // 3.6 billion pixels of 4 samples of 2 bytes are 28.8 GB, and the file claims just
             // that size, so the answer is consistent and only the memory check can refuse it. The
             // 72.0 GB of the message are 20 bytes a pixel. The first factor is 64 bits wide
             // because 60000 * 60000 already overflows an int.
             s.file_size = std::int64_t{60000} * 60000 * 4 * 2;
         },
         "Not enough memory to read x.cr3: its 60000 x 60000 pixels need 72.0 GB, and 2.0 GB are free"},
    };
    // Whatever this machine has: the sparse development's pages are not there yet.
    const fx::ScopedAvailableMemory two_gigabytes(2000000000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool is_developed = std::string(c.file) == "x.cr3";
        // Built anew for each case, so that no change carries over to the next.
        Scene scene;
        scene.answer = is_developed ? developed_answer() : mosaic_answer();
        // A development needs 4 * 6 * 3 samples of 2 bytes, 144 bytes. Their values do not matter
        // here, only their number.
        scene.samples = is_developed ? std::string(4 * 6 * 3 * 2, '\x40') : mosaic_samples();
        c.change(scene);
        EXPECT_EQ(decode_with_stand_in(dir, c.file, scene), c.outcome);
    }
}

TEST_F(StandIn, AValidAnswerGivesTheSamplesItCarries) {
    // Samples read straight from the mapping: a site's value, normalised and encoded.
    Scene scene;
    scene.answer = mosaic_answer();
    scene.samples = mosaic_samples();
    // Recasts the 24 samples as 4 rows of 2 pixels of 3 samples. 2 * 3 is the 6 columns that the
    // view already has, so columns and stride stay as they are. The pattern is emptied along with
    // the mosaic flag, so that the record does not contradict itself.
    scene.answer.raw.is_cfa = false;
    scene.answer.raw.cpp = 3;
    scene.answer.raw.width = 2;
    scene.answer.raw.cfa = {};
    scene.answer.raw.cfa.text.value = "";
    // Set up by hand because read_with_stand_in gives back only a text, and this test needs the
    // image.
    fx::write_file(dir / "answer.bin", rt::encode_answer(scene.answer));
    fx::write_file(dir / "samples.bin", scene.samples);
    fx::write_file(dir / "x.dng", "a raw file");
    const fx::ScopedEnv answer("VELMORA_STAND_IN_ANSWER", (dir / "answer.bin").string());
    const fx::ScopedEnv samples("VELMORA_STAND_IN_SAMPLES", (dir / "samples.bin").string());
    const Decoded decoded = read_raw((dir / "x.dng").string());
    // Pixel (3, 1) starts at sample 3 * 6 + 1 * 3 = 21, so its third channel is sample 23. The
    // checks below apply the sRGB curve: 1300 / 4000 = 0.325 becomes about 0.61, and 3300 / 4000 =
    // 0.825 about 0.92. A shift by one sample would move a value by 100 and show clearly.
    ASSERT_EQ(decoded.image.size(), cv::Size(2, 4));
    // Sample 3 (row 0, pixel 1, red) is 1300 of a white point of 4000.
    EXPECT_NEAR(decoded.image.at<cv::Vec3f>(0, 1)[0], 1.055 * std::pow(1300.0 / 4000.0, 1 / 2.4) - 0.055, 1e-5);
    // Sample 23 (row 3, pixel 1, blue) is 3300.
    EXPECT_NEAR(decoded.image.at<cv::Vec3f>(3, 1)[2], 1.055 * std::pow(3300.0 / 4000.0, 1 / 2.4) - 0.055, 1e-5);
}

// A TIFF decoder that finds enough memory only with what the program keeps for use
// again has the program hand that back and ask once more; refused again, the read is.
TEST_F(StandIn, ATiffDecoderShortOfMemoryHasTheKeptMemoryHandedBack) {
    fx::write_file(dir / "scan.tif", "a TIFF file");
    rt::Answer refusal;
    refusal.kind = rt::Answer::Kind::FAILED;
    // The kind is asked of the error type itself, so the test follows if its name changes.
    refusal.failure = {ReusableMemoryNeeded("").kind(), "Not enough memory to read scan.tif"};
    { const cv::Mat freed = compute::new_image(1000, 1000, 3); }
    // The image above gave up its memory at the closing brace. Without something kept for reuse,
    // the check for 0 at the end would prove nothing.
    ASSERT_GT(compute::recycled_bytes(), 0u);
    Scene scene;
    scene.answer = refusal;
    const std::string outcome = read_with_stand_in(dir, scene, [&] {
        read_tiff_samples((dir / "scan.tif").string(), {});
        return std::string("read");
    });
    EXPECT_EQ(outcome, "Not enough memory to read scan.tif");
    EXPECT_EQ(compute::recycled_bytes(), 0u);
}

// The other files' answers are checked as closely: a TIFF's layout against the request
// that asked for it, a JPEG's size, the EXIF tags' texts and numbers.
TEST_F(StandIn, TiffJpegAndExifAnswersThatNoReadGivesAreMalformed) {
    using Kind = rt::Answer::Kind;
    fx::write_file(dir / "x.tif", "a TIFF");
    fx::write_file(dir / "x.jpg", "a JPEG");
    const std::string tif = (dir / "x.tif").string(), jpg = (dir / "x.jpg").string();
    // 2 rows of 3 RGB pixels of 16 bits, decoded; 2 x 3 pixels of 8-bit RGB; lens tags.
    Scene tiff, jpeg, exif;
    tiff.answer = fx::tiff_answer(2, 3);
    tiff.samples = std::string(2 * 3 * 3 * 2, '\x40');
    jpeg.answer = fx::jpeg_answer(2, 3);
    jpeg.samples = std::string(2 * 3 * 3, '\x40');
    exif.answer = fx::exif_answer();

    // The word in front tells a successful read from an error message and keeps the outcome from
    // being empty, as read_with_stand_in requires.
    const auto tiff_read = [&] { return "read " + size_of(read_tiff(tif).image); };
    const auto jpeg_read = [&] { return "read " + size_of(read_jpeg_rgb8(jpg, "unreadable")); };
    const auto exif_read = [&] { return "read " + read_exif_tags(jpg).camera_make; };
    const std::string tiff_malformed = "The TIFF decoder stopped on x.tif: its answer was malformed";
    const std::string jpeg_malformed = "The JPEG decoder stopped on x.jpg: its answer was malformed";
    const std::string exif_malformed = "The EXIF reader stopped on x.jpg: its answer was malformed";
    struct Case {
        const char* what;
        // A reference to one of the three scenes above. The loop copies it before applying the
        // change, so the cases that share a base stay independent.
        const Scene& base;
        std::function<void(Scene&)> change;
        // Part of the case because the same answer can be right for one request and wrong for
        // another: the decoded TIFF satisfies read_tiff, but not map_tiff_image, which wants the
        // samples left in the file.
        std::function<std::string()> read;
        std::string outcome;
    };
    const auto layout = [](const std::function<void(rt::TiffRecord&)>& change) {
        return [change](Scene& s) { change(s.answer.tiff); };
    };
    const auto tags = [](const std::function<void(rt::ExifRecord&)>& change) {
        return [change](Scene& s) { change(s.answer.exif); };
    };
    // The short files miss one byte: 2 * 3 pixels of 3 samples need 36 bytes at 16 bits and 18 at
    // 8 bits, against 35 and 17. A JPEG stores its sides in 16 bits, so 70000 is beyond the
    // largest, 65535. An EXIF rational has two 32-bit terms: 1 << 33 is too large even for an
    // unsigned one, and INT32_MIN - 1 too small for a signed one.
    const Case cases[] = {
        {"a decoded TIFF", tiff, [](Scene&) {}, tiff_read, "read 3 x 2"},
        {"decoded where the file's own samples were asked for", tiff, [](Scene&) {},
         [&] { return "read " + std::to_string(map_tiff_image(tif).cols); }, tiff_malformed},
        {"left in the file where a decode was asked for", tiff, layout([](rt::TiffRecord& t) { t.in_file = true; }),
         [&] { return "read " + std::to_string(read_tiff_image(tif).cols); }, tiff_malformed},
        {"left in the file beyond its end", tiff, layout([](rt::TiffRecord& t) {
             // The file holds the 6 bytes of "a TIFF", so samples at offset 1000 would lie past
             // its end.
             t.in_file = true;
             t.offset = 1000;
         }),
         tiff_read, tiff_malformed},
        {"signed samples", tiff, layout([](rt::TiffRecord& t) { t.type = SampleType::I16; }), tiff_read,
         tiff_malformed},
        {"more samples kept than stored", tiff, layout([](rt::TiffRecord& t) { t.channels = 4; }), tiff_read,
         tiff_malformed},
        {"a decode not decimated as asked", tiff, [](Scene&) {},
         [&] { return "read " + size_of(read_tiff(tif, true, 2).image); }, tiff_malformed},
        {"no rows", tiff, layout([](rt::TiffRecord& t) { t.rows = t.source_height = 0; }), tiff_read,
         tiff_malformed},
        {"samples file shorter than the image", tiff, [](Scene& s) { s.file_size = 35; }, tiff_read, tiff_malformed},
        {"the reader's failure", tiff, [](Scene& s) {
             // A failure that the reader reports is a well-formed answer, so its message reaches
             // the caller unchanged.
             s.answer.kind = Kind::FAILED;
             s.answer.failure = {"ValueError", "Could not read TIFF file x.tif: damaged strip data"};
         },
         tiff_read, "Could not read TIFF file x.tif: damaged strip data"},
        {"a raw image for a TIFF", tiff, [](Scene& s) { s.answer = mosaic_answer(); }, tiff_read, tiff_malformed},
        {"a JPEG's pixels", jpeg, [](Scene&) {}, jpeg_read, "read 3 x 2"},
        {"an unreadable JPEG", jpeg, [](Scene& s) { s.answer.kind = Kind::UNREADABLE; }, jpeg_read, "unreadable"},
        {"a JPEG without columns", jpeg, [](Scene& s) { s.answer.jpeg.cols = 0; }, jpeg_read, jpeg_malformed},
        {"a JPEG wider than a JPEG can be", jpeg, [](Scene& s) { s.answer.jpeg.cols = 70000; }, jpeg_read,
         jpeg_malformed},
        {"JPEG samples short of its size", jpeg, [](Scene& s) { s.file_size = 17; }, jpeg_read, jpeg_malformed},
        {"lens tags", exif, [](Scene&) {}, exif_read, "read Canon"},
        {"a control character", exif, tags([](rt::ExifRecord& e) { e.lens_model = "EF\x1b[2J"; }), exif_read,
         exif_malformed},
        {"bytes that are no UTF-8", exif, tags([](rt::ExifRecord& e) { e.camera_model = "EOS \xff"; }), exif_read,
         exif_malformed},
        {"a text longer than any tag's", exif,
         tags([](rt::ExifRecord& e) { e.lens_make = std::string(rt::MAX_EXIF_TEXT + 1, 'a'); }), exif_read,
         exif_malformed},
        {"a numerator no rational holds", exif,
         tags([](rt::ExifRecord& e) { e.focal_length.numerator = std::int64_t{1} << 33; }), exif_read,
         exif_malformed},
        {"a denominator no rational holds", exif,
         tags([](rt::ExifRecord& e) { e.focal_length.denominator = std::int64_t{INT32_MIN} - 1; }), exif_read,
         exif_malformed},
        {"terms of a missing tag", exif, tags([](rt::ExifRecord& e) { e.f_number.numerator = 4; }), exif_read,
         exif_malformed},
        {"a number of no known kind", exif,
         tags([](rt::ExifRecord& e) { e.subject_distance.kind = static_cast<rt::ExifNumber::Kind>(9); }),
         exif_read, exif_malformed},
        {"texts of a file without tags", exif, tags([](rt::ExifRecord& e) { e.has_tags = false; }), exif_read,
         exif_malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene = c.base;
        c.change(scene);
        EXPECT_EQ(read_with_stand_in(dir, scene, c.read), c.outcome);
    }
}

// Whatever the decoder prints reaches the log, never this process's own output: a line
// at a time, its control characters replaced, each line and the whole bounded.
TEST_F(StandIn, WhatTheDecoderPrintsIsLoggedCleanedAndBounded) {
    Scene scene;
    // This answer comes with no samples, so the printed output is all that the scene has to
    // supply.
    scene.answer.kind = rt::Answer::Kind::UNREADABLE;
    // The first line holds terminal control sequences and a byte that is not UTF-8, the second is
    // long enough to be cut. The loop then fills up with short lines until one stream alone
    // reaches the bound.
    std::string printed = "\x1b]0;taken over\x07\x1b[31mred\x1b[0m and \xff\n" + std::string(3000, 'x') + "\n";
    while (printed.size() < MAX_OUTPUT_BYTES) printed += "another line\n";
    fx::write_file(dir / "printed.bin", printed);
    fx::write_file(dir / "x.jpg", "a JPEG");
    const fx::ScopedEnv print("VELMORA_STAND_IN_PRINT", (dir / "printed.bin").string());
    fx::LogCapture logs;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const std::string outcome =
        read_with_stand_in(dir, scene, [&] { return size_of(read_jpeg_rgb8((dir / "x.jpg").string(), "unreadable")); });
    // gtest captures by redirecting the descriptors themselves, so this also catches what a child
    // process writes to an inherited output.
    const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome, "unreadable");
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    const auto lines = logs.matching("functionalities.decoder_client", "velmora-decoder jpeg x.jpg: ");
    // Needed before the lookups below: the cleaned line, the cut line and the closing count make
    // three.
    ASSERT_GE(lines.size(), 3u);
    // Each control character becomes one question mark, so the BEL and the ESC after it give two.
    // The byte 0xFF becomes U+FFFD, the three bytes EF BF BD in UTF-8.
    EXPECT_EQ(lines[0].message, "velmora-decoder jpeg x.jpg: ?]0;taken over??[31mred?[0m and \xEF\xBF\xBD");
    EXPECT_EQ(lines[1].message, "velmora-decoder jpeg x.jpg: " + std::string(MAX_OUTPUT_LINE_BYTES, 'x') + " [cut]");
    // Output and error each once, bounded together.
    std::size_t logged = 0;
    for (const auto& line : lines) logged += line.message.size();
    // The prefix takes 28 characters of each line. The 40 allowed leave room for the cut mark as
    // well.
    EXPECT_LT(logged, MAX_OUTPUT_BYTES + lines.size() * 40);
    // Both streams carry the whole text, so the total is twice its size. What goes past the bound
    // is counted but not logged.
    EXPECT_EQ(lines.back().message, "velmora-decoder jpeg x.jpg: " + std::to_string(2 * printed.size() - MAX_OUTPUT_BYTES) +
                                        " more bytes of output not logged");
}

TEST_F(StandIn, WhatADecoderStartsEndsWithIt) {
    // A decoder whose child never ends and holds the answer's pipe open: the decode ends
    // as soon as the decoder does, however that comes about, and takes the child along.
    struct Case {
        const char* what;
        bool hangs;
        std::function<void(fx::BackgroundDecode&)> end;
        std::string outcome;
    };
    // Each way of ending has its own message: an exit without an answer, a cancelled read, and a
    // SIGKILL. The kill by end_running_decoders() is reported in the same words as one by the
    // kernel for lack of memory.
    const Case cases[] = {
        {"it ends by itself", false, [](fx::BackgroundDecode&) {},
         "The raw decoder stopped on x.dng: it ended without an answer"},
        {"a stop request", true, [](fx::BackgroundDecode& decode) { decode.stop(); }, "cancelled"},
        {"the program's exit", true, [](fx::BackgroundDecode&) { end_running_decoders(); },
         "The raw decoder stopped on x.dng: it was killed (SIGKILL), most likely for lack of memory"},
    };
    fx::write_file(dir / "x.dng", "a raw file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path pid_file = dir / "child.pid";
        // The file is the sign that a child has started. One left by the previous case would be
        // taken for it at once and name a process that has already ended.
        fs::remove(pid_file);
        const fx::ScopedEnv child("VELMORA_STAND_IN_CHILD", pid_file.string());
        const fx::ScopedEnv hang("VELMORA_STAND_IN_HANG", c.hangs ? std::optional<std::string>("1") : std::nullopt);
        fx::BackgroundDecode decode((dir / "x.dng").string());
        const bool started = fx::wait_until([&] { return fs::exists(pid_file); });
        // Both branches end the decode, and its outcome is collected before the first ASSERT can
        // leave the test, so a failed start does not leave a decode running in the background.
        if (started)
            c.end(decode);
        else
            decode.stop();
        const std::string outcome = decode.outcome();
        ASSERT_TRUE(started) << "no child started";
        EXPECT_EQ(outcome, c.outcome);
        // The decoder started this child, so this process cannot wait for it with waitpid and
        // looks at its pid instead.
        const pid_t pid = std::stoi(fx::read_file(pid_file));
        EXPECT_TRUE(fx::wait_until([&] { return has_ended(pid); })) << "the child runs on";
    }
    // With no children left, waitpid fails with -1. A 0 would mean that a child is still running,
    // and a pid that one had ended without being collected.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(StandIn, ADecoderThatCannotConfineItselfDecodesNothing) {
    // The real decoder, on a kernel without seccomp: every kind of read fails.
    const fx::ScopedEnv without("VELMORA_STAND_IN_WITHOUT_SECCOMP", (paths::program_dir() / DECODER_PROGRAM).string());
    for (const fx::KindOfRead& kind : fx::reads_of_every_kind(dir.path(), "a")) {
        SCOPED_TRACE(kind.mode);
        try {
            kind.read();
            ADD_FAILURE() << "read unconfined";
        } catch (const RuntimeError& e) {
            // Only the start of the message is compared; what follows the colon is the reason,
            // which this test leaves open.
            EXPECT_EQ(std::string(e.what()).rfind("The decoder could not confine itself: ", 0), 0u) << e.what();
        }
    }
}

TEST(DecoderProgram, StartsWithOnlyItsOwnDescriptorsAndLimits) {
    TempDir dir;
    const std::vector<fx::KindOfRead> kinds = fx::reads_of_every_kind(dir.path(), "slow");
    // Descriptors that a careless start would hand down: a file and a pipe opened without
    // close-on-exec, and a duplicate of the file, which loses it in any case.
    const int file = ::open((dir / "slow.dng").c_str(), O_RDONLY);
    const int duplicate = ::dup(file);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(duplicate, 0);
    // Taken while the file, its duplicate and the pipe are open. Its entries 1 and 2 serve below
    // to show that the decoder does not write to this process's own outputs.
    const std::map<int, std::string> own = descriptors_of(::getpid());

    for (const fx::KindOfRead& kind : kinds) {
        SCOPED_TRACE(kind.mode);
        // Holds the decoder at this kind of read, which gives time to look at it while it runs.
        // The value is the mode and the file's name with a colon between them; a name alone works
        // too, as the next test shows.
        const fx::ScopedEnv hang(rt::HANG_VARIABLE, kind.mode + ":" + kind.name);
        fx::BackgroundDecode decode(kind.read);
        // Zero or less means that no decoder was found. That is checked only after the decode has
        // been stopped.
        const pid_t decoder = wait_for_decoder(::getpid());
        std::map<int, std::string> seen;
        // Output and error share a pipe of their own, none of this process's.
        const auto only_its_own = [&] {
            // Looked up afresh at each call, and kept outside the lambda so that a failure can
            // print the last state. There must be exactly five descriptors: /dev/null as input,
            // one pipe for output and error, another pipe for the answer, and the samples file.
            // The count() calls come before each lookup because operator[] would add a missing
            // descriptor to the map.
            seen = descriptors_of(decoder);
            return seen.size() == 5 && seen.count(0) && seen[0] == "/dev/null" && seen.count(1) && seen.count(2) &&
                   seen[1].rfind("pipe:", 0) == 0 && seen[1] == seen[2] && seen[1] != own.at(1) &&
                   seen[2] != own.at(2) && seen.count(rt::ANSWER_FD) &&
                   seen[rt::ANSWER_FD].rfind("pipe:", 0) == 0 && seen[rt::ANSWER_FD] != seen[1] &&
                   seen.count(rt::SAMPLES_FD) &&
                   seen[rt::SAMPLES_FD].find("velmora-decoder-samples") != std::string::npos;
        };
        // Its limits are set once it runs; it opens a file of its own for a moment meanwhile.
        std::string cpu, space;
        const auto limited = [&] {
            cpu = soft_limit(decoder, "Max cpu time");
            space = soft_limit(decoder, "Max address space");
#ifdef VELMORA_ADDRESS_SANITIZER
            // The address sanitizer reserves a huge range of addresses for its shadow memory, so
            // only the CPU limit is expected in such a build.
            return cpu != "unlimited";
#else
            return cpu != "unlimited" && space != "unlimited";
#endif
        };
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(fx::EVENT_WAIT_MS);
        bool held = false;
        // Looks every 10 ms until descriptors and limits are both right or the time is up. The
        // limits are read only when the descriptors match, so a file that the decoder opens for a
        // moment just costs another round. held keeps the last result for the check below.
        while (decoder > 0 && !((held = only_its_own()) && limited()) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Stopped and waited for ahead of the checks, because a failed ASSERT leaves the test at
        // once.
        decode.stop();
        decode.outcome();

        ASSERT_GT(decoder, 0) << "no decoder started";
        EXPECT_TRUE(held) << listed(seen);
        // Its own limits: CPU time and address space.
        EXPECT_NE(cpu, "unlimited");
        // Both texts start out empty, and a process that is gone gives an empty text too; either
        // would pass the comparison with "unlimited".
        EXPECT_FALSE(cpu.empty());
#ifndef VELMORA_ADDRESS_SANITIZER
        EXPECT_NE(space, "unlimited");
        EXPECT_FALSE(space.empty());
#endif
    }
    for (const int fd : {file, duplicate, pipe_ends[0], pipe_ends[1]}) ::close(fd);
}

TEST(DecoderProgram, EndsWithTheProgramThatStartedIt) {
    TempDir dir;
    fx::write_patch_dng(dir / "slow.dng", "RGGB");
    // A program of its own is needed, because the parent is killed with SIGKILL, which it cannot
    // catch and which leaves it no chance to stop its decoder itself.
    fx::BackgroundProgram probe({"velmora-probe", "decode", (dir / "slow.dng").string(), (dir / "out.tif").string()},
                                {{rt::HANG_VARIABLE, "slow.dng"}});
    const pid_t decoder = wait_for_decoder(probe.pid());
    ASSERT_GT(decoder, 0) << "no decoder started";
    ::kill(probe.pid(), SIGKILL);
    const Clock::time_point killed = Clock::now();
    // The decoder is the probe's child and not this process's, so its end has to be polled for.
    while (!has_ended(decoder) && Clock::now() - killed < std::chrono::milliseconds(fx::EVENT_WAIT_MS))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(has_ended(decoder));
    EXPECT_LT(Clock::now() - killed, std::chrono::seconds(1));
}

TEST(DecoderProgram, DoesNotRunForAProgramThatIsGone) {
    TempDir dir;
    fx::write_patch_dng(dir / "a.dng", "RGGB");
    // Started for a program that is not its parent (one that died before the decoder
    // could ask to die with it): it ends at once, answering nothing.
    const fx::CommandResult run =
        fx::run_program({std::string(DECODER_PROGRAM), "libraw", (dir / "a.dng").string(), "full", "1", "60"});
    // The codes keep two refusals apart: 4 for the start without its parent, 2 for a command line
    // that lacks its last two arguments. The second run also has the wrong parent, so its 2 shows
    // that the arguments are judged first.
    EXPECT_EQ(run.exit_code, 4) << run.err;
    EXPECT_EQ(fx::run_program({std::string(DECODER_PROGRAM), "libraw", (dir / "a.dng").string(), "full"}).exit_code, 2);
}

TEST(DecoderProgram, AChildThatDoesNotEndIsLeftToAReaper) {
    // `sleep` stands for a decoder stuck in uninterruptible I/O: the kill has not ended it.
    pid_t child = 0;
    // posix_spawnp takes pointers to non-const characters, hence the casts, and finds the end of
    // the list by the null pointer.
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    const Clock::time_point start = Clock::now();
    // False means that the child was still running when the 200 ms were over. From then on the
    // reaper is to collect it, so this test must not call waitpid for it.
    EXPECT_FALSE(reap_within(child, -1, std::chrono::milliseconds(200)));
    const auto waited = Clock::now() - start;
    // The wait must use its full time but not last until the child ends: the upper bound is far
    // below the 600 seconds of the sleep.
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(30));
    // When it does end, the reaper collects it: nothing stays behind as a zombie.
    ::kill(child, SIGKILL);
    // Signal 0 sends nothing and only asks whether the pid exists. A zombie still has its pid, so
    // the call succeeds until the child has been collected. ESRCH below therefore proves more than
    // the child's end: it has been reaped.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(fx::EVENT_WAIT_MS);
    while (::kill(child, 0) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(::kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(DecoderProgram, NotesOnAFileAreCapped) {
    TempDir dir;
    fx::DngOptions options;
    // Opcode 99 is unknown but optional, as the note below says, so the decoder skips each of the
    // 250 entries with a note instead of refusing the file.
    std::vector<fx::DngOpcode> opcodes(250, fx::DngOpcode{99, 1, "xyz"});
    options.opcode_list1 = fx::dng_opcode_list(opcodes);
    const cv::Mat mosaic = fx::make_mosaic(fx::patch_scene(fx::PATCH_ROWS, fx::PATCH_WIDTH, fx::rgb_patches()),
                                           options.cfa, {2.0, 1.0, 1.25}, options.black, options.white);
    fx::write_cfa_dng(dir / "a.dng", mosaic, options);
    fx::LogCapture logs;
    // The read has to succeed despite the skipped entries, and it is what brings the notes into
    // the log.
    EXPECT_EQ(read_raw((dir / "a.dng").string()).source_size, (SourceSize{32, 48}));
    const auto notes = logs.matching("quarnel", "a.dng: ");
    // One line more than the limit, because the last line gives the number of notes held back.
    // With 250 notes and 150 held back, 100 are passed on and 101 lines are logged.
    ASSERT_EQ(notes.size(), rt::MAX_NOTES + 1);
    EXPECT_EQ(notes[0].message, "a.dng: OpcodeList1: optional opcode 99 (unknown) skipped: it is unknown");
    EXPECT_EQ(notes.back().message, "a.dng: 150 more");
}
