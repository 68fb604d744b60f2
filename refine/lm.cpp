// SPDX-License-Identifier: MIT
#include "refine/lm.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace rigcal::detail {

namespace {

constexpr double kEpsilon = DBL_EPSILON;
constexpr double kFirstDamping = 1e-4;
constexpr double kTakenRatio = 1e-4;
constexpr double kSettledReduction = 1e-4;

using square = double[kLmMaxParameters][kLmMaxParameters];

// Solves L L^T y = b in place.
void solve_factored(const square& L, int n, double* y) {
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

double norm(const double* v, int n) {
    double sum = 0;
    for (int k = 0; k < n; ++k)
        sum += v[k] * v[k];
    return std::sqrt(sum);
}

}  // namespace

bool cholesky(const double M[kLmMaxParameters][kLmMaxParameters], int n,
              double L[kLmMaxParameters][kLmMaxParameters]) {
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j <= i; ++j) {
            double sum = M[i][j];
            for (int k = 0; k < j; ++k)
                sum -= L[i][k] * L[j][k];
            if (j < i) {
                L[i][j] = sum / L[j][j];
            } else {
                if (!(sum > 0) || !std::isfinite(sum)) return false;
                L[i][i] = std::sqrt(sum);
            }
        }
    }
    return true;
}

lm_outcome levenberg_marquardt(lm_evaluate evaluate, void* user, int n, double* x,
                               const lm_settings& settings, normal_equations* at_x) {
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
    double mu = 0, nu = 2;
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
        first = false;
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
        double largest = 0;
        for (int j = 0; j < n; ++j) {
            h[j] = current.g[j] / D[j];
            for (int k = 0; k <= j; ++k)
                S[j][k] = current.A[j][k] / (D[j] * D[k]);
            largest = std::max(largest, S[j][j]);
        }
        double xnorm_sum = 0;
        for (int k = 0; k < n; ++k)
            xnorm_sum += (D[k] * x[k]) * (D[k] * x[k]);
        const double xnorm = std::sqrt(xnorm_sum);

        // Steps from x until one is taken or a test ends the fit.
        for (;;) {
            square M, L;
            double q[kLmMaxParameters];
            for (;;) {
                for (int j = 0; j < n; ++j)
                    for (int k = 0; k <= j; ++k)
                        M[j][k] = S[j][k] + (j == k ? mu : 0.0);
                if (cholesky(M, n, L)) break;
                mu = std::max(mu * 10, 1e-12 * std::max(largest, 1e-300));
                if (!std::isfinite(mu)) {
                    out.status = 7;
                    return out;
                }
            }
            for (int k = 0; k < n; ++k)
                q[k] = -h[k];
            solve_factored(L, n, q);
            // pred = -(2 g^T p + p^T A p) in the scaled step q = D p.
            double gq = 0, qSq = 0;
            for (int j = 0; j < n; ++j) {
                gq += h[j] * q[j];
                double row = S[j][j] * q[j];
                for (int k = 0; k < j; ++k)
                    row += S[j][k] * q[k];
                for (int k = j + 1; k < n; ++k)
                    row += S[k][j] * q[k];
                qSq += q[j] * row;
            }
            const double pnorm = norm(q, n);
            double trial[kLmMaxParameters];
            for (int k = 0; k < n; ++k)
                trial[k] = x[k] + q[k] / D[k];
            evaluate(user, trial, &trial_system);
            ++out.evaluations;

            const double F = current.sse;
            const double predicted = F > 0 ? -(2 * gq + qSq) / F : 0;
            const double actual = std::isfinite(trial_system.sse) ? (F - trial_system.sse) / F : -1;
            const double ratio = predicted != 0 ? actual / predicted : 0;
            const bool taken = ratio > kTakenRatio;
            if (taken) {
                std::copy(trial, trial + n, x);
                current = trial_system;
                const double c = 2 * ratio - 1;
                mu *= std::max(1.0 / 3, 1 - c * c * c);
                nu = 2;
            } else if (mu == 0) {
                mu = kFirstDamping * largest;
            } else {
                mu *= nu;
                nu *= 2;
            }

            int status = 0;
            if (std::fabs(actual) <= settings.ftol && predicted <= settings.ftol &&
                0.5 * ratio <= 1)
                status = 1;
            // A step that still lowered F by a good share of it does not end the fit on its
            // size: a fit falling towards a perfect one goes on to the rounding.
            const bool settled = !taken || actual <= kSettledReduction;
            if (settled && pnorm <= settings.xtol * xnorm) status = status == 1 ? 3 : 2;
            if (status == 0) {
                if (out.evaluations >= settings.max_evaluations) {
                    status = 5;
                } else if (std::fabs(actual) <= kEpsilon && predicted <= kEpsilon &&
                           0.5 * ratio <= 1) {
                    status = 6;
                } else if (settled && pnorm <= kEpsilon * xnorm) {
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
