// SPDX-License-Identifier: MIT
#include "view/plot.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "formats/report.h"
#include "model/camera_model.h"
#include "model/statistics.h"
#include "view/svg.h"

namespace rigcal::detail {

// Turns a finished calibration into labels and layouts and hands them to the SVG writers. With at
// most one view, write_calibration_plot passes a single set of labels to write_fit_svg. With
// several, write_views_plot builds a layout for each view and a last one over the views' points
// together, then writes them as a stack; its layouts, labels and ids grow in step, so index k is
// the same panel in the three lists. The uncertainty map comes from the caller and must be put
// into the labels before a layout is made from them.
fit_labels plot_labels(const calibration& c, std::span<const point> points,
                       const std::string& data_name, double valid_below) {
    fit_labels labels{data_name, c.camera_name, mode_text(c.how), c.frame_rows, outliers_of(c)};
    labels.nominal_rows = c.frame_height;
    labels.robust = c.robust.enabled;
    labels.lens = c.lens;
    labels.valid_below = valid_below;
    // Equal counts are taken to mean that the calibration's residuals belong to these points.
    // Otherwise figure_points stays -1, and the title's figures come from the residuals passed to
    // the layout.
    if (c.residuals.size() == points.size() && !points.empty()) {
        labels.figures = c.accuracy.distorted_plane;
        labels.figure_points = static_cast<int>(points.size() - labels.outliers.size());
    }
    return labels;
}

// Scales the 120 cells across by the frame's shape and adds 1 to count grid points: 640 columns by
// 480 rows give 120 * 0.75 + 1 = 91. Without a positive column count the frame is taken as square
// (121); a shape that is not finite gives 2.
int map_rows(const frame_size& frame) {
    const double shape = frame.columns > 0 ? frame.rows / frame.columns : 1;
    return std::isfinite(shape) ? std::clamp(static_cast<int>(std::lround(120 * shape)) + 1, 2, 121)
                                : 2;
}

namespace {

// Each view's own points (view_points), else (points that are neither the kept views' nor
// every view's) where each view's residuals say it saw them.
std::vector<std::vector<point>> seen_points(const calibration& c, std::span<const point> points) {
    std::vector<std::vector<point>> views = view_points(c, points);
    if (!views.empty()) return views;
    for (const view_calibration& v : c.views) {
        std::vector<point>& seen = views.emplace_back();
        seen.reserve(v.residuals.size());
        // An error is the projection less the seen position, so subtracting it recovers where the
        // point was seen: projected 102.5 with error 0.5 gives 102. The target coordinates stay 0,
        // so these points cannot be projected again.
        for (const residual& r : v.residuals)
            seen.push_back(
                {0, 0, 0, r.projected_column - r.error_column, r.projected_row - r.error_row});
    }
    return views;
}

// The picture of a joint calibration of several views: a panel for each view, its points and
// their errors through its own pose, then the frame's coverage by every view's points, each
// over the uncertainty of the joint fit's intrinsics.
void write_views_plot(std::FILE* out, const calibration& c, std::span<const point> points,
                      double valid_below, const uncertainty_map& map) {
    const std::vector<std::vector<point>> seen = seen_points(c, points);
    const std::size_t n = c.views.size();
    std::vector<fit_layout> layouts;
    std::vector<fit_labels> labels;
    std::vector<std::string> ids;
    std::vector<point> every;
    std::string title;
    for (std::size_t k = 0; k < n; ++k) {
        const view_calibration& v = c.views[k];
        std::vector<int> outliers;
        // Indices count within this view, not over the joined points, and come out ascending as
        // fit_labels asks.
        for (std::size_t i = 0; i < v.inliers.size(); ++i)
            if (!v.inliers[i]) outliers.push_back(static_cast<int>(i));
        fit_labels l{v.name + ", view " + std::to_string(k + 1) + " of " + std::to_string(n),
                     c.camera_name, mode_text(c.how), c.frame_rows, outliers};
        l.nominal_rows = c.frame_height;
        l.robust = c.robust.enabled;
        l.lens = c.lens;
        l.valid_below = valid_below;
        l.map = map;
        if (v.residuals.size() == seen[k].size()) {
            l.figures = v.accuracy.distorted_plane;
            l.figure_points = v.point_count - v.outliers;
        }
        const std::vector<residual> residuals = v.residuals.size() == seen[k].size()
                                                    ? v.residuals
                                                    : image_residuals_of(posed(v.result), seen[k]);
        // The layout reads l, so it must be made before l is moved into labels below.
        layouts.push_back(lay_out_fit(v.result, seen[k], residuals, l));
        title += (k == 0 ? "" : ", ") + v.name;
        labels.push_back(std::move(l));
        ids.push_back("view-" + std::to_string(k + 1));
        every.insert(every.end(), seen[k].begin(), seen[k].end());
    }
    fit_labels coverage =
        plot_labels(c, every, "the coverage of all " + std::to_string(n) + " views", valid_below);
    coverage.map = map;
    layouts.push_back(lay_out_fit(c.result, every, residuals_for(c, every), coverage));
    labels.push_back(std::move(coverage));
    ids.emplace_back("coverage");
    write_stacked_svg(out, title, layouts, labels, ids);
}

}  // namespace

void write_calibration_plot(std::FILE* out, const calibration& c, std::span<const point> points,
                            const std::string& data_name, double valid_below,
                            const uncertainty_map& map) {
    if (c.views.size() > 1) return write_views_plot(out, c, points, valid_below, map);
    fit_labels labels = plot_labels(c, points, data_name, valid_below);
    labels.map = map;
    write_fit_svg(out, c.result, points, residuals_for(c, points), labels);
}

}  // namespace rigcal::detail
