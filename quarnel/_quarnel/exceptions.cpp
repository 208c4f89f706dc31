/*
 * Puts together the text of the engine's exceptions and sends out warnings and notes; a note goes
 * to one handler shared by the whole process, or to standard output while none is set.
 */
#include "quarnel/_quarnel/exceptions.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace velmora::quarnel::engine {

std::string compose_message(const char* routine, int line, const char* fmt, ...) {
    char buffer[MESSAGE_BUFFER];
    int used = std::snprintf(buffer, sizeof buffer, "%s, line %d: ", routine, line);
    if (used < 0) used = 0;
    // snprintf returns the length the prefix needed, which can exceed the buffer; the text is then
    // left out, as the size subtraction below would wrap around.
    if (static_cast<std::size_t>(used) < sizeof buffer) {
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(buffer + used, sizeof buffer - static_cast<std::size_t>(used), fmt, args);
        va_end(args);
    }
    return buffer;
}

void write_warning(const char* fmt, ...) {
    std::fputs("RawSpeed:", stdout);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stdout, fmt, args);
    va_end(args);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

namespace {
std::atomic<NoteHandler> note_handler{nullptr};
}

void set_note_handler(NoteHandler handler) { note_handler.store(handler); }

void write_note(const std::string& note) {
    if (const NoteHandler handler = note_handler.load()) {
        handler(note);
    } else {
        // Passed as an argument, so a percent sign in the note prints as it stands.
        write_warning("%s", note.c_str());
    }
}

}  // namespace velmora::quarnel::engine
