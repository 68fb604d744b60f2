// SPDX-License-Identifier: MIT
#include "refine/parameters.h"

#include <cmath>

#include "model/camera_model.h"
#include "model/lens.h"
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

const char* parameter_set::name(int k) const {
    static const char* const fixed[] = {"omega1", "omega2", "omega3", "Tx", "Ty",
                                        "Tz",     "f",      "kappa1", "sx"};
    if (k <= kSx) return fixed[k];
    if (centre && k == kCx) return "Cx";
    if (centre && k == kCy) return "Cy";
    for (int j = 1; j < radial_terms(); ++j)
        if (k == radial_index(j)) return kRadialTermNames[j];
    for (int j = 0; j < kTangentialTerms; ++j)
        if (k == tangential_index(j)) return kTangentialTermNames[j];
    return "";
}

void start_parameters(const parameter_block& block, double* x) {
    const camera& g = block.start.c;
    x[kOmega1] = x[kOmega2] = x[kOmega3] = 0;
    x[kTx] = g.Tx;
    x[kTy] = g.Ty;
    x[kTz] = g.Tz;
    x[kF] = g.f;
    x[kSx] = g.sx;
    if (block.set.centre) {
        x[kCx] = g.Cx;
        x[kCy] = g.Cy;
    }
    const lens l = lens_of(g);
    for (int j = 0; j < block.set.radial_terms(); ++j)
        x[block.set.radial_index(j)] = l.kappa[j];
    for (int j = 0; block.set.tangential() && j < kTangentialTerms; ++j)
        x[block.set.tangential_index(j)] = l.p[j];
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
    c.sx = x[kSx];
    if (block.set.centre) {
        c.Cx = x[kCx];
        c.Cy = x[kCy];
    }
    lens l = lens_of(c);
    for (int j = 0; j < block.set.radial_terms(); ++j)
        l.kappa[j] = x[block.set.radial_index(j)];
    for (int j = 0; block.set.tangential() && j < kTangentialTerms; ++j)
        l.p[j] = x[block.set.tangential_index(j)];
    set_lens(c, l);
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
    double f;
    double Fx, Fy;  // sensor mm to pixels
    lens l;
    lens_reach reach;
    bool centre;
    int radial[kRadialTerms];  // the positions of the lens's terms in x, -1 for one not fitted
    int tangential[kTangentialTerms];  // of p1, p2, -1 when they are not fitted
};

jacobian_context context_at(const parameter_block& block, const double* x) {
    jacobian_context j;
    j.cam = camera_at(block, x);
    const camera& g = j.cam.c;
    left_jacobian(x + kOmega1, j.Jl);
    j.f = g.f;
    j.Fx = g.sx / g.pixel_dx;
    j.Fy = 1 / g.pixel_dy;
    j.l = lens_of(g);
    j.reach = reach_of(j.l);
    j.centre = block.set.centre;
    for (int k = 0; k < kRadialTerms; ++k)
        j.radial[k] = k < block.set.radial_terms() ? block.set.radial_index(k) : -1;
    for (int k = 0; k < kTangentialTerms; ++k)
        j.tangential[k] = block.set.tangential_index(k);
    return j;
}

// The two rows d(Xf, Yf) / dx of one point, from its camera point c, its undistorted point
// (Xu, Yu) and its distorted point (Xd, Yd).
inline void point_rows(const jacobian_context& j, const double c[3], double Xu, double Yu,
                       double Xd, double Yd, double rows[2][kMaxParameters]) {
    const camera& g = j.cam.c;
    const double f = j.f, Fx = j.Fx, Fy = j.Fy;
    const double w = 1 / c[2];
    // B = d(Xd, Yd) / d(Xu, Yu), symmetric, and d(Xd, Yd) / dkappa_j.
    const distortion_derivatives D = derivatives_at(j.l, j.reach, Xu, Yu, Xd, Yd);
    const double B00 = D.B00, B01 = D.B01, B11 = D.B11;
    double dp[kTangentialTerms][2] = {};
    if (j.tangential[0] >= 0) decentering_derivatives(D, Xd, Yd, dp);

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
        out[kSx] = row == 0 ? Xd / g.pixel_dx : 0.0;
        if (j.centre) {
            out[kCx] = row == 0 ? 1.0 : 0.0;
            out[kCy] = row == 0 ? 0.0 : 1.0;
        }
        for (int k = 0; k < kRadialTerms; ++k)
            if (j.radial[k] >= 0)
                out[j.radial[k]] = row == 0 ? Fx * D.kappa[k][0] : Fy * D.kappa[k][1];
        for (int k = 0; k < kTangentialTerms; ++k)
            if (j.tangential[k] >= 0)
                out[j.tangential[k]] = row == 0 ? Fx * dp[k][0] : Fy * dp[k][1];
    }
}

// Adds the two rows of one point, with their residuals r, to the sums of s (P parameters),
// both rows at once.
template <int P>
inline void accumulate(const double rows[2][kMaxParameters], const double r[2],
                       normal_equations* s) {
    const double* j0 = rows[0];
    const double* j1 = rows[1];
    for (int a = 0; a < P; ++a) {
        const double x = j0[a], y = j1[a];
        s->g[a] += x * r[0] + y * r[1];
        s->column_sums[0][a] += x;
        s->column_sums[1][a] += y;
        double* A = s->A[a];
        for (int b = 0; b <= a; ++b)
            A[b] += x * j0[b] + y * j1[b];
    }
    s->residual_sums[0] += r[0];
    s->residual_sums[1] += r[1];
    s->sse += r[0] * r[0] + r[1] * r[1];
}

template <int P>
void normal_equations_of(const jacobian_context& j, std::span<const point> points,
                         normal_equations* s) {
    const newton_distortion lens(j.l);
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
    const int count = block.set.count();
    double* column[kMaxParameters];
    for (int k = 0; k < count; ++k)
        column[k] = fjac + static_cast<long>(k) * ldfjac;
    double rows[2][kMaxParameters];
    for (std::size_t i = 0; i < points.size(); ++i) {
        const point& p = points[i];
        double c[3];
        world_to_camera(j.cam, p.x, p.y, p.z, &c[0], &c[1], &c[2]);
        const double w = 1 / c[2];
        const double Xu = (c[0] * w) * j.f, Yu = (c[1] * w) * j.f;
        // The distorted point of the projection, from the residuals: the lens's equation is
        // not solved a second time.
        const double Xd = (fvec[2 * i] + p.column - g.Cx) / j.Fx;
        const double Yd = (fvec[2 * i + 1] + p.row - g.Cy) / j.Fy;
        point_rows(j, c, Xu, Yu, Xd, Yd, rows);
        for (int k = 0; k < count; ++k) {
            column[k][2 * i] = rows[0][k];
            column[k][2 * i + 1] = rows[1][k];
        }
    }
}

void image_normal_equations(const parameter_block& block, std::span<const point> points,
                            const double* x, normal_equations* s) {
    *s = normal_equations{};
    const int count = block.set.count();
    s->count = count;
    const jacobian_context j = context_at(block, x);
    switch (count) {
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
            normal_equations_of<kMaxParameters>(j, points, s);
            break;
    }
    for (int a = 0; a < count; ++a)
        for (int b = 0; b < a; ++b)
            s->A[b][a] = s->A[a][b];
}

}  // namespace rigcal::detail
