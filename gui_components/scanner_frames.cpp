/*
 * Covers the stages of a scanner import's output: a private temporary folder, the conversion of
 * float frames to 16-bit samples, unique file names and the folder's removal. The functions share
 * only the folder prefix, by which remove_import_folder recognises what make_import_folder made.
 * FrameWriter alone keeps state, the names it has written.
 */
#include "gui_components/scanner_frames.h"

#include <QDir>
#include <QFile>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "functionalities/tiff_writer.h"
#include "misc/errors.h"

namespace velmora::scanner {

std::string make_import_folder() {
    const std::string base = QFile::encodeName(QDir::tempPath()).toStdString();
    std::string pattern = base + "/" + IMPORT_FOLDER_PREFIX + "XXXXXX";
    // mkdtemp overwrites the six X in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp creates the folder anew with mode 0700.
    if (!::mkdtemp(buffer.data()))
        throw IOError("Could not create a folder for the frames in " + base + ": " +
                      std::strerror(errno));
    return std::string(buffer.data());
}

void remove_import_folder(const std::string& folder) {
    if (folder.empty()) return;
    // Normalising resolves ".." before the parent is compared: "velmora_scan_a/../other" is judged
    // as "other" and fails the prefix test.
    std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();  // a trailing '/'
    if (!path.is_absolute()) return;
    // Where make_import_folder makes them, and nowhere else.
    const std::filesystem::path temp =
        std::filesystem::path(QFile::encodeName(QDir::tempPath()).toStdString()).lexically_normal();
    if (path.parent_path() != temp) return;
    if (!path.filename().string().starts_with(IMPORT_FOLDER_PREFIX)) return;
    std::error_code error;
    // symlink_status does not follow a link, so a link to a folder is not taken for a folder.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) return;
    std::filesystem::remove_all(path, error);
}

cv::Mat frame_samples_u16(const cv::Mat& frame) {
    if (frame.depth() != CV_32F) throw ValueError("A cut frame must hold float samples");
    cv::Mat out(frame.rows, frame.cols, CV_MAKETYPE(CV_16U, frame.channels()));
    // Channels are interleaved, so a row of 100 RGB pixels has 300 samples. Rows are fetched one
    // by one because a matrix may have gaps between them.
    const std::size_t count = static_cast<std::size_t>(frame.cols) * frame.channels();
    for (int r = 0; r < frame.rows; ++r) {
        const float* in = frame.ptr<float>(r);
        std::uint16_t* samples = out.ptr<std::uint16_t>(r);
        for (std::size_t i = 0; i < count; ++i) {
            // NaN is tested first since clamp would let it through, and converting it to an
            // integer is undefined.
            const float v = std::isnan(in[i]) ? 0.0f : std::clamp(in[i], 0.0f, 1.0f);
            samples[i] = static_cast<std::uint16_t>(v * 65535.0f);
        }
    }
    return out;
}

std::string frame_number_text(int frame_number) {
    std::string digits = std::to_string(frame_number);
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
    return digits;
}

FrameWriter::FrameWriter(std::filesystem::path folder) : _folder(std::move(folder)) {}

std::string FrameWriter::write(const std::string& stem, int sheet_number, int frame_number,
                               const cv::Mat& samples) {
    const std::string frame = frame_number_text(frame_number);
    const std::string second = stem + "_" + std::to_string(sheet_number) + "_" + frame;
    // For stem "roll", sheet 2, frame 5 the tries are roll_05.tif, roll_2_05.tif, roll_2_05_2.tif
    // and so on, until a write succeeds or throws.
    for (int attempt = 0;; ++attempt) {
        std::string name = attempt == 0   ? stem + "_" + frame
                           : attempt == 1 ? second
                                          : second + "_" + std::to_string(attempt);
        name += ".tif";
        const QString key = QString::fromUtf8(name).toCaseFolded();
        // Catches names differing only in case, which a case-sensitive disk would accept as two
        // files.
        if (_used.count(key)) continue;
        const std::string path = (_folder / name).string();
        if (!decoding::write_new_rgb16_tiff(path, samples)) continue;
        // Recorded only after the write, so a failed attempt reserves no name.
        _used.insert(key);
        return path;
    }
}

}  // namespace velmora::scanner
