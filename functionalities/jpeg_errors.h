// libjpeg's error handling as the JPEG reader and the export's JPEG writer share it: an
// error ends in a jump back to the caller's setjmp, with libjpeg's message kept.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace velmora::decoding {

struct JpegErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// The error_exit of a JpegErrorManager.
inline void jpeg_error_exit(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

}  // namespace velmora::decoding
