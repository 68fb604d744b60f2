// SPDX-License-Identifier: MIT
// First estimates of the focal length f and the depth Tz, for a lens without distortion.
#include "noncoplanar/least_squares.h"
#include "noncoplanar/noncoplanar.h"

namespace rigcal::detail {

void ncc_compute_apx(calib_context& ctx) {
    const calibration_data& data = ctx.calib_data;
    calibration_constants& r = ctx.calib_result;
    const int n = data.point_count;
    stage_system system(n, 2, "ncc compute apx");
    const matrix_owner &M = system.M, &a = system.a, &b = system.b;

    // From Yd = f * yc / zc: f * yi - Tz * Yd = wi * Yd, with yi the camera y of the point and
    // wi its camera depth without Tz.
    for (int i = 0; i < n; ++i) {
        const double xw = data.world_x[i], yw = data.world_y[i], zw = data.world_z[i];
        const double yi = r.r22 * yw + r.r23 * zw + r.r21 * xw + r.Ty;
        const double wi = r.r32 * yw + r.r33 * zw + r.r31 * xw;
        M[i][0] = yi;
        M[i][1] = -ctx.Yd[i];
        b[i][0] = wi * ctx.Yd[i];
    }
    // The system is singular when yc / Yd is one value for every point, that is when every
    // point lies at one depth: on one plane, parallel to the sensor.
    system.solve(error_code::coplanar, "ncc compute apx: unable to solve system  Ma=b\n");
    r.f = a[0][0];
    r.Tz = a[1][0];
    r.kappa1 = 0.0;
}

}  // namespace rigcal::detail
