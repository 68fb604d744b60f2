// SPDX-License-Identifier: MIT
#include "refine/centre.h"

#include <cmath>
#include <vector>

#include "matrix/cholesky.h"
#include "refine/parameters.h"

namespace rigcal::detail {

double centre_fit_gain(const normal_equations& fit, int points, lens_model lens) {
    const parameter_set fitted = parameter_set{false, lens};
    const parameter_set larger = parameter_set{true, lens};
    const int q = fitted.count(), p = larger.count();
    if (fit.count != q || 2 * points <= p) return 0;
    // index[k]: the place of the fit's parameter k in the larger fit.
    int index[kMaxParameters];
    for (int k = 0; k <= kSx; ++k)
        index[k] = k;
    for (int j = 1; j < fitted.radial_terms(); ++j)
        index[fitted.radial_index(j)] = larger.radial_index(j);
    for (int j = 0; fitted.tangential() && j < kTangentialTerms; ++j)
        index[fitted.tangential_index(j)] = larger.tangential_index(j);
    // A = J^T J and g = J^T r of the larger fit, in its lower triangle: the fit's, bordered by
    // the columns of Cx (1 in the column rows) and Cy (1 in the row rows).
    double A[kMaxParameters][kMaxParameters] = {}, g[kMaxParameters];
    const auto put = [&A](int a, int b, double v) {
        if (a >= b) {
            A[a][b] = v;
        } else {
            A[b][a] = v;
        }
    };
    for (int j = 0; j < q; ++j) {
        g[index[j]] = fit.g[j];
        for (int k = 0; k <= j; ++k)
            put(index[j], index[k], fit.A[j][k]);
        put(kCx, index[j], fit.column_sums[0][j]);
        put(kCy, index[j], fit.column_sums[1][j]);
    }
    A[kCx][kCx] = A[kCy][kCy] = points;
    A[kCy][kCx] = 0;
    g[kCx] = fit.residual_sums[0];
    g[kCy] = fit.residual_sums[1];
    for (int j = 0; j < p; ++j)
        if (!(A[j][j] > 0) || !std::isfinite(A[j][j])) return 0;
    // g^T A^-1 g, equilibrated by the diagonal of A; a pivot of the equilibrated factor at or
    // below 1e-14 counts as singular.
    double gain = 0;
    static_assert(kMaxParameters <= kMaxFormOrder);
    if (!equilibrated_inverse_form(&A[0][0], kMaxParameters, p, g, 1e-14, &gain)) return 0;
    return gain;
}

namespace {

// g^T (J^T J)^-1 g over the first p parameters of the normal equations s; 0 where their J^T J
// is not positive definite, or there are no more residuals (2 points) than p.
double gain_of(const normal_equations& s, int p, std::size_t points) {
    if (2 * static_cast<int>(points) <= p) return 0;
    for (int j = 0; j < p; ++j)
        if (!(s.A[j][j] > 0) || !std::isfinite(s.A[j][j])) return 0;
    double A[kMaxParameters][kMaxParameters];
    for (int j = 0; j < p; ++j)
        for (int k = 0; k <= j; ++k)
            A[j][k] = s.A[j][k];
    double gain = 0;
    if (!equilibrated_inverse_form(&A[0][0], kMaxParameters, p, s.g, 1e-14, &gain)) return 0;
    return gain;
}

}  // namespace

double fit_gain(const posed_camera& cam, std::span<const point> data, const parameter_set& set,
                double* sse) {
    const parameter_block block{cam, set};
    const int p = block.set.count();
    if (2 * static_cast<int>(data.size()) <= p) return 0;
    double x[kMaxParameters];
    start_parameters(block, x);
    // A = J^T J and g = J^T r in one pass over the points, as the fit forms them.
    normal_equations s;
    image_normal_equations(block, data, x, &s);
    if (sse != nullptr) *sse = s.sse;
    return gain_of(s, p, data.size());
}

void nested_fit_gains(const posed_camera& cam, std::span<const point> data,
                      const parameter_set& set, int nested, double gains[2], double* sse) {
    const parameter_block block{cam, set};
    double x[kMaxParameters];
    start_parameters(block, x);
    normal_equations s;
    image_normal_equations(block, data, x, &s);
    if (sse != nullptr) *sse = s.sse;
    gains[0] = gain_of(s, nested, data.size());
    gains[1] = gain_of(s, block.set.count(), data.size());
}

}  // namespace rigcal::detail
