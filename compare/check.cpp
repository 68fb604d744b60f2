// SPDX-License-Identifier: MIT
#include "compare/check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "compare/linear.h"
#include "model/camera_model.h"
#include "model/rotation.h"
#include "rigcal/thresholds.h"

namespace rigcal::detail {

namespace {

// projected minus observed, two a point, into r.
void residuals(const posed_camera& cam, std::span<const point> points, std::vector<double>& r) {
    r.resize(2 * points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        double u, v;
        world_to_image(cam, points[i].x, points[i].y, points[i].z, &u, &v);
        r[2 * i] = u - points[i].column;
        r[2 * i + 1] = v - points[i].row;
    }
}

// The Jacobian's columns (2N each, column by column into J) of the named parameters, by
// central differences of step h[k].
void jacobian(const posed_camera& cam, std::span<const point> points,
              const std::vector<std::string>& names, const std::vector<double>& h,
              std::vector<double>& J) {
    const std::size_t m = 2 * points.size();
    J.assign(m * names.size(), 0.0);
    std::vector<double> plus, minus;
    for (std::size_t k = 0; k < names.size(); ++k) {
        posed_camera a = cam, b = cam;
        move_parameter(a, names[k], h[k]);
        move_parameter(b, names[k], -h[k]);
        residuals(a, points, plus);
        residuals(b, points, minus);
        for (std::size_t i = 0; i < m; ++i)
            J[k * m + i] = (plus[i] - minus[i]) / (2 * h[k]);
    }
}

const std::vector<std::string> kPose = {"omega1", "omega2", "omega3", "Tx", "Ty", "Tz"};

// The pose of the points with the intrinsics held: Gauss-Newton with a little damping.
posed_camera fit_pose(posed_camera cam, std::span<const point> points,
                      const std::vector<double>& h) {
    std::vector<double> r, J, trial;
    residuals(cam, points, r);
    double sse = dot(r, r);
    double lambda = 1e-6;
    for (int iteration = 0; iteration < 100; ++iteration) {
        jacobian(cam, points, kPose, h, J);
        std::vector<double> A = gram(J, 6), g = transpose_times(J, 6, r);
        for (int k = 0; k < 6; ++k)
            A[static_cast<std::size_t>(k * 7)] *= 1 + lambda;
        std::vector<double> step = g;
        if (!solve_spd(A, 6, step)) break;
        posed_camera next = cam;
        for (std::size_t k = 0; k < 6; ++k)
            move_parameter(next, kPose[k], -step[k]);
        residuals(next, points, trial);
        const double next_sse = dot(trial, trial);
        if (next_sse < sse) {
            const bool small = sse - next_sse <= 1e-14 * sse;
            cam = next;
            r.swap(trial);
            sse = next_sse;
            lambda = std::max(lambda / 10, 1e-12);
            if (small) break;
        } else {
            lambda *= 10;
            if (lambda > 1e8) break;
        }
    }
    return cam;
}

// The upper tail of Snedecor's F with d1 and d2 degrees of freedom at x, by Paulson's
// cube-root approximation to the normal.
double f_tail(double x, int d1, int d2) {
    if (d1 <= 0 || d2 <= 0) return 1;
    const double a = 2 / (9.0 * d1), b = 2 / (9.0 * d2), c = std::cbrt(x);
    const double z = ((1 - b) * c - (1 - a)) / std::sqrt(a + c * c * b);
    return 0.5 * std::erfc(z / std::sqrt(2.0));
}

// The projection onto the complement of the pose's columns Jp (2N x 6, column by column), with
// their Gram matrix; none where the pose is held (same_pose).
struct pose_projection {
    bool held = true;
    std::vector<double> Jp, gram;

