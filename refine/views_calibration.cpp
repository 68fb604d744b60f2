// SPDX-License-Identifier: MIT
#include "refine/views_calibration.h"

#include <utility>

#include "model/camera_model.h"
#include "model/statistics.h"

namespace rigcal::detail {

// Joins two numberings: the fit's parts, flat flags and inliers go by position k among the kept
// views, while views and labels go by the caller's index, which r.kept[k] gives.
calibration views_calibration(const joint_calibration_result& r,
                              std::span<const std::vector<point>> views,
                              std::span<const std::string> labels, const camera_model& model,
                              const calibration_options& options) {
    calibration c = calibration_for(model, options);
    c.summary = r.fit.summary;
    c.robust = r.account;
    // Running sums over every view, set aside or not, so first_point counts in the caller's whole
    // list: sizes 10, 12, 8 give 0, 10, 22, 30, and the third view starts at 22 even when the
    // second is set aside.
    std::vector<int> firsts(views.size() + 1, 0);
    for (std::size_t v = 0; v < views.size(); ++v)
        firsts[v + 1] = firsts[v] + static_cast<int>(views[v].size());
    for (std::size_t k = 0; k < r.kept.size(); ++k) {
        const view_part& part = r.fit.views[k];
        view_calibration vc;
        vc.name = labels[r.kept[k]];
        vc.flat = r.flat[k];
        vc.point_count = static_cast<int>(views[r.kept[k]].size());
        vc.first_point = firsts[r.kept[k]];
        vc.result = part.cam.c;
        vc.result.frame_rows = c.frame_height;
        measure_view(vc, part.cam, views[r.kept[k]], r.inliers[k]);
        if (part.covariance.status == covariance_status::available) vc.covariance = part.covariance;
        c.views.push_back(std::move(vc));
    }
    for (const std::size_t v : r.set_aside)
        c.set_aside.push_back(labels[v]);
    // Runs after the loop because it takes its figures from the finished c.views.
    measure_views(c);
    // Needs at least one kept view, as front() of an empty vector is undefined.
    c.result = c.views.front().result;
    if (c.views.front().covariance) {
        c.covariance = c.views.front().covariance;
    } else {
        covariance_estimate none;
        none.status = r.fit.views.front().covariance.status;
        c.covariance = none;
    }
    return c;
}

}  // namespace rigcal::detail
