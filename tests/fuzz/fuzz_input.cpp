/*
 * Gives fuzz targets a file on disk to read, refilled for each input, inside a scratch folder
 * named after the process. Constructing an InputFile creates that folder if nothing has asked for
 * it yet. require turns a broken property into an abort.
 */
#include "tests/fuzz/fuzz_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "functionalities/decoder_client.h"

namespace velmora::fuzzing {

InputFile::InputFile(const std::string& name) : path_((scratch_folder() / name).string()) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot make the input file " + path_);
}

// The path is the same on every call, so each call replaces the input held before.
const std::string& InputFile::hold(const std::uint8_t* data, std::size_t size) {
    // Without this, a shorter input would keep the tail of a longer one before it.
    if (::ftruncate(fd_, 0) != 0) throw std::runtime_error("cannot empty the input file");
    std::size_t done = 0;
    while (done < size) {
        // A write may take fewer bytes than asked, so the loop resumes at done; zero bytes written
        // counts as failure, or it could spin forever.
        const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) throw std::runtime_error("cannot write the input file");
        done += static_cast<std::size_t>(n);
    }
    return path_;
}

std::filesystem::path scratch_folder() {
    // Removed when the run ends; a crashed run leaves it for the reproduction.
    struct Folder {
        std::filesystem::path path;
        Folder() {
            const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                                   ? std::filesystem::path("/dev/shm")
                                                   : std::filesystem::temp_directory_path();
            path = base / ("velmora-fuzz-" + std::to_string(::getpid()));
            std::filesystem::create_directories(path);
        }
        ~Folder() {
            std::error_code ignored;
            // The error_code overload doesn't throw on a failed removal; an exception leaving this
            // destructor would terminate the program.
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

void read_through_the_decoder() {
    ::setenv(decoding::TIME_LIMIT_VARIABLE, "10", 1);
    ::setenv(decoding::EXIF_TIME_LIMIT_VARIABLE, "10", 1);
    ::setenv("VELMORA_LOG_LEVEL", "ERROR", 1);
}

void require(bool property, const char* what) {
    if (property) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    // abort skips static destructors, which is why the scratch folder and its input survive a
    // failed property.
    std::abort();
}

}  // namespace velmora::fuzzing
