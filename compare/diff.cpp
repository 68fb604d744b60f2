// SPDX-License-Identifier: MIT
#include "compare/diff.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "compare/linear.h"
#include "model/camera_model.h"
#include "model/lens.h"
#include "rigcal/thresholds.h"

namespace rigcal::detail {

namespace {

// Decides whether two calibrations of one camera agree, by comparing where they image the same
// lines of sight. Pixels of a grid over the frame are carried out through one camera and back in
// through the other. The rotation that best lines the two up is fitted and projected out, so that
// a mere turn of the camera axes does not count as a difference. What remains is weighed against
// the spread that the two intrinsic covariances predict, which gives a chi-square and its p-value.
// The pixel list, the rotation and its Jacobian are shared by these steps, so the fit must end
// before anything is projected.
constexpr int kColumns = 17, kRows = 13;

// The search is anchored at position 0, so it tests a prefix: omega1 matches, a name with omega
// further in does not.
bool is_pose(const std::string& name) {
    return name.rfind("omega", 0) == 0 || name == "Tx" || name == "Ty" || name == "Tz";
}

// The intrinsics of a covariance: their names, steps (a thousandth of each standard
// deviation) and covariance.
struct intrinsics {
    std::vector<std::string> names;
    std::vector<double> steps, C;
};

// Picks the rows and columns of the non-pose parameters out of the full row-by-row matrix. With
// parameters f, Tx, kappa1 the kept indices are 0 and 2, so C[1] is matrix[0 * 3 + 2].
intrinsics intrinsics_of(const camera_with_covariance& c) {
    const std::size_t p = c.covariance.parameters.size();
    std::vector<std::size_t> kept;
    for (std::size_t k = 0; k < p; ++k)
        if (!is_pose(c.covariance.parameters[k])) kept.push_back(k);
    intrinsics out;
    const std::size_t q = kept.size();
    out.C.resize(q * q);
    for (std::size_t a = 0; a < q; ++a) {
        out.names.push_back(c.covariance.parameters[kept[a]]);
        const double v = c.covariance.matrix[kept[a] * p + kept[a]];
        // The fallback keeps the step above zero for a parameter without variance, since the
        // derivatives are later divided by twice the step.
        out.steps.push_back(v > 0 ? 1e-3 * std::sqrt(v) : 1e-9);
        for (std::size_t b = 0; b < q; ++b)
            out.C[a * q + b] = c.covariance.matrix[kept[a] * p + kept[b]];
    }
    return out;
}

// The differences d (two a pixel) of A's lines of sight turned by exp(w) and projected by B.
void differences(const camera& a, const camera& b, const std::array<double, 3>& w,
                 const std::vector<std::array<double, 2>>& pixels, std::vector<double>& d) {
    const lens la = lens_of(a);
    const rotation_matrix Q = exp_rotation(w);
    d.resize(2 * pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Inverts the mapping to pixels at the end of the loop, so with equal cameras and no
        // rotation the difference is zero up to rounding.
        const double Xd = (pixels[i][0] - a.Cx) * a.pixel_dx / a.sx;
        const double Yd = (pixels[i][1] - a.Cy) * a.pixel_dy;
        double Xu, Yu;
        undistorted_point(la, Xd, Yd, &Xu, &Yu);
        const double v[3] = {Xu, Yu, a.f};
        double t[3];
        for (int r = 0; r < 3; ++r)
            t[r] = Q[static_cast<std::size_t>(3 * r)] * v[0] +
                   Q[static_cast<std::size_t>(3 * r + 1)] * v[1] +
                   Q[static_cast<std::size_t>(3 * r + 2)] * v[2];
        double XdB, YdB;
        distort_point(b, b.f * t[0] / t[2], b.f * t[1] / t[2], &XdB, &YdB);
        d[2 * i] = b.sx / b.pixel_dx * XdB + b.Cx - pixels[i][0];
        d[2 * i + 1] = YdB / b.pixel_dy + b.Cy - pixels[i][1];
    }
}

}  // namespace

diff_result diff_cameras(const camera_with_covariance& a, const camera_with_covariance& b,
                         double frame_rows) {
    const camera& A = a.cam;
    const camera& B = b.cam;
    if (A.frame_cols != B.frame_cols || A.pixel_dx != B.pixel_dx || A.pixel_dy != B.pixel_dy)
        throw error(error_code::invalid_input,
                    "the two calibrations are of cameras with different frames or pixel sizes\n");
    const double width = A.frame_cols;
    // Without a known row count the centre is taken to lie halfway down the frame: a Cy of 240.2
    // gives 480 rows.
    const double height = frame_rows > 0 ? frame_rows : std::round(2 * A.Cy);
    diff_result out;
    std::vector<std::array<double, 2>> pixels;
    std::vector<int> at;  // each pixel's place in the grid
    const lens_reach reach_a = reach_of(lens_of(A)), reach_b = reach_of(lens_of(B));
    for (int j = 0; j < kRows; ++j)
        out.rows.push_back(height * j / (kRows - 1));
    for (int i = 0; i < kColumns; ++i)
        out.columns.push_back(width * i / (kColumns - 1));
    for (int j = 0; j < kRows; ++j)
        for (int i = 0; i < kColumns; ++i) {
            const double u = out.columns[static_cast<std::size_t>(i)];
            const double v = out.rows[static_cast<std::size_t>(j)];
            const double Xd = (u - A.Cx) * A.pixel_dx / A.sx, Yd = (v - A.Cy) * A.pixel_dy;
            // Within A's reach, and within B's for a margin of a tenth.
            const double R = std::hypot(Xd, Yd);
            // The comparisons are negated so that a radius that is not a number is skipped too.
            if ((reach_a.limited && !(R < reach_a.R_max)) ||
                (reach_b.limited && !(R < 0.9 * reach_b.R_max)))
                continue;
            pixels.push_back({u, v});
            // Skipped pixels leave gaps, so the list index alone no longer tells the grid place;
            // column 2 of row 1 is stored as 19.
            at.push_back(j * kColumns + i);
        }
    if (pixels.size() < 4)
        throw error(error_code::invalid_input,
                    "no part of the frame lies within both lenses' reach\n");
    const std::size_t m = 2 * pixels.size();

    // The rotation: Gauss-Newton on w, its Jacobian by central differences.
    std::array<double, 3> w = {0, 0, 0};
    std::vector<double> d, plus, minus, J(3 * m);
    const double hw = 1e-7;
    // Reads w by reference, so each call differentiates at the current rotation; J is held column
    // by column, m entries for each component of w.
    const auto rotation_jacobian = [&] {
        for (std::size_t k = 0; k < 3; ++k) {
            std::array<double, 3> wp = w, wm = w;
            wp[k] += hw;
            wm[k] -= hw;
            differences(A, B, wp, pixels, plus);
            differences(A, B, wm, pixels, minus);
            for (std::size_t i = 0; i < m; ++i)
                J[k * m + i] = (plus[i] - minus[i]) / (2 * hw);
        }
    };
    differences(A, B, w, pixels, d);
    for (int iteration = 0; iteration < 30; ++iteration) {
        rotation_jacobian();
        std::vector<double> step = transpose_times(J, 3, d);
        if (!solve_spd(gram(J, 3), 3, step)) break;
        std::array<double, 3> next = {w[0] - step[0], w[1] - step[1], w[2] - step[2]};
        std::vector<double> trial;
        differences(A, B, next, pixels, trial);
        // A step is taken only if it lowers the sum of squares, so d always belongs to the current
        // w; a trial that is not a number ends the fit as well.
        if (!(dot(trial, trial) < dot(d, d))) break;
        const bool small = dot(d, d) - dot(trial, trial) <= 1e-15 * dot(d, d);
        w = next;
        d.swap(trial);
        if (small) break;
    }
    // The last accepted step may have moved w after J was computed, and the projection needs J at
    // the final rotation.
    rotation_jacobian();
    const std::vector<double> rotation_gram = gram(J, 3);
    // Subtracts the least-squares fit of v by the columns of J, leaving the part that no small
    // rotation can produce.
    const auto project_out = [&](std::vector<double>& v) {
        std::vector<double> g = transpose_times(J, 3, v);
        if (!solve_spd(rotation_gram, 3, g)) return;
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t i = 0; i < m; ++i)
                v[i] -= J[k * m + i] * g[k];
    };

