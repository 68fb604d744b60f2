// SPDX-License-Identifier: MIT
// The calibration of several views of one camera: the views checked (formats/data_file.h),
// fitted together (refine/views.h) and put together as a calibration
// (refine/views_calibration.h).
#include <span>

#include "formats/calibration_text.h"
#include "formats/data_file.h"
#include "refine/parameters.h"
#include "refine/uncertainty.h"
#include "refine/views.h"
#include "refine/views_calibration.h"
#include "rigcal/rigcal.h"
#include "verdict/views.h"

namespace rigcal {

calibration calibrate_views(const std::vector<std::vector<point>>& views, const camera_model& model,
                            const calibration_options& options,
                            const std::vector<std::string>& names) {
    options.check();
    if (views.empty()) throw error(error_code::invalid_input, "no views to calibrate\n");
    // A single view takes the ordinary path, so this must stay ahead of the refusal of the plain
    // mode, which one view may use. The names play no part then.
    if (views.size() == 1) return calibrate(views[0], model, options);
    if (options.how == mode::plain)
        throw error(error_code::invalid_input,
                    "several views are calibrated in a full mode only (the plain mode takes one "
                    "data file)\n");
    // The labels are made once, so the check, the fit and the finished calibration call a view by
    // the same name.
    const std::vector<std::string> labels = detail::view_labels(names, views.size());
    detail::check_views(views, labels, options.how, options.robust.enabled, fewest_points);
    // The spans own no points: they look into views, which must stay unchanged while the joint fit
    // runs.
    std::vector<std::span<const point>> spans(views.begin(), views.end());
    const bool centre = options.how == mode::full_with_image_centre;
    // The fit and the verdict get this same set, so the verdict is passed on the parameters that
    // were really fitted.
    const detail::parameter_set set{centre, options.lens};
    const detail::joint_calibration_result r =
        detail::joint_calibration(spans, labels, model, set, options);
    calibration c = detail::views_calibration(r, views, labels, model, options);
    // Comes last because it works on the calibration already put together, along with the raw
    // result of the fit.
    detail::judge_views(c, r, views, set, model);
    return c;
}

camera read_calibration(const std::string& path, int view) {
    return detail::parse_calibration_text(detail::read_calibration_text(path), path, view);
}

camera_with_covariance read_calibration_with_covariance(const std::string& path, int view) {
    camera_with_covariance c =
        detail::parse_covariance_text(detail::read_calibration_text(path), path, view);
    detail::check_stored_covariance(c, path);
    return c;
}

}  // namespace rigcal
