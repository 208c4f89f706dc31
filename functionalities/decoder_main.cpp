// velmora-decoder: reads one outside file for the program that started it, then ends.
// Every parser of outside files lives here, never in the program: camera raw files (the
// raw-decoder plug-in, LibRaw), TIFF (libtiff), JPEG (libjpeg) and EXIF tags (exiv2).
// Parsers fail on damaged or hostile files in ways no caller can guard against
// (crashes, aborts, endless loops, exhausted memory, code run by the file); here that
// ends this process only, and the program reports it (functionalities/decoder_client.h).
//
//   velmora-decoder plugin PATH CAMERAS_XML PARENT SECONDS   the plug-in's decode
//   velmora-decoder libraw PATH fast|full PARENT SECONDS     LibRaw's development
//   velmora-decoder tiff PATH WAYS BUDGET PER_SAMPLE PER_PIXEL FREE REUSABLE PARENT SECONDS
//                                                            a TIFF file's first image
//   velmora-decoder jpeg PATH full|PIXELS PARENT SECONDS     a JPEG file's pixels, whole or
//                                                            reduced to no fewer than PIXELS
//   velmora-decoder exif PATH PARENT SECONDS                 a file's camera and lens tags
//
// PARENT is the process id of the program that started it, SECONDS the time the decode
// may take; the TIFF request's arguments are decoder_transport::tiff_arguments'. The one
// answer goes to descriptor ANSWER_FD, the samples into the shared-memory file open at
// SAMPLES_FD (functionalities/decoder_transport.h). A decode that fails answers with
// its failure; the plug-in's notes on the file go back with the answer, for the
// program's log. Whatever the libraries print goes to standard output and error, which
// the program reads as outside text too.
//
// A file that takes over the decoder must gain nothing by it. So the decoder first opens
// and reads all it needs (the plug-in and its camera database, the file, mapped), then
// confines itself (functionalities/decoder_confinement.h), and only then lets
// anything parse the file: every parser reads it from memory, never by its name. A
// decoder that cannot confine itself answers a failure and decodes nothing.
//
// The decoder never outlives the program that started it, and has limits of its own:
// CPU time for the time limit on every core, plus a margin (the program ends it at the
// limit; this holds where the program cannot), and an address space of the memory free
// when it starts, plus room for its code and threads, so that a runaway decode fails as
// a MemoryError in here instead of waiting for the out-of-memory killer.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <libraw/libraw.h>

#include "functionalities/decoder_confinement.h"
#include "functionalities/decoder_transport.h"
#include "functionalities/exif_reader.h"
#include "functionalities/image_samples.h"
#include "functionalities/jpeg_reader.h"
#include "functionalities/tiff_reader.h"
#include "misc/errors.h"
#include "misc/file_names.h"
#include "misc/memory.h"
#include "quarnel/_quarnel/libraw_data_checks.h"
#include "quarnel/_quarnel/libraw_guard.h"
#include "quarnel/quarnel.h"

namespace {

using namespace velmora;
namespace rt = decoder_transport;

// The plug-in's notes on the file: the first MAX_NOTES, and how many more there were.
struct Notes {
    std::vector<std::string> kept;
    std::size_t more = 0;
};

Notes& notes() {
    static Notes collected;
    return collected;
}

void keep_note(const std::string& note) {
    Notes& n = notes();
    if (n.kept.size() < rt::MAX_NOTES)
        n.kept.push_back(note);
    else
        ++n.more;
}

// Memory for the samples in the program's shared-memory file, sized here.
std::uint8_t* shared_samples(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    if (::ftruncate(rt::SAMPLES_FD, static_cast<off_t>(bytes)) != 0) {
        if (errno == ENOSPC || errno == ENOMEM || errno == EFBIG) throw std::bad_alloc();
        throw IOError(std::string("Could not size the shared samples: ") + std::strerror(errno));
    }
    // Stays mapped until the process ends. Its pages are made in one go rather than a
    // fault at a time: every one of them is written.
    void* address = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, rt::SAMPLES_FD, 0);
    if (address == MAP_FAILED) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(address);
}

// A decode whose inputs are gathered: calling it parses the file.
using Decode = std::function<rt::Answer()>;

// The plug-in loaded, its camera database built and the file read whole.
Decode plugin_decode(const std::string& path, const std::string& cameras_xml) {
    const quarnel::Module& plugin = quarnel::front().plugin();
    plugin.set_note_handler(&keep_note);
    auto meta = plugin.camera_metadata(cameras_xml);
    auto file = plugin.read_file(path);
    return [&plugin, meta = std::move(meta), file = std::move(file)]() mutable {
        const auto raw = plugin.decode(file, meta);
        file.reset();  // the file's bytes are not needed beside the samples
        rt::Answer answer;
        answer.kind = rt::Answer::Kind::RAW_IMAGE;
        answer.raw = rt::record_of(*raw, shared_samples);
        return answer;
    };
}

