// SPDX-License-Identifier: MIT
// The target file: the ChArUco boards of a calibration target and where each lies in the world,
// as one JSON object (rigcal-target(5)):
//
//   {"dictionary": "DICT_4X4_100",
//    "boards": [{"squares": [7, 7], "square": 30, "marker": 18, "first_id": 0,
//                "origin": [15, 15, 0], "x_axis": [0, 1, 0], "y_axis": [1, 0, 0]}, ...]}
//
// Every key is required and no other is taken. squares are the board's columns and rows of
// squares (whole numbers from 2 to 100), square and marker their sides in mm (0 < marker <
// square), first_id the first of the board's marker ids; the boards' id ranges lie in the
// dictionary and do not overlap. x_axis and y_axis are unit vectors at right angles. Every
// corner's world point is finite, no two boards share a corner, and no two boards in one
// plane overlap.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "rigcal/detect.h"

namespace rigcal::detail {

// A larger target file is refused.
inline constexpr std::size_t kMaxTargetFileSize = 1 << 20;

// How far from 1 the length of an axis, and from 0 the product of the two, may be.
inline constexpr double kAxisTolerance = 1e-9;

// The number of markers in a dictionary of that name, 0 for a name that is none.
int dictionary_size(std::string_view name);

// The world point of the board point (u, v) [mm].
std::array<double, 3> board_to_world(const charuco_board& b, double u, double v);

// Corners of two boards nearer than this share of the target's smallest square, in every
// coordinate, are one world point.
inline constexpr double kSameCorner = 1e-3;

// Throws rigcal::error "target \"NAME\", line N: ...\n" naming the field at fault.
charuco_target target_from_json(std::string_view text, const std::string& name);

}  // namespace rigcal::detail
