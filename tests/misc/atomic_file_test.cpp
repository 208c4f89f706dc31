// Replacing a file all at once, with large files synced while they are written; a writer
// killed on the way leaves nothing behind, with an unnamed temporary file or a named one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The two kinds of temporary file: unnamed where the file system makes them (the one
// the tests' folders are on does), named as on one that does not.
enum class Temporary { unnamed, named };
constexpr Temporary KINDS[] = {Temporary::unnamed, Temporary::named};

const char* name_of(Temporary kind) { return kind == Temporary::unnamed ? "unnamed" : "named"; }

class TemporaryKind {
public:
    explicit TemporaryKind(Temporary kind) { AtomicFile::use_named_temporary_files_for_tests(kind == Temporary::named); }
    ~TemporaryKind() { AtomicFile::use_named_temporary_files_for_tests(false); }
    TemporaryKind(const TemporaryKind&) = delete;
    TemporaryKind& operator=(const TemporaryKind&) = delete;
};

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
    for (const Temporary kind : KINDS)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name_of(kind)) + ", " + c.name);
            const TemporaryKind temporary(kind);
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
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.tif"});
        }
}

// A file given up while its syncs run leaves the old file as it was and nothing else;
// a second commit is refused.
TEST(AtomicFile, AFileGivenUpLeavesTheOldOneAndNothingElse) {
    for (const Temporary kind : KINDS) {
        SCOPED_TRACE(name_of(kind));
        const TemporaryKind temporary(kind);
        TempDir dir;
        const fs::path target = dir / "out.tif";
        testing::write_file(target, "kept");
        {
            AtomicFile file(target);
            for (std::size_t i = 0; i < 40; ++i) file.write(piece(i, MIB));
        }
        EXPECT_EQ(read_file(target), "kept");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.tif"});

        AtomicFile file(target);
        file.write(piece(0, 20 * MIB));
        file.commit();
        EXPECT_THROW(file.commit(), IOError);
        EXPECT_EQ(read_file(target), piece(0, 20 * MIB));
    }
}

constexpr std::size_t WRITE_PIECES = 40;  // of a MiB each: synced on the way

// How a writer ends on the way: killed once it has written `percent` of its file, or
// ended by the system (SIGXFSZ) at a file-size limit of that much.
struct Ending {
    int signal;
    std::size_t percent;
};

// A child process that replaces `target` with WRITE_PIECES MiB and ends as `ending`
// says: killed, it first tells `told` that it is that far and waits. Returns its id.
pid_t start_writer(const fs::path& target, Ending ending, int told) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    const std::size_t stop_at = ending.percent * WRITE_PIECES / 100;
    if (ending.signal == SIGXFSZ) {
        const rlimit limit{stop_at * MIB, stop_at * MIB};
        ::signal(SIGXFSZ, SIG_DFL);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    }
    try {
        AtomicFile file(target);
        for (std::size_t i = 0; i < WRITE_PIECES; ++i) {
            if (ending.signal == SIGKILL && i == stop_at) {
                const char byte = 1;
                if (::write(told, &byte, 1) != 1) ::_exit(2);
                for (;;) ::pause();
            }
            file.write(piece(i, MIB));
        }
        file.commit();
    } catch (...) {
        ::_exit(3);
    }
    ::_exit(0);
}

// A writer killed at 10 %, 50 % or 90 % of its file, or ended by a file-size limit,
// leaves the folder with the old file alone and unchanged: at once with an unnamed
// temporary file, which no one ever sees; with a named one, once the next file is
// written into the folder.
TEST(AtomicFile, AWriterEndedOnTheWayLeavesOnlyTheOldFile) {
    const Ending endings[] = {{SIGKILL, 10}, {SIGKILL, 50}, {SIGKILL, 90}, {SIGXFSZ, 50}};
    for (const Temporary kind : KINDS)
        for (const Ending& ending : endings) {
            SCOPED_TRACE(std::string(name_of(kind)) + ", " + sigabbrev_np(ending.signal) + " at " +
                         std::to_string(ending.percent) + " %");
            const TemporaryKind temporary(kind);
            TempDir dir;
            const fs::path target = dir / "r2_processed.tif";
            testing::write_file(target, "the old export");
            int pipe_ends[2];
            ASSERT_EQ(::pipe(pipe_ends), 0);
            const pid_t child = start_writer(target, ending, pipe_ends[1]);
            ::close(pipe_ends[1]);
            if (ending.signal == SIGKILL) {
                char byte = 0;
                ASSERT_EQ(::read(pipe_ends[0], &byte, 1), 1);  // the writer is that far
                if (kind == Temporary::unnamed) {
                    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"r2_processed.tif"});
                }
                ASSERT_EQ(::kill(child, SIGKILL), 0);
            }
            ::close(pipe_ends[0]);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signal) << status;

            if (kind == Temporary::named) {
                EXPECT_EQ(names_in(dir.path()).size(), 2u);
                const AtomicFile next(dir / "r3_processed.tif");  // and let go of
            }
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"r2_processed.tif"});
            EXPECT_EQ(read_file(target), "the old export");
        }
}

// The clean-up takes only what a dead writer left: a temporary file that a writer still
// holds, a file that merely looks like one (a folder, a link to the user's file) and
// every other file stay.
TEST(AtomicFile, TheCleanUpLeavesWhatALiveWriterHoldsAndEveryOtherFile) {
    const TemporaryKind temporary(Temporary::named);
    TempDir dir;
    testing::write_file(dir / "keep.tif", "the user's");
    const std::string prefix(PARTIAL_FILE_PREFIX);
    testing::write_file(dir / (prefix + "left-a.tif"), "left by a killed writer");
    fs::create_directory(dir / (prefix + "folder"));
    fs::create_symlink(dir / "keep.tif", dir / (prefix + "link"));
    AtomicFile live(dir / "a.tif");
    live.write("being written");

    { const AtomicFile next(dir / "b.tif"); }
    std::vector<std::string> names = names_in(dir.path());
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(std::count(names.begin(), names.end(), prefix + "left-a.tif"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), prefix + "folder"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), prefix + "link"), 1);
    EXPECT_EQ(read_file(dir / "keep.tif"), "the user's");

    live.commit();
    EXPECT_EQ(read_file(dir / "a.tif"), "being written");
}

}  // namespace
}  // namespace velmora
