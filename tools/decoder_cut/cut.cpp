// A file cut short while the decoder program reads it, for the tests. Preloaded into the
// decoder (LD_PRELOAD), this library takes the place of mmap: once the decoder has mapped
// the file that VELMORA_CUT_FILE names, still whole, the file is cut down to
// VELMORA_CUT_TO bytes, before the mapping is handed back and any parser reads it. The
// parser then reads a file that shrank under its mapping, as when another program
// rewrites a scan while it is read. The decoder maps the file before it confines itself,
// so the cut is made while the process may still do so; it is made once.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using Mmap = void* (*)(void*, size_t, int, int, int, off_t);

// Not from <sys/mman.h>, which declares mmap as the C library has it.
void* const MAP_FAILED = reinterpret_cast<void*>(-1);

bool cut_done = false;

void cut_if_named(int fd) {
    const char* file = std::getenv("VELMORA_CUT_FILE");
    const char* bytes = std::getenv("VELMORA_CUT_TO");
    if (cut_done || fd < 0 || !file || !bytes) return;
    struct stat mapped {}, named {};
    if (::fstat(fd, &mapped) != 0 || ::stat(file, &named) != 0) return;
    if (mapped.st_dev != named.st_dev || mapped.st_ino != named.st_ino) return;
    cut_done = ::truncate(file, std::strtoll(bytes, nullptr, 10)) == 0;
}

}  // namespace

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    static const Mmap real = reinterpret_cast<Mmap>(::dlsym(RTLD_NEXT, "mmap"));
    void* mapped = real(address, length, protection, flags, fd, offset);
    if (mapped != MAP_FAILED) cut_if_named(fd);
    return mapped;
}

extern "C" void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    return mmap(address, length, protection, flags, fd, offset);
}
