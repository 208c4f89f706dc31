// Replacing a file all at once: the new contents go to a temporary file beside the
// target, which takes the target's name only after it was written, synced and closed.
// Until then, and whenever anything fails, the previous file is untouched; a temporary
// file that is not committed is removed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

class AtomicFile {
public:
    // Creates the temporary file exclusively in the target's folder, with `mode` less
    // the process's umask. IOError when it cannot be made (a missing or read-only
    // folder, for instance).
    explicit AtomicFile(std::filesystem::path target, mode_t mode = 0666);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // The temporary file's descriptor, open for writing; stays owned by this object.
    int fd() const { return fd_; }
    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporary_path() const { return temporary_; }

    // Writes all of `bytes` at the descriptor's position; IOError on failure.
    void write(std::string_view bytes);
    // Counts bytes written to fd() by other means (write counts its own). Every 16 MiB
    // a thread of the file's own syncs the bytes so far while the writer goes on: the
    // disk's flush of a large file, paid in full by a sync at the end, is then spread
    // over the writing, and the commit's sync finds little left to do.
    void wrote(std::size_t bytes);

    // Syncs and closes the temporary file and renames it to the target, replacing any
    // file of that name. IOError on any failure, after which the temporary file is gone
    // and the target is as it was. The folder is synced afterwards; a failure there is
    // only logged, the new file being in place already.
    void commit();

private:
    class Flusher;

    void discard() noexcept;

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
    std::size_t unsynced_ = 0;  // bytes written since the last sync was asked for
    std::unique_ptr<Flusher> flusher_;  // started by the first 16 MiB
};

// "<reason>: <path>", the text of an IOError about a path.
std::string errno_text(int error, const std::filesystem::path& path);

}  // namespace velmora
