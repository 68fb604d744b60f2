// SPDX-License-Identifier: MIT
// Finding the boards in an image: the markers first, then each board's corners from its own
// markers, refined to a fraction of a pixel.
//
// The pipeline: OpenCV's detectMarkers with its default settings; for each board, the markers
// of its id range alone go to interpolateCornersCharuco (without a camera matrix, which is what
// the calibration estimates: the corners come from local homographies of the markers); then
// cornerSubPix until it moves by less than 1e-4 pixels, over an 11 x 11 window or, where the
// markers' edges come nearer to the corner (an oblique view), a smaller one that stays clear of
// them (down to 5 x 5). OpenCV puts the centre of the pixel (0, 0) at (0, 0); rigcal at
// (0.5, 0.5): every corner gains half a pixel.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include "detect/boards.h"
#include "detect/codecs.h"

namespace rigcal {

namespace {

// cornerSubPix's window is 2 * 5 + 1 pixels wide at most, 2 * 2 + 1 at least.
constexpr int kHalfWindow = 5;
constexpr int kSmallestHalfWindow = 2;
// A corner whose window would reach beyond the frame is left out: it cannot be measured whole.
constexpr double kEdge = kHalfWindow + 1;
// A corner that cornerSubPix moves further than this from where the markers put it has locked
// onto another crossing of edges [pixels]: it is left out.
constexpr double kLargestMove = 3;

cv::Mat view(const grey_image& image) {
    return cv::Mat(image.height, image.width, CV_8U,
                   const_cast<std::uint8_t*>(image.pixels.data()));
}

}  // namespace

std::vector<std::array<double, 3>> target_corners(const charuco_target& t) {
    std::vector<std::array<double, 3>> out;
    for (const charuco_board& b : t.boards)
        for (int row = 1; row < b.rows; ++row)
            for (int column = 1; column < b.columns; ++column)
                out.push_back(detail::board_to_world(b, column * b.square, row * b.square));
    return out;
}

namespace {

detection find_corners(const grey_image& image, const charuco_target& t) {
    detection d;
    d.markers_found.assign(t.boards.size(), 0);
    d.corners_found.assign(t.boards.size(), 0);
    if (image.width < 2 * kEdge || image.height < 2 * kEdge) return d;
    const cv::Mat grey = view(image);
    const cv::Ptr<cv::aruco::Dictionary> dictionary = detail::dictionary_of(t);
    std::vector<std::vector<cv::Point2f>> markers;
    std::vector<int> ids;
    cv::aruco::detectMarkers(grey, dictionary, markers, ids);

    for (std::size_t i = 0; i < ids.size(); ++i) {
        bool known = false;
        for (const charuco_board& b : t.boards)
            known = known || (ids[i] >= b.first_id && ids[i] < b.first_id + b.markers());
        if (!known) d.stray_ids.push_back(ids[i]);
    }
    std::sort(d.stray_ids.begin(), d.stray_ids.end());
    d.stray_ids.erase(std::unique(d.stray_ids.begin(), d.stray_ids.end()), d.stray_ids.end());

    const cv::TermCriteria until(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 100, 1e-4);
    for (std::size_t k = 0; k < t.boards.size(); ++k) {
        const charuco_board& b = t.boards[k];
        std::vector<std::vector<cv::Point2f>> own;
        std::vector<int> own_ids;
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] >= b.first_id && ids[i] < b.first_id + b.markers()) {
                own.push_back(markers[i]);
                own_ids.push_back(ids[i]);
            }
        d.markers_found[k] = static_cast<int>(own.size());
        if (own.empty()) continue;
        std::vector<cv::Point2f> corners;
        std::vector<int> corner_ids;
        cv::aruco::interpolateCornersCharuco(
            own, own_ids, grey, detail::opencv_board(t, static_cast<int>(k)), corners, corner_ids);
        if (corners.empty()) continue;
        const std::vector<cv::Point2f> estimated = corners;
        // The window of each corner stays clear of the markers' edges, which pass the corner
        // at the distance of the nearest marker corner over sqrt 2 (less in an oblique view):
        // a fixed 11 x 11 window reached them and pulled corners by up to 0.66 px there.
        for (cv::Point2f& corner : corners) {
            double nearest = std::numeric_limits<double>::infinity();
            for (const std::vector<cv::Point2f>& m : own)
                for (const cv::Point2f& q : m)
                    nearest = std::min<double>(nearest, std::hypot(q.x - corner.x, q.y - corner.y));
            const int half = std::clamp(static_cast<int>(nearest / std::sqrt(2.0) - 1),
                                        kSmallestHalfWindow, kHalfWindow);
            std::vector<cv::Point2f> one{corner};
            cv::cornerSubPix(grey, one, cv::Size(half, half), cv::Size(-1, -1), until);
            corner = one[0];
        }
        for (std::size_t i = 0; i < corners.size(); ++i) {
            const double x = corners[i].x, y = corners[i].y;
            const double move = std::hypot(x - estimated[i].x, y - estimated[i].y);
            if (!(x >= kEdge && y >= kEdge && x <= image.width - 1 - kEdge &&
                  y <= image.height - 1 - kEdge && move <= kLargestMove))
                continue;
            const int id = corner_ids[i];
            const int column = id % (b.columns - 1) + 1, row = id / (b.columns - 1) + 1;
            const std::array<double, 3> w =
                detail::board_to_world(b, column * b.square, row * b.square);
            d.points.push_back({w[0], w[1], w[2], x + 0.5, y + 0.5});
            d.board_of_point.push_back(static_cast<int>(k));
            d.corner_of_point.push_back(id);
            ++d.corners_found[k];
        }
    }
    return d;
}

}  // namespace

