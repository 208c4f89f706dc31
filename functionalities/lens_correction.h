// Lens distortion and vignetting correction from the program's lensfun database, and
// the camera and lens data of an image file's EXIF tags.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "functionalities/lens_params.h"

struct lfDatabase;

namespace velmora::lens {

inline constexpr double DEFAULT_DISTANCE = 1000.0;   // metres, when nothing better is known
inline constexpr double FALLBACK_APERTURE = 5.6;     // when the lens gives no aperture
inline constexpr float MODIFIER_SCALE = 0.0f;        // lensfun's automatic scale
inline constexpr int REMAP_INTERPOLATION = 3;

// Camera and lens as a file's EXIF data gives them. The four texts are never empty in a
// record that extract_lens_info returns.
struct LensInfo {
    std::string camera_make;
    std::string camera_model;
    std::string lens_make;   // the camera make when the file names no lens maker
    std::string lens_model;
    std::optional<double> focal_length{};  // millimetres
    std::optional<double> aperture{};      // f-number
    double distance = DEFAULT_DISTANCE;  // metres
    bool operator==(const LensInfo&) const = default;
};

// Readable form for logs.
std::string to_string(const LensInfo& info);

// What to correct for. A value counts as given when it is present and neither empty
// text nor zero; values not given are taken from lens_info when there is one.
struct LensCorrectionOptions {
    std::optional<LensInfo> lens_info{};
    std::optional<std::string> camera_make{};
    std::optional<std::string> camera_model{};
    std::optional<std::string> lens_make{};
    std::optional<std::string> lens_model{};
    std::optional<double> focal_length{};
    std::optional<double> aperture{};
    std::optional<double> distance = DEFAULT_DISTANCE;
};

// The seven values of the session's parameters, as every caller passes them.
LensCorrectionOptions options_from(const LensCorrectionParams& params);

struct LensCorrectionResult {
    cv::Mat image;         // a new buffer when applied, else the caller's own buffer
    bool applied = false;
};

// Corrects distortion (GPU remap through lensfun's coordinate map) and vignetting.
// Never throws: every failure is logged and answered with the input and false. The
// input is never modified; a result has the input's size, channels and depth.
LensCorrectionResult apply_lens_correction(const cv::Mat& image,
                                           const LensCorrectionOptions& options = {});

// Camera and lens of an image file (raw, TIFF or JPEG) from its EXIF tags; none when
// the file has no EXIF data, lacks the camera make, camera model or lens model, or
// cannot be read. Never throws.
std::optional<LensInfo> extract_lens_info(const std::string& image_path);

// The process's lens database, built from the XML files of "lensfun_db" in the assets
// folder on first use and kept to the end. Throws what the build throws; the next call
// then tries again.
const lfDatabase& _get_lensfun_db();

// The program's lensfun folder: the lens correction and the lens calibration panel both
// build their databases from it.
std::filesystem::path lensfun_db_dir();

// Tests only: read another folder (nullopt: the assets folder again) and forget the
// correction's database built so far (the panel's has a hook of its own).
void set_lensfun_db_dir_for_tests(std::optional<std::filesystem::path> dir);

}  // namespace velmora::lens
