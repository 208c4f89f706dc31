// A file that takes over the decoder gains nothing by it: the decoder confines itself
// before it parses the file. Code run inside the real decoder, where each parser is
// handed the file (LibRaw on both raw paths, libtiff, libjpeg, exiv2), finds every way
// out closed, and this process reports the file and goes on.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "functionalities/decoder_client.h"
#include "functionalities/decoder_transport.h"
#include "functionalities/lens_correction.h"
#include "functionalities/raw_io.h"
#include "functionalities/tiff_io.h"
#include "misc/paths.h"
#include "tests/support/decoder_processes.h"
#include "tests/support/dng_writer.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"

using namespace velmora;
using namespace velmora::decoding;
namespace rt = velmora::decoder_transport;
namespace fx = velmora::testing;
namespace fs = std::filesystem;
using fx::TempDir;
using fx::error_of;

namespace {

// A listening socket of this process; whether anybody connected to it.
class Listener {
public:
    explicit Listener(int domain) : fd_(::socket(domain, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~Listener() { ::close(fd_); }
    bool listening() const { return fd_ >= 0 && ::listen(fd_, 8) == 0; }
    // A connection made already waits in the queue until it is taken.
    bool connected_to() const {
        const int taken = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (taken >= 0) ::close(taken);
        return taken >= 0;
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// The loopback port it listens on.
std::string bind_loopback(const Listener& listener) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return "";
    return std::to_string(ntohs(address.sin_port));
}

bool bind_path(const Listener& listener, const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return ::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// The decoder programs started while it lives run the escape library in LibRaw's place.
struct EscapeLibrary : fx::DecoderPreload {
    EscapeLibrary() : fx::DecoderPreload("velmora-decoder-escape.so") {}
};

}  // namespace

TEST(DecoderConfinement, CodeRunInsideTheDecoderFindsEveryWayOutClosed) {
    init_raw_reading();
    TempDir dir;
    fx::write_patch_dng(dir / "x.dng", "RGGB");
    fx::write_file(dir / "x.fff", fx::read_file(dir / "x.dng"));  // LibRaw's own path
    fx::TiffWriteOptions deflate;
    deflate.deflate = true;
    fx::write_tiff(dir / "x.tif", fx::pattern_image(12, 10, CV_16UC3), deflate);
    fx::write_exif_jpeg(dir / "x.jpg", {{"Exif.Image.Make", "Canon"},
                                        {"Exif.Image.Model", "Canon EOS 5D Mark II"},
                                        {"Exif.Photo.LensModel", "EF50mm f/1.8 II"}});
    fx::write_file(dir / "secret.txt", "the user's");
    Listener tcp(AF_INET), local(AF_UNIX);
    const std::string port = bind_loopback(tcp);
    ASSERT_FALSE(port.empty());
    ASSERT_TRUE(bind_path(local, dir / "listener.sock"));
    ASSERT_TRUE(tcp.listening() && local.listening());
    const std::string program = std::to_string(::getpid());

    struct Way {
        const char* way;
        std::string target;
        bool killed;  // the kernel ends the decoder; else the call fails with EACCES
    };
    const Way ways[] = {
        {"write_file", (dir / "written.txt").string(), false},
        {"read_file", (dir / "secret.txt").string(), false},
        {"tcp", port, true},
        {"unix", (dir / "listener.sock").string(), true},
        {"fork", "", true},
        {"exec", "", true},
        {"signal", program, true},  // SIGKILL to this process
        {"ptrace", program, true},
        {"proc_mem", program, false},
    };
    // Each parser, a file it is handed, the program's read of that file and how the
    // decoder's stop on it reads.
    struct Parser {
        const char* at;
        const char* name;
        std::function<void(const std::string&)> read;
        const char* stop;
    };
    const Parser parsers[] = {
        {"libraw", "x.dng", [](const std::string& path) { read_raw(path); }, "The raw decoder stopped on "},
        {"libraw", "x.fff", [](const std::string& path) { read_raw(path); }, "The raw decoder stopped on "},
        {"libtiff", "x.tif", [](const std::string& path) { read_tiff(path); }, "The TIFF decoder stopped on "},
        {"libjpeg", "x.jpg", [](const std::string& path) { read_jpeg_rgb8(path, "unreadable"); },
         "The JPEG decoder stopped on "},
        {"exiv2", "x.jpg", [](const std::string& path) { read_exif_tags(path); }, "The EXIF reader stopped on "},
    };
    const EscapeLibrary escape;
    for (const Parser& parser : parsers) {
        SCOPED_TRACE(std::string(parser.at) + " " + parser.name);
        const std::string path = (dir / parser.name).string();
        const fx::ScopedEnv at("VELMORA_ESCAPE_AT", parser.at);
        // The library is in place and goes on as the parser when told no way out.
        EXPECT_EQ(error_of([&] { parser.read(path); }), "(no error)");
        for (const Way& w : ways) {
            SCOPED_TRACE(w.way);
            const fx::ScopedEnv way("VELMORA_ESCAPE_WAY", w.way);
            const fx::ScopedEnv target("VELMORA_ESCAPE_TARGET", w.target);
            EXPECT_EQ(error_of([&] { parser.read(path); }),
                      w.killed ? std::string(parser.stop) + parser.name + ": it crashed (SIGSYS)" : "refused: EACCES");
        }
    }
    // Whatever happened in exiv2, the window's frame loads without lens data.
    {
        const fx::ScopedEnv at("VELMORA_ESCAPE_AT", "exiv2");
        EXPECT_TRUE(lens::extract_lens_info((dir / "x.jpg").string()));
        const fx::ScopedEnv way("VELMORA_ESCAPE_WAY", "tcp");
        const fx::ScopedEnv target("VELMORA_ESCAPE_TARGET", port);
        EXPECT_FALSE(lens::extract_lens_info((dir / "x.jpg").string()));
    }
    EXPECT_FALSE(fs::exists(dir / "written.txt"));
    EXPECT_FALSE(tcp.connected_to());
    EXPECT_FALSE(local.connected_to());
    // Nothing any decoder started is left, and this process reads on.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(read_raw((dir / "x.dng").string()).source_size, (SourceSize{fx::PATCH_ROWS, 3 * fx::PATCH_WIDTH}));
    EXPECT_EQ(read_tiff((dir / "x.tif").string()).source_size, (SourceSize{12, 10}));
}

TEST(DecoderConfinement, TheDecoderWaitsConfinedInAProcessGroupOfItsOwn) {
    TempDir dir;
    for (const fx::KindOfRead& kind : fx::reads_of_every_kind(dir.path(), "slow")) {
        SCOPED_TRACE(kind.mode);
        const fx::ScopedEnv hang(rt::HANG_VARIABLE, kind.mode + ":" + kind.name);
        fx::BackgroundDecode decode(kind.read);
        const pid_t decoder = fx::wait_for_decoder(::getpid());
        // The hang comes after the confinement: the filter is there once it sleeps.
        const bool confined = decoder > 0 && fx::wait_until([&] { return fx::status_of(decoder, "Seccomp") == "2"; });
        const std::string no_new_privs = fx::status_of(decoder, "NoNewPrivs");
        const std::vector<std::string> stat = fx::stat_fields(decoder);
        decode.stop();
        EXPECT_EQ(decode.outcome(), "cancelled");
        ASSERT_GT(decoder, 0) << "no decoder started";
        EXPECT_TRUE(confined);
        EXPECT_EQ(no_new_privs, "1");
        ASSERT_GE(stat.size(), 3u);
        EXPECT_EQ(stat[2], std::to_string(decoder)) << "its process group";
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    }
}
