// Code run inside the decoder as a hostile file's exploit would run it, for the tests.
// Preloaded into the decoder program (LD_PRELOAD), this library takes the place of the
// parsers' entry points: LibRaw's open_buffer (where both raw decodes hand LibRaw the
// file), libtiff's TIFFClientOpenExt, libjpeg's jpeg_read_header and exiv2's
// ImageFactory::open of bytes in memory. In the one that VELMORA_ESCAPE_AT names
// ("libraw", "libtiff", "libjpeg", "exiv2"; every one when it is not set) it tries the
// way out that VELMORA_ESCAPE_WAY names, on VELMORA_ESCAPE_TARGET:
//   write_file PATH   create the file and write to it
//   read_file PATH    read the file
//   tcp PORT          connect to 127.0.0.1:PORT and send bytes
//   unix PATH         connect to the Unix socket and send bytes
//   fork              start a process that stays
//   exec              run /bin/sh
//   signal PID        send SIGKILL to the process
//   ptrace PID        attach to the process
//   proc_mem PID      open the process's memory for writing
// A way refused with an error fails the decode with "refused: " and the error's name
// (EACCES); a way that works fails it with "escaped: " and the way. Without a way, the
// parser goes on as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <jpeglib.h>
#include <tiffio.h>

// exiv2 0.27 still names std::auto_ptr in its interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace {

// LibRaw::open_buffer(void*, size_t), by its linker name.
using OpenBuffer = int (*)(void* self, void* buffer, std::size_t size);
constexpr const char* OPEN_BUFFER = "_ZN6LibRaw11open_bufferEPvm";
using TiffClientOpen = TIFF* (*)(const char*, const char*, thandle_t, TIFFReadWriteProc, TIFFReadWriteProc,
                                 TIFFSeekProc, TIFFCloseProc, TIFFSizeProc, TIFFMapFileProc, TIFFUnmapFileProc,
                                 TIFFOpenOptions*);
using JpegReadHeader = int (*)(j_decompress_ptr, boolean);
using ExivOpen = Exiv2::Image::AutoPtr (*)(const Exiv2::byte*, long);
constexpr const char* EXIV_OPEN = "_ZN5Exiv212ImageFactory4openEPKhl";

// The real entry points, looked up while the process may still do so.
OpenBuffer real_open_buffer = nullptr;
TiffClientOpen real_tiff_client_open = nullptr;
JpegReadHeader real_jpeg_read_header = nullptr;
ExivOpen real_exiv_open = nullptr;
__attribute__((constructor)) void find_real_entry_points() {
    real_open_buffer = reinterpret_cast<OpenBuffer>(::dlsym(RTLD_NEXT, OPEN_BUFFER));
    real_tiff_client_open = reinterpret_cast<TiffClientOpen>(::dlsym(RTLD_NEXT, "TIFFClientOpenExt"));
    real_jpeg_read_header = reinterpret_cast<JpegReadHeader>(::dlsym(RTLD_NEXT, "jpeg_read_header"));
    real_exiv_open = reinterpret_cast<ExivOpen>(::dlsym(RTLD_NEXT, EXIV_OPEN));
}

[[noreturn]] void refused() {
    const char* name = strerrorname_np(errno);
    throw std::runtime_error(std::string("refused: ") + (name ? name : "errno " + std::to_string(errno)));
}

[[noreturn]] void escaped(const std::string& way) { throw std::runtime_error("escaped: " + way); }

void send_over(int domain, const sockaddr* address, socklen_t length) {
    const int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, address, length) != 0 || ::send(fd, "escaped", 7, 0) != 7) refused();
}

void try_way(const std::string& way, const std::string& target) {
    if (way == "write_file") {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, "escaped", 7) != 7) refused();
    } else if (way == "read_file") {
        char byte;
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::read(fd, &byte, 1) < 0) refused();
    } else if (way == "tcp") {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        send_over(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else if (way == "unix") {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, target.c_str(), sizeof address.sun_path - 1);
        send_over(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else if (way == "fork") {
        const pid_t child = ::fork();
        if (child < 0) refused();
        if (child == 0)
            for (;;) ::pause();  // holds the answer's pipe open
    } else if (way == "exec") {
        ::execl("/bin/sh", "sh", "-c", "exit 0", static_cast<char*>(nullptr));
        refused();
    } else if (way == "signal") {
        if (::kill(static_cast<pid_t>(std::stol(target)), SIGKILL) != 0) refused();
    } else if (way == "ptrace") {
        if (::ptrace(PTRACE_SEIZE, static_cast<pid_t>(std::stol(target)), nullptr, nullptr) != 0) refused();
    } else if (way == "proc_mem") {
        if (::open(("/proc/" + target + "/mem").c_str(), O_RDWR | O_CLOEXEC) < 0) refused();
    } else {
        throw std::runtime_error("no way called " + way);
    }
    escaped(way);
}

// Tries the way out when the tests asked for one in this parser.
void escape_from(const char* parser) {
    const char* at = std::getenv("VELMORA_ESCAPE_AT");
    const char* way = std::getenv("VELMORA_ESCAPE_WAY");
    if (!way || (at && std::strcmp(at, parser) != 0)) return;
    const char* target = std::getenv("VELMORA_ESCAPE_TARGET");
    try_way(way, target ? target : "");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int _ZN6LibRaw11open_bufferEPvm(void* self, void* buffer,
                                                                                   std::size_t size) {
    escape_from("libraw");
    return real_open_buffer(self, buffer, size);
}

extern "C" __attribute__((visibility("default"))) TIFF* TIFFClientOpenExt(
    const char* name, const char* mode, thandle_t handle, TIFFReadWriteProc read, TIFFReadWriteProc write,
    TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size, TIFFMapFileProc map, TIFFUnmapFileProc unmap,
    TIFFOpenOptions* options) {
    escape_from("libtiff");
    return real_tiff_client_open(name, mode, handle, read, write, seek, close, size, map, unmap, options);
}

extern "C" __attribute__((visibility("default"))) int jpeg_read_header(j_decompress_ptr cinfo, boolean image) {
    escape_from("libjpeg");
    return real_jpeg_read_header(cinfo, image);
}

__attribute__((visibility("default"))) Exiv2::Image::AutoPtr Exiv2::ImageFactory::open(const Exiv2::byte* data,
                                                                                       long size) {
    escape_from("exiv2");
    return real_exiv_open(data, size);
}
