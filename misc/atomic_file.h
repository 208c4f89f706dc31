// Replacing a file all at once: the new contents go to a temporary file in the target's
// folder, which takes the target's name only after it was written, synced and closed.
// Until then, and whenever anything fails, the previous file is untouched. Where the
// file system can make one (O_TMPFILE), the temporary file has no name while it is
// written, so that a process killed meanwhile (SIGKILL, SIGXFSZ) leaves nothing behind;
// elsewhere it is a hidden file whose name begins PARTIAL_FILE_PREFIX, removed unless
// committed, and one that a killed process left is removed by the next AtomicFile made
// in that folder (a temporary file is locked while its writer lives).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// How the name of every named temporary file begins.
inline constexpr std::string_view PARTIAL_FILE_PREFIX = ".velmora-partial-";

class AtomicFile {
public:
    // Removes the temporary files that writers no longer alive left in the target's
    // folder, then creates the temporary file there, with `mode` less the process's
    // umask. IOError when it cannot be made (a missing or read-only folder, for instance).
    explicit AtomicFile(std::filesystem::path target, mode_t mode = 0666);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // The temporary file's descriptor, open for writing; stays owned by this object.
    int fd() const { return fd_; }
    const std::filesystem::path& target() const { return target_; }

    // Writes all of `bytes` at the descriptor's position; IOError on failure.
    void write(std::string_view bytes);
    // Counts bytes written to fd() by other means (write counts its own). Every 16 MiB
    // a thread of the file's own syncs the bytes so far while the writer goes on: the
    // disk's flush of a large file, paid in full by a sync at the end, is then spread
    // over the writing, and the commit's sync finds little left to do.
    void wrote(std::size_t bytes);

    // Syncs the temporary file, gives an unnamed one a name beside the target, closes it
    // and renames it to the target, replacing any file of that name. IOError on any
    // failure, after which the temporary file is gone and the target is as it was. The
    // folder is synced afterwards; a failure there is only logged, the new file being in
    // place already.
    void commit();

    // Tests only: every AtomicFile made from now on takes a named temporary file, as on a
    // file system without unnamed ones.
    static void use_named_temporary_files_for_tests(bool named);

private:
    class Flusher;

    void discard() noexcept;

    std::filesystem::path target_;
    std::filesystem::path folder_;
    std::filesystem::path temporary_;  // empty while the file has no name
    int fd_ = -1;
    bool committed_ = false;
    std::size_t unsynced_ = 0;  // bytes written since the last sync was asked for
    std::unique_ptr<Flusher> flusher_;  // started by the first 16 MiB
};

// "<reason>: <path>", the text of an IOError about a path.
std::string errno_text(int error, const std::filesystem::path& path);

}  // namespace velmora
