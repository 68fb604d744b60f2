// SPDX-License-Identifier: MIT
// A full or robust fit's results set in the calibration that reports them.
#pragma once

#include "refine/refine.h"
#include "refine/robust.h"
#include "rigcal/types.h"

namespace rigcal::detail {

// The fit's camera, solver summary and covariance in c, and its normal equations in *system.
void take_fit(calibration& c, full_fit fit, normal_equations* system);

// As take_fit, with the robust account (misfit_kept the rejected points taken back) and the
// outliers marked in c.inliers (which holds every point).
void take_robust_fit(calibration& c, robust_result r, int misfit_kept, normal_equations* system);

}  // namespace rigcal::detail
