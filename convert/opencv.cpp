// SPDX-License-Identifier: MIT
#include "convert/opencv.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "formats/number_text.h"
#include "model/camera_model.h"
#include "model/lens.h"

namespace rigcal::detail {

std::array<double, 3> rotation_vector(const std::array<double, 9>& R) {
    const double c = std::clamp((R[0] + R[4] + R[8] - 1) / 2, -1.0, 1.0);
    const double v[3] = {(R[7] - R[5]) / 2, (R[2] - R[6]) / 2, (R[3] - R[1]) / 2};
    const double s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double theta = std::atan2(s, c);
    if (c > -0.9) {
        // sin(theta) = s is well away from 0 or theta is small: theta / sin(theta) -> 1.
        const double k = s > 1e-300 ? theta / s : 1.0;
        return {v[0] * k, v[1] * k, v[2] * k};
    }
    // Near pi the antisymmetric part vanishes; the axis comes from (R + I) / 2 = a a^T
    // (to first order), its sign from the antisymmetric part.
    const double B[3] = {(R[0] + 1) / 2, (R[4] + 1) / 2, (R[8] + 1) / 2};
    int i = 0;
    if (B[1] > B[i]) i = 1;
    if (B[2] > B[i]) i = 2;
    double a[3];
    a[i] = std::sqrt(std::max(B[i] - (1 + c) / 2, 0.0) / ((1 - c) / 2));
    // Off the diagonal: (R_ij + R_ji) / 2 = (1 - c) a_i a_j.
    const double Rs[3][3] = {{R[0], R[1], R[2]}, {R[3], R[4], R[5]}, {R[6], R[7], R[8]}};
    for (int j = 0; j < 3; ++j)
        if (j != i) a[j] = (Rs[i][j] + Rs[j][i]) / 2 / ((1 - c) * a[i]);
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    double sign = a[0] * v[0] + a[1] * v[1] + a[2] * v[2] < 0 ? -1.0 : 1.0;
    return {sign * a[0] / n * theta, sign * a[1] / n * theta, sign * a[2] / n * theta};
}

void opencv_distort(const opencv_model& m, double x, double y, double* column, double* row) {
    const std::vector<double>& k = m.distortion;
    const double r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
    const double a1 = 2 * x * y, a2 = r2 + 2 * x * x, a3 = r2 + 2 * y * y;
    const double k3 = k.size() >= 5 ? k[4] : 0.0;
    const double cdist = 1 + k[0] * r2 + k[1] * r4 + k3 * r6;
    const double icdist2 = k.size() >= 8 ? 1. / (1 + k[5] * r2 + k[6] * r4 + k[7] * r6) : 1.0;
    const double xd = x * cdist * icdist2 + k[2] * a1 + k[3] * a2;
    const double yd = y * cdist * icdist2 + k[2] * a3 + k[3] * a1;
    *column = m.camera_matrix[0] * xd + m.camera_matrix[2];
    *row = m.camera_matrix[4] * yd + m.camera_matrix[5];
}

namespace {

// The least-squares solution of A z = b (A m x n, row by row, m >= n), by Householder QR
// with the columns scaled to unit length first. Returns false when A has not full rank.
bool least_squares(std::vector<double> A, std::vector<double> b, int n, double* z) {
    const std::size_t m = b.size(), nn = static_cast<std::size_t>(n);
    if (m < nn) return false;
    std::vector<double> scale(nn);
    for (std::size_t j = 0; j < nn; ++j) {
        double sum = 0;
        for (std::size_t i = 0; i < m; ++i)
            sum += A[i * nn + j] * A[i * nn + j];
        scale[j] = std::sqrt(sum);
        if (!(scale[j] > 0) || !std::isfinite(scale[j])) return false;
        for (std::size_t i = 0; i < m; ++i)
            A[i * nn + j] /= scale[j];
    }
    std::vector<double> diag(nn);
    for (std::size_t k = 0; k < nn; ++k) {
        double norm = 0;
        for (std::size_t i = k; i < m; ++i)
            norm += A[i * nn + k] * A[i * nn + k];
        norm = std::sqrt(norm);
        if (!(norm > 1e-13)) return false;
        const double alpha = A[k * nn + k] > 0 ? -norm : norm;
        // v = column k below the diagonal minus alpha e_k, kept in place.
        A[k * nn + k] -= alpha;
        double vv = 0;
        for (std::size_t i = k; i < m; ++i)
            vv += A[i * nn + k] * A[i * nn + k];
        for (std::size_t j = k + 1; j < nn; ++j) {
            double dot = 0;
            for (std::size_t i = k; i < m; ++i)
                dot += A[i * nn + k] * A[i * nn + j];
            const double t = 2 * dot / vv;
            for (std::size_t i = k; i < m; ++i)
                A[i * nn + j] -= t * A[i * nn + k];
        }
        double dot = 0;
        for (std::size_t i = k; i < m; ++i)
            dot += A[i * nn + k] * b[i];
        const double t = 2 * dot / vv;
        for (std::size_t i = k; i < m; ++i)
            b[i] -= t * A[i * nn + k];
        diag[k] = alpha;
    }
    for (std::size_t k = nn; k-- > 0;) {
        double sum = b[k];
        for (std::size_t j = k + 1; j < nn; ++j)
            sum -= A[k * nn + j] * z[j];
        z[k] = sum / diag[k];
    }
    for (std::size_t j = 0; j < nn; ++j)
        z[j] /= scale[j];
    return true;
}

// A pixel's undistorted and distorted normalised points.
struct sample {
    double column, row;
    double x, y;    // undistorted, (Xu, Yu) / f
    double xd, yd;  // distorted, (Xd, Yd) / f
};

// The pixels of a grid over the frame, edges and corners included, within the distortion's
// reach: every step pixels from (0, 0) along each axis, and the last column and row. Each
// pixel gives an undistorted sensor point, and the lens's own distort, the one mapping
// from the undistorted to the distorted point that projections use, gives the distorted
// point and its pixel back: the samples are pairs of that mapping, whatever the closed form
// that placed them (the same pixel to rounding).
std::vector<sample> grid(const camera& c, double width, double height, double step_x,
                         double step_y) {
    const lens l = lens_of(c);
    const lens_reach fold = reach_of(l);
    const double reach = fold.limited ? fold.R_max : std::numeric_limits<double>::infinity();
    std::vector<double> columns, rows;
    for (double u = 0; u < width; u += step_x)
        columns.push_back(u);
    columns.push_back(width);
    for (double v = 0; v < height; v += step_y)
        rows.push_back(v);
    rows.push_back(height);
    std::vector<sample> samples;
    samples.reserve(columns.size() * rows.size());
    for (const double v : rows)
        for (const double u : columns) {
            const double Xd = (u - c.Cx) * c.pixel_dx / c.sx;
            const double Yd = (v - c.Cy) * c.pixel_dy;
            if (!(std::sqrt(Xd * Xd + Yd * Yd) < reach)) continue;
            double Xu, Yu, Xd2, Yd2;
            undistorted_point(l, Xd, Yd, &Xu, &Yu);
            if (distort(l, Xu, Yu, &Xd2, &Yd2)) continue;  // clamped at the reach
            samples.push_back({c.sx / c.pixel_dx * Xd2 + c.Cx, Yd2 / c.pixel_dy + c.Cy, Xu / c.f,
                               Yu / c.f, Xd2 / c.f, Yd2 / c.f});
        }
    return samples;
}

// The radial and tangential coefficients k1, k2, p1, p2, k3 in pixels, those not in `terms`
// held at 0 (terms: 1 k1; 2 k1, k2; 4 k1, k2, p1, p2; 5 all five).
bool fit_polynomial(const std::vector<sample>& samples, double fx, double fy, int terms,
                    double* k) {
    // The columns of the equations for each term count, in the order k1, k2, p1, p2, k3.
    static constexpr int kColumns[6][5] = {{}, {0}, {0, 1}, {}, {0, 1, 2, 3}, {0, 1, 2, 3, 4}};
    const int n = terms;
    std::vector<double> A, b;
    A.reserve(samples.size() * 2 * static_cast<std::size_t>(n));
    b.reserve(samples.size() * 2);
    for (const sample& s : samples) {
        const double x = s.x, y = s.y;
        const double r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
        const double rows[2][5] = {{x * r2, x * r4, 2 * x * y, r2 + 2 * x * x, x * r6},
                                   {y * r2, y * r4, r2 + 2 * y * y, 2 * x * y, y * r6}};
        const double w[2] = {fx, fy};
        const double rhs[2] = {s.xd - x, s.yd - y};
        for (int e = 0; e < 2; ++e) {
            for (int j = 0; j < n; ++j)
                A.push_back(w[e] * rows[e][kColumns[n][j]]);
            b.push_back(w[e] * rhs[e]);
        }
    }
    double z[5] = {};
    std::fill(k, k + 5, 0.0);
    if (!least_squares(std::move(A), std::move(b), n, z)) return false;
    for (int j = 0; j < n; ++j)
        k[kColumns[n][j]] = z[j];
    return true;
}

// The eight coefficients with p1 = p2 = 0: xd D - x N = 0 weighted by the pixel scale over
// the last denominator, a few times.
bool fit_rational(const std::vector<sample>& samples, double fx, double fy, double* k8) {
    double z[6] = {};  // k1, k2, k3, k4, k5, k6
    for (int iteration = 0; iteration < 4; ++iteration) {
        std::vector<double> A, b;
        A.reserve(samples.size() * 12);
        b.reserve(samples.size() * 2);
        for (const sample& s : samples) {
            const double r2 = s.x * s.x + s.y * s.y, r4 = r2 * r2, r6 = r4 * r2;
            const double D = 1 + z[3] * r2 + z[4] * r4 + z[5] * r6;
            if (!(D > 0)) return false;
            const double u[2] = {s.x, s.y}, ud[2] = {s.xd, s.yd}, w[2] = {fx / D, fy / D};
            for (int e = 0; e < 2; ++e) {
                const double row[6] = {u[e] * r2,   u[e] * r4,   u[e] * r6,
                                       -ud[e] * r2, -ud[e] * r4, -ud[e] * r6};
                for (const double value : row)
                    A.push_back(w[e] * value);
                b.push_back(w[e] * (ud[e] - u[e]));
            }
        }
        if (!least_squares(std::move(A), std::move(b), 6, z)) return false;
    }
    const double k[8] = {z[0], z[1], 0, 0, z[2], z[3], z[4], z[5]};
    std::copy(k, k + 8, k8);
    return true;
}

// Max and RMS error [pixels] of the model on the samples, whose pixels are taken in the model's
// convention: moved by offset on both axes; infinite when a denominator of the rational model
// is not well positive within them.
void measure(opencv_model& m, const std::vector<sample>& samples, double offset) {
    double max = 0, sum = 0;
    for (const sample& s : samples) {
        if (m.distortion.size() == 8) {
            const double r2 = s.x * s.x + s.y * s.y;
            const std::vector<double>& k = m.distortion;
            if (!(1 + k[5] * r2 + k[6] * r2 * r2 + k[7] * r2 * r2 * r2 > 0.05)) {
                max = sum = std::numeric_limits<double>::infinity();
                break;
            }
        }
        double u, v;
        opencv_distort(m, s.x, s.y, &u, &v);
        const double du = u - (s.column + offset), dv = v - (s.row + offset);
        const double e2 = du * du + dv * dv;
        if (!(e2 <= max * max)) max = std::sqrt(e2);
        sum += e2;
    }
    m.max_error = max;
    m.rms_error = samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
    m.check_points = static_cast<int>(samples.size());
}

// x rounded up to three significant digits, as the double nearest that decimal (so that it
// prints short) or the next one above it.
double round_up(double x) {
    if (!(x > 0) || !std::isfinite(x)) return x;
    const int digits = 2 - static_cast<int>(std::floor(std::log10(x)));
    const double power = std::pow(10.0, std::abs(digits));
    for (double k = std::ceil(digits >= 0 ? x * power : x / power);; k += 1) {
        const double up = digits >= 0 ? k / power : k * power;
        if (up >= x) return up;
    }
}

}  // namespace

namespace {

// The frame of a conversion and its two grids of samples.
struct frame_samples {
    int width, height;
    double fx, fy;
    std::vector<sample> fit, check;
};

frame_samples samples_of(const camera& c, double frame_rows) {
    const double width = c.frame_cols;
    const double height = frame_rows > 0 ? frame_rows : frame_of(c).rows;
    if (!(width >= 1 && height >= 1 && width <= 1e9 && height <= 1e9))
        throw error(error_code::invalid_input,
                    "the conversion to the vision library's model needs a frame of 1 to 1e9 "
                    "pixels each way, not frame_cols x frame_rows (or 2 Cy) = " +
                        shortest_text(width) + " x " + shortest_text(height) + "\n");
    frame_samples s;
    s.width = static_cast<int>(std::lround(width));
    s.height = static_cast<int>(std::lround(height));
    s.fx = c.f * c.sx / c.pixel_dx;
    s.fy = c.f / c.pixel_dy;
    // The fit on some 80 x 60 pixels, the check on every pixel of a finer grid (at most some
    // 1.2 million).
    const double fit_step = std::max(width, height) / 80;
    s.fit = grid(c, width, height, fit_step, fit_step);
    double step = 1;
    while ((width / step + 2) * (height / step + 2) > 1.2e6)
        step *= 2;
    s.check = grid(c, width, height, step, step);
    return s;
}

// The model of `terms` coefficients (1, 2, 4 or 5 of fit_polynomial; 8: the rational one),
// one focal length for both axes (their mean) where one_focal, in the convention whose pixel
// centres lie offset from rigcal's, measured there. Its error is stated unrounded.
opencv_model fitted(const camera& c, const frame_samples& s, int terms, bool one_focal,
                    double offset) {
    opencv_model m{};
    m.image_width = s.width;
    m.image_height = s.height;
    const double f = (s.fx + s.fy) / 2;
    const double fx = one_focal ? f : s.fx, fy = one_focal ? f : s.fy;
    m.camera_matrix = {fx, 0, c.Cx + offset, 0, fy, c.Cy + offset, 0, 0, 1};
    m.rvec = rotation_vector(c.R());
    m.tvec = {c.Tx, c.Ty, c.Tz};
    m.fit_points = static_cast<int>(s.fit.size());
    double k[8] = {};
    if (terms == 8) {
        // A rational fit that fails or does worse than the five terms gives them, with a
        // denominator of 1: a rational model no worse than plumb_bob.
        opencv_model polynomial = fitted(c, s, 5, one_focal, offset);
        if (fit_rational(s.fit, fx, fy, k)) {
            m.distortion.assign(k, k + 8);
            measure(m, s.check, offset);
            if (m.max_error <= polynomial.max_error) return m;
        }
        polynomial.distortion.resize(8, 0.0);
        return polynomial;
    }
    if (!fit_polynomial(s.fit, fx, fy, terms, k)) std::fill(k, k + 5, 0.0);
    m.distortion.assign(k, k + 5);
    measure(m, s.check, offset);
    return m;
}

// A model of a family: its name, its term count, whether it has one focal length.
struct candidate {
    const char* name;
    int terms;
    bool one_focal;
};

// The model that the choice gives among a family's polynomial models (simplest first) and its
// rational one: automatic takes the first polynomial model within 0.01 px, else the rational
// one where it halves the best polynomial error; plumb_bob the polynomial model so chosen;
// rational the rational one. The error is then rounded up to three digits, and at least 1e-9
// px: below that the figure would be the rounding of the projection itself, which differs
// between any two ways of computing it by some 1e-12 px.
opencv_model chosen(const camera& c, double frame_rows, distortion_choice choice,
                    std::span<const candidate> polynomial, const candidate& rational,
                    double offset) {
    const frame_samples s = samples_of(c, frame_rows);
    opencv_model m{};
    if (choice != distortion_choice::rational) {
        bool first = true;
        for (const candidate& each : polynomial) {
            opencv_model next = fitted(c, s, each.terms, each.one_focal, offset);
            next.distortion_model = each.name;
            if (first || next.max_error < m.max_error) m = next;
            first = false;
            if (m.max_error <= 0.01) break;
        }
    }
    if (choice == distortion_choice::rational ||
        (choice == distortion_choice::automatic && m.max_error > 0.01)) {
        opencv_model r = fitted(c, s, rational.terms, rational.one_focal, offset);
        r.distortion_model = rational.name;
        if (choice == distortion_choice::rational || r.max_error < 0.5 * m.max_error) m = r;
    }
    m.max_error = round_up(std::max(m.max_error, 1e-9));
    return m;
}

}  // namespace

opencv_model convert_to_opencv(const camera& c, double frame_rows, distortion_choice choice) {
    static constexpr candidate kPolynomial[] = {{"plumb_bob", 5, false}};
    return chosen(c, frame_rows, choice, kPolynomial, {"rational_polynomial", 8, false},
                  kWholeNumberCentres);
}

opencv_model convert_to_cameramodel(const camera& c, double frame_rows, distortion_choice choice) {
    static constexpr candidate kPolynomial[] = {{"LENSMODEL_OPENCV4", 4, false},
                                                {"LENSMODEL_OPENCV5", 5, false}};
    opencv_model m = chosen(c, frame_rows, choice, kPolynomial, {"LENSMODEL_OPENCV8", 8, false},
                            kWholeNumberCentres);
    if (m.distortion_model == "LENSMODEL_OPENCV4") m.distortion.resize(4);
    return m;
}

colmap_model convert_to_colmap(const camera& c, double frame_rows, distortion_choice choice) {
    static constexpr candidate kPolynomial[] = {
        {"SIMPLE_RADIAL", 1, true}, {"RADIAL", 2, true}, {"OPENCV", 4, false}};
    const opencv_model m =
        chosen(c, frame_rows, choice, kPolynomial, {"FULL_OPENCV", 8, false}, 0.0);
    colmap_model out;
    out.width = m.image_width;
    out.height = m.image_height;
    out.model = m.distortion_model;
    const std::array<double, 9>& K = m.camera_matrix;
    const std::vector<double>& k = m.distortion;
    if (out.model == "SIMPLE_RADIAL")
        out.params = {K[0], K[2], K[5], k[0]};
    else if (out.model == "RADIAL")
        out.params = {K[0], K[2], K[5], k[0], k[1]};
    else if (out.model == "OPENCV")
        out.params = {K[0], K[4], K[2], K[5], k[0], k[1], k[2], k[3]};
    else
        out.params = {K[0], K[4], K[2], K[5], k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7]};
    out.max_error = m.max_error;
    out.rms_error = m.rms_error;
    return out;
}

}  // namespace rigcal::detail
