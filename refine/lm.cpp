// SPDX-License-Identifier: MIT
#include "refine/lm.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "matrix/cholesky.h"

namespace rigcal::detail {

namespace {

constexpr double kEpsilon = DBL_EPSILON;
// The first trust region's radius, relative to |D x| (lmder's factor).
constexpr double kFirstRadius = 100;
// The smallest damping, relative to the largest diagonal element, that a matrix which is not
// positive definite in floating point gets.
constexpr double kRankFloor = 1e-12;
constexpr double kTakenRatio = 1e-4;
constexpr double kSettledReduction = 1e-4;

using square = double[kLmMaxParameters][kLmMaxParameters];

double norm(const double* v, int n) {
    double sum = 0;
    for (int k = 0; k < n; ++k)
        sum += v[k] * v[k];
    return std::sqrt(sum);
}

}  // namespace

void solve_factored(const double L[kLmMaxParameters][kLmMaxParameters], int n, double* y) {
    for (int i = 0; i < n; ++i) {
        double sum = y[i];
        for (int k = 0; k < i; ++k)
            sum -= L[i][k] * y[k];
        y[i] = sum / L[i][i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double sum = y[i];
        for (int k = i + 1; k < n; ++k)
            sum -= L[k][i] * y[k];
        y[i] = sum / L[i][i];
    }
}

bool cholesky(const double M[kLmMaxParameters][kLmMaxParameters], int n,
              double L[kLmMaxParameters][kLmMaxParameters]) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
            L[i][j] = M[i][j];
    if (!cholesky_factor(&L[0][0], kLmMaxParameters, n, 0)) return false;
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(L[i][i])) return false;
    return true;
}

namespace {

// The damped step of the scaled system: (S + par I) q = -h through a Cholesky factor L of
// S + par I (par raised from 0 to a small positive value where S alone is not positive
// definite in floating point); false when no factor can be had.
struct damped_step {
    double q[kLmMaxParameters];
    square L;
    double par;
    double norm;
};

bool solve_damped(const square& S, const double* h, int n, double par, damped_step* d) {
    square M;
    double largest = 0;
    for (int j = 0; j < n; ++j)
        largest = std::max(largest, S[j][j]);
    for (int attempt = 0; attempt < 40; ++attempt) {
        for (int j = 0; j < n; ++j)
            for (int k = 0; k <= j; ++k)
                M[j][k] = S[j][k] + (j == k ? par : 0.0);
        if (cholesky(M, n, d->L)) {
            for (int k = 0; k < n; ++k)
                d->q[k] = -h[k];
            solve_factored(d->L, n, d->q);
            d->par = par;
            d->norm = norm(d->q, n);
            return std::isfinite(d->norm);
        }
        par = std::max(10 * par, kRankFloor * std::max(largest, 1e-300));
    }
    return false;
}

// |L^-1 q| / |q| of a damped step: -phi'(par) = |L^-1 q|^2 / |q| for phi(par) = |q(par)| - delta.
double slope_norm(const damped_step& d, int n) {
    double w[kLmMaxParameters];
    for (int k = 0; k < n; ++k)
        w[k] = d.q[k] / d.norm;
    for (int i = 0; i < n; ++i) {
        double sum = w[i];
        for (int k = 0; k < i; ++k)
            sum -= d.L[i][k] * w[k];
        w[i] = sum / d.L[i][i];
    }
    return norm(w, n);
}

// The step of the trust region of radius delta (in the scaled variables): the Gauss-Newton
// step when it lies within 1.1 delta, otherwise the damped step whose length is within 10 % of
// delta, par found by Newton's iteration on |q(par)| - delta with the safeguards of MINPACK's
// lmpar (par kept within [lower, upper], at most 10 iterations) from the previous par.
bool trust_region_step(const square& S, const double* h, int n, double delta, double par,
                       damped_step* d) {
    if (!solve_damped(S, h, n, 0, d)) return false;
    if (d->par == 0 && d->norm <= 1.1 * delta) return true;
    const double gnorm = norm(h, n);
    double upper = gnorm / delta;
    double lower = 0;
    if (d->par == 0) {
        // phi(0) / phi'(0) of phi(par) = |q(par)| - delta bounds par from below.
        const double wn = slope_norm(*d, n);
        lower = ((d->norm - delta) / delta) / (wn * wn);
    }
    if (!(upper > 0)) upper = kEpsilon / std::min(delta, 0.1);
    par = std::max(par, lower);
    par = std::min(par, upper);
    if (par == 0) par = gnorm / d->norm;
    for (int iteration = 0; iteration < 10; ++iteration) {
        if (par == 0) par = std::max(kEpsilon, 0.001 * upper);
        if (!solve_damped(S, h, n, par, d)) return false;
        const double phi = d->norm - delta;
        if (std::fabs(phi) <= 0.1 * delta) return true;
        // phi'(par) = -|L^-1 q|^2 / |q|.
        const double wn = slope_norm(*d, n);
        const double correction = (phi / delta) / (wn * wn);
        if (phi > 0) lower = std::max(lower, d->par);
        if (phi < 0) upper = std::min(upper, d->par);
        par = std::max(lower, d->par + correction);
    }
    return true;
}

}  // namespace

