// The one rule for a file's name, stem and extension.
#include <gtest/gtest.h>

#include "misc/file_names.h"

namespace velmora::file_names {
namespace {

TEST(FileNames, NameStemAndExtensionOfAPath) {
    struct Case {
        const char* path;
        const char* name;
        const char* stem;
        const char* extension;
        const char* lower;
    };
    const Case cases[] = {
        {"/a/b/frame.NEF", "frame.NEF", "frame", ".NEF", ".nef"},
        {"frame.Tif", "frame.Tif", "frame", ".Tif", ".tif"},
        {"/a.b/frame", "frame", "frame", "", ""},  // dots of folders don't count
        {"/scans/.nef", ".nef", ".nef", "", ""},   // nor dots that begin the name
        {"/scans/..nef", "..nef", "..nef", "", ""},
        {"x.tar.DNG", "x.tar.DNG", "x.tar", ".DNG", ".dng"},
        {"a.tif.txt", "a.tif.txt", "a.tif", ".txt", ".txt"},
        {"/scans/roll 7/f.cr3", "f.cr3", "f", ".cr3", ".cr3"},
        {".hidden.tif", ".hidden.tif", ".hidden", ".tif", ".tif"},
        {"trailing.", "trailing.", "trailing", ".", "."},
        {"/folder/", "", "", "", ""},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_name(c.path), c.name);
        const StemAndExtension parts = split_name(c.path);
        EXPECT_EQ(parts.stem, c.stem);
        EXPECT_EQ(parts.extension, c.extension);
        EXPECT_EQ(lower_extension(c.path), c.lower);
    }
}

}  // namespace
}  // namespace velmora::file_names