// The file mapped read-only, followed by at least one zero byte (LibRaw's text readers
// scan for an end). `bytes` stays null when the file cannot be opened (`error` then holds
// why) or is no regular file: each reader fails then as it fails on such a file. It is
// opened without waiting, so that a pipe under a file's name holds nothing up.
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            error = errno;
            return;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0)
            error = errno;
        else if (S_ISDIR(info.st_mode))
            error = EISDIR;
        else if (S_ISREG(info.st_mode))
            map(fd, static_cast<std::uint64_t>(info.st_size));
        ::close(fd);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() {
        if (bytes) ::munmap(const_cast<std::uint8_t*>(bytes), mapped_);
    }

    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    int error = 0;

private:
    void map(int fd, std::uint64_t file_size) {
        const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        if (file_size > SIZE_MAX - 2 * page) throw std::bad_alloc();
        const std::size_t whole = static_cast<std::size_t>((file_size + page) / page * page);
        // Zero pages first, the file over their start.
        void* area = ::mmap(nullptr, whole, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) throw std::bad_alloc();
        if (file_size > 0 &&
            ::mmap(area, static_cast<std::size_t>(file_size), PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
            const int error = errno;
            ::munmap(area, whole);
            throw IOError(std::string("Could not map the file: ") + std::strerror(error));
        }
        bytes = static_cast<const std::uint8_t*>(area);
        size = static_cast<std::size_t>(file_size);
        mapped_ = whole;
    }

    std::size_t mapped_ = 0;
};

struct LibRawDeleter {
    void operator()(LibRaw* p) const { delete p; }
};
struct MemImageDeleter {
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};

// "Could not decode FILE: why", the file named by its last component.
std::string could_not_decode(const std::string& path, const std::string& why) {
    return "Could not decode " + file_names::file_name(path) + ": " + why;
}

[[noreturn]] void libraw_failure(const std::string& path, int code) {
    const std::string message = could_not_decode(path, libraw_strerror(code));
    if (code == LIBRAW_UNSUFFICIENT_MEMORY) throw MemoryError(message);
    throw ValueError(message);
}

// LibRaw develops linearly in the camera's colours with its white balance, 16 bits a
// sample, orientation not applied, half size for `fast`.
rt::Answer develop_with_libraw(const std::string& path, bool fast, const MappedFile& file) {
    if (!file.bytes) libraw_failure(path, LIBRAW_IO_ERROR);
    // A file LibRaw would crash on fails as a decode does, not as a crash.
    if (quarnel::has_libraw_pattern_fault(file.bytes, file.size))
        throw ValueError(could_not_decode(path, "unsupported colour-filter pattern of 36 values"));

    std::unique_ptr<LibRaw, LibRawDeleter> processor(new LibRaw(LIBRAW_OPTIONS_NONE));
    quarnel::LibRawDataErrors data_errors;
    processor->set_dataerror_handler(quarnel::record_libraw_data_error, &data_errors);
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
    // LibRaw only reads the buffer.
    int code = processor->open_buffer(const_cast<std::uint8_t*>(file.bytes), file.size);
    if (code == LIBRAW_FILE_UNSUPPORTED) {
        answer.kind = rt::Answer::Kind::UNSUPPORTED;
        return answer;
    }
    if (code != LIBRAW_SUCCESS) libraw_failure(path, code);
    code = processor->unpack();
    // A file cut short develops into a blank frame, or fails as a mere I/O error.
    if (data_errors.ended_early)
        throw ValueError(could_not_decode(path, quarnel::ENDS_BEFORE_IMAGE_DATA));
    if (code != LIBRAW_SUCCESS) libraw_failure(path, code);
    if (quarnel::unpacked_holds_no_signal(*processor))
        throw ValueError(could_not_decode(path, quarnel::IMAGE_DATA_HOLD_NO_SIGNAL));
    if (data_errors.damaged_places > 0) keep_note(quarnel::damage_note(file_names::file_name(path), data_errors));
    // The full image's size: half-size processing shrinks the record itself.
    answer.developed.source_height = processor->imgdata.sizes.height;
    answer.developed.source_width = processor->imgdata.sizes.width;
    if ((code = processor->dcraw_process()) != LIBRAW_SUCCESS) libraw_failure(path, code);
    std::unique_ptr<libraw_processed_image_t, MemImageDeleter> mem(processor->dcraw_make_mem_image(&code));
    if (!mem) libraw_failure(path, code);
    if (mem->type != LIBRAW_IMAGE_BITMAP || mem->bits != 16 || mem->colors < 1 || mem->colors > 4 ||
        mem->width < 1 || mem->height < 1)
        throw ValueError(could_not_decode(path, "unexpected output format"));
    const std::size_t bytes = std::size_t{mem->width} * mem->height * mem->colors * sizeof(std::uint16_t);
    std::memcpy(shared_samples(bytes), mem->data, bytes);
    answer.kind = rt::Answer::Kind::DEVELOPED;
    answer.developed.rows = mem->height;
    answer.developed.cols = mem->width;
    answer.developed.channels = mem->colors;
    return answer;
}