lm_outcome levenberg_marquardt(lm_evaluate evaluate, void* user, int n, double* x,
                               const solver_options& solver, normal_equations* at_x) {
    lm_outcome out{0, 0};
    normal_equations trial_system;
    normal_equations& current = *at_x;
    evaluate(user, x, &current);
    out.evaluations = 1;
    if (!std::isfinite(current.sse)) {
        out.status = 5;
        return out;
    }
    double D[kLmMaxParameters] = {};
    double delta = 0, par = 0;
    bool first = true;
    for (;;) {
        // The scaling: the largest column norms so far.
        for (int k = 0; k < n; ++k) {
            const double column = std::sqrt(current.A[k][k]);
            if (first) {
                D[k] = column > 0 ? column : 1;
            } else {
                D[k] = std::max(D[k], column);
            }
        }
        double xnorm_sum = 0;
        for (int k = 0; k < n; ++k)
            xnorm_sum += (D[k] * x[k]) * (D[k] * x[k]);
        double xnorm = std::sqrt(xnorm_sum);
        if (first) delta = xnorm > 0 ? kFirstRadius * xnorm : kFirstRadius;
        // The largest cosine between r and a column of J.
        double gnorm = 0;
        const double fnorm = std::sqrt(current.sse);
        if (fnorm > 0) {
            for (int k = 0; k < n; ++k) {
                const double column = std::sqrt(current.A[k][k]);
                if (column > 0) gnorm = std::max(gnorm, std::fabs(current.g[k]) / (column * fnorm));
            }
        }
        if (gnorm <= 0) {
            out.status = 4;
            return out;
        }
        square S;  // D^-1 A D^-1
        double h[kLmMaxParameters];
        for (int j = 0; j < n; ++j) {
            h[j] = current.g[j] / D[j];
            for (int k = 0; k <= j; ++k)
                S[j][k] = current.A[j][k] / (D[j] * D[k]);
        }

        // Steps from x until one is taken or a test ends the fit.
        for (;;) {
            damped_step step;
            if (!trust_region_step(S, h, n, delta, par, &step)) {
                out.status = 7;
                return out;
            }
            par = step.par;
            const double* q = step.q;
            const double pnorm = step.norm;
            if (first) delta = std::min(delta, pnorm);
            first = false;
            // |J p|^2 = q^T S q in the scaled step q = D p.
            double qSq = 0;
            for (int j = 0; j < n; ++j) {
                double row = S[j][j] * q[j];
                for (int k = 0; k < j; ++k)
                    row += S[j][k] * q[k];
                for (int k = j + 1; k < n; ++k)
                    row += S[k][j] * q[k];
                qSq += q[j] * row;
            }
            double trial[kLmMaxParameters];
            for (int k = 0; k < n; ++k)
                trial[k] = x[k] + q[k] / D[k];
            evaluate(user, trial, &trial_system);
            ++out.evaluations;

            const double F = current.sse;
            const bool finite = std::isfinite(trial_system.sse);
            // The relative reductions, as lmder forms them: actual 1 - F1 / F (-1 when the
            // residuals grew tenfold), predicted |J p|^2 / F + 2 par |D p|^2 / F, and the
            // directional derivative -(|J p|^2 + par |D p|^2) / F.
            const double actual =
                finite && 0.01 * trial_system.sse < F ? 1 - trial_system.sse / F : -1;
            const double predicted = F > 0 ? (qSq + 2 * par * pnorm * pnorm) / F : 0;
            const double dirder = F > 0 ? -(qSq + par * pnorm * pnorm) / F : 0;
            const double ratio = predicted != 0 ? actual / predicted : 0;
            // The radius.
            if (ratio <= 0.25) {
                double temp = actual >= 0 ? 0.5 : 0.5 * dirder / (dirder + 0.5 * actual);
                if (!(0.01 * trial_system.sse < F) || temp < 0.1 || !finite) temp = 0.1;
                delta = temp * std::min(delta, pnorm / 0.1);
                par /= temp;
            } else if (par == 0 || ratio >= 0.75) {
                delta = pnorm / 0.5;
                par *= 0.5;
            }
            const bool taken = ratio >= kTakenRatio;
            if (taken) {
                std::copy(trial, trial + n, x);
                current = trial_system;
                xnorm_sum = 0;
                for (int k = 0; k < n; ++k)
                    xnorm_sum += (D[k] * x[k]) * (D[k] * x[k]);
                xnorm = std::sqrt(xnorm_sum);
            }

            int status = 0;
            if (std::fabs(actual) <= solver.cost_tolerance && predicted <= solver.cost_tolerance &&
                0.5 * ratio <= 1)
                status = 1;
            // A step that still lowered F by a good share of it does not end the fit on its
            // size: a fit falling towards a perfect one goes on to the rounding.
            const bool settled = !taken || actual <= kSettledReduction;
            if (settled && delta <= solver.step_tolerance * xnorm) status = status == 1 ? 3 : 2;
            if (status == 0) {
                if (out.evaluations >= solver.max_evaluations) {
                    status = 5;
                } else if (std::fabs(actual) <= kEpsilon && predicted <= kEpsilon &&
                           0.5 * ratio <= 1) {
                    status = 6;
                } else if (settled && delta <= kEpsilon * xnorm) {
                    status = 7;
                } else if (gnorm <= kEpsilon) {
                    status = 8;
                }
            }
            if (status != 0) {
                out.status = status;
                return out;
            }
            if (taken) break;
        }
    }
}

}  // namespace rigcal::detail