    // U = P [JA LA, JB LB], column by column.
    std::vector<double> U;
    int columns = 0;
    // Appending both sides' columns to one U makes U U^T the sum of the two projected covariances,
    // which treats the calibrations' errors as independent.
    for (const camera_with_covariance* side : {&a, &b}) {
        const intrinsics in = intrinsics_of(*side);
        const int q = static_cast<int>(in.names.size());
        const std::vector<double> L = cholesky_factor(in.C, q);
        std::vector<std::vector<double>> derivative(static_cast<std::size_t>(q));
        for (std::size_t k = 0; k < static_cast<std::size_t>(q); ++k) {
            posed_camera up = posed(side->cam), down = posed(side->cam);
            move_parameter(up, in.names[k], in.steps[k]);
            move_parameter(down, in.names[k], -in.steps[k]);
            const bool first = side == &a;
            differences(first ? up.c : A, first ? B : up.c, w, pixels, plus);
            differences(first ? down.c : A, first ? B : down.c, w, pixels, minus);
            derivative[k].resize(m);
            for (std::size_t i = 0; i < m; ++i)
                derivative[k][i] = (plus[i] - minus[i]) / (2 * in.steps[k]);
        }
        for (std::size_t c = 0; c < static_cast<std::size_t>(q); ++c) {
            std::vector<double> column(m, 0.0);
            // L is lower triangular, so column c of the product takes only rows from c on.
            for (std::size_t r = c; r < static_cast<std::size_t>(q); ++r) {
                const double l = L[r * static_cast<std::size_t>(q) + c];
                for (std::size_t i = 0; i < m; ++i)
                    column[i] += derivative[r][i] * l;
            }
            project_out(column);
            U.insert(U.end(), column.begin(), column.end());
            ++columns;
        }
    }
    // The covariance in U is projected, so d must be as well before the two are compared.
    project_out(d);

