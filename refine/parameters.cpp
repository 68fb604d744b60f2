// SPDX-License-Identifier: MIT
#include "refine/parameters.h"

#include <cmath>

#include "model/camera_model.h"
#include "model/fast_distortion.h"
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

namespace {

// What the Jacobian of every point shares at one x.
struct jacobian_context {
    posed_camera cam;
    double Jl[3][3];
    double f, kappa1, kappa2;
    double Fx, Fy;  // sensor mm to pixels
    double R_max, reach;
    bool limited;  // the distortion has a reach, beyond which the model clamps
    bool quintic;  // kappa2 is a parameter or not 0
    bool centre;
    int k2;  // the index of kappa2, -1 when it is no parameter
};

jacobian_context context_at(const parameter_block& block, const double* x) {
    jacobian_context j{};
    j.cam = camera_at(block, x);
    const camera& g = j.cam.c;
    left_jacobian(x + kOmega1, j.Jl);
    j.f = g.f;
    j.kappa1 = g.kappa1;
    j.kappa2 = g.kappa2;
    j.Fx = g.sx / g.pixel_dx;
    j.Fy = 1 / g.pixel_dy;
    // A barrel distortion reaches undistorted radii below (2/3) R_max; the model clamps the
    // points beyond.
    j.R_max = j.kappa1 < 0 ? std::sqrt(-1 / (3 * j.kappa1)) : 0;
    j.reach = (2.0 / 3) * j.R_max;
    j.limited = j.kappa1 < 0;
    if (j.kappa2 != 0) j.limited = distortion_reach(j.kappa1, j.kappa2, &j.R_max, &j.reach);
    j.centre = has_centre(block);
    j.k2 = block.kappa2 ? kappa2_index(block) : -1;
    j.quintic = j.k2 >= 0 || j.kappa2 != 0;
    return j;
}

// The two rows d(Xf, Yf) / dx of one point, from its camera point c, its undistorted point
// (Xu, Yu) and its distorted point (Xd, Yd).
inline void point_rows(const jacobian_context& j, const double c[3], double Xu, double Yu,
                       double Xd, double Yd, double rows[2][kMaxParameters]) {
    const camera& g = j.cam.c;
    const double f = j.f, kappa1 = j.kappa1, kappa2 = j.kappa2;
    const double Fx = j.Fx, Fy = j.Fy;
    const double R_max = j.R_max, reach = j.reach;
    const double w = 1 / c[2];
    // Whether the point lies at or beyond the reach; its radius Ru is needed only then. Below
    // 0.81 reach^2 in the square, hypot's radius cannot reach it.
    bool beyond = false;
    double Ru = 0;
    if (j.limited && !(Xu * Xu + Yu * Yu < 0.81 * (reach * reach))) {
        Ru = std::hypot(Xu, Yu);
        beyond = Ru >= reach;
    }

    // B = d(Xd, Yd) / d(Xu, Yu), symmetric; k = d(Xd, Yd) / dkappa1.
    double B00, B01, B11, k0, k1, q0 = 0, q1 = 0;  // q = d(Xd, Yd) / dkappa2
    if (j.quintic && !beyond) {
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
    } else if (j.quintic) {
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
    } else if (!beyond) {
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
        const double* gr = G[row];
        double* out = rows[row];
        // d/domega = g^T (-[v]x) Jl = (v x g)^T Jl.
        const double vg[3] = {v[1] * gr[2] - v[2] * gr[1], v[2] * gr[0] - v[0] * gr[2],
                              v[0] * gr[1] - v[1] * gr[0]};
        for (int k = 0; k < 3; ++k)
            out[kOmega1 + k] = vg[0] * j.Jl[0][k] + vg[1] * j.Jl[1][k] + vg[2] * j.Jl[2][k];
        out[kTx] = gr[0];
        out[kTy] = gr[1];
        out[kTz] = gr[2];
        out[kF] = row == 0 ? dX_df : dY_df;
        out[kKappa1] = row == 0 ? Fx * k0 : Fy * k1;
        out[kSx] = row == 0 ? Xd / g.pixel_dx : 0.0;
        if (j.centre) {
            out[kCx] = row == 0 ? 1.0 : 0.0;
            out[kCy] = row == 0 ? 0.0 : 1.0;
        }
        if (j.k2 >= 0) out[j.k2] = row == 0 ? Fx * q0 : Fy * q1;
    }
}

// Adds the two rows of one point, with their residuals r, to the sums of s (P parameters).
template <int P>
inline void accumulate(const double rows[2][kMaxParameters], const double r[2],
                       normal_equations* s) {
    for (int row = 0; row < 2; ++row) {
        const double* jr = rows[row];
        for (int a = 0; a < P; ++a) {
            const double ja = jr[a];
            s->g[a] += ja * r[row];
            s->column_sums[row][a] += ja;
            for (int b = 0; b <= a; ++b)
                s->A[a][b] += ja * jr[b];
        }
    }
    s->residual_sums[0] += r[0];
    s->residual_sums[1] += r[1];
    s->sse += r[0] * r[0] + r[1] * r[1];
}

template <int P>
void normal_equations_of(const jacobian_context& j, std::span<const point> points,
                         normal_equations* s) {
    const fast_distortion lens(j.cam.c);
    const camera& g = j.cam.c;
    double rows[2][kMaxParameters] = {};
    for (const point& p : points) {
        double c[3];
        world_to_camera(j.cam, p.x, p.y, p.z, &c[0], &c[1], &c[2]);
        const double w = 1 / c[2];
        const double Xu = (c[0] * w) * j.f, Yu = (c[1] * w) * j.f;
        double Xd, Yd;
        lens.distort(Xu, Yu, &Xd, &Yd);
        const double r[2] = {(j.Fx * Xd + g.Cx) - p.column, (Yd / g.pixel_dy + g.Cy) - p.row};
        point_rows(j, c, Xu, Yu, Xd, Yd, rows);
        accumulate<P>(rows, r, s);
    }
}

}  // namespace

