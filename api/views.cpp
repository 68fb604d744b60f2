// SPDX-License-Identifier: MIT
// The calibration of several views of one camera (refine/views.h), put together as a
// calibration: each view's residuals and statistics, and the whole calibration's over them.
#include <cmath>
#include <span>

#include "formats/data_file.h"
#include "model/camera_model.h"
#include "model/statistics.h"
#include "refine/parameters.h"
#include "refine/views.h"
#include "rigcal/rigcal.h"

namespace rigcal {

namespace {

std::string view_name(const std::vector<std::string>& names, std::size_t v) {
    if (v < names.size() && !names[v].empty()) return names[v];
    return "view " + std::to_string(v + 1);
}

// The summary of several sets of errors from each one's: counts, means, sums of squares.
error_summary combined(const std::vector<std::pair<int, error_summary>>& parts) {
    double n = 0, sum = 0, sse = 0, largest = 0;
    for (const auto& [count, e] : parts) {
        n += count;
        sum += count * e.mean;
        sse += e.sse;
        largest = std::max(largest, e.max);
    }
    error_summary s{};
    if (n < 1) return s;
    s.mean = sum / n;
    s.max = largest;
    s.sse = sse;
    s.stddev = n > 1 ? std::sqrt(std::max(sse - n * s.mean * s.mean, 0.0) / (n - 1)) : 0;
    return s;
}

}  // namespace

calibration calibrate_views(const std::vector<std::vector<point>>& views, const camera_model& model,
                            const calibration_options& options,
                            const std::vector<std::string>& names) {
    options.check();
    if (views.empty()) throw error(error_code::invalid_input, "no views to calibrate\n");
    if (views.size() == 1) return calibrate(views[0], model, options);
    if (options.how == mode::plain)
        throw error(error_code::invalid_input,
                    "several views are calibrated in a full mode only (the plain mode takes one "
                    "data file)\n");
    for (std::size_t v = 0; v < views.size(); ++v) {
        try {
            detail::check_points(views[v], -1);
        } catch (const error& e) {
            throw error(e.code(), view_name(names, v) + ": " + e.what());
        }
        if (views[v].size() < static_cast<std::size_t>(fewest_points))
            throw error(
                error_code::too_few_points,
                view_name(names, v) + ": " + too_few_points_message(options, views[v].size()));
    }
    std::vector<std::string> labels;
    for (std::size_t v = 0; v < views.size(); ++v)
        labels.push_back(view_name(names, v));
    std::vector<std::span<const point>> spans(views.begin(), views.end());
    const bool centre = options.how == mode::full_with_image_centre;
    const detail::parameter_set set{centre, options.lens};
    const detail::joint_calibration_result r =
        detail::joint_calibration(spans, labels, model, set, options);

    calibration c;
    c.camera_name = model.name;
    c.frame_rows = model.frame_rows;
    c.frame_height = detail::frame_of(model).rows;
    c.how = options.how;
    c.lens = options.lens;
    c.point_count = 0;
    c.summary = r.fit.summary;
    c.robust = r.account;
    std::vector<std::pair<int, error_summary>> distorted, undistorted, object;
    double normalized = 0;
    int inlier_count = 0;
    for (std::size_t k = 0; k < r.kept.size(); ++k) {
        const std::vector<point>& points = views[r.kept[k]];
        const detail::view_part& part = r.fit.views[k];
        view_calibration vc;
        vc.name = labels[r.kept[k]];
        vc.flat = r.flat[k];
        vc.point_count = static_cast<int>(points.size());
        vc.result = part.cam.c;
        vc.result.frame_rows = c.frame_height;
        std::vector<barrel_warning> warnings;
        vc.residuals = detail::image_residuals_of(part.cam, points, &warnings);
        std::vector<point> inliers;
        std::vector<residual> inlier_residuals;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const bool in = r.inliers[k][i] != 0;
            vc.inliers.push_back(in);
            if (!in) {
                ++vc.outliers;
                continue;
            }
            inliers.push_back(points[i]);
            inlier_residuals.push_back(vc.residuals[i]);
        }
        if (vc.outliers > 0) {
            warnings.clear();
            detail::image_residuals_of(part.cam, inliers, &warnings);
        }
        vc.accuracy =
            detail::measure_accuracy(part.cam, inliers, inlier_residuals, std::move(warnings));
        const int n = static_cast<int>(inliers.size());
        vc.rms = n > 0 ? std::sqrt(vc.accuracy.distorted_plane.sse / (2.0 * n)) : 0;
        if (part.covariance.status == covariance_status::available) vc.covariance = part.covariance;
        distorted.push_back({n, vc.accuracy.distorted_plane});
        undistorted.push_back({n, vc.accuracy.undistorted_plane});
        object.push_back({n, vc.accuracy.object_space});
        normalized += n * vc.accuracy.normalized;
        inlier_count += n;
        c.point_count += vc.point_count;
        c.residuals.insert(c.residuals.end(), vc.residuals.begin(), vc.residuals.end());
        c.inliers.insert(c.inliers.end(), vc.inliers.begin(), vc.inliers.end());
        for (const barrel_warning& w : vc.accuracy.warnings)
            c.accuracy.warnings.push_back(w);
        c.views.push_back(std::move(vc));
    }
    for (const std::size_t v : r.set_aside)
        c.set_aside.push_back(labels[v]);
    c.accuracy.distorted_plane = combined(distorted);
    c.accuracy.undistorted_plane = combined(undistorted);
    c.accuracy.object_space = combined(object);
    c.accuracy.normalized = inlier_count > 0 ? normalized / inlier_count : 0;
    if (c.robust.enabled) c.robust.all_points = detail::distorted_plane_error(c.residuals);
    c.result = c.views.front().result;
    if (c.views.front().covariance) {
        c.covariance = c.views.front().covariance;
    } else {
        covariance_estimate none;
        none.status = r.fit.views.front().covariance.status;
        c.covariance = none;
    }
    c.inliers.shrink_to_fit();
    return c;
}

}  // namespace rigcal
