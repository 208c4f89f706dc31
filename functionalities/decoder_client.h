// Every outside file is parsed in the decoder program velmora-decoder, one process per
// file read, never inside the program: camera raw files, TIFF and JPEG files, and the
// EXIF tags of any of them. A file that crashes a parser, aborts it, makes it run out of
// memory or hang, or takes it over, ends that process only (the decoder confines itself
// before it parses anything), and the read fails with the decoder's stop message. The
// decoder program lies beside the program's executable, as its other files do. Its
// samples come back through shared memory, mapped read-only without a copy; what it
// prints comes back through a pipe of its own, into the program's log.
//
// A decode may take DEFAULT_TIME_LIMIT_S seconds, or the seconds that the environment
// variable TIME_LIMIT_VARIABLE gives; a read of EXIF tags, which the window waits for,
// EXIF_TIME_LIMIT_S, or EXIF_TIME_LIMIT_VARIABLE's. A wait for the decoder also ends,
// with compute::Cancelled, when the calling thread's cancel check (compute/cancel.h)
// asks to stop; the decoder is then ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "functionalities/decoder_transport.h"
#include "functionalities/recent_decodes.h"
#include "functionalities/tiff_io.h"
#include "misc/errors.h"
#include "quarnel/_quarnel/api.h"

namespace velmora::decoding {

// What a decoder reads: its stop message names the kind of file.
enum class Reading { RAW, TIFF, JPEG, EXIF };

// The decoder program stopped on a raw file before it answered. Its message is "The raw
// decoder stopped on " + the file name + ": " + what happened (the string table's
// "raw_decoder_stopped" in English). A raw decoder's error: callers that catch
// quarnel::RawspeedError catch it.
class RawDecoderStopped : public quarnel::RawspeedError {
public:
    using quarnel::RawspeedError::RawspeedError;
    const char* kind() const noexcept override { return "RawDecoderStopped"; }
};

// The same for the other files: "The TIFF decoder stopped on ", "The JPEG decoder
// stopped on ", "The EXIF reader stopped on " (the string table's
// "tiff_decoder_stopped", "jpeg_decoder_stopped", "exif_reader_stopped"). A file that
// cannot be read: callers that catch ValueError catch it.
VELMORA_ERROR_KIND(DecoderStopped, ValueError);

inline constexpr const char* DECODER_PROGRAM = "velmora-decoder";
inline constexpr double DEFAULT_TIME_LIMIT_S = 60.0;
inline constexpr const char* TIME_LIMIT_VARIABLE = "VELMORA_DECODER_TIMEOUT";
inline constexpr double EXIF_TIME_LIMIT_S = 3.0;
inline constexpr const char* EXIF_TIME_LIMIT_VARIABLE = "VELMORA_EXIF_TIMEOUT";
// A longer limit would overflow the clock's deadline.
inline constexpr double MAX_TIME_LIMIT_S = 1e6;

// What the decoder prints is logged a line at a time: each line cut to
// MAX_OUTPUT_LINE_BYTES, control characters replaced, and no more than
// MAX_OUTPUT_BYTES of it in all; the rest is counted.
inline constexpr std::size_t MAX_OUTPUT_LINE_BYTES = 1000;
inline constexpr std::size_t MAX_OUTPUT_BYTES = 65536;

// The decoder program beside the executable.
std::filesystem::path decoder_program();
// Tests: another program in the decoder's place (nothing: the decoder again).
void _set_decoder_program_for_tests(std::optional<std::filesystem::path> program);

// Seconds a decode may take: TIME_LIMIT_VARIABLE when it holds a positive number of at
// most MAX_TIME_LIMIT_S, else DEFAULT_TIME_LIMIT_S.
double decode_time_limit();
// Seconds a read of EXIF tags may take: the same with EXIF_TIME_LIMIT_VARIABLE and
// EXIF_TIME_LIMIT_S.
double exif_time_limit();

// Time a decoder that was killed gets to end before it is left to a reaper.
inline constexpr std::chrono::milliseconds END_GRACE{2000};

// Each decoder leads a process group of its own, which is ended with it: when it ends,
// at the time limit and on a stop request. This ends every decoder running now with
// everything it started, for the program's exit; it runs by itself when the process
// exits normally.
void end_running_decoders();

// What comes back from the decoder program is checked as outside input
// (decoder_transport.h): an answer that no decode gives fails the file with "its answer
// was malformed". A decode whose samples and conversion need more memory than is free
// is a MemoryError naming the file and its size, before the samples are read.

// What a raw decode's caller makes of the decoded image beside its samples, in bytes,
// given the image's height, width, samples a pixel, whether it is a colour-filter mosaic
// and its pattern's text (the plug-in's), or the developed rows, columns and channels
// (LibRaw's): weighed against the free memory before the samples are read.
using PluginConversionBytes =
    std::function<std::uint64_t(int height, int width, unsigned cpp, bool is_cfa, const std::string& pattern)>;
using DevelopedConversionBytes = std::function<std::uint64_t(int rows, int cols, int channels)>;

// The plug-in's decode of the file against the camera database at `cameras_xml`. Its
// failures are the plug-in's own error classes, as a decode in this process raises them.
std::shared_ptr<const quarnel::RawImage> decode_with_plugin(const std::string& path, const std::string& cameras_xml,
                                                            const PluginConversionBytes& conversion_bytes);

// LibRaw's development of the file with the LibRaw path's settings (half size with
// `fast`): 16-bit samples, one to four channels, and the full image's size.
struct Developed {
    cv::Mat samples;                // CV_16UC(n); refers to `storage`
    std::shared_ptr<void> storage;  // keeps the samples
    SourceSize source_size;
};
// Nothing when LibRaw does not take the file.
std::optional<Developed> develop_with_libraw(const std::string& path, bool fast,
                                             const DevelopedConversionBytes& conversion_bytes);

// The first image of a TIFF file as the request asks for it (the free memory is added
// here): its samples, in their stored type, mapped read-only from the file itself (as
// stored) or from the decoder's samples, and the size of the file's whole image
// (TiffSamples, recent_decodes.h). The reader's failures are its own (tiff_reader.h), the
// file's open errors as check_readable gives them.
TiffSamples read_tiff_samples(const std::string& path, decoder_transport::TiffRequest request);

// A JPEG file's pixels as 8-bit RGB (CV_8UC3), turned as its EXIF orientation says, the
// decoder's samples mapped read-only under the image; ValueError(`unreadable`) for a
// file that cannot be read or does not decode, the reader's ValueError for one it
// refuses (jpeg_reader.h). With `least_pixels`, reduced in the decoding to 1/2, 1/4 or
// 1/8 of its size, the smallest that still has that many pixels (jpeg_reader.h).
cv::Mat read_jpeg_rgb8(const std::string& path, const std::string& unreadable, std::uint64_t least_pixels = 0);

// The camera and lens tags of a file (raw, TIFF or JPEG), checked
// (decoder_transport::check_exif); what exiv2 threw for a file it cannot read, and
// DecoderStopped after EXIF_TIME_LIMIT_S (exif_time_limit()).
decoder_transport::ExifRecord read_exif_tags(const std::string& path);

// Waits at most `grace` for the end of the child `pid` and reaps it; `exit_watch` is
// its pidfd, or -1. A child that has still not ended (a decoder stuck in uninterruptible
// I/O) is handed to a thread that waits for it, so that no caller waits longer: false
// then.
bool reap_within(pid_t pid, int exit_watch, std::chrono::milliseconds grace);

// What happened to a decoder process that ended with this wait status, for the stop
// message; `timed_out` when it was ended for going past `limit_s`.
std::string describe_stop(int wait_status, bool timed_out, double limit_s);

// The stop message for the file at `path`, as the decoder reading it words it.
std::string stop_message(const std::string& path, const std::string& what_happened,
                         Reading reading = Reading::RAW);

}  // namespace velmora::decoding
