// SPDX-License-Identifier: MIT
#include "view/plot.h"

#include <algorithm>
#include <cmath>

#include "formats/report.h"
#include "model/statistics.h"

namespace rigcal::detail {

fit_labels plot_labels(const calibration& c, std::span<const point> points,
                       const std::string& data_name, double valid_below) {
    fit_labels labels{data_name, c.camera_name, mode_text(c.how), c.frame_rows, outliers_of(c)};
    labels.nominal_rows = c.frame_height;
    labels.robust = c.robust.enabled;
    labels.lens = c.lens;
    labels.valid_below = valid_below;
    if (c.residuals.size() == points.size() && !points.empty()) {
        labels.figures = c.accuracy.distorted_plane;
        labels.figure_points = static_cast<int>(points.size() - labels.outliers.size());
    }
    return labels;
}

int map_rows(const frame_size& frame) {
    const double shape = frame.columns > 0 ? frame.rows / frame.columns : 1;
    return std::isfinite(shape) ? std::clamp(static_cast<int>(std::lround(120 * shape)) + 1, 2, 121)
                                : 2;
}

}  // namespace rigcal::detail
