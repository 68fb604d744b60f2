// SPDX-License-Identifier: MIT
// The judgements of a calibration of several views, into its diagnostics: the far points
// without --robust, what a larger model would gain (the centre with it fixed, kappa2 without
// it: the reduction of the sum of squares that one Gauss-Newton step of the joint fit of the
// larger model predicts, against the levels of rigcal/thresholds.h in s^2), and the parts of the
// frame where no view has a point.
#pragma once

#include <span>
#include <vector>

#include "model/camera_model.h"
#include "refine/parameters.h"
#include "refine/views.h"
#include "rigcal/types.h"

namespace rigcal::detail {

// c: the calibration put together from the joint fit r of the views (its views, residuals,
// inliers and summary), calibrated with the camera model. With the centre fitted, also the
// chi-square of its shift from the model's (centre_shift, centre_undetermined).
void judge_views(calibration& c, const joint_calibration_result& r,
                 std::span<const std::vector<point>> views, const parameter_set& set,
                 const camera_model& model);

}  // namespace rigcal::detail
