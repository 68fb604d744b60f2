// SPDX-License-Identifier: MIT
#include "matrix/cholesky.h"

#include <cmath>

namespace rigcal::detail {

// Factors a small symmetric matrix in place, row by row, and evaluates an inverse quadratic form
// from the factor. The second function scales its matrix by the diagonal, has the first factor it,
// then substitutes forward with the L left in the lower triangle.
bool cholesky_factor(double* A, int stride, int n, double pivot_floor) {
    const auto a = [&](int j, int k) -> double& { return A[j * stride + k]; };
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k <= j; ++k) {
            double sum = a(j, k);
            for (int l = 0; l < k; ++l)
                sum -= a(j, l) * a(k, l);
            if (k < j) {
                a(j, k) = sum / a(k, k);
            } else {
                // Written as a negation so that a NaN sum is refused too.
                if (!(sum > pivot_floor)) return false;
                a(j, j) = std::sqrt(sum);
            }
        }
    }
    return true;
}

bool equilibrated_inverse_form(double* A, int stride, int n, const double* w, double pivot_floor,
                               double* value) {
    const auto a = [&](int j, int k) -> double& { return A[j * stride + k]; };
    double scale[kMaxFormOrder];
    // A diagonal entry that is not positive gets scale 0, so its pivot cannot exceed a pivot_floor
    // of 0 or more.
    for (int j = 0; j < n; ++j)
        scale[j] = a(j, j) > 0 ? 1 / std::sqrt(a(j, j)) : 0;
    for (int j = 0; j < n; ++j)
        for (int k = 0; k <= j; ++k)
            a(j, k) = a(j, k) * scale[j] * scale[k];
    if (!cholesky_factor(A, stride, n, pivot_floor)) return false;
    // L y = D w, by forward substitution.
    double y[kMaxFormOrder];
    double form = 0;
    for (int j = 0; j < n; ++j) {
        double sum = w[j] * scale[j];
        for (int l = 0; l < j; ++l)
            sum -= a(j, l) * y[l];
        y[j] = sum / a(j, j);
        form += y[j] * y[j];
    }
    *value = form;
    return true;
}

}  // namespace rigcal::detail
