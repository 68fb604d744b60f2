// SPDX-License-Identifier: MIT
#include "refine/homography.h"

#include <algorithm>
#include <cmath>

#include "model/rotation.h"
#include "refine/lm.h"

namespace rigcal::detail {

namespace {

using vec3 = std::array<double, 3>;

double dot(const vec3& a, const vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

vec3 cross(const vec3& a, const vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The length of a must not be zero: the division would then leave no finite direction.
vec3 unit(const vec3& a) {
    const double n = std::sqrt(dot(a, a));
    return {a[0] / n, a[1] / n, a[2] / n};
}

// The eigenvalues (descending) and eigenvectors (the columns of V) of the symmetric S, by
// Jacobi rotations.
void symmetric_eigen(double S[3][3], double values[3], double V[3][3]) {
    // V starts as the identity and takes on each rotation applied to S, so its columns end as the
    // eigenvectors. S is overwritten on the way.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            V[i][j] = i == j ? 1 : 0;
    for (int sweep = 0; sweep < 50; ++sweep) {
        const double off = S[0][1] * S[0][1] + S[0][2] * S[0][2] + S[1][2] * S[1][2];
        const double diag = S[0][0] * S[0][0] + S[1][1] * S[1][1] + S[2][2] * S[2][2];
        // The test is relative to the diagonal, so the scale of S does not matter. Written as a
        // negation, it also ends the loop for a zero S (0 > 0 is false) and for NaN.
        if (!(off > 1e-30 * diag)) break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                // An element that is already zero needs no rotation, and theta would divide by it.
                if (S[p][q] == 0) continue;
                // t is the tangent of the angle that brings S[p][q] to zero, the smaller of the
                // two roots, so that |t| <= 1. With S[p][p] = S[q][q] = 2 and S[p][q] = 1, theta =
                // 0 and t = 1, and the diagonal becomes 1 and 3.
                const double theta = (S[q][q] - S[p][p]) / (2 * S[p][q]);
                const double t =
                    (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double a = S[k][p], b = S[k][q];
                    S[k][p] = c * a - s * b;
                    S[k][q] = s * a + c * b;
                }
                // The rows are turned after the columns and read the values just written there:
                // together the two loops form J^T S J, which keeps S symmetric.
                for (int k = 0; k < 3; ++k) {
                    const double a = S[p][k], b = S[q][k];
                    S[p][k] = c * a - s * b;
                    S[q][k] = s * a + c * b;
                }
                for (int k = 0; k < 3; ++k) {
                    const double a = V[k][p], b = V[k][q];
                    V[k][p] = c * a - s * b;
                    V[k][q] = s * a + c * b;
                }
            }
    }
    // The indices are sorted rather than the values, so that each eigenvector can follow its
    // eigenvalue. W holds the reordered columns because V is still being read.
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return S[a][a] > S[b][b]; });
    double W[3][3];
    for (int k = 0; k < 3; ++k) {
        values[k] = S[order[k]][order[k]];
        for (int i = 0; i < 3; ++i)
            W[i][k] = V[i][order[k]];
    }
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            V[i][k] = W[i][k];
}

// The undistorted sensor point [mm] of a pixel, the lens neglected.
void sensor_point(const camera& cam, const point& p, double* X, double* Y) {
    *X = (p.column - cam.Cx) * cam.pixel_dx / cam.sx;
    *Y = (p.row - cam.Cy) * cam.pixel_dy;
}

}  // namespace

plane_frame plane_of(std::span<const point> points) {
    plane_frame plane{};
    const double n = static_cast<double>(points.size());
    // Without points the frame stays all zero, so e1, e2 and e3 are not unit vectors then.
    if (points.empty()) return plane;
    for (const point& p : points) {
        plane.o[0] += p.x / n;
        plane.o[1] += p.y / n;
        plane.o[2] += p.z / n;
    }
    double S[3][3] = {};
    for (const point& p : points) {
        const double d[3] = {p.x - plane.o[0], p.y - plane.o[1], p.z - plane.o[2]};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                S[i][j] += d[i] * d[j] / n;
    }
    double values[3], V[3][3];
    symmetric_eigen(S, values, V);
    plane.e1 = unit({V[0][0], V[1][0], V[2][0]});
    // The third eigenvector is not used: its sign is arbitrary, and the cross products make the
    // frame right-handed whatever signs the solver gave.
    plane.e3 = unit(cross(plane.e1, {V[0][1], V[1][1], V[2][1]}));
    plane.e2 = cross(plane.e3, plane.e1);
    // Rounding can leave the smallest eigenvalue of a flat set slightly below zero, whose root
    // would be NaN.
    for (int k = 0; k < 3; ++k)
        plane.spread[k] = std::sqrt(std::max(values[k], 0.0));
    return plane;
}

