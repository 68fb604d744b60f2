// SPDX-License-Identifier: MIT
// The distorted point of an undistorted one by Newton's method on the distortion polynomial,
// for the full refinement, which evaluates it for every point in every step of its fit.
//
// With Ru the undistorted radius and t = Rd / Ru, the distortion Ru = Rd (1 + kappa1 Rd^2 +
// kappa2 Rd^4) reads
//
//   t + a t^3 + b t^5 = 1,   a = kappa1 Ru^2,  b = kappa2 Ru^4,
//
// and (Xd, Yd) = t (Xu, Yu): no square root, no angle, no cube root. Newton's iteration starts
// from the root's series in a, t = 1 - a + 3 a^2 - 12 a^3 + 55 a^4 (off by about 273 |a|^5),
// less b. For a < 0 every term of that series is positive, so the start lies below the root,
// where the left-hand side is concave and every step stays below it. The iteration converges
// quadratically: with |a|, |b| <= 0.1 the error after a step of delta is below 7 delta^2, so a
// step of at most 1e-9 leaves it below the rounding of t. Two steps reach that for the
// distortion of a real lens (|a| of some 0.02).
//
// Near the reach of a distortion (where dRu/dRd falls to 0) the root becomes double and the
// iteration slow; there, and for anything else it does not settle within kMaxSteps, the
// function leaves the point to the model's own solve (distort_point), which also clamps a
// point beyond the reach. The two agree to the rounding of the root (a few units in the last
// place).
#pragma once

#include <cmath>

#include "model/camera_model.h"

namespace rigcal::detail {

// The distortion of one camera, prepared once for many points.
struct fast_distortion {
    camera lens;           // the camera whose kappa1 and kappa2 are used
    double limit_sq = 0;   // Ru^2 from which the model's own solve is used
    bool quintic = false;  // kappa2 != 0

    explicit fast_distortion(const camera& c) : lens(c), quintic(c.kappa2 != 0) {
        double R_max = 0, reach = 0;
        if (distortion_reach(c.kappa1, c.kappa2, &R_max, &reach)) {
            // Well inside the reach: 0.9 of it leaves the slope of the root at 1 - 0.9 or more
            // of its size at the origin for the cubic.
            const double inside = 0.9 * reach;
            limit_sq = inside * inside;
        } else {
            limit_sq = INFINITY;
        }
    }

    // (Xd, Yd) of (Xu, Yu); returns true when the point was clamped at the reach.
    bool distort(double Xu, double Yu, double* Xd, double* Yd) const {
        const double Ru_sq = Xu * Xu + Yu * Yu;
        const double a = lens.kappa1 * Ru_sq;
        const double b = lens.kappa2 * (Ru_sq * Ru_sq);
        if (Ru_sq < limit_sq && std::fabs(a) <= 0.1 && std::fabs(b) <= 0.1) {
            double t = 1 - a + (a * a) * (3 - a * (12 - 55 * a)) - b;
            for (int step = 0; step < kMaxSteps; ++step) {
                const double t_sq = t * t;
                const double value = t + t * t_sq * (a + b * t_sq) - 1;
                const double slope = 1 + t_sq * (3 * a + 5 * b * t_sq);
                if (!(slope > 0)) break;
                const double delta = value / slope;
                t -= delta;
                if (std::fabs(delta) <= 1e-9) {
                    *Xd = Xu * t;
                    *Yd = Yu * t;
                    return false;
                }
            }
        }
        return distort_point(lens, Xu, Yu, Xd, Yd);
    }

    static constexpr int kMaxSteps = 8;
};

}  // namespace rigcal::detail
