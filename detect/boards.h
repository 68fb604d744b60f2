// SPDX-License-Identifier: MIT
// The boards of a target as OpenCV knows them, and as they are printed: the marker pattern of
// every white square, each board as an image at a given resolution and as an SVG picture.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <opencv2/aruco/charuco.hpp>

#include "formats/target_file.h"  // board_to_world
#include "rigcal/detect.h"

namespace rigcal::detail {

// The dictionary of the target's name (one that target_from_json accepted).
cv::Ptr<cv::aruco::Dictionary> dictionary_of(const charuco_target& t);

// Board k as OpenCV's ChArUco board, with the board's own ids.
cv::Ptr<cv::aruco::CharucoBoard> opencv_board(const charuco_target& t, int k);

// The black rectangles of a printed board in its own coordinates [mm]: the black squares and
// the black cells of every marker. No two overlap.
struct rectangle {
    double u0, v0, u1, v1;
};
std::vector<rectangle> black_rectangles(const charuco_target& t, int k);

}  // namespace rigcal::detail
