// A user's file mapped read-only, whose reads can never end the program. Its pages are
// read from the file when touched: a file that shrinks under the mapping (another
// program rewriting it, a truncation), or whose pages cannot be read any more (an I/O
// error, a removed disk, a network share gone), makes such a read fault with SIGBUS,
// which would end the process. The program's one SIGBUS handler takes the faults in the
// mappings made here: it marks the mapping damaged, puts zero pages over all of it and
// lets the read go on, which then reads zeros. Whoever reads a mapping asks it, once it
// has read what it needs, whether it stayed intact (require_intact), and fails the read
// naming the file when it did not. Every other SIGBUS goes where it went before: to the
// handler in place when this one was installed (a sanitizer's, say), or the default end.
//
// The handler needs no lock and allocates nothing: a fixed table of guarded address
// ranges, each slot's bounds and flags atomic. A mapping is made only while a slot is
// free and the handler is still the process's, so that a fault in it is always caught;
// where it cannot be, the caller reads the file another way.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmora::decoding {

// Mappings guarded at once; one more is not made.
inline constexpr int MAX_GUARDED_MAPPINGS = 64;

class FileMapping {
public:
    // The regular file at `path` mapped read-only from its start to byte `end` (at least
    // 1), or nothing where that cannot be done with what the file holds now (less than
    // `end` bytes, not a regular file, no room for the mapping, no guard free, SIGBUS
    // handled by someone else now): the caller reads the file another way.
    // FileNotFoundError or IOError, as raise_open_error gives them, for a file that
    // cannot be opened.
    static std::shared_ptr<const FileMapping> map(const std::string& path, std::uint64_t end);

    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    const std::uint8_t* bytes() const { return bytes_; }
    std::size_t size() const { return size_; }
    const std::string& path() const { return path_; }

    // False once a read of it faulted: from then on it reads zeros.
    bool intact() const;
    // IOError naming the file unless it is intact: "Could not read NAME: " and what
    // became of the file: the system's reason when it cannot be looked at any more, "it
    // was cut short while it was read" when it holds less than the mapping now, "it was
    // changed while it was read" when it was written to since it was mapped, else the
    // system's text of the input/output error that a page it still holds gave.
    void require_intact() const;

    // Tests: `after_mapping` runs with the file's path each time a file has been mapped,
    // before anything reads it (nothing: no more).
    static void _set_after_mapping_for_tests(std::function<void(const std::string& path)> after_mapping);

private:
    FileMapping(std::string path, int fd, timespec changed, const std::uint8_t* bytes, std::size_t size, int slot);

    std::string path_;
    int fd_;  // kept open: what the file is now is told of this file, whatever took its name
    timespec changed_;  // the file's change time when it was mapped
    const std::uint8_t* bytes_;
    std::size_t size_;
    int slot_;  // its guard
};

}  // namespace velmora::decoding