// The measure is spread[1], the narrower extent within the plane: at 50 mm the points may lie 5e-5
// mm off it. Points on a line have almost no spread[1], so the bound shrinks to almost nothing as
// well.
bool is_flat(const plane_frame& plane) {
    return plane.spread[2] <= kFlatShare * plane.spread[1];
}

std::optional<std::array<double, 9>> plane_homography(std::span<const point> points,
                                                      const plane_frame& plane, const camera& cam) {
    // Each point gives two equations, and there are eight unknowns.
    if (points.size() < 4) return std::nullopt;
    const double n = static_cast<double>(points.size());
    // The normalisations: plane coordinates and sensor points about their centroids, scaled to
    // unit root mean square distance.
    double mu = 0, mv = 0, mX = 0, mY = 0;
    for (const point& p : points) {
        const vec3 d{p.x - plane.o[0], p.y - plane.o[1], p.z - plane.o[2]};
        double X, Y;
        sensor_point(cam, p, &X, &Y);
        // These means are near zero when the plane was fitted to the same points, but the plane
        // may come from others.
        mu += dot(d, plane.e1) / n;
        mv += dot(d, plane.e2) / n;
        mX += X / n;
        mY += Y / n;
    }
    double su = 0, sX = 0;
    for (const point& p : points) {
        const vec3 d{p.x - plane.o[0], p.y - plane.o[1], p.z - plane.o[2]};
        double X, Y;
        sensor_point(cam, p, &X, &Y);
        const double u = dot(d, plane.e1) - mu, v = dot(d, plane.e2) - mv;
        su += (u * u + v * v) / n;
        sX += ((X - mX) * (X - mX) + (Y - mY) * (Y - mY)) / n;
    }
    su = std::sqrt(su);
    sX = std::sqrt(sX);
    // Coinciding points have no spread to divide by. The negated tests turn away NaN too.
    if (!(su > 0) || !(sX > 0) || !std::isfinite(su) || !std::isfinite(sX)) return std::nullopt;
    // h33 = 1 in the normalised coordinates, where the centroid of the board maps to a finite
    // point: the eight others by least squares.
    double M[kLmMaxParameters][kLmMaxParameters] = {};
    double b[kLmMaxParameters] = {};
    for (const point& p : points) {
        const vec3 d{p.x - plane.o[0], p.y - plane.o[1], p.z - plane.o[2]};
        double X, Y;
        sensor_point(cam, p, &X, &Y);
        const double u = (dot(d, plane.e1) - mu) / su, v = (dot(d, plane.e2) - mv) / su;
        X = (X - mX) / sX;
        Y = (Y - mY) / sX;
        // X = (h11 u + h12 v + h13) / (h31 u + h32 v + 1), multiplied by its denominator, is
        // linear in the unknowns. For u = 1, v = 0, X = 2 the row reads h11 + h13 - 2 h31 = 2.
        const double rx[8] = {u, v, 1, 0, 0, 0, -u * X, -v * X};
        const double ry[8] = {0, 0, 0, u, v, 1, -u * Y, -v * Y};
        for (int i = 0; i < 8; ++i) {
            b[i] += rx[i] * X + ry[i] * Y;
            // Only the lower triangle of the symmetric normal matrix is filled; the rest stays
            // zero.
            for (int j = 0; j <= i; ++j)
                M[i][j] += rx[i] * rx[j] + ry[i] * ry[j];
        }
    }
    double L[kLmMaxParameters][kLmMaxParameters];
    // The factorisation fails when the points leave some of the eight unknowns open, for instance
    // when they all lie on one line.
    if (!cholesky(M, 8, L)) return std::nullopt;
    solve_factored(L, 8, b);
    // b held the right-hand side and now holds the solution, in the order of the columns of rx and
    // ry.
    const double Hn[3][3] = {{b[0], b[1], b[2]}, {b[3], b[4], b[5]}, {b[6], b[7], 1}};
    // H = Ti^-1 Hn Tp, Tp the plane's normalisation, Ti the sensor's.
    const double Tp[3][3] = {{1 / su, 0, -(mu / su)}, {0, 1 / su, -(mv / su)}, {0, 0, 1}};
    const double Ti_inverse[3][3] = {{sX, 0, mX}, {0, sX, mY}, {0, 0, 1}};
    double HT[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            HT[i][j] = Hn[i][0] * Tp[0][j] + Hn[i][1] * Tp[1][j] + Hn[i][2] * Tp[2][j];
    // The result is not rescaled, so H[8] need not be 1; its users must treat H as known up to a
    // factor.
    std::array<double, 9> H{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            H[3 * i + j] = Ti_inverse[i][0] * HT[0][j] + Ti_inverse[i][1] * HT[1][j] +
                           Ti_inverse[i][2] * HT[2][j];
    for (double h : H)
        if (!std::isfinite(h)) return std::nullopt;
    return H;
}

std::optional<double> focal_from_homographies(std::span<const std::array<double, 9>> homographies) {
    double aa = 0, ab = 0;
    for (const std::array<double, 9>& H : homographies) {
        double norm = 0;
        for (double h : H)
            norm += h * h;
        // The scale of a homography is arbitrary. Unit norm keeps one view from outweighing
        // another merely by the size of its numbers.
        norm = std::sqrt(norm);
        const double a1 = H[0] / norm, b1 = H[3] / norm, c1 = H[6] / norm;
        const double a2 = H[1] / norm, b2 = H[4] / norm, c2 = H[7] / norm;
        const double alpha[2] = {a1 * a2 + b1 * b2, a1 * a1 + b1 * b1 - a2 * a2 - b2 * b2};
        const double beta[2] = {c1 * c2, c1 * c1 - c2 * c2};
        for (int k = 0; k < 2; ++k) {
            aa += alpha[k] * alpha[k];
            ab += alpha[k] * beta[k];
        }
    }
    if (!(aa > 0)) return std::nullopt;
    // This w minimises the sum of (alpha w + beta)^2. For columns (8, 0, 0.6) and (0, 10, 0), up
    // to the common norm, alpha = (0, -36) and beta = (0, 0.36), so w = 0.01 and the focal length
    // is 10.
    const double w = -ab / aa;
    // A w of zero or less has no real focal length. Views with c1 = c2 = 0 end here, or above when
    // alpha vanishes as well.
    if (!(w > 0) || !std::isfinite(1 / std::sqrt(w))) return std::nullopt;
    return 1 / std::sqrt(w);
}

// H must come from this same plane, and cam.f must be set and nonzero beforehand, since K^-1
// divides by it.
posed_camera pose_from_homography(const std::array<double, 9>& H, const plane_frame& plane,
                                  const camera& cam) {
    vec3 m[3];
    for (int k = 0; k < 3; ++k)
        m[k] = {H[k] / cam.f, H[3 + k] / cam.f, H[6 + k]};
    // Both columns should have length 1 / lambda; noise makes them differ, so their mean is used.
    // Lengths 0.0099 and 0.0101 give lambda = 100.
    double lambda = 2 / (std::sqrt(dot(m[0], m[0])) + std::sqrt(dot(m[1], m[1])));
    // The sign of H is open as well; this choice makes t[2] positive. It turns r1 and r2 together,
    // which leaves their cross product r3 unchanged.
    if (m[2][2] * lambda < 0) lambda = -lambda;
    const vec3 r1 = unit({lambda * m[0][0], lambda * m[0][1], lambda * m[0][2]});
    vec3 r2{lambda * m[1][0], lambda * m[1][1], lambda * m[1][2]};
    // r1 keeps its direction and r2 gives up its part along r1, so the whole correction falls on
    // r2.
    const double along = dot(r1, r2);
    r2 = unit({r2[0] - along * r1[0], r2[1] - along * r1[1], r2[2] - along * r1[2]});
    // Taken as a cross product, r3 makes Rp a proper rotation, not a reflection.
    const vec3 r3 = cross(r1, r2);
    const vec3 t{lambda * m[2][0], lambda * m[2][1], lambda * m[2][2]};
    // The camera point of the world point X: Rp (u, v, w) + t with (u, v, w) = B^T (X - o), B the
    // plane's frame: R = Rp B^T, T = t - R o.
    const vec3 e[3] = {plane.e1, plane.e2, plane.e3};
    const vec3 rp[3] = {r1, r2, r3};  // the columns of Rp
    rotation_matrix R{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R[3 * i + j] = rp[0][i] * e[0][j] + rp[1][i] * e[1][j] + rp[2][i] * e[2][j];
    camera c = cam;
    // t is where the centroid o lands in the camera, while Tx, Ty and Tz belong to the world
    // origin, hence the subtraction of R o. R has to be complete by now.
    c.Tx = t[0] - (R[0] * plane.o[0] + R[1] * plane.o[1] + R[2] * plane.o[2]);
    c.Ty = t[1] - (R[3] * plane.o[0] + R[4] * plane.o[1] + R[5] * plane.o[2]);
    c.Tz = t[2] - (R[6] * plane.o[0] + R[7] * plane.o[1] + R[8] * plane.o[2]);
    angles_from_rotation(R, &c.Rx, &c.Ry, &c.Rz);
    return {c, R};
}

}  // namespace rigcal::detail