// The raw file mapped; LibRaw itself is made once confined.
Decode libraw_decode(const std::string& path, bool fast) {
    auto file = std::make_shared<const MappedFile>(path);
    return [path, fast, file] { return develop_with_libraw(path, fast, *file); };
}

// The TIFF file mapped. It opens as every reader's file does: a missing or unreadable
// file, or a folder, fails as such; anything else that is no regular file holds no bytes.
Decode tiff_decode(const std::string& path, const rt::TiffRequest& request) {
    auto file = std::make_shared<const MappedFile>(path);
    return [path, request, file] {
        if (file->error != 0) decoding::raise_open_error(file->error, path);
        static const std::uint8_t nothing = 0;
        rt::Answer answer;
        answer.kind = rt::Answer::Kind::TIFF_IMAGE;
        answer.tiff = decoding::read_tiff_file(file->bytes ? file->bytes : &nothing, file->size, path, request,
                                               shared_samples);
        return answer;
    };
}

// The JPEG file mapped: one that cannot be opened, or is no regular file, is unreadable.
// `least_pixels`: 0 for the whole image, else the fewest pixels of a reduced one.
Decode jpeg_decode(const std::string& path, std::uint64_t least_pixels) {
    auto file = std::make_shared<const MappedFile>(path);
    return [path, file, least_pixels] {
        rt::Answer answer;
        answer.kind = rt::Answer::Kind::UNREADABLE;
        if (!file->bytes) return answer;
        try {
            answer.jpeg = decoding::read_jpeg_file(file->bytes, file->size, path, shared_samples, least_pixels);
            answer.kind = rt::Answer::Kind::JPEG_IMAGE;
        } catch (const decoding::JpegUnreadable&) {
        }
        return answer;
    };
}

// exiv2 set up and the file mapped.
Decode exif_decode(const std::string& path) {
    decoding::prepare_exif_reading();
    auto file = std::make_shared<const MappedFile>(path);
    return [path, file] {
        if (file->error != 0) decoding::raise_open_error(file->error, path);
        if (!file->bytes) throw IOError("Not a regular file: '" + path + "'");
        rt::Answer answer;
        answer.kind = rt::Answer::Kind::EXIF_TAGS;
        answer.exif = decoding::read_exif_file(file->bytes, file->size);
        return answer;
    };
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

// Room in the address space beyond the memory free at the start: the program, its
// libraries, thread stacks and allocator arenas, which take address space, not memory.
constexpr std::uint64_t ADDRESS_SPACE_ROOM = std::uint64_t{4} << 30;
// CPU seconds beyond the time limit on every core.
constexpr double CPU_MARGIN_S = 10.0;

// Exit statuses without an answer.
constexpr int USAGE = 2;
constexpr int NOT_SENT = 3;
constexpr int ORPHANED = 4;

void set_limit(int resource, std::uint64_t soft, std::uint64_t hard) {
    const rlimit limit{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
    ::setrlimit(resource, &limit);
}

// Ties the decoder to the program: ended with it, and ended at once when the program
// is already gone (it died before the death signal was set). The decoder, not the
// program, is what the system ends when memory runs out; and a crash leaves no core
// file behind. Its process group is its own, which a terminal set to stop background
// writers would stop for its warning lines: they are written regardless.
void set_up_process(pid_t parent, double seconds) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) std::_Exit(ORPHANED);
    ::signal(SIGTTOU, SIG_IGN);
    if (const int fd = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC); fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, "1000", 4);
        ::close(fd);
    }
    set_limit(RLIMIT_CORE, 0, 0);
    const auto cores = static_cast<double>(std::max(1u, std::thread::hardware_concurrency()));
    const auto cpu = static_cast<std::uint64_t>(std::ceil(seconds * cores + CPU_MARGIN_S));
    set_limit(RLIMIT_CPU, cpu, cpu + 1);  // SIGXCPU, then SIGKILL a second later
