#include "functionalities/image_codecs.h"

#include <dlfcn.h>

#include "misc/errors.h"

namespace velmora::decoding {
namespace {

// The codec library, opened once; RuntimeError when it cannot be.
void* codec_library() {
    static void* const library = dlopen(VELMORA_OPENCV_IMGCODECS, RTLD_NOW | RTLD_LOCAL);
    if (!library) throw RuntimeError(std::string("Could not load OpenCV's image codecs: ") + dlerror());
    return library;
}

// A function of the codec library by its mangled name (the library's C++ interface, as
// its header declares it).
template <typename Function>
Function* codec_function(const char* name) {
    void* const address = dlsym(codec_library(), name);
    if (!address) throw RuntimeError(std::string("OpenCV's image codecs lack ") + name);
    return reinterpret_cast<Function*>(address);
}

}  // namespace

bool imwrite(const std::string& path, const cv::Mat& image) {
    // bool cv::imwrite(const cv::String& filename, cv::InputArray img,
    //                  const std::vector<int>& params)
    using Imwrite = bool(const std::string&, const cv::_InputArray&, const std::vector<int>&);
    static Imwrite* const write = codec_function<Imwrite>(
        "_ZN2cv7imwriteERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERKSt6vectorIiSaIiEE");
    return write(path, image, {});
}

}  // namespace velmora::decoding
