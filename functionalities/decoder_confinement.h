// What the decoder program (functionalities/decoder_main.cpp) may still do once it has
// opened and read everything its decode needs, whatever it reads (raw, TIFF, JPEG or
// EXIF). It parses hostile files with libraries whose overflows have a long record, so
// code run by a file must find nothing to reach. Every system call is of one of three
// kinds, here in one list:
//
// Allowed, what parsing and answering need and calls harmless by their nature: reading
// from descriptors already open; memory (mapped, unmapped, remapped, protected, never
// executable); threads of this process (clone with CLONE_THREAD and no new namespace;
// clone3 answers ENOSYS, so that the C library falls back to clone); futexes; signals
// to this process only; clocks and sleeping; random bytes (getrandom: expat seeds the
// hash tables of exiv2's XMP parser with them); ending. Writes go to descriptors 1 to 3
// only (output, error, the answer), and only the samples' file may be sized.
//
// Answered with an error, the questions about the process's surroundings that libraries
// ask and do without: opening or looking up any file, its own program's path among
// them (EACCES); the working directory (getcwd, EACCES: gettext makes exiv2's relative
// message folder absolute with it, and leaves the message untranslated without it); the
// terminal (ioctl, ENOTTY); the machine's memory (sysinfo, ENOSYS: the C library's sort
// takes that as plenty).
//
// Every other call ends the process at once with SIGSYS: among them every way out, such
// as sockets, fork and exec, signals to other processes, ptrace and process_vm_*. A call
// joins one of the first two kinds only when a sound file was seen to need it
// (tools/decoder_sweep.py shows them).
#pragma once

namespace velmora::decoder_confinement {

// Confines the calling process, its threads and every thread it starts later, for the
// rest of its life: sets no_new_privs, then installs the allow-list. RuntimeError when
// either is refused (an old kernel, a filter it cannot load); the process must then
// decode nothing.
void confine();

}  // namespace velmora::decoder_confinement
