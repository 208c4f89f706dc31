// The decoding engine's own failure types, in the hierarchy the plug-in's error
// classes mirror. Messages name the failing routine and line, then the text proper.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora::quarnel::engine {

class RawspeedException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class RawDecoderException : public RawspeedException {
public:
    using RawspeedException::RawspeedException;
};
class FileIOException : public RawDecoderException {
public:
    using RawDecoderException::RawDecoderException;
};
class CameraMetadataException : public RawspeedException {
public:
    using RawspeedException::RawspeedException;
};
class IOException : public RawspeedException {
public:
    using RawspeedException::RawspeedException;
};
class RawParserException : public RawspeedException {
public:
    using RawspeedException::RawspeedException;
};
class CiffParserException : public RawParserException {
public:
    using RawParserException::RawParserException;
};
class FiffParserException : public RawParserException {
public:
    using RawParserException::RawParserException;
};
class TiffParserException : public RawParserException {
public:
    using RawParserException::RawParserException;
};

// Messages are formatted into a buffer of this size, so they end after 8191 bytes.
inline constexpr std::size_t MESSAGE_BUFFER = 8192;

// "<routine>, line <line>: <text>", cut to the buffer.
std::string compose_message(const char* routine, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

template <class E>
[[noreturn]] void raise(std::string message) {
    throw E(message);
}

// Writes one warning line to standard output: "RawSpeed:" + text + line feed.
void write_warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Notes about a file that still decodes but not wholly as it asks (a correction it
// records that cannot be applied): they go to the handler the program set, else out as
// warning lines.
using NoteHandler = void (*)(const std::string& note);
void set_note_handler(NoteHandler handler);
void write_note(const std::string& note);

}  // namespace velmora::quarnel::engine

#define QUARNEL_THROW(Type, ...)                                                       \
    ::velmora::quarnel::engine::raise<::velmora::quarnel::engine::Type>(             \
        ::velmora::quarnel::engine::compose_message(__PRETTY_FUNCTION__, __LINE__, __VA_ARGS__))
#define ThrowRDE(...) QUARNEL_THROW(RawDecoderException, __VA_ARGS__)
#define ThrowFIE(...) QUARNEL_THROW(FileIOException, __VA_ARGS__)
#define ThrowCME(...) QUARNEL_THROW(CameraMetadataException, __VA_ARGS__)
