// SPDX-License-Identifier: MIT
#include "refine/uncertainty.h"

#include <cmath>

namespace rigcal::detail {

// Carries the covariance of a full fit over to a pixel, and checks or re-expresses such a matrix.
// covariance_block finds from the parameter names which layout the matrix follows,
// pixel_covariance takes that block with the matrix and returns the three distinct entries of a 2
// x 2, and ellipse_of turns those into axes and an angle. Matrices are p x p, row by row, in the
// order of the parameter_set, so a block and its matrix must belong together.
bool covariance_block(const camera& solution, const std::vector<std::string>& names,
                      parameter_block* block) {
    // The one parameter set whose names are these, in their order.
    for (const bool centre : {false, true})
        for (const lens_model_entry& lens : kLensModels) {
            const parameter_set set{centre, lens.model};
            // Sizes are compared first, so that the name loop below never indexes past the end of
            // names.
            if (static_cast<int>(names.size()) != set.count()) continue;
            bool same = true;
            for (int k = 0; k < set.count() && same; ++k)
                same = names[static_cast<std::size_t>(k)] == set.name(k);
            if (!same) continue;
            *block = parameter_block{posed(solution), set};
            return true;
        }
    return false;
}

std::array<double, 3> pixel_covariance(const parameter_block& block, std::span<const double> C,
                                       const point& seen, bool intrinsics_only) {
    const int p = block.set.count();
    double x[kMaxParameters];
    start_parameters(block, x);
    // The pixel is taken as seen where it is projected: residuals of 0.
    const double fvec[2] = {0, 0};
    double J[2 * kMaxParameters];  // column-major, two rows
    // The Jacobian entry of residual r for parameter k lies at J[2 * k + r], the stride being the
    // 2 passed last.
    image_jacobian(block, std::span<const point>(&seen, 1), x, fvec, J, 2);
    // With the pose's columns at 0, every product with a pose row or column of C vanishes, which
    // leaves the intrinsics' own block of C.
    if (intrinsics_only)
        for (int k = kOmega1; k <= kTz; ++k)
            J[2 * k] = J[2 * k + 1] = 0;
    // Sigma = J C J^T, with C row by row.
    double JC[2][kMaxParameters];
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < p; ++k) {
            double sum = 0;
            for (int j = 0; j < p; ++j)
                sum += J[2 * j + r] * C[static_cast<std::size_t>(j * p + k)];
            JC[r][k] = sum;
        }
    double S[2][2];
    for (int r = 0; r < 2; ++r)
        for (int q = 0; q < 2; ++q) {
            double sum = 0;
            for (int k = 0; k < p; ++k)
                sum += JC[r][k] * J[2 * k + q];
            S[r][q] = sum;
        }
    // The two off-diagonal sums agree but for rounding; their mean stands for both.
    return {S[0][0], 0.5 * (S[0][1] + S[1][0]), S[1][1]};
}

uncertainty_ellipse ellipse_of(double column, double row, const std::array<double, 3>& cov) {
    uncertainty_ellipse e{};
    e.column = column;
    e.row = row;
    e.covariance = cov;
    const double a = cov[0], b = cov[1], c = cov[2];
    // The eigenvalues of [a b; b c] are mean +- half. For a = 5, b = 2, c = 2: mean 3.5, half =
    // hypot(1.5, 2) = 2.5, so the variances are 6 and 1.
    const double mean = 0.5 * (a + c);
    const double half = std::hypot(0.5 * (a - c), b);
    const double major = mean + half, minor = mean - half;
    // Rounding can take the smaller eigenvalue of a nearly degenerate covariance just below 0,
    // where a square root would be NaN.
    e.sd_major = std::sqrt(major > 0 ? major : 0.0);
    e.sd_minor = std::sqrt(minor > 0 ? minor : 0.0);
    double angle = 0.5 * std::atan2(2 * b, a - c) * degrees_per_radian;
    // Half of atan2 lies in [-90, 90]; moving -90 to 90 gives each axis direction one angle, in
    // (-90, 90].
    if (angle <= -90) angle += 180;
    e.angle = angle == 0 ? 0.0 : angle;  // no -0
    return e;
}

// G differs from the identity only in the rotation's block, so only the first three rows and
// columns change. The rotation must therefore be parameters 0 to 2.
void rotation_at_solution(const double* omega, int p, double* C) {
    double Jl[3][3];
    left_jacobian(omega, Jl);
    const auto at = [p, C](int j, int k) -> double& {
        return C[static_cast<std::size_t>(j * p + k)];
    };
    // Rows first (G C), then columns ((G C) G^T).
    for (int k = 0; k < p; ++k) {
        // Copied before the rows are overwritten, since each new entry needs all three old ones.
        const double v[3] = {at(0, k), at(1, k), at(2, k)};
        for (int a = 0; a < 3; ++a)
            at(a, k) = Jl[a][0] * v[0] + Jl[a][1] * v[1] + Jl[a][2] * v[2];
    }
    for (int j = 0; j < p; ++j) {
        const double v[3] = {at(j, 0), at(j, 1), at(j, 2)};
        for (int a = 0; a < 3; ++a)
            at(j, a) = v[0] * Jl[a][0] + v[1] * Jl[a][1] + v[2] * Jl[a][2];
    }
    // Exactly symmetric, as a covariance is.
    for (int j = 0; j < p; ++j)
        for (int k = j + 1; k < p; ++k)
            at(k, j) = at(j, k) = 0.5 * (at(j, k) + at(k, j));
}

const char* covariance_shape_fault(std::span<const double> C, std::size_t p) {
    std::vector<double> scale(p);
    for (std::size_t i = 0; i < p; ++i) {
        // Written as a negated comparison so that NaN is refused too.
        if (!(C[i * p + i] >= 0)) return "not positive semi-definite";
        scale[i] = std::sqrt(C[i * p + i]);
    }
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (!(std::fabs(C[i * p + j] - C[j * p + i]) <= 1e-9 * scale[i] * scale[j]))
                return "not symmetric";
    // The correlations, a zero variance's row and column left at 0, factored as L L^T with
    // 1e-9 added to the diagonal: a negative eigenvalue beyond rounding leaves no square root.
    std::vector<double> L(p * p, 0.0);
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            const double r =
                scale[i] > 0 && scale[j] > 0 ? C[i * p + j] / (scale[i] * scale[j]) : 0;
            double sum = i == j ? r + 1e-9 : r;
            for (std::size_t k = 0; k < j; ++k)
                sum -= L[i * p + k] * L[j * p + k];
            if (i == j) {
                // Two parameters of correlation 1 leave about 2e-9 here and pass; a correlation of
                // 1.1 leaves about 1 - 1.21 = -0.21 and is refused.
                if (!(sum > 0)) return "not positive semi-definite";
                L[i * p + i] = std::sqrt(sum);
            } else {
                L[i * p + j] = sum / L[j * p + j];
            }
        }
    return nullptr;
}

}  // namespace rigcal::detail
