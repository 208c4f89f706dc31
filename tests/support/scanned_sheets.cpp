/*
 * Draws a six-frame strip at exact positions, then skews, mirrors or turns the whole drawing, so a
 * test knows where each frame must end up. PrivateTemp redirects TMPDIR for its scope.
 */
#include "tests/support/scanned_sheets.h"

#include <opencv2/imgproc.hpp>

#include "tests/support/tiff_fixtures.h"

namespace velmora::testing {

void write_sheet(const std::filesystem::path& path, const cv::Mat& rgb) {
    cv::Mat samples;
    rgb.convertTo(samples, CV_16UC3, 65535.0);
    write_tiff(path, samples);
}

cv::Mat scanned_strip::skewed_sheet(int scale) {
    const cv::Scalar film_base(0.85, 0.65, 0.5);
    const cv::Scalar strip_base(0.12, 0.10, 0.08);
    const int s = scale;
    cv::Mat flat(SHEET_H * s, SHEET_W * s, CV_32FC3, film_base);
    flat(cv::Rect(X * s, Y * s, 6 * CELL_W * s, CELL_H * s)).setTo(strip_base);
    for (int k = 0; k < 6; ++k) {
        const cv::Rect frame((X + k * CELL_W + INSET) * s, (Y + INSET) * s, (CELL_W - 2 * INSET) * s,
                             (CELL_H - 2 * INSET) * s);
        flat(frame).setTo(cv::Scalar(1, 1, 1));
        // Shrinking by s on each side leaves the white border s pixels wide. At scale 1 the first
        // frame starts at (220, 370) and measures 160 x 260.
        flat(cv::Rect(frame.x + s, frame.y + s, frame.width - 2 * s, frame.height - 2 * s))
            .setTo(FRAME_COLOURS[k]);
    }
    // A positive angle turns counter-clockwise in OpenCV.
    const cv::Mat turn = cv::getRotationMatrix2D(
        cv::Point2f(static_cast<float>(flat.cols / 2.0), static_cast<float>(flat.rows / 2.0)), 2.0, 1.0);
    cv::Mat skewed;
    // Replicated edges fill the corners the turn uncovers with film base; black wedges would add
    // edges of their own.
    cv::warpAffine(flat, skewed, turn, flat.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return skewed;
}

cv::Mat scanned_strip::sideways_face_down_sheet(int scale) {
    cv::Mat mirrored, sideways;
    cv::flip(skewed_sheet(scale), mirrored, 1);
    cv::rotate(mirrored, sideways, cv::ROTATE_90_COUNTERCLOCKWISE);
    return sideways;
}

// The folder is declared before the variable, so it exists when TMPDIR is set and is destroyed
// after it.
PrivateTemp::PrivateTemp() : _env("TMPDIR", _dir.path().string()) {}

std::vector<std::filesystem::path> PrivateTemp::import_folders() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(_dir.path()))
        if (entry.path().filename().string().starts_with("velmora_scan_")) found.push_back(entry.path());
    return found;
}

}  // namespace velmora::testing
