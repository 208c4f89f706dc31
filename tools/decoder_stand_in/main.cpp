// velmora-decoder-stand-in: answers in the decoder program's place with whatever the
// test that started it prepared, so that the program's side of the answer can be tried
// with answers no decode gives. Started as the decoder is (the same arguments and
// descriptors); told what to do by the environment:
//   VELMORA_STAND_IN_ANSWER   a file holding the answer's bytes, written to the answer pipe
//   VELMORA_STAND_IN_SAMPLES  a file holding the samples, written to the samples file
//   VELMORA_STAND_IN_SIZE     the samples file's size, set before they are written
//                             (larger: the rest is a hole; smaller: cut after writing)
//   VELMORA_STAND_IN_SEAL     "seals": the samples file's seals sealed, so that no seal
//                             can be added any more
//   VELMORA_STAND_IN_CHILD    a file: first a child that never ends is started (holding
//                             the answer's pipe open) and its process id written there
//   VELMORA_STAND_IN_HANG     set: it sleeps instead of answering
//   VELMORA_STAND_IN_PRINT    a file whose bytes it writes to its standard output, then
//                             to its standard error, before it answers
//   VELMORA_STAND_IN_WITHOUT_SECCOMP
//                             a program: the kernel's seccomp made unavailable, as on
//                             an old kernel, that program runs in its place with the
//                             same arguments and descriptors
#include <fcntl.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "functionalities/decoder_transport.h"

namespace {

namespace rt = velmora::decoder_transport;

std::string contents_of(const char* variable) {
    const char* path = std::getenv(variable);
    if (!path) return {};
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The child's process id, written whole: the file appears under its name complete.
bool start_child(const char* pid_file) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0)
        for (;;) ::pause();
    const std::string partial = std::string(pid_file) + ".part";
    std::ofstream(partial) << child;
    return std::rename(partial.c_str(), pid_file) == 0;
}

// Runs `program` with seccomp answering as a kernel without it does; returns only when
// that cannot be arranged.
void run_without_seccomp(const char* program, char** argv) {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter || seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(seccomp), 0) != 0 ||
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(prctl), 1,
                         SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP)) != 0 ||
        seccomp_load(filter) != 0)
        return;
    ::execv(program, argv);
}

}  // namespace

int main(int, char** argv) {
    if (const char* program = std::getenv("VELMORA_STAND_IN_WITHOUT_SECCOMP")) {
        run_without_seccomp(program, argv);
        return 9;
    }
    if (const char* pid_file = std::getenv("VELMORA_STAND_IN_CHILD"); pid_file && !start_child(pid_file)) return 8;
    if (std::getenv("VELMORA_STAND_IN_HANG"))
        for (;;) ::pause();
    if (const std::string printed = contents_of("VELMORA_STAND_IN_PRINT"); !printed.empty())
        if (!write_all(STDOUT_FILENO, printed) || !write_all(STDERR_FILENO, printed)) return 10;
    const std::string samples = contents_of("VELMORA_STAND_IN_SAMPLES");
    const char* size = std::getenv("VELMORA_STAND_IN_SIZE");
    const off_t file_size = size ? static_cast<off_t>(std::strtoll(size, nullptr, 10))
                                 : static_cast<off_t>(samples.size());
    if (::ftruncate(rt::SAMPLES_FD, std::max<off_t>(file_size, static_cast<off_t>(samples.size()))) != 0 ||
        !write_all(rt::SAMPLES_FD, samples) || ::ftruncate(rt::SAMPLES_FD, file_size) != 0)
        return 5;
    const char* seal = std::getenv("VELMORA_STAND_IN_SEAL");
    if (seal && std::string(seal) == "seals" && ::fcntl(rt::SAMPLES_FD, F_ADD_SEALS, F_SEAL_SEAL) != 0) return 6;
    return write_all(rt::ANSWER_FD, contents_of("VELMORA_STAND_IN_ANSWER")) ? 0 : 7;
}
