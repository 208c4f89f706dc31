// What the decoder program (functionalities/decoder_main.cpp) may still do once it has
// opened and read everything its decode needs, whatever it reads (raw, TIFF, JPEG or
// EXIF). It parses hostile files with libraries whose overflows have a long record, so
// code run by a file must find nothing to reach: the kernel refuses every system call but those that parsing and answering
// need, here in one list.
//
// Allowed: reading from descriptors already open; memory (mapped, unmapped, remapped,
// protected, never executable); threads of this process (clone with CLONE_THREAD and no
// new namespace; clone3 answers ENOSYS, so that the C library falls back to clone);
// futexes; signals to this process only; clocks and sleeping; ending. Writes go to
// descriptors 1 to 3 only (output, error, the answer), and only the samples' file may
// be sized.
//
// Refused with an error, because libraries make them harmlessly (a C library probing a
// /sys file or the terminal, or the machine's memory for a sort): opening or looking up
// any file (EACCES), ioctl (ENOTTY) and sysinfo (ENOSYS). Every other call ends the process at once with SIGSYS: sockets, fork and
// exec, signals to other processes, ptrace, process_vm_*, and the rest.
#pragma once

namespace velmora::decoder_confinement {

// Confines the calling process, its threads and every thread it starts later, for the
// rest of its life: sets no_new_privs, then installs the allow-list. RuntimeError when
// either is refused (an old kernel, a filter it cannot load); the process must then
// decode nothing.
void confine();

}  // namespace velmora::decoder_confinement
