// SPDX-License-Identifier: MIT
#include "refine/results.h"

#include <utility>

namespace rigcal::detail {

void take_fit(calibration& c, full_fit fit, normal_equations* system) {
    // Only the camera itself is kept; the fit's rotation matrix is dropped.
    c.result = fit.cam.c;
    c.summary = fit.summary;
    c.covariance = std::move(fit.covariance);
    *system = std::move(fit.system);
}

void take_robust_fit(calibration& c, robust_result r, int misfit_kept, normal_equations* system) {
    // Moves r.fit alone, so the account and outliers are still whole below.
    take_fit(c, std::move(r.fit), system);
    c.robust = std::move(r.account);
    c.robust.misfit_kept = misfit_kept;
    // Marks are only cleared here, so kept points must already be marked true.
    for (const int i : r.outliers)
        c.inliers[static_cast<std::size_t>(i)] = false;
}

}  // namespace rigcal::detail
