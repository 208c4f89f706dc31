// The EXIF reader runs to its answer inside the confined decoder on the files cameras
// and editors write (XMP, IPTC, an ICC profile beside the tags; the damaged structures
// exiv2 warns about) and on a file exiv2 does not know: its answer is what exiv2 reads
// from the same bytes in this process, and what exiv2 says on the way reaches the log.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "functionalities/decoder_client.h"
#include "functionalities/decoder_transport.h"
#include "functionalities/exif_reader.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/raw_containers.h"
#include "tests/support/test_support.h"

using namespace velmora;
namespace rt = velmora::decoder_transport;
namespace fx = velmora::testing;
namespace fs = std::filesystem;

namespace {

// The record, or what the read threw.
struct Read {
    rt::ExifRecord record;
    std::string error;
};

template <class F>
Read read_with(const F& read) {
    Read r;
    try {
        r.record = read();
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

}  // namespace

TEST(ExifReader, TheDecodersAnswerIsWhatExiv2ReadsFromTheSameBytes) {
    decoding::prepare_exif_reading();
    fx::TempDir dir;
    struct Case {
        fs::path path;
        bool lens;               // the file holds canon_lens_tags()
        std::string exiv2_says;  // in the decoder's log lines
    };
    std::vector<Case> cases;
    for (const fx::TaggedFile& file : fx::lens_tagged_files())
        cases.push_back({fx::write_tagged_file(dir.path(), file), true, file.exiv2_says});
    fx::write_exif_cr3(dir / "tagged.cr3", fx::canon_lens_tags());
    cases.push_back({dir / "tagged.cr3", true, ""});
    fx::write_exif_jpeg(dir / "untagged.jpg", {});
    cases.push_back({dir / "untagged.jpg", false, ""});
    // exiv2 throws on it: both reads fail alike.
    fx::write_file(dir / "headerless.dc2", fx::headerless_raw());
    cases.push_back({dir / "headerless.dc2", false, ""});

    for (const Case& c : cases) {
        const std::string name = c.path.filename().string();
        SCOPED_TRACE(name);
        const std::string bytes = fx::read_file(c.path);
        const Read here = read_with(
            [&] { return decoding::read_exif_file(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); });
        fx::LogCapture log;
        const Read there = read_with([&] { return decoding::read_exif_tags(c.path.string()); });
        EXPECT_EQ(there.error, here.error);
        EXPECT_TRUE(there.record == here.record);
        EXPECT_EQ(there.record.camera_model, c.lens ? "Canon EOS 5D Mark II" : "");
        EXPECT_EQ(there.record.lens_model, c.lens ? "EF16-35mm f/2.8L II USM" : "");
        EXPECT_EQ(there.record.focal_length.numerator, c.lens ? 16 : 0);
        bool said = false;
        for (const auto& line : log.matching("functionalities.decoder_client", "velmora-decoder exif " + name + ": "))
            said |= line.message.find(c.exiv2_says) != std::string::npos;
        EXPECT_EQ(said, !c.exiv2_says.empty());
        EXPECT_TRUE(log.matching("functionalities.decoder_client", "stopped").empty());
    }
    EXPECT_EQ(read_with([&] { return decoding::read_exif_tags((dir / "headerless.dc2").string()); }).error,
              "The memory contains data of an unknown image type");
}
