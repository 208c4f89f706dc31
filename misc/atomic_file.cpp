#include "misc/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "misc/applog.h"
#include "misc/errors.h"
#include "misc/text.h"

namespace velmora {
namespace {

const applog::Logger logger("misc.atomic_file");

// Leaves room for the prefix and the random part within a name's 255 bytes.
constexpr std::size_t MAX_NAME_PART = 200;
constexpr int CREATE_ATTEMPTS = 100;
constexpr std::size_t SYNC_EVERY_BYTES = 16 << 20;

std::atomic<bool> named_only{false};

// The start of the target's name, cut before a UTF-8 continuation byte.
std::string name_part(const std::string& name) { return std::string(text::utf8_prefix(name, MAX_NAME_PART)); }

std::string random_suffix() {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, sizeof LETTERS - 2);
    std::string suffix(8, 'x');
    for (char& c : suffix) c = LETTERS[pick(generator)];
    return suffix;
}

// A fresh name for a temporary file of the target: hidden, recognisable, and naming the
// target for whoever finds it.
std::filesystem::path temporary_name(const std::filesystem::path& folder, const std::filesystem::path& target) {
    return folder / (std::string(PARTIAL_FILE_PREFIX) + random_suffix() + "-" + name_part(target.filename().string()));
}

// Removes the temporary files in `folder` that no writer holds: a writer locks its file
// for as long as it lives, so an unlocked one was left by a process that was killed.
// Only regular files that this process may write are looked at; every failure leaves
// the file where it is.
void remove_stale_temporaries(const std::filesystem::path& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return;  // the temporary file's creation reports why
    const int dir = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        if (!std::string_view(entry->d_name).starts_with(PARTIAL_FILE_PREFIX)) continue;
        // Read-write: a lock on a network file system takes a descriptor open for writing.
        const int fd = ::openat(dir, entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {}, named {};
        const bool stale = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                           ::fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
        if (stale && ::unlinkat(dir, entry->d_name, 0) == 0)
            logger.info("Removed %s, left by a write that did not finish", (folder / entry->d_name).c_str());
        ::close(fd);
    }
    ::closedir(listing);
}

// A file without a name in `folder`, which linkat names once it is complete; -1 where
// the file system (or a kernel without O_TMPFILE) makes none, or where no name could be
// given to it (without /proc). IOError for the failures a named file would meet too.
int open_unnamed(const std::filesystem::path& folder, mode_t mode, const std::filesystem::path& target) {
#ifdef O_TMPFILE
    static const bool can_name = ::access("/proc/self/fd", X_OK) == 0;
    if (named_only || !can_name) return -1;
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return -1;
    throw IOError(errno_text(errno, target));
#else
    (void)folder, (void)mode, (void)target;
    return -1;
#endif
}

// Gives the unnamed file open at `fd` a temporary name in `folder` while it is still open
// and locked (rename cannot take it to the target directly, and linkat would not replace
// a file there): 0, or the errno of the failure.
int name_unnamed(int fd, const std::filesystem::path& folder, const std::filesystem::path& target,
                 std::filesystem::path& named) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        std::filesystem::path candidate = temporary_name(folder, target);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            named = std::move(candidate);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// Makes a rename durable; the new file is in place already, so a failure is only logged.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        logger.warning("Could not open %s to sync it: %s", folder.c_str(), std::strerror(errno));
        return;
    }
    if (::fsync(fd) != 0) logger.warning("Could not sync %s: %s", folder.c_str(), std::strerror(errno));
    ::close(fd);
}

}  // namespace

// Syncs the file's data whenever asked, on a thread of its own. A sync that fails is
// kept: the kernel reports a failed writeback to one sync only, and the commit must
// not take a later sync's success for the file's.
class AtomicFile::Flusher {
public:
    explicit Flusher(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Flusher() { (void)finish(); }

    void request() {
        {
            const std::lock_guard lock(mutex_);
            requested_ = true;
        }
        wake_.notify_one();
    }

    // Waits for a sync under way (none is started after), then returns the errno of the
    // first that failed, or 0.
    int finish() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
        return error_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return requested_ || stopping_; });
            if (stopping_) return;
            requested_ = false;
            lock.unlock();
            const int result = ::fdatasync(fd_);
            const int error = result == 0 ? 0 : errno;
            lock.lock();
            if (error != 0 && error_ == 0) error_ = error;
        }
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool stopping_ = false;
    int error_ = 0;
    std::thread thread_;  // last: started once the rest is set
};

std::string errno_text(int error, const std::filesystem::path& path) {
    return std::generic_category().message(error) + ": " + path.string();
}

AtomicFile::AtomicFile(std::filesystem::path target, mode_t mode)
    : target_(std::move(target)), folder_(target_.has_parent_path() ? target_.parent_path() : ".") {
    remove_stale_temporaries(folder_);
    fd_ = open_unnamed(folder_, mode, target_);
    for (int attempt = 0; fd_ < 0 && attempt < CREATE_ATTEMPTS; ++attempt) {
        std::filesystem::path candidate = temporary_name(folder_, target_);
        // O_EXCL: never a file that is there already, nor one through a symbolic link.
        fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            temporary_ = std::move(candidate);
        } else if (errno != EEXIST) {
            throw IOError(errno_text(errno, target_));
        }
    }
    if (fd_ < 0) throw IOError(errno_text(EEXIST, target_));
    // Held until the file is closed: no other writer's clean-up takes it for a leftover.
    // A file system without locks has none to take, and none to find either.
    ::flock(fd_, LOCK_EX);
}

AtomicFile::~AtomicFile() {
    if (!committed_) discard();
}

void AtomicFile::use_named_temporary_files_for_tests(bool named) { named_only = named; }

void AtomicFile::discard() noexcept {
    flusher_.reset();  // before the descriptor it syncs is closed
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

void AtomicFile::write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of nothing would be tried forever.
        if (n <= 0) throw IOError(errno_text(n < 0 ? errno : EIO, target_));
        done += static_cast<std::size_t>(n);
    }
    wrote(bytes.size());
}

void AtomicFile::wrote(std::size_t bytes) {
    unsynced_ += bytes;
    if (unsynced_ < SYNC_EVERY_BYTES) return;
    if (!flusher_) flusher_ = std::make_unique<Flusher>(fd_);
    flusher_->request();
    unsynced_ = 0;
}

void AtomicFile::commit() {
    if (committed_ || fd_ < 0) throw IOError(errno_text(EBADF, target_));
    int error = flusher_ ? flusher_->finish() : 0;
    if (::fsync(fd_) != 0 && error == 0) error = errno;
    if (error != 0) {
        discard();
        throw IOError(errno_text(error, target_));
    }
    if (temporary_.empty()) {
        const int failure = name_unnamed(fd_, folder_, target_, temporary_);
        if (failure != 0) {
            discard();
            throw IOError(errno_text(failure, target_));
        }
    }
    const int closing = fd_;
    fd_ = -1;
    if (::close(closing) != 0) {
        const int error = errno;
        discard();
        throw IOError(errno_text(error, target_));
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        discard();
        throw IOError(errno_text(error, target_));
    }
    committed_ = true;
    temporary_.clear();
    sync_folder(folder_);
}

}  // namespace velmora
