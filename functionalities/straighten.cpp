/*
 * Turns and mirrors scanned sheets, cuts straightened frame boxes out of them, and works out the
 * order and the division of such boxes. The functions share no state and do not call one another.
 * Pixel work goes to the compute kernels for turns and mirroring and to OpenCV for the crop, while
 * ordering and division use box coordinates alone. The crop takes its box as fractions of the
 * image it is given, so a sheet must be oriented first.
 */
#include "functionalities/straighten.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "compute/interface.h"
#include "misc/errors.h"

namespace velmora::straighten {
namespace {

double rounded(double v) { return std::nearbyint(v); }  // halves to the even neighbour

}  // namespace

cv::Mat oriented_source(cv::Mat image, int rotation, bool flip) {
    // A remainder in C++ takes the sign of the dividend, hence the added 4: a rotation of -1 stays
    // -1, then becomes 3, one turn the other way.
    const int turns = ((rotation % 4) + 4) % 4;
    cv::Mat out = std::move(image);
    // Three clockwise turns move every pixel where one counter-clockwise turn does.
    if (turns == 3)
        out = compute::rotate_90_counterclockwise(out);
    else
        for (int i = 0; i < turns; ++i) out = compute::rotate_90_clockwise(out);
    if (flip) out = compute::flip_horizontal(out);
    return out;
}

cv::Mat crop_box_straightened(const cv::Mat& image, double angle_deg, const FrameBox& box_norm) {
    const int H = image.rows;
    const int W = image.cols;
    const double x0 = rounded(box_norm.x * W);
    const double y0 = rounded(box_norm.y * H);
    const double w_px = std::max(1.0, rounded(box_norm.width * W));
    const double h_px = std::max(1.0, rounded(box_norm.height * H));
    constexpr double limit = std::numeric_limits<int>::max();
    // Written as a negated comparison so that a NaN position is refused too. It must come before
    // the casts to int below, which are undefined for values out of range.
    for (double v : {x0, y0, w_px, h_px})
        if (!(std::abs(v) <= limit)) throw ValueError("Frame box is not a finite pixel window");

    // Turning about the centre of the whole image, not of the box, keeps every box of a
    // sheet on the one straightened canvas the user placed them on.
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(W / 2.0),
                                                    static_cast<float>(H / 2.0)),
                                        angle_deg, 1.0);
    // Subtracting the box's corner from the translation makes that corner the output's pixel (0,
    // 0): with x0 = 300, a point turned to column 310 lands in column 10.
    m.at<double>(0, 2) -= x0;
    m.at<double>(1, 2) -= y0;

    cv::Mat out;
    cv::warpAffine(compute::ensure_contiguous(image), out, m,
                   cv::Size(static_cast<int>(w_px), static_cast<int>(h_px)), cv::INTER_CUBIC,
                   cv::BORDER_REPLICATE);
    return out;
}

std::vector<int> reading_order(const std::vector<FrameBox>& boxes) {
    const std::size_t n = boxes.size();
    if (n == 0) return {};
    std::vector<double> cx(n), cy(n), heights(n);
    for (std::size_t i = 0; i < n; ++i) {
        cy[i] = boxes[i].y + boxes[i].height / 2.0;
        cx[i] = boxes[i].x + boxes[i].width / 2.0;
        heights[i] = boxes[i].height;
    }
    // From here heights no longer match the box indices; only the median is taken from them.
    // Heights 10, 20, 30 and 40 give a median of 25 and a tolerance of 12.5.
    std::sort(heights.begin(), heights.end());
    const double median = n % 2 ? heights[n / 2] : (heights[n / 2 - 1] + heights[n / 2]) / 2.0;
    const double tolerance = median / 2.0;

    std::vector<int> by_height(n);
    std::iota(by_height.begin(), by_height.end(), 0);
    std::stable_sort(by_height.begin(), by_height.end(),
                     [&](int a, int b) { return cy[a] < cy[b]; });

    struct Row {
        std::vector<int> idx;
        double mean;
    };
    std::vector<Row> rows;
    for (int i : by_height) {
        // Only the row opened last is ever joined.
        if (!rows.empty() && std::abs(cy[i] - rows.back().mean) <= tolerance) {
            Row& row = rows.back();
            row.idx.push_back(i);
            double sum = 0.0;
            // The mean follows the row as it grows, which lets a slightly slanted row stay
            // together. With a tolerance of 10 and centres 0, 8 and 13, the 8 joins and the mean
            // becomes 4; 13 is then 9 away and joins as well, though it is 13 from the first.
            for (int j : row.idx) sum += cy[j];
            row.mean = sum / static_cast<double>(row.idx.size());
        } else {
            rows.push_back(Row{{i}, cy[i]});
        }
    }

    std::vector<int> order;
    order.reserve(n);
    for (Row& row : rows) {
        std::stable_sort(row.idx.begin(), row.idx.end(),
                         [&](int a, int b) { return cx[a] < cx[b]; });
        order.insert(order.end(), row.idx.begin(), row.idx.end());
    }
    return order;
}

std::vector<FrameBox> subdivide_strip(const FrameBox& box, double count, bool horizontal) {
    // NaN and infinity fail this test as well; the bound keeps the cast to long long within its
    // range.
    if (!(std::abs(count) < 9.0e18)) throw ValueError("Frame count is not a whole number");
    const long long n = std::max(1LL, static_cast<long long>(std::trunc(count)));
    std::vector<FrameBox> pieces;
    pieces.reserve(static_cast<std::size_t>(n));
    if (horizontal) {
        const double p = box.width / static_cast<double>(n);
        // Each start is computed from the box's own edge, so rounding errors do not add up from
        // piece to piece.
        for (long long i = 0; i < n; ++i)
            pieces.push_back({box.x + static_cast<double>(i) * p, box.y, p, box.height});
    } else {
        const double p = box.height / static_cast<double>(n);
        for (long long i = 0; i < n; ++i)
            pieces.push_back({box.x, box.y + static_cast<double>(i) * p, box.width, p});
    }
    return pieces;
}

}  // namespace velmora::straighten