namespace {

// OpenCV silent while it looks for the markers, whose failures it would print; the caller's
// level back afterwards, however the detection ends.
class quiet_opencv {
  public:
    quiet_opencv()
        : before_(cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT)) {}
    ~quiet_opencv() { cv::utils::logging::setLogLevel(before_); }
    quiet_opencv(const quiet_opencv&) = delete;
    quiet_opencv& operator=(const quiet_opencv&) = delete;

  private:
    cv::utils::logging::LogLevel before_;
};

}  // namespace

detection detect(const grey_image& image, const charuco_target& t) {
    const quiet_opencv quiet;
    if (image.pixels.size() !=
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        throw error(error_code::invalid_input,
                    "the image's pixels do not fill its width and height\n");
    try {
        return find_corners(image, t);
    } catch (const cv::Exception& e) {
        throw error(error_code::invalid_input,
                    std::string("the detection failed: ") + e.what() + "\n");
    }
}

std::string overlay_png(const grey_image& image, const detection& d) {
    cv::Mat colour;
    cv::cvtColor(view(image), colour, cv::COLOR_GRAY2BGR);
    const cv::Scalar colours[] = {{0, 0, 255},   {0, 200, 0},   {255, 64, 0},
                                  {0, 200, 255}, {255, 0, 255}, {255, 255, 0}};
    const double scale = std::max(0.35, std::min(image.width, image.height) / 2400.0);
    for (std::size_t i = 0; i < d.points.size(); ++i) {
        const cv::Scalar& c = colours[static_cast<std::size_t>(d.board_of_point[i]) % 6];
        // Back to OpenCV's convention of pixel centres at whole numbers.
        const cv::Point2d at(d.points[i].column - 0.5, d.points[i].row - 0.5);
        const int shift = 4;  // sub-pixel drawing: coordinates in 1/16 pixel
        const cv::Point p(static_cast<int>(std::lround(at.x * 16)),
                          static_cast<int>(std::lround(at.y * 16)));
        cv::circle(colour, p, 5 * 16, c, 1, cv::LINE_AA, shift);
        cv::line(colour, p - cv::Point(8 * 16, 0), p + cv::Point(8 * 16, 0), c, 1, cv::LINE_AA,
                 shift);
        cv::line(colour, p - cv::Point(0, 8 * 16), p + cv::Point(0, 8 * 16), c, 1, cv::LINE_AA,
                 shift);
        cv::putText(
            colour,
            std::to_string(d.board_of_point[i] + 1) + ":" + std::to_string(d.corner_of_point[i]),
            cv::Point(static_cast<int>(at.x) + 7, static_cast<int>(at.y) - 7),
            cv::FONT_HERSHEY_SIMPLEX, scale, c, 1, cv::LINE_AA);
    }
    return detail::encode_png(colour.cols, colour.rows, 3, colour.ptr(), 0);
}

}  // namespace rigcal