    // chi^2 = d^T (U U^T)^+ d from the eigen-decomposition of U^T U.
    const std::vector<double> G = gram(U, columns);
    std::vector<double> values, vectors;
    symmetric_eigen(G, columns, values, vectors);
    const std::vector<double> Ud = transpose_times(U, columns, d);
    double largest = 0, trace = 0;
    for (const double v : values) {
        largest = std::max(largest, v);
        // Rounding can leave a zero eigenvalue slightly negative; the clamp keeps it out of the
        // expected sum of squares.
        trace += std::max(v, 0.0);
    }
    const std::size_t k = static_cast<std::size_t>(columns);
    for (std::size_t e = 0; e < k; ++e) {
        // A direction in which the calibrations predict less than a hundredth of the largest
        // standard deviation is rounding of the near-opposite derivatives of A and B, not a
        // difference the linear model can test.
        if (!(values[e] > 1e-4 * largest)) continue;
        double projection = 0;
        for (std::size_t r = 0; r < k; ++r)
            projection += vectors[r * k + e] * Ud[r];
        // Ud already carries a factor of the square root of the eigenvalue, hence the square
        // below: with eigenvalue 4 and projection 6, d is 3 along that direction and adds 9 / 4 =
        // 36 / 16.
        out.chi_square += projection * projection / (values[e] * values[e]);
        ++out.degrees_of_freedom;
    }
    const double n = static_cast<double>(pixels.size());
    out.pixels = static_cast<int>(pixels.size());
    // Grid places outside the lenses' reach stay NaN, which tells them from a true difference of
    // zero.
    out.difference.assign(static_cast<std::size_t>(kColumns * kRows),
                          std::numeric_limits<double>::quiet_NaN());
    double sum = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const double e = std::hypot(d[2 * i], d[2 * i + 1]);
        out.difference[static_cast<std::size_t>(at[i])] = e;
        sum += e * e;
        out.max = std::max(out.max, e);
    }
    // The mean is over pixels, not coordinates: an offset of 3 columns and 4 rows counts as one
    // distance of 5.
    out.rms = std::sqrt(sum / n);
    out.expected_rms = std::sqrt(trace / n);
    out.p_value = chi_square_tail(out.chi_square, out.degrees_of_freedom);
    out.same = out.p_value >= thresholds::agreement_level.value;
    out.rotation = w;
    return out;
}

}  // namespace rigcal::detail
