// velmora-raw-decoder: decodes one camera raw file for the program that started it, then
// ends. Raw decoders fail on damaged or hostile files in ways no caller can guard
// against (crashes, aborts, endless loops, exhausted memory); here that ends this
// process only, and the program reports it (functionalities/raw_decoder_client.h).
//
//   velmora-raw-decoder plugin PATH CAMERAS_XML   the raw-decoder plug-in's decode
//   velmora-raw-decoder libraw PATH fast|full     LibRaw's development
//
// The one answer goes to descriptor ANSWER_FD, the samples into the shared-memory file
// open at SAMPLES_FD (functionalities/raw_transport.h). A decode that fails answers
// with its failure; the plug-in's notes on the file go back with the answer, for the
// program's log. The plug-in's warning lines go to standard output, as in the program.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <libraw/libraw.h>

#include "functionalities/raw_transport.h"
#include "misc/errors.h"
#include "misc/file_names.h"
#include "quarnel/_quarnel/libraw_guard.h"
#include "quarnel/quarnel.h"

namespace {

using namespace velmora;
namespace rt = raw_transport;

std::vector<std::string>& notes() {
    static std::vector<std::string> collected;
    return collected;
}

void keep_note(const std::string& note) { notes().push_back(note); }

// Memory for the samples in the program's shared-memory file, sized here.
std::uint8_t* shared_samples(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    if (::ftruncate(rt::SAMPLES_FD, static_cast<off_t>(bytes)) != 0) {
        if (errno == ENOSPC || errno == ENOMEM || errno == EFBIG) throw std::bad_alloc();
        throw IOError(std::string("Could not size the shared samples: ") + std::strerror(errno));
    }
    // Stays mapped until the process ends.
    void* address = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, rt::SAMPLES_FD, 0);
    if (address == MAP_FAILED) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(address);
}

rt::Answer decode_with_plugin(const std::string& path, const std::string& cameras_xml) {
    const quarnel::Module& plugin = quarnel::front().plugin();
    plugin.set_note_handler(&keep_note);
    const auto meta = plugin.camera_metadata(cameras_xml);
    const auto raw = plugin.decode(path, meta);
    rt::Answer answer;
    answer.kind = rt::Answer::Kind::RAW_IMAGE;
    answer.raw = rt::record_of(*raw, shared_samples);
    return answer;
}

struct LibRawDeleter {
    void operator()(LibRaw* p) const { delete p; }
};
struct MemImageDeleter {
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};

[[noreturn]] void libraw_failure(const std::string& path, int code) {
    const std::string message = "Could not decode " + file_names::file_name(path) + ": " + libraw_strerror(code);
    if (code == LIBRAW_UNSUFFICIENT_MEMORY) throw MemoryError(message);
    throw ValueError(message);
}

// Reads the file's TIFF directories with pread: LibRaw opens the file itself.
bool libraw_pattern_fault(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;  // LibRaw reports what is wrong with the file
    const auto read = [fd](std::uint64_t offset, std::size_t length, std::uint8_t* out) {
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    const bool fault = quarnel::has_libraw_pattern_fault(read);
    ::close(fd);
    return fault;
}

// LibRaw develops linearly in the camera's colours with its white balance, 16 bits a
// sample, orientation not applied, half size for `fast`.
rt::Answer develop_with_libraw(const std::string& path, bool fast) {
    // A file LibRaw would crash on fails as a decode does, not as a crash.
    if (libraw_pattern_fault(path))
        throw ValueError("Could not decode " + file_names::file_name(path) +
                         ": unsupported colour-filter pattern of 36 values");

    std::unique_ptr<LibRaw, LibRawDeleter> processor(new LibRaw(LIBRAW_OPTIONS_NONE));
    auto& params = processor->imgdata.params;
    params.output_color = 0;  // the camera's own colour space
    params.use_camera_wb = 1;
    params.no_auto_bright = 1;
    params.gamm[0] = 1.0;  // linear
    params.gamm[1] = 1.0;
    params.output_bps = 16;
    params.user_flip = 0;  // the file's orientation is not applied
    params.half_size = fast ? 1 : 0;

    rt::Answer answer;
    int code = processor->open_file(path.c_str());
    if (code == LIBRAW_FILE_UNSUPPORTED) {
        answer.kind = rt::Answer::Kind::UNSUPPORTED;
        return answer;
    }
    if (code != LIBRAW_SUCCESS) libraw_failure(path, code);
    if ((code = processor->unpack()) != LIBRAW_SUCCESS) libraw_failure(path, code);
    // The full image's size: half-size processing shrinks the record itself.
    answer.developed.source_height = processor->imgdata.sizes.height;
    answer.developed.source_width = processor->imgdata.sizes.width;
    if ((code = processor->dcraw_process()) != LIBRAW_SUCCESS) libraw_failure(path, code);
    std::unique_ptr<libraw_processed_image_t, MemImageDeleter> mem(processor->dcraw_make_mem_image(&code));
    if (!mem) libraw_failure(path, code);
    if (mem->type != LIBRAW_IMAGE_BITMAP || mem->bits != 16 || mem->colors < 1 || mem->colors > 4 ||
        mem->width < 1 || mem->height < 1)
        throw ValueError("Could not decode " + file_names::file_name(path) + ": unexpected output format");
    const std::size_t bytes = std::size_t{mem->width} * mem->height * mem->colors * sizeof(std::uint16_t);
    std::memcpy(shared_samples(bytes), mem->data, bytes);
    answer.kind = rt::Answer::Kind::DEVELOPED;
    answer.developed.rows = mem->height;
    answer.developed.cols = mem->width;
    answer.developed.channels = mem->colors;
    return answer;
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The decoder, not the program, is what the system ends when memory runs out; and a
// crash leaves no core file behind.
void set_up_process() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the thread that waits for it
    if (const int fd = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC); fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, "1000", 4);
        ::close(fd);
    }
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
}

}  // namespace

int main(int argc, char** argv) {
    set_up_process();
    const std::string mode = argc == 4 ? argv[1] : "";
    if (mode != "plugin" && mode != "libraw") {
        std::fprintf(stderr,
                     "usage: %s plugin PATH CAMERAS_XML | libraw PATH fast|full\n"
                     "(started by Velmora for each raw file it decodes)\n",
                     argv[0]);
        return 2;
    }
    const std::string path = argv[2];
    if (const char* hang = std::getenv(rt::HANG_VARIABLE); hang && file_names::file_name(path) == hang)
        for (;;) ::pause();

    rt::Answer answer;
    try {
        answer = mode == "plugin" ? decode_with_plugin(path, argv[3])
                                  : develop_with_libraw(path, std::string(argv[3]) == "fast");
    } catch (...) {
        answer = rt::Answer{};
        answer.kind = rt::Answer::Kind::FAILED;
        answer.failure = rt::failure_of(std::current_exception());
    }
    answer.notes = std::move(notes());
    std::fflush(stdout);
    const bool sent = write_all(rt::ANSWER_FD, rt::encode_answer(answer));
    // No destructors: what the decoders leave behind dies with the process.
    std::_Exit(sent ? 0 : 3);
}
