// Writing the frames of a scanner import: the private folder, the 16-bit samples and the
// file names.
#pragma once

#include <QString>

#include <filesystem>
#include <set>
#include <string>

#include <opencv2/core.hpp>

namespace velmora::scanner {

// Beginning of the name of every import folder.
inline constexpr const char* IMPORT_FOLDER_PREFIX = "velmora_scan_";

// A new folder "velmora_scan_<random>" in the system's temporary folder, created anew
// with access for the owner only. IOError when it cannot be made.
std::string make_import_folder();

// Deletes an import folder with what it holds, ignoring errors. Only a real folder (not a
// link) directly in the system's temporary folder whose name begins with
// IMPORT_FOLDER_PREFIX is touched; an empty or relative path never is.
void remove_import_folder(const std::string& folder);

// A cut frame's working values as unsigned 16-bit samples: NaN taken as 0, clipped to
// 0..1, times 65535 in single precision, truncated (1.0 gives 65535, 0.5 gives 32767).
cv::Mat frame_samples_u16(const cv::Mat& frame);

// The frame number of a file name: at least two digits ("01", "09", "10", "100").
std::string frame_number_text(int frame_number);

// Names and writes the frame files of one import into its folder. A frame is called
// "<stem>_<frame>.tif"; when that name is taken, "<stem>_<sheet>_<frame>.tif"; then that
// name with "_2", "_3", … before the extension. A name is taken when this import wrote
// it already in any letter case (one file on a case-blind file system) or when a file of
// that name exists; every file is created exclusively, so none is ever replaced.
class FrameWriter {
public:
    explicit FrameWriter(std::filesystem::path folder);
    // Writes the 16-bit frame under the first free name; returns its full path.
    std::string write(const std::string& stem, int sheet_number, int frame_number,
                      const cv::Mat& samples);

private:
    std::filesystem::path _folder;
    std::set<QString> _used;  // case-folded names written by this import
};

}  // namespace velmora::scanner
