// The front: where the camera database lies, the cached default database, and decode
// with and without a database.
#include <gtest/gtest.h>

#include "quarnel/quarnel.h"
#include "tests/support/dng_writer.h"
#include "tests/support/test_support.h"

using namespace velmora;
using namespace velmora::quarnel;
namespace fx = velmora::testing;

namespace {

// A front folder of its own: the plug-in linked in, no database yet.
std::filesystem::path make_front_dir(const fx::TempDir& dir) {
    const auto folder = dir / "front";
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(front_dir() / PLUGIN_FILE, folder / PLUGIN_FILE);
    return folder;
}

void write_database(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "data");
    fx::write_file(folder / "data" / "cameras.xml",
                   "<Cameras><Camera make=\"Velmora\" model=\"Fixture One\" mode=\"dng\"/></Cameras>\n");
}

}  // namespace

TEST(Front, VersionAndTheProgramsOwnFront) {
    EXPECT_EQ(VERSION, "0.1.0");
    EXPECT_EQ(front().CAMERAS_XML(), std::filesystem::canonical(front_dir()) / "data" / "cameras.xml");
    EXPECT_EQ(cameras_xml_path(), front().CAMERAS_XML().string());
    EXPECT_EQ(&front(), &front());
    EXPECT_EQ(default_camera_metadata(), default_camera_metadata());
}

TEST(Front, CamerasXmlPathNeedsTheFile) {
    fx::TempDir dir;
    const auto folder = make_front_dir(dir);
    // A front reached through a link resolves it.
    std::filesystem::create_directory_symlink(folder, dir / "linked");
    Front linked(dir / "linked");
    const auto expected = std::filesystem::canonical(folder) / "data" / "cameras.xml";
    EXPECT_EQ(linked.CAMERAS_XML(), expected);

    const auto expect_not_found = [&] {
        try {
            linked.cameras_xml_path();
            ADD_FAILURE() << "no error";
        } catch (const FileNotFoundError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(expected.string()), std::string::npos) << text;
            EXPECT_NE(text.find("pass an explicit path to CameraMetaData instead."), std::string::npos) << text;
        }
    };
    expect_not_found();
    std::filesystem::create_directories(expected);  // a directory of that name does not count
    expect_not_found();
    std::filesystem::remove(expected);
    write_database(folder);
    EXPECT_EQ(linked.cameras_xml_path(), expected.string());
}

TEST(Front, DefaultDatabaseIsCachedOnlyOnceBuilt) {
    fx::TempDir dir;
    const auto folder = make_front_dir(dir);
    Front f(folder);
    EXPECT_THROW(f.default_camera_metadata(), FileNotFoundError);
    write_database(folder);
    const auto first = f.default_camera_metadata();
    EXPECT_EQ(f.default_camera_metadata(), first);
    EXPECT_TRUE(first->has_camera("Velmora", "Fixture One", "dng"));
}

TEST(Front, DecodeTakesTheDefaultDatabaseOnlyWhenGivenNone) {
    fx::TempDir dir;
    const auto folder = make_front_dir(dir);
    Front f(folder);
    fx::write_patch_dng(dir / "a.dng", "RGGB");
    // With a database of its own, the default one is never needed (it could not be built).
    ::testing::internal::CaptureStdout();
    const auto raw = f.decode(dir / "a.dng", f.plugin().camera_metadata());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(raw->width(), 48);
    EXPECT_THROW(f.decode(dir / "a.dng"), FileNotFoundError);

    // Without one, the default: it knows the camera, so no warning line.
    write_database(folder);
    ::testing::internal::CaptureStdout();
    const auto by_path = f.decode(dir / "a.dng");
    const auto by_text = f.decode((dir / "a.dng").string());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(by_path->height(), by_text->height());
}

TEST(Front, ErrorClassesAreThePluginsOwn) {
    fx::TempDir dir;
    fx::write_file(dir / "empty.dng", "");
    try {
        decode(dir / "empty.dng");
        FAIL() << "no error";
    } catch (const RawspeedError& e) {
        EXPECT_STREQ(e.kind(), "_quarnel.FileIOError");
    }
}