#ifndef VELMORA_ADDRESS_SANITIZER
    const std::uint64_t space = memory::available_bytes() + ADDRESS_SPACE_ROOM;
    set_limit(RLIMIT_AS, space, space);
#endif
}

// A positive whole number, or nothing.
std::optional<long long> whole_number(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1) return std::nullopt;
    return value;
}

// Seconds: a finite positive number, or nothing.
std::optional<double> seconds_in(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0) return std::nullopt;
    return value;
}


// What the decoder is asked (decoder_transport::Mode).
struct Request {
    rt::Mode mode = rt::Mode::EXIF;
    std::string path;
    std::vector<std::string> extra;
    pid_t parent = 0;
    double seconds = 0.0;
};

std::optional<Request> request_of(int argc, char** argv) {
    if (argc < 5) return std::nullopt;
    Request request;
    const rt::ModeName* mode = rt::mode_named(argv[1]);
    if (!mode || static_cast<std::size_t>(argc) != 5 + mode->arguments) return std::nullopt;
    request.mode = mode->mode;
    request.path = argv[2];
    request.extra.assign(argv + 3, argv + argc - 2);
    const std::optional<long long> parent = whole_number(argv[argc - 2]);
    const std::optional<double> seconds = seconds_in(argv[argc - 1]);
    if (!parent || !seconds) return std::nullopt;
    request.parent = static_cast<pid_t>(*parent);
    request.seconds = *seconds;
    return request;
}

// Gathers what the mode's decode needs; the decode itself parses the file.
Decode decode_for(const Request& r) {
    switch (r.mode) {
        case rt::Mode::PLUGIN: return plugin_decode(r.path, r.extra[0]);
        case rt::Mode::LIBRAW: return libraw_decode(r.path, r.extra[0] == "fast");
        case rt::Mode::TIFF: return tiff_decode(r.path, rt::tiff_request_of(r.extra));
        case rt::Mode::JPEG:
            return jpeg_decode(r.path, static_cast<std::uint64_t>(whole_number(r.extra[0].c_str()).value_or(0)));
        case rt::Mode::EXIF: break;
    }
    return exif_decode(r.path);
}

// Whether a test hook's variable names this file: a list of names separated by commas,
// each for every mode ("NAME") or for one ("MODE:NAME").
bool test_hook_names(const char* variable, const Request& r) {
    const char* value = std::getenv(variable);
    if (!value) return false;
    const std::string name = file_names::file_name(r.path);
    std::string_view names(value);
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        const std::string_view entry = names.substr(0, comma);
        if (entry == name || entry == std::string(rt::mode_name(r.mode)) + ":" + name) return true;
        names.remove_prefix(comma == std::string_view::npos ? names.size() : comma + 1);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Request> request = request_of(argc, argv);
    if (!request) {
        std::fprintf(stderr,
                     "usage: %s MODE PATH ARGUMENTS... PARENT SECONDS, where MODE ARGUMENTS... is one of\n"
                     "  plugin CAMERAS_XML | libraw fast|full | tiff WAYS BUDGET PER_SAMPLE PER_PIXEL FREE |\n"
                     "  jpeg full|PIXELS | exif\n"
                     "(started by Velmora for each file it reads)\n",
                     argv[0]);
        return USAGE;
    }
    set_up_process(request->parent, request->seconds);
    const std::string& path = request->path;

    // What fails while the inputs are gathered is the answer, once confined.
    Decode decode;
    try {
        decode = decode_for(*request);
    } catch (...) {
        decode = [failure = std::current_exception()]() -> rt::Answer { std::rethrow_exception(failure); };
    }
    rt::Answer answer;
    try {
        decoder_confinement::confine();
        if (test_hook_names(rt::HANG_VARIABLE, *request))
            for (;;) ::pause();
        if (test_hook_names(rt::CRASH_VARIABLE, *request)) {
            ::signal(SIGSEGV, SIG_DFL);  // a crash as a file causes it, whatever catches crashes here
            ::raise(SIGSEGV);
        }
        answer = decode();
    } catch (...) {
        answer = rt::Answer{};
        answer.kind = rt::Answer::Kind::FAILED;
        answer.failure = rt::failure_of(std::current_exception());
    }
    answer.notes = std::move(notes().kept);
    if (notes().more > 0)
        answer.notes.push_back(file_names::file_name(path) + ": " + std::to_string(notes().more) + " more");
    std::fflush(stdout);
    const bool sent = write_all(rt::ANSWER_FD, rt::encode_answer(answer));
    // No destructors: what the decoders leave behind dies with the process.
    std::_Exit(sent ? 0 : NOT_SENT);
}
