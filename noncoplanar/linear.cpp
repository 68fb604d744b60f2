// SPDX-License-Identifier: MIT
// The closed-form stages: sensor coordinates, the U system, Tx and Ty, sx and the rotation.
// Sums are formed left to right in the order written: that order decides the last bits of
// the results.
#include <cmath>
#include <limits>

#include "matrix/cholesky.h"
#include "noncoplanar/errors.h"
#include "noncoplanar/least_squares.h"
#include "noncoplanar/noncoplanar.h"

namespace rigcal::detail {

void ncc_sensor_coords(calib_context& ctx) {
    const camera_parameters& camera = ctx.camera_spec;
    const calibration_data& data = ctx.calib_data;
    const double k = 1 / camera.sx;
    // The work arrays hold one element per point (the second pass finds them sized).
    const std::size_t n = static_cast<std::size_t>(data.point_count);
    ctx.Xd.resize(n);
    ctx.Yd.resize(n);
    ctx.radius_sq.resize(n);
    for (int i = 0; i < data.point_count; ++i) {
        ctx.Xd[i] = (data.frame_x[i] - camera.Cx) * k * camera.pixel_dx;
        ctx.Yd[i] = (data.frame_y[i] - camera.Cy) * camera.pixel_dy;
        ctx.radius_sq[i] = ctx.Yd[i] * ctx.Yd[i] + ctx.Xd[i] * ctx.Xd[i];
    }
}

namespace {

// Whether the fit of the U system determines Ty = 1 / |u|, u = (U[4], U[5], U[6]).
//
// With r = M U - b, s^2 = sum r^2 / (n - 7) and Q the block of (M^T M)^-1 that belongs to u,
// the fit's covariance s^2 (M^T M)^-1 propagated to Ty gives var(Ty) = q / |u|^6 with
// q = s^2 u^T Q u, so t = |Ty| / sd(Ty) = u^T u / sqrt(q). Ty counts as determined when t >= 2,
// tested as (u^T u)^2 >= 4 q, and when q > 0 or the fit is exact (s^2 = 0). u^T Q u is
// w^T (M^T M)^-1 w with w = (0, 0, 0, u): one forward substitution with the Cholesky factor of
// M^T M, equilibrated by its diagonal first (columns of M differ by a factor of the target's
// size). Everything lives on the stack, and U itself is not touched. *t receives t (infinite
// for an exact fit or non-finite sums, 0 when q cannot be had). Non-finite sums are left
// to the check of the finished calibration, which names them.
bool ty_determined(const matrix_owner& M, const matrix_owner& b, const double* U, int n,
                   double* t) {
    *t = std::numeric_limits<double>::infinity();
    double A[7][7] = {};  // lower triangle of M^T M
    double sse = 0;
    for (int i = 0; i < n; ++i) {
        const double* row = M[i];
        double r = -b[i][0];
        for (int j = 0; j < 7; ++j) {
            r += row[j] * U[j];
            for (int k = 0; k <= j; ++k)
                A[j][k] += row[j] * row[k];
        }
        sse += r * r;
    }
    const double s2 = sse / (n - 7);
    for (int j = 0; j < 7; ++j)
        if (!std::isfinite(A[j][j])) return true;
    if (!std::isfinite(s2)) return true;
    const double w[7] = {0, 0, 0, 0, U[4], U[5], U[6]};
    double uQu = 0;
    if (!equilibrated_inverse_form(&A[0][0], 7, 7, w, 0, &uQu)) uQu = 0;
    const double q = s2 * uQu;
    const double uu = U[4] * U[4] + U[5] * U[5] + U[6] * U[6];
    if (q > 0) *t = uu / std::sqrt(q);
    if (!(q > 0) && 0 < s2) *t = 0;
    if (uu * uu < 4 * q) return false;
    return !(q <= 0 && 0 < s2);
}

}  // namespace

void ncc_compute_U(calib_context& ctx) {
    const calibration_data& data = ctx.calib_data;
    const int n = data.point_count;
    stage_system system(n, 7, "ncc compute U");
    const matrix_owner &M = system.M, &a = system.a, &b = system.b;

    // Row i: Yd*xw*U0 + Yd*yw*U1 + Yd*zw*U2 + Yd*U3 - Xd*xw*U4 - Xd*yw*U5 - Xd*zw*U6 = Xd.
    for (int i = 0; i < n; ++i) {
        const double xw = data.world_x[i], yw = data.world_y[i], zw = data.world_z[i];
        const double Xd = ctx.Xd[i], Yd = ctx.Yd[i];
        double* row = M[i];
        row[0] = xw * Yd;
        row[1] = yw * Yd;
        row[2] = zw * Yd;
        row[3] = Yd;
        row[4] = -(xw * Xd);
        row[5] = -(yw * Xd);
        row[6] = -(zw * Xd);
        b[i][0] = Xd;
    }
    const char* coplanar =
        "ncc compute U: error - non-coplanar calibration tried with data which may possibly be "
        "coplanar\n\n";
    system.solve(error_code::coplanar, coplanar);
    // The determinant threshold of the solve only catches a target in the plane z = 0; a flat
    // target anywhere else passes it on rounding noise.
    if (world_points_coplanar(data)) throw error(error_code::coplanar, coplanar);
    for (int j = 0; j < 7; ++j)
        ctx.U[j] = a[j][0];
    ctx.ty_t = std::numeric_limits<double>::infinity();
    if (n > 7 && !ty_determined(M, b, ctx.U, n, &ctx.ty_t))
        throw ty_undetermined_error(
            "ncc compute U: error - Ty is not determined by the data: the world origin is seen "
            "too near the image row through Cy\n");
}

void ncc_translation_xy(calib_context& ctx) {
    const calibration_data& data = ctx.calib_data;
    const double* U = ctx.U;
    const double s = std::sqrt(1 / (U[6] * U[6] + U[5] * U[5] + U[4] * U[4]));

    // Reference point: the observed point farthest from the image centre, lowest index on a
    // tie, point 0 when no radius exceeds 0.
    int k = 0;
    double largest = 0.0;
    for (int i = 0; i < data.point_count; ++i) {
        if (ctx.radius_sq[i] > largest) {
            largest = ctx.radius_sq[i];
            k = i;
        }
    }
    // Project it with Ty = +s. Ty keeps that sign when the projection points the same way as
    // the observed point, judged on the whole vector: a reference point near the image row or
    // column through the centre has one coordinate whose sign is noise.
    const double xw = data.world_x[k], yw = data.world_y[k], zw = data.world_z[k];
    const double x = (U[0] * s) * xw + (U[2] * s) * zw + (U[1] * s) * yw + U[3] * s;
    const double y = (U[4] * s) * xw + (U[6] * s) * zw + (U[5] * s) * yw + s;
    calibration_constants& r = ctx.calib_result;
    r.Ty = x * ctx.Xd[k] + y * ctx.Yd[k] > 0 ? s : -s;
    r.Tx = U[3] * r.Ty;
}

void ncc_scale_factor(calib_context& ctx) {
    const double* U = ctx.U;
    calibration_constants& r = ctx.calib_result;
    const double sx = std::sqrt(U[2] * U[2] + U[1] * U[1] + U[0] * U[0]) * std::fabs(r.Ty);
    ctx.camera_spec.sx = sx;
    // U was solved on sensor coordinates taken with sx = 1, so U[3] is sx * Tx / Ty.
    r.Tx = r.Tx / sx;
}

void ncc_rotation(calib_context& ctx) {
    const double* U = ctx.U;
    calibration_constants& r = ctx.calib_result;
    const double k = 1 / ctx.camera_spec.sx;
    const double Ty = r.Ty;
    // The first two rows, not normalised; the third enters only through its first element,
    // the first component of their cross product.
    const double a11 = Ty * k * U[0], a12 = U[1] * k * Ty, a13 = U[2] * k * Ty;
    const double a21 = U[4] * Ty, a22 = U[5] * Ty, a23 = U[6] * Ty;
    r.Rz = std::atan2(a21, a11);
    const double sRz = std::sin(r.Rz), cRz = std::cos(r.Rz);
    r.Ry = std::atan2(-(a23 * a12 - a22 * a13), sRz * a21 + cRz * a11);
    r.Rx = std::atan2(sRz * a13 - cRz * a23, cRz * a22 - sRz * a12);
    const rotation_matrix R = rotation_from_angles(r.Rx, r.Ry, r.Rz);
    r.r11 = R[0], r.r12 = R[1], r.r13 = R[2];
    r.r21 = R[3], r.r22 = R[4], r.r23 = R[5];
    r.r31 = R[6], r.r32 = R[7], r.r33 = R[8];
}

void rotation_angles(calib_context& ctx) {
    calibration_constants& r = ctx.calib_result;
    angles_from_rotation({r.r11, r.r12, r.r13, r.r21, r.r22, r.r23, r.r31, r.r32, r.r33}, &r.Rx,
                         &r.Ry, &r.Rz);
}

}  // namespace rigcal::detail
