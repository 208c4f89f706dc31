// JPEG files read by the JPEG decoder alone, whatever else a file under a JPEG name
// might hold, and libjpeg's error handling, which the export's JPEG writer shares.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>
#include <opencv2/core.hpp>

namespace velmora::decoding {

// libjpeg's errors end in a jump back to the caller's setjmp, with libjpeg's message.
struct JpegErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};
// The error_exit of a JpegErrorManager.
void jpeg_error_exit(j_common_ptr cinfo);

// The file's pixels as 8-bit RGB, turned as its EXIF orientation says. A file that does
// not begin with the JPEG signature, or whose header claims more pixels than its data
// can hold (the TIFF reader's bound, MAX_EXPANSION), is refused before decoding with a
// ValueError naming the file; a file that cannot be read, or whose JPEG data does not
// decode, with ValueError(`unreadable`).
cv::Mat read_jpeg_rgb8(const std::string& path, const std::string& unreadable);

}  // namespace velmora::decoding
