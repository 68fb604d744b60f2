// SPDX-License-Identifier: MIT
#include "refine/parameters.h"

#include <cmath>

#include "model/camera_model.h"
#include "model/statistics.h"

namespace rigcal::detail {

namespace {

// Below this angle the closed forms of the coefficients below lose digits to cancellation;
// their series are exact to rounding there.
constexpr double kSmallAngle = 1e-2;

// [w]x^2 = w w^T - |w|^2 I, element (i, j).
double cross_squared(const double* w, double theta_sq, int i, int j) {
    return w[i] * w[j] - (i == j ? theta_sq : 0.0);
}

}  // namespace

void start_parameters(const parameter_block& block, double* x) {
    const camera& g = block.start.c;
    x[kOmega1] = x[kOmega2] = x[kOmega3] = 0;
    x[kTx] = g.Tx;
    x[kTy] = g.Ty;
    x[kTz] = g.Tz;
    x[kF] = g.f;
    x[kKappa1] = g.kappa1;
    x[kSx] = g.sx;
    if (has_centre(block)) {
        x[kCx] = g.Cx;
        x[kCy] = g.Cy;
    }
    if (block.kappa2) x[kappa2_index(block)] = g.kappa2;
}

rotation_matrix rotate_by(const double* w, const rotation_matrix& R0) {
    const double theta_sq = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    const double theta = std::sqrt(theta_sq);
    // exp([w]x) = I + a [w]x + b [w]x^2, a = sin(theta) / theta, b = (1 - cos(theta)) / theta^2,
    // the latter written with the half angle so that it keeps its digits for small theta.
    double a = 1, b = 0.5;
    if (theta > 0) {
        a = std::sin(theta) / theta;
        const double half = std::sin(theta / 2) / theta;
        b = 2 * half * half;
    }
    const double W[3][3] = {{0, -w[2], w[1]}, {w[2], 0, -w[0]}, {-w[1], w[0], 0}};
    double E[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            E[i][j] = (i == j ? 1.0 : 0.0) + a * W[i][j] + b * cross_squared(w, theta_sq, i, j);
    rotation_matrix R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R[3 * i + j] = E[i][0] * R0[j] + E[i][1] * R0[3 + j] + E[i][2] * R0[6 + j];
    return R;
}

void left_jacobian(const double* w, double Jl[3][3]) {
    const double theta_sq = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    const double theta = std::sqrt(theta_sq);
    // Jl = I + b [w]x + c [w]x^2, b = (1 - cos(theta)) / theta^2, c = (theta - sin(theta)) /
    // theta^3.
    double b = 0.5, c = 1.0 / 6;
    if (theta > 0) {
        const double half = std::sin(theta / 2) / theta;
        b = 2 * half * half;
    }
    if (theta < kSmallAngle) {
        c = 1.0 / 6 - theta_sq / 120 + theta_sq * theta_sq / 5040;
    } else {
        c = (theta - std::sin(theta)) / (theta_sq * theta);
    }
    const double W[3][3] = {{0, -w[2], w[1]}, {w[2], 0, -w[0]}, {-w[1], w[0], 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            Jl[i][j] = (i == j ? 1.0 : 0.0) + b * W[i][j] + c * cross_squared(w, theta_sq, i, j);
}

posed_camera camera_at(const parameter_block& block, const double* x) {
    posed_camera cam = block.start;
    cam.R = rotate_by(x + kOmega1, block.start.R);
    camera& c = cam.c;
    c.Tx = x[kTx];
    c.Ty = x[kTy];
    c.Tz = x[kTz];
    c.f = x[kF];
    c.kappa1 = x[kKappa1];
    c.sx = x[kSx];
    if (has_centre(block)) {
        c.Cx = x[kCx];
        c.Cy = x[kCy];
    }
    if (block.kappa2) c.kappa2 = x[kappa2_index(block)];
    return cam;
}

posed_camera camera_with_angles(posed_camera cam) {
    angles_from_rotation(cam.R, &cam.c.Rx, &cam.c.Ry, &cam.c.Rz);
    return cam;
}

void image_residuals(const parameter_block& block, std::span<const point> points, const double* x,
                     double* fvec) {
    const posed_camera cam = camera_at(block, x);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const image_residual r = distorted_plane_residual(cam, points[i]);
        fvec[2 * i] = r.dX;
        fvec[2 * i + 1] = r.dY;
    }
}

void image_jacobian(const parameter_block& block, std::span<const point> points, const double* x,
                    const double* fvec, double* fjac, int ldfjac) {
    const posed_camera cam = camera_at(block, x);
    const camera& g = cam.c;
    double Jl[3][3];
    left_jacobian(x + kOmega1, Jl);
    const double f = g.f, kappa1 = g.kappa1, kappa2 = g.kappa2;
    const double Fx = g.sx / g.pixel_dx, Fy = 1 / g.pixel_dy;  // sensor mm to pixels
    // A barrel distortion reaches undistorted radii below (2/3) R_max; the model clamps the
    // points beyond.
    double R_max = kappa1 < 0 ? std::sqrt(-1 / (3 * kappa1)) : 0;
    double reach = (2.0 / 3) * R_max;
    bool limited = kappa1 < 0;
    if (kappa2 != 0) limited = distortion_reach(kappa1, kappa2, &R_max, &reach);
    const bool centre = has_centre(block);
    const int k2 = block.kappa2 ? kappa2_index(block) : -1;
    double* column[kMaxParameters];
    for (int k = 0; k < block.count; ++k)
        column[k] = fjac + static_cast<long>(k) * ldfjac;

    for (std::size_t i = 0; i < points.size(); ++i) {
        const point& p = points[i];
        double c[3];
        world_to_camera(cam, p.x, p.y, p.z, &c[0], &c[1], &c[2]);
        const double w = 1 / c[2];
        const double Xu = (c[0] * w) * f, Yu = (c[1] * w) * f;
        // The distorted point of the projection, from the residuals: the cubic is not solved
        // a second time.
        const double Xd = (fvec[2 * i] + p.column - g.Cx) / Fx;
        const double Yd = (fvec[2 * i + 1] + p.row - g.Cy) / Fy;
        const double Ru = std::hypot(Xu, Yu);

        // B = d(Xd, Yd) / d(Xu, Yu), symmetric; k = d(Xd, Yd) / dkappa1.
        double B00, B01, B11, k0, k1, q0 = 0, q1 = 0;  // q = d(Xd, Yd) / dkappa2
        const bool quintic = k2 >= 0 || kappa2 != 0;
        if (quintic && !(limited && Ru >= reach)) {
            const double s = Xd * Xd + Yd * Yd;
            const double h = 1 + kappa1 * s + kappa2 * (s * s);
            const double slope = 1 + 3 * kappa1 * s + 5 * kappa2 * (s * s);
            const double e = 2 * (kappa1 + 2 * kappa2 * s) / slope;
            B00 = (1 - e * Xd * Xd) / h;
            B01 = -e * Xd * Yd / h;
            B11 = (1 - e * Yd * Yd) / h;
            k0 = -Xd * s / slope;
            k1 = -Yd * s / slope;
            q0 = k0 * s;
            q1 = k1 * s;
        } else if (quintic) {
            const double ux = Xu / Ru, uy = Yu / Ru, sc = R_max / Ru;
            B00 = sc * (1 - ux * ux);
            B01 = -sc * ux * uy;
            B11 = sc * (1 - uy * uy);
            const double s = R_max * R_max;
            const double den = 3 * kappa1 + 10 * kappa2 * s;
            const double dR1 = -3 * s / den / (2 * R_max);
            const double dR2 = -5 * s * s / den / (2 * R_max);
            k0 = ux * dR1;
            k1 = uy * dR1;
            q0 = ux * dR2;
            q1 = uy * dR2;
        } else if (!(kappa1 < 0 && Ru >= reach)) {
            const double Rd_sq = Xd * Xd + Yd * Yd;
            const double a = 1 + kappa1 * Rd_sq;
            const double slope = 1 + 3 * kappa1 * Rd_sq;
            const double e = 2 * kappa1 / slope;
            B00 = (1 - e * Xd * Xd) / a;
            B01 = -e * Xd * Yd / a;
            B11 = (1 - e * Yd * Yd) / a;
            k0 = -Xd * Rd_sq / slope;
            k1 = -Yd * Rd_sq / slope;
        } else {
            const double ux = Xu / Ru, uy = Yu / Ru, s = R_max / Ru;
            B00 = s * (1 - ux * ux);
            B01 = -s * ux * uy;
            B11 = s * (1 - uy * uy);
            const double dR_max = -R_max / (2 * kappa1);
            k0 = ux * dR_max;
            k1 = uy * dR_max;
        }

        // Rows of d(Xf, Yf) / dc, through d(Xu, Yu) / dc = f / zc [[1, 0, -xc / zc], [0, 1,
        // -yc / zc]].
        const double fw = f * w;
        const double G[2][3] = {
            {Fx * B00 * fw, Fx * B01 * fw, -Fx * (B00 * Xu + B01 * Yu) * w},
            {Fy * B01 * fw, Fy * B11 * fw, -Fy * (B01 * Xu + B11 * Yu) * w},
        };
        const double v[3] = {c[0] - g.Tx, c[1] - g.Ty, c[2] - g.Tz};
        const double dX_df = Fx * (B00 * c[0] + B01 * c[1]) * w;
        const double dY_df = Fy * (B01 * c[0] + B11 * c[1]) * w;
        for (int row = 0; row < 2; ++row) {
            const std::size_t at = 2 * i + static_cast<std::size_t>(row);
            const double* gr = G[row];
            // d/domega = g^T (-[v]x) Jl = (v x g)^T Jl.
            const double vg[3] = {v[1] * gr[2] - v[2] * gr[1], v[2] * gr[0] - v[0] * gr[2],
                                  v[0] * gr[1] - v[1] * gr[0]};
            for (int k = 0; k < 3; ++k)
                column[kOmega1 + k][at] = vg[0] * Jl[0][k] + vg[1] * Jl[1][k] + vg[2] * Jl[2][k];
            column[kTx][at] = gr[0];
            column[kTy][at] = gr[1];
            column[kTz][at] = gr[2];
            column[kF][at] = row == 0 ? dX_df : dY_df;
            column[kKappa1][at] = row == 0 ? Fx * k0 : Fy * k1;
            column[kSx][at] = row == 0 ? Xd / g.pixel_dx : 0.0;
            if (centre) {
                column[kCx][at] = row == 0 ? 1.0 : 0.0;
                column[kCy][at] = row == 0 ? 0.0 : 1.0;
            }
            if (k2 >= 0) column[k2][at] = row == 0 ? Fx * q0 : Fy * q1;
        }
    }
}

}  // namespace rigcal::detail
