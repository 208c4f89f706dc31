// The plug-in's camera database: reading, failures, duplicates, lookups.
#include <gtest/gtest.h>

#include "quarnel/quarnel.h"
#include "tests/support/test_support.h"

using namespace velmora;
using namespace velmora::quarnel;
namespace fx = velmora::testing;

namespace {

// Wraps the entries in a complete document and returns its path. A second call with the same
// folder and name replaces the file.
std::string write_db(const fx::TempDir& dir, const std::string& body, const std::string& name = "cameras.xml") {
    fx::write_file(dir / name, "<?xml version=\"1.0\"?>\n<Cameras>\n" + body + "</Cameras>\n");
    return (dir / name).string();
}

std::vector<std::string> stdout_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    // A final newline adds no empty line: "a\nb\n" and "a\nb" both give a and b, and an empty text
    // gives none. Without a closing newline, end is npos and substr stops at the end of the text.
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        lines.push_back(text.substr(begin, end - begin));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return lines;
}

}  // namespace

TEST(CameraMetaData, MissingOrMalformedFiles) {
    fx::TempDir dir;
    const std::string missing = (dir / "none.xml").string();
    // The exception is caught by hand because its text is checked as well, which EXPECT_THROW does
    // not offer.
    try {
        front().plugin().camera_metadata(missing);
        FAIL() << "no error";
    } catch (const CameraMetadataError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("XML Document \"" + missing + "\" could not be parsed successfully. "
                            "Error was: File was not found in "),
                  std::string::npos)
            << text;
    }
    // This file exists but breaks off inside a start tag, so it fails in the XML parser and not in
    // the search for the file.
    fx::write_file(dir / "bad.xml", "<Cameras><Camera make=\"A\"");
    EXPECT_THROW(front().plugin().camera_metadata((dir / "bad.xml").string()), CameraMetadataError);
    // A malformed entry fails the whole database.
    for (const std::string entry :
         {"<Camera model=\"M\"/>", "<Camera make=\"A\" model=\"M\"><Crop x=\"a\" y=\"0\" width=\"0\" height=\"0\"/></Camera>",
          "<Camera make=\"A\" model=\"M\"><CFA width=\"2\" height=\"2\"><Color x=\"0\" y=\"0\">PURPLE</Color></CFA></Camera>",
          "<Camera make=\"A\" model=\"M\"><CFA2 width=\"2\" height=\"2\"><ColorRow y=\"0\">RGB</ColorRow></CFA2></Camera>"}) {
        // Every pass overwrites entry.xml, so each reading meets one bad entry alone: no make, a
        // crop position that is no number, an unknown colour, and a row of three letters in a
        // pattern two wide.
        const std::string path = write_db(dir, entry + "\n", "entry.xml");
        EXPECT_THROW(front().plugin().camera_metadata(path), CameraMetadataError) << entry;
    }
}

TEST(CameraMetaData, LookupTrimsBlanksButKeepsCase) {
    fx::TempDir dir;
    const auto meta = front().plugin().camera_metadata(write_db(dir,
        "<Camera make=\"Nikon\" model=\"D850\"/>\n"
        "<Camera make=\"Leica\" model=\"M10\" mode=\"dng\"/>\n"
        "<Camera make=\"Nikon\" model=\"D800\"><Aliases><Alias id=\"D800E\">D800E</Alias></Aliases></Camera>\n"));
    EXPECT_TRUE(meta->has_camera("Nikon", "D850"));
    // Tabs and spaces around all three arguments are dropped, so the blank mode counts as the
    // empty one of the line above.
    EXPECT_TRUE(meta->has_camera(" Nikon\t", "\tD850  ", " "));
    EXPECT_FALSE(meta->has_camera("NIKON", "D850"));
    // The mode is part of the key and nothing falls back: a camera listed without a mode is not
    // found with "dng", nor the M10 listed with "dng" without it.
    EXPECT_FALSE(meta->has_camera("Nikon", "D850", "dng"));
    EXPECT_TRUE(meta->has_camera("Leica", "M10", "dng"));
    EXPECT_FALSE(meta->has_camera("Leica", "M10"));
    EXPECT_TRUE(meta->has_camera("Nikon", "D800E"));  // an alias is an entry of its own
    // Metadata asked for without a path does not know this entry, so reading another file has not
    // added to it.
    EXPECT_FALSE(front().plugin().camera_metadata()->has_camera("Nikon", "D850"));
}

TEST(CameraMetaData, DuplicatesKeepTheFirstWithOneWarning) {
    fx::TempDir dir;
    const std::string path = write_db(dir,
        "<Camera make=\"Velmora\" model=\"Fixture One\"/>\n"
        "<Camera make=\"Velmora\" model=\"Fixture One\" supported=\"no\"/>\n"
        "<Camera make=\"Pocket\" model=\"Headerless\" mode=\"chdk\"/>\n");
    ::testing::internal::CaptureStdout();
    // Only the reading runs while the output is captured, so the two lines are one warning for the
    // repeated camera and one for the other. The differing supported attribute does not make the
    // second entry a camera of its own.
    const auto meta = front().plugin().camera_metadata(path);
    const auto lines = stdout_lines(::testing::internal::GetCapturedStdout());
    // Has to be an ASSERT, as the checks below index both lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "RawSpeed:CameraMetaData: Duplicate entry found for camera: Velmora Fixture One, Skipping!");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(lines[1].rfind("RawSpeed:", 0), 0u);  // the headerless camera without its size hint
    EXPECT_NE(lines[1].find("Pocket Headerless"), std::string::npos);
    EXPECT_TRUE(meta->has_camera("Velmora", "Fixture One"));
}

TEST(CameraMetaData, TheShippedDatabaseReads) {
    const std::string path = front().cameras_xml_path();
    const auto meta = front().plugin().camera_metadata(path);
    // Keyed by the names the files record.
    EXPECT_TRUE(meta->has_camera("NIKON CORPORATION", "NIKON D850"));
    EXPECT_TRUE(meta->has_camera("NIKON CORPORATION", "NIKON D800E"));
    EXPECT_TRUE(meta->has_camera("Leica Camera AG", "LEICA M10", "dng"));
    // The make and model must match in full: "Nikon" is not found although "NIKON CORPORATION" is.
    EXPECT_FALSE(meta->has_camera("Nikon", "D850"));
}