void image_jacobian(const parameter_block& block, std::span<const point> points, const double* x,
                    const double* fvec, double* fjac, int ldfjac) {
    const jacobian_context j = context_at(block, x);
    const camera& g = j.cam.c;
    double* column[kMaxParameters];
    for (int k = 0; k < block.count; ++k)
        column[k] = fjac + static_cast<long>(k) * ldfjac;
    double rows[2][kMaxParameters];
    for (std::size_t i = 0; i < points.size(); ++i) {
        const point& p = points[i];
        double c[3];
        world_to_camera(j.cam, p.x, p.y, p.z, &c[0], &c[1], &c[2]);
        const double w = 1 / c[2];
        const double Xu = (c[0] * w) * j.f, Yu = (c[1] * w) * j.f;
        // The distorted point of the projection, from the residuals: the cubic is not solved
        // a second time.
        const double Xd = (fvec[2 * i] + p.column - g.Cx) / j.Fx;
        const double Yd = (fvec[2 * i + 1] + p.row - g.Cy) / j.Fy;
        point_rows(j, c, Xu, Yu, Xd, Yd, rows);
        for (int k = 0; k < block.count; ++k) {
            column[k][2 * i] = rows[0][k];
            column[k][2 * i + 1] = rows[1][k];
        }
    }
}

void image_normal_equations(const parameter_block& block, std::span<const point> points,
                            const double* x, normal_equations* s) {
    *s = normal_equations{};
    s->count = block.count;
    const jacobian_context j = context_at(block, x);
    switch (block.count) {
        case 9:
            normal_equations_of<9>(j, points, s);
            break;
        case 10:
            normal_equations_of<10>(j, points, s);
            break;
        case 11:
            normal_equations_of<11>(j, points, s);
            break;
        default:
            normal_equations_of<12>(j, points, s);
            break;
    }
    for (int a = 0; a < block.count; ++a)
        for (int b = 0; b < a; ++b)
            s->A[b][a] = s->A[a][b];
}

}  // namespace rigcal::detail