    void apply(std::vector<double>& v) const {
        if (held) return;
        const std::size_t m = v.size();
        std::vector<double> g = transpose_times(Jp, 6, v);
        if (!solve_spd(gram, 6, g)) return;
        for (std::size_t k = 0; k < 6; ++k)
            for (std::size_t i = 0; i < m; ++i)
                v[i] -= Jp[k * m + i] * g[k];
    }
};

// The pattern of drift that explains most of the residuals r (2 a point, the pose projected
// out as P does), each pattern projected as r is: its kind and share of r's sum of squares in
// out.
void strongest_drift(const posed_camera& cam, std::span<const point> points,
                     const std::vector<double>& r, const pose_projection& P, check_result* out) {
    const std::size_t n = points.size(), m = 2 * n;
    const double rr = dot(r, r);
    std::vector<double> u(n), v(n);
    for (std::size_t i = 0; i < n; ++i) {
        u[i] = points[i].column + r[2 * i] - cam.c.Cx;
        v[i] = points[i].row + r[2 * i + 1] - cam.c.Cy;
    }
    const double scale = 1.0 / std::max(cam.c.frame_cols, 1.0);
    const drift_pattern patterns[] = {drift_pattern::shift, drift_pattern::scale,
                                      drift_pattern::radial};
    for (const drift_pattern pattern : patterns) {
        const int columns = pattern == drift_pattern::shift ? 2 : 1;
        std::vector<double> A(m * static_cast<std::size_t>(columns), 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            const double x = u[i] * scale, yv = v[i] * scale, rho2 = x * x + yv * yv;
            if (pattern == drift_pattern::shift) {
                A[2 * i] = 1;
                A[m + 2 * i + 1] = 1;
            } else {
                const double w = pattern == drift_pattern::scale ? 1 : rho2;
                A[2 * i] = w * x;
                A[2 * i + 1] = w * yv;
            }
        }
        for (int k = 0; k < columns; ++k) {
            std::vector<double> column(A.begin() + static_cast<std::ptrdiff_t>(k * m),
                                       A.begin() + static_cast<std::ptrdiff_t>((k + 1) * m));
            P.apply(column);
            std::copy(column.begin(), column.end(), A.begin() + static_cast<std::ptrdiff_t>(k * m));
        }
        std::vector<double> G = gram(A, columns), z = transpose_times(A, columns, r);
        const std::vector<double> Ar = z;
        if (!solve_spd(G, columns, z)) continue;
        double share = 0;
        for (int k = 0; k < columns; ++k)
            share += Ar[static_cast<std::size_t>(k)] * z[static_cast<std::size_t>(k)];
        share /= rr;
        if (share > out->pattern_share) {
            out->pattern_share = share;
            out->pattern = pattern;
        }
    }
}

}  // namespace

check_result check_points(const camera_with_covariance& c, std::span<const point> points,
                          const check_options& options, const camera* start) {
    if (!(options.noise >= 0) || !std::isfinite(options.noise))
        throw error(error_code::invalid_input, "the noise is a number of pixels, 0 or more\n");
    const std::size_t n = points.size();
    if (n < 4)
        throw error(error_code::invalid_input,
                    "a check needs at least 4 points, not " + std::to_string(n) + "\n");
    const double sigma = options.noise > 0 ? options.noise : c.s;
    if (!(sigma > 0) || !std::isfinite(sigma))
        throw error(error_code::invalid_input,
                    "the calibration gives no sigma of its points (s): give the new points' "
                    "noise\n");
    const std::vector<std::string>& names = c.covariance.parameters;
    const std::size_t p = names.size();
    // Steps of a thousandth of each parameter's standard deviation.
    std::vector<double> h(p);
    for (std::size_t k = 0; k < p; ++k) {
        const double variance = c.covariance.matrix[k * p + k];
        h[k] = variance > 0 ? 1e-3 * std::sqrt(variance) : 1e-9;
    }
    std::vector<double> pose_steps;
    for (const std::string& name : kPose) {
        const auto k = std::find(names.begin(), names.end(), name);
        pose_steps.push_back(k == names.end() ? 1e-6
                                              : h[static_cast<std::size_t>(k - names.begin())]);
    }

    posed_camera cam = posed(c.cam);
    if (!options.same_pose) {
        if (start != nullptr) {
            cam.R = start->R();
            cam.c.Tx = start->Tx;
            cam.c.Ty = start->Ty;
            cam.c.Tz = start->Tz;
        }
        cam = fit_pose(cam, points, pose_steps);
    }

    // The parameters judged, and their covariance.
    std::vector<std::size_t> judged;
    for (std::size_t k = 0; k < p; ++k)
        if (options.same_pose || std::find(kPose.begin(), kPose.end(), names[k]) == kPose.end())
            judged.push_back(k);
    const std::size_t q = judged.size();
    std::vector<std::string> judged_names;
    std::vector<double> judged_steps, C(q * q);
    for (std::size_t a = 0; a < q; ++a) {
        judged_names.push_back(names[judged[a]]);
        judged_steps.push_back(h[judged[a]]);
        for (std::size_t b = 0; b < q; ++b)
            C[a * q + b] = c.covariance.matrix[judged[a] * p + judged[b]];
    }
    const std::vector<double> L = cholesky_factor(C, static_cast<int>(q));

    std::vector<double> r, J;
    residuals(cam, points, r);
    jacobian(cam, points, judged_names, judged_steps, J);
    const std::size_t m = 2 * n;
    // The projection P onto the complement of the pose's columns.
    pose_projection P;
    if (!options.same_pose) {
        P.held = false;
        jacobian(cam, points, kPose, pose_steps, P.Jp);
        P.gram = gram(P.Jp, 6);
    }
    P.apply(r);  // removes what remains of the pose fit's own rounding
    // B = P J L, column by column.
    std::vector<double> B(m * q, 0.0);
    for (std::size_t b = 0; b < q; ++b) {
        std::vector<double> column(m, 0.0);
        for (std::size_t a = b; a < q; ++a) {
            const double l = L[a * q + b];
            for (std::size_t i = 0; i < m; ++i)
                column[i] += J[a * m + i] * l;
        }
        P.apply(column);
        std::copy(column.begin(), column.end(), B.begin() + static_cast<std::ptrdiff_t>(b * m));
    }
    std::vector<double> M = gram(B, static_cast<int>(q));
    double trace = 0;
    for (std::size_t a = 0; a < q; ++a) {
        trace += M[a * q + a];
        M[a * q + a] += sigma * sigma;
    }
    std::vector<double> y = transpose_times(B, static_cast<int>(q), r);
    const std::vector<double> Btr = y;
    const double rr = dot(r, r);
    double explained = 0;
    if (q > 0 && solve_spd(M, static_cast<int>(q), y))
        for (std::size_t a = 0; a < q; ++a)
            explained += Btr[a] * y[a];

    check_result out;
    out.points = static_cast<int>(n);
    double largest = 0;
    for (std::size_t i = 0; i < n; ++i)
        largest = std::max(largest, std::hypot(r[2 * i], r[2 * i + 1]));
    out.rms = std::sqrt(rr / static_cast<double>(n));
    out.max = largest;
    out.noise = sigma;
    out.degrees_of_freedom = static_cast<int>(options.same_pose ? m : m - 6);
    out.calibration_rms = std::sqrt(trace / static_cast<double>(n));
    out.expected_rms =
        std::sqrt((sigma * sigma * out.degrees_of_freedom + trace) / static_cast<double>(n));
    out.chi_square = (rr - explained) / (sigma * sigma);
    // A noise taken from the calibration's s is an estimate of its own: the two variances are
    // then compared by their F ratio, which the chi-square alone would overstate (s 2.5 % low,
    // as 800 residuals leave it in one calibration of six, doubles the chi-square's false
    // alarms).
    out.noise_degrees_of_freedom = options.noise > 0 ? 0 : c.s_degrees_of_freedom;
    out.p_value = out.noise_degrees_of_freedom > 0
                      ? f_tail(out.chi_square / out.degrees_of_freedom, out.degrees_of_freedom,
                               out.noise_degrees_of_freedom)
                      : chi_square_tail(out.chi_square, out.degrees_of_freedom);
    out.consistent = out.p_value >= thresholds::agreement_level.value;
    out.posed = cam.c;
    angles_from_rotation(cam.R, &out.posed.Rx, &out.posed.Ry, &out.posed.Rz);

    if (!out.consistent && rr > 0) strongest_drift(cam, points, r, P, &out);
    return out;
}

}  // namespace rigcal::detail
