#include "misc/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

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

namespace velmora {
namespace {

const applog::Logger logger("misc.atomic_file");

// Leaves room for the dot and the random suffix within a name's 255 bytes.
constexpr std::size_t MAX_NAME_PART = 200;
constexpr int CREATE_ATTEMPTS = 100;
constexpr std::size_t SYNC_EVERY_BYTES = 16 << 20;

// The start of the target's name, cut before a UTF-8 continuation byte.
std::string name_part(const std::string& name) {
    if (name.size() <= MAX_NAME_PART) return name;
    std::size_t end = MAX_NAME_PART;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

std::string random_suffix() {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, sizeof LETTERS - 2);
    std::string suffix(6, 'x');
    for (char& c : suffix) c = LETTERS[pick(generator)];
    return suffix;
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

AtomicFile::AtomicFile(std::filesystem::path target, mode_t mode) : target_(std::move(target)) {
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
    const std::string prefix = "." + name_part(target_.filename().string()) + ".";
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        std::filesystem::path candidate = folder / (prefix + random_suffix());
        // O_EXCL: never a file that is there already, nor one through a symbolic link.
        fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            temporary_ = std::move(candidate);
            return;
        }
        if (errno != EEXIST) throw IOError(errno_text(errno, target_));
    }
    throw IOError(errno_text(EEXIST, target_));
}

AtomicFile::~AtomicFile() {
    if (!committed_) discard();
}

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
    sync_folder(target_.has_parent_path() ? target_.parent_path() : ".");
}

}  // namespace velmora
