// SPDX-License-Identifier: MIT
// What a calibration's picture is labelled with, and the grid of its uncertainty map.
#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "rigcal/types.h"
#include "view/layout.h"

namespace rigcal::detail {

// The labels of a calibration's picture: the data file, the camera, the mode, the frame, the
// rejected points and, where the calibration's residuals are the points', the report's own
// figures (the inliers' under a robust fit). The uncertainty map is the caller's to add.
fit_labels plot_labels(const calibration& c, std::span<const point> points,
                       const std::string& data_name, double valid_below);

// The uncertainty map's grid over a frame: some 5 canvas units a cell, map_columns across and
// the rows in the frame's shape (2 to 121).
inline constexpr int map_columns = 121;
int map_rows(const frame_size& frame);

// The picture of a calibration over map, its uncertainty: of one view, its points and their
// errors; of several (c.views), a panel for each view, its points and their errors through its
// own pose, then the frame's coverage by every view's points, each over the joint fit's map.
// points: every view's points in the views' order, as calibrated.
void write_calibration_plot(std::FILE* out, const calibration& c, std::span<const point> points,
                            const std::string& data_name, double valid_below,
                            const uncertainty_map& map);

}  // namespace rigcal::detail
