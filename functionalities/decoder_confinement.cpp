#include "functionalities/decoder_confinement.h"

#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "functionalities/decoder_transport.h"
#include "misc/errors.h"

namespace velmora::decoder_confinement {
namespace {

namespace rt = decoder_transport;

[[noreturn]] void refused(const std::string& what) {
    throw RuntimeError("The decoder could not confine itself: " + what);
}

[[noreturn]] void refused(const std::string& what, int error) { refused(what + " (" + std::strerror(error) + ")"); }

class Filter {
public:
    // Anything not listed ends the process; so does a call made for another
    // architecture (a 32-bit call from this 64-bit process).
    Filter() : context_(seccomp_init(SCMP_ACT_KILL_PROCESS)) {
        // Nor is one made where the kernel cannot end a whole process for a call.
        if (!context_) refused("the kernel takes no such filter");
        attribute(SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
        // Threads that run already are confined as well, or the load fails.
        attribute(SCMP_FLTATR_CTL_TSYNC, 1);
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    ~Filter() { seccomp_release(context_); }

    void allow(int call, std::initializer_list<scmp_arg_cmp> conditions = {}) {
        add(SCMP_ACT_ALLOW, call, conditions);
    }
    void fail(int call, int error) { add(SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error)), call, {}); }

    void load() {
        if (const int rc = seccomp_load(context_); rc != 0) refused("the filter was not loaded", -rc);
    }

private:
    void attribute(scmp_filter_attr which, std::uint32_t value) {
        if (const int rc = seccomp_attr_set(context_, which, value); rc != 0) refused("filter attribute", -rc);
    }
    void add(std::uint32_t action, int call, std::initializer_list<scmp_arg_cmp> conditions) {
        const int rc = seccomp_rule_add_array(context_, action, call, static_cast<unsigned>(conditions.size()),
                                              conditions.begin());
        if (rc != 0) refused("the rule for system call " + std::to_string(call), -rc);
    }

    scmp_filter_ctx context_;
};

// clone flags that would make a new process or namespace rather than a thread.
constexpr scmp_datum_t CLONE_SEPARATING = CLONE_THREAD | CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS |
                                          CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

void allow_reading(Filter& f) {
    for (const int call : {SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(preadv), SCMP_SYS(lseek),
                           SCMP_SYS(close)})
        f.allow(call);
}

// The output lines, the error lines and the answer; the samples' file is sized, then
// mapped (allow_memory).
void allow_answering(Filter& f) {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO, rt::ANSWER_FD}) {
        f.allow(SCMP_SYS(write), {SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd))});
        f.allow(SCMP_SYS(writev), {SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd))});
    }
    f.allow(SCMP_SYS(ftruncate), {SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(rt::SAMPLES_FD))});
}

void allow_memory(Filter& f) {
    const scmp_arg_cmp never_executable = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
    f.allow(SCMP_SYS(mmap), {never_executable});
    f.allow(SCMP_SYS(mprotect), {never_executable});
    for (const int call : {SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(brk), SCMP_SYS(madvise)}) f.allow(call);
}

// LibRaw's OpenMP threads.
void allow_threads(Filter& f) {
    f.allow(SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_SEPARATING, CLONE_THREAD)});
    f.fail(SCMP_SYS(clone3), ENOSYS);  // its flags lie in memory, out of the filter's sight
    for (const int call : {SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(sched_yield),
                           SCMP_SYS(gettid), SCMP_SYS(getpid)})
        f.allow(call);
    // The C library's allocator counts the cores once more than eight threads allocate
    // (a machine of ten cores and more runs that many): its own CPU set, since every file
    // that would tell is refused.
    f.allow(SCMP_SYS(sched_getaffinity), {SCMP_A0(SCMP_CMP_EQ, 0)});
}

// Handlers, masks and signal stacks (a thread's start sets them); signals to this
// process only (abort).
void allow_own_signals(Filter& f) {
    for (const int call : {SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn),
                           SCMP_SYS(sigaltstack), SCMP_SYS(restart_syscall)})
        f.allow(call);
    const auto self = static_cast<scmp_datum_t>(::getpid());
    f.allow(SCMP_SYS(kill), {SCMP_A0(SCMP_CMP_EQ, self)});
    f.allow(SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, self)});
}

void allow_time_and_ending(Filter& f) {
    for (const int call : {SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday),
                           SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep), SCMP_SYS(pause), SCMP_SYS(exit),
                           SCMP_SYS(exit_group)})
        f.allow(call);
}

// Random bytes, harmless by their nature: expat asks for them for every XMP packet.
void allow_harmless(Filter& f) { f.allow(SCMP_SYS(getrandom)); }

// The questions about the process's surroundings that libraries ask harmlessly get an
// error instead of ending the process.
void refuse_questions(Filter& f) {
    // Any file, and the program's own path (/proc/self/exe, exiv2 asks for it).
    for (const int call : {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(openat2), SCMP_SYS(stat), SCMP_SYS(lstat),
                           SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(access), SCMP_SYS(faccessat),
                           SCMP_SYS(faccessat2), SCMP_SYS(readlink), SCMP_SYS(readlinkat)})
        f.fail(call, EACCES);
    // gettext makes a relative folder of messages absolute; without the working
    // directory it hands exiv2's message back untranslated.
    f.fail(SCMP_SYS(getcwd), EACCES);
    f.fail(SCMP_SYS(ioctl), ENOTTY);
    // The C library's sort asks for the machine's memory (libtiff sorts its tag tables),
    // and takes a failure as "plenty".
    f.fail(SCMP_SYS(sysinfo), ENOSYS);
}

#ifdef VELMORA_ADDRESS_SANITIZER
// The sanitizers' runtime, in their build only: it reads a new thread's attributes, and
// tells whether memory can be read by writing it into a pipe of its own (the descriptors
// above the samples' file can be no others: none is open at the start and none can be
// opened).
void allow_sanitizer_runtime(Filter& f) {
    f.allow(SCMP_SYS(sched_getaffinity));
    f.allow(SCMP_SYS(pipe2));
    f.allow(SCMP_SYS(write), {SCMP_A0(SCMP_CMP_GT, static_cast<scmp_datum_t>(rt::SAMPLES_FD))});
}
#endif

}  // namespace

void confine() {
    Filter filter;
    allow_reading(filter);
    allow_answering(filter);
    allow_memory(filter);
    allow_threads(filter);
    allow_own_signals(filter);
    allow_time_and_ending(filter);
    allow_harmless(filter);
    refuse_questions(filter);
#ifdef VELMORA_ADDRESS_SANITIZER
    allow_sanitizer_runtime(filter);
#endif
    // Required to load a filter without privileges: nothing this process could still
    // start would gain rights from its file's mode.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) refused("no_new_privs", errno);
    filter.load();
}

}  // namespace velmora::decoder_confinement
