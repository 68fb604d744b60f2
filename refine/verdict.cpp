// SPDX-License-Identifier: MIT
#include "refine/verdict.h"

#include "refine/refine.h"
#include "refine/robust.h"

namespace rigcal::detail {

// Tells a mirrored target by calibrating its points once more with z negated and comparing the two
// residual levels.
std::vector<point> mirrored_points(std::span<const point> points) {
    std::vector<point> mirror(points.begin(), points.end());
    for (point& p : mirror)
        p.z = -p.z;
    return mirror;
}

bool mirror_fits_better(std::span<const point> points, const camera_model& model, bool centre,
                        lens_model lens, bool robust, double s, int outliers) {
    const std::vector<point> mirror = mirrored_points(points);
    try {
        // Strictly below: with s = 2 the mirrored fit must come under 1. An infinite s lets any
        // finite sigma pass.
        if (!robust)
            return full_calibration(mirror, model, centre, lens).summary.sigma < kMirrorGain * s;
        robust_options search;
        search.max_subsets = kSearchSubsets;
        const robust_result r = robust_calibration(mirror, model, centre, lens, search);
        return r.account.sigma < kMirrorGain * s && static_cast<int>(r.outliers.size()) <= outliers;
    } catch (const error&) {
        // A mirrored calibration that fails is no evidence of mirroring.
        return false;
    }
}

}  // namespace rigcal::detail
