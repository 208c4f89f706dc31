#include "misc/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include "misc/applog.h"
#include "misc/errors.h"

namespace velmora {
namespace {

const applog::Logger logger("misc.atomic_file");

// Leaves room for the dot and the random suffix within a name's 255 bytes.
constexpr std::size_t MAX_NAME_PART = 200;
constexpr int CREATE_ATTEMPTS = 100;
constexpr std::size_t WRITEBACK_BYTES = 16 << 20;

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
    if (unsynced_ < WRITEBACK_BYTES) return;
#if defined(__linux__)
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    unsynced_ = 0;
}

void AtomicFile::commit() {
    if (committed_ || fd_ < 0) throw IOError(errno_text(EBADF, target_));
    if (::fsync(fd_) != 0) {
        const int error = errno;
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
