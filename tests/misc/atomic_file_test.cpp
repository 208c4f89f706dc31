// Replacing a file all at once, with large files synced while they are written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "misc/atomic_file.h"
#include "misc/errors.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

constexpr std::size_t MIB = 1 << 20;

// Bytes that differ from piece to piece, so that a piece written twice or left out shows.
std::string piece(std::size_t index, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((index * 131 + i * 7) & 0xFF);
    return bytes;
}

std::size_t files_in(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

// Small files, and files large enough to be synced several times on the way, through
// write() and through the descriptor with wrote(): the target holds exactly what was
// written, in place of the file it replaces, and no temporary file is left beside it.
TEST(AtomicFile, CommitPutsEveryByteInPlaceOfTheOldFile) {
    struct Case {
        const char* name;
        std::size_t pieces;
        std::size_t piece_bytes;
        bool through_descriptor;
    };
    const Case cases[] = {
        {"small", 3, 1000, false},
        {"synced on the way", 41, MIB, false},
        {"written past the object", 41, MIB, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path target = dir / "out.tif";
        testing::write_file(target, "the previous export");
        std::string expected;
        {
            AtomicFile file(target);
            for (std::size_t i = 0; i < c.pieces; ++i) {
                const std::string bytes = piece(i, c.piece_bytes);
                if (c.through_descriptor) {
                    ASSERT_EQ(::write(file.fd(), bytes.data(), bytes.size()),
                              static_cast<ssize_t>(bytes.size()));
                    file.wrote(bytes.size());
                } else {
                    file.write(bytes);
                }
                expected += bytes;
            }
            EXPECT_EQ(read_file(target), "the previous export");
            file.commit();
        }
        EXPECT_EQ(read_file(target), expected);
        EXPECT_EQ(files_in(dir.path()), 1u);
    }
}

// A file given up while its syncs run leaves the old file as it was and nothing else;
// a second commit is refused.
TEST(AtomicFile, AFileGivenUpLeavesTheOldOneAndNothingElse) {
    TempDir dir;
    const fs::path target = dir / "out.tif";
    testing::write_file(target, "kept");
    {
        AtomicFile file(target);
        for (std::size_t i = 0; i < 40; ++i) file.write(piece(i, MIB));
    }
    EXPECT_EQ(read_file(target), "kept");
    EXPECT_EQ(files_in(dir.path()), 1u);

    AtomicFile file(target);
    file.write(piece(0, 20 * MIB));
    file.commit();
    EXPECT_THROW(file.commit(), IOError);
    EXPECT_EQ(read_file(target), piece(0, 20 * MIB));
}

}  // namespace
}  // namespace velmora
