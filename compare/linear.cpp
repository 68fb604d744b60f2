// SPDX-License-Identifier: MIT
#include "compare/linear.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace rigcal::detail {

// Small dense linear algebra on flat vectors, with the chi-square tail and the rotation helpers
// the comparisons need. Matrices of observations lie column by column, while square matrices are
// read and written row by row. gram and transpose_times form the two sides of the normal equations
// that solve_spd then solves; move_parameter shifts one camera value and uses exp_rotation and
// multiply for the rotation. The functions share no state, and they take sizes from one argument
// without checking the others, so callers must pass matching lengths.
double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += a[i] * b[i];
    return sum;
}

std::vector<double> gram(const std::vector<double>& A, int n) {
    const std::size_t nn = static_cast<std::size_t>(n);
    // The row count follows from the length of A; n = 0 gives an empty result instead of a
    // division by zero.
    const std::size_t m = nn == 0 ? 0 : A.size() / nn;
    std::vector<double> G(nn * nn, 0.0);
    for (std::size_t a = 0; a < nn; ++a)
        for (std::size_t b = a; b < nn; ++b) {
            // Only pairs with b >= a are summed and the result is mirrored, so G is symmetric to
            // the last bit.
            double sum = 0;
            for (std::size_t i = 0; i < m; ++i)
                sum += A[a * m + i] * A[b * m + i];
            G[a * nn + b] = G[b * nn + a] = sum;
        }
    return G;
}

std::vector<double> transpose_times(const std::vector<double>& A, int n,
                                    const std::vector<double>& v) {
    const std::size_t nn = static_cast<std::size_t>(n);
    // Here the row count comes from v, so column a of A must start at a times v's length.
    const std::size_t m = v.size();
    std::vector<double> out(nn, 0.0);
    for (std::size_t a = 0; a < nn; ++a)
        for (std::size_t i = 0; i < m; ++i)
            out[a] += A[a * m + i] * v[i];
    return out;
}

// Factors S = L L^T, then solves L y = b and L^T x = y. Only the lower triangle of S is read. For
// S = [4 2; 2 3] and b = (8, 7), L = [2 0; 1 1.414], y = (4, 2.121) and x = (1.25, 1.5).
bool solve_spd(const std::vector<double>& S, int n, std::vector<double>& b) {
    const std::size_t nn = static_cast<std::size_t>(n);
    std::vector<double> L(nn * nn, 0.0);
    for (std::size_t i = 0; i < nn; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            double sum = S[i * nn + j];
            for (std::size_t k = 0; k < j; ++k)
                sum -= L[i * nn + k] * L[j * nn + k];
            if (i == j) {
                // Written as a negation so that a NaN pivot is refused too; b has not been touched
                // yet.
                if (!(sum > 0)) return false;
                L[i * nn + i] = std::sqrt(sum);
            } else {
                L[i * nn + j] = sum / L[j * nn + j];
            }
        }
    std::vector<double> x = b;
    for (std::size_t i = 0; i < nn; ++i) {
        for (std::size_t k = 0; k < i; ++k)
            x[i] -= L[i * nn + k] * x[k];
        x[i] /= L[i * nn + i];
    }
    // The test decrements an unsigned index, so the loop runs from nn - 1 down to 0 without
    // wrapping below it. L^T is read by swapping L's indices.
    for (std::size_t i = nn; i-- > 0;) {
        for (std::size_t k = i + 1; k < nn; ++k)
            x[i] -= L[k * nn + i] * x[k];
        x[i] /= L[i * nn + i];
    }
    b = x;
    return true;
}

// Works column by column and, unlike solve_spd, accepts a singular S: S = [1 1; 1 1] gives a
// second pivot of 0 and L = [1 0; 1 0], whose L L^T is S again.
std::vector<double> cholesky_factor(const std::vector<double>& S, int n) {
    const std::size_t nn = static_cast<std::size_t>(n);
    std::vector<double> L(nn * nn, 0.0);
    for (std::size_t j = 0; j < nn; ++j) {
        double pivot = S[j * nn + j];
        for (std::size_t k = 0; k < j; ++k)
            pivot -= L[j * nn + k] * L[j * nn + k];
        // The threshold is relative to the diagonal entry, so it holds for parameters of very
        // different units. Skipping leaves the column at zero and avoids dividing by a pivot that
        // is only rounding.
        if (!(pivot > 1e-15 * std::fabs(S[j * nn + j]))) continue;
        L[j * nn + j] = std::sqrt(pivot);
        for (std::size_t i = j + 1; i < nn; ++i) {
            double sum = S[i * nn + j];
            for (std::size_t k = 0; k < j; ++k)
                sum -= L[i * nn + k] * L[j * nn + k];
            L[i * nn + j] = sum / L[j * nn + j];
        }
    }
    return L;
}

// The camera's parameter of a covariance name moved by delta: a rotation vector on the left
// of R for "omega1" to "omega3", the camera's own value otherwise.
void move_parameter(posed_camera& cam, const std::string& name, double delta) {
    // rfind from position 0 is a prefix test; "omega2" then gives axis 1.
    if (name.rfind("omega", 0) == 0) {
        const int axis = name[5] - '1';
        std::array<double, 3> w = {0, 0, 0};
        w[static_cast<std::size_t>(axis)] = delta;
        cam.R = multiply(exp_rotation(w), cam.R);
        return;
    }
    camera& c = cam.c;
    double* field = name == "Tx"       ? &c.Tx
                    : name == "Ty"     ? &c.Ty
                    : name == "Tz"     ? &c.Tz
                    : name == "f"      ? &c.f
                    : name == "kappa1" ? &c.kappa1
                    : name == "sx"     ? &c.sx
                    : name == "Cx"     ? &c.Cx
                    : name == "Cy"     ? &c.Cy
                    : name == "kappa2" ? &c.kappa2
                                       : nullptr;
    // Thrown before anything is changed, so an unknown name leaves the camera as it was.
    if (field == nullptr)
        throw error(error_code::invalid_input, "the covariance names a parameter \"" + name +
                                                   "\" that a check does not know\n");
    *field += delta;
}

// S is taken by value as working storage. The eigenvalues come out in no sorted order, each
// matched with its column of vectors.
void symmetric_eigen(std::vector<double> S, int n, std::vector<double>& values,
                     std::vector<double>& vectors) {
    const std::size_t nn = static_cast<std::size_t>(n);
    vectors.assign(nn * nn, 0.0);
    for (std::size_t i = 0; i < nn; ++i)
        vectors[i * nn + i] = 1;
    // Cyclic Jacobi rotations until the off-diagonal part is rounding.
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0, diagonal = 0;
        for (std::size_t i = 0; i < nn; ++i) {
            diagonal += S[i * nn + i] * S[i * nn + i];
            for (std::size_t j = i + 1; j < nn; ++j)
                off += S[i * nn + j] * S[i * nn + j];
        }
        // Both sums are of squares, so 1e-30 means about 1e-15 in size. An all-zero S stops here
        // at once, with the identity as its eigenvectors.
        if (!(off > 1e-30 * diagonal)) break;
        for (std::size_t p = 0; p < nn; ++p)
            for (std::size_t q = p + 1; q < nn; ++q) {
                const double apq = S[p * nn + q];
                if (apq == 0) continue;
                const double theta = (S[q * nn + q] - S[p * nn + p]) / (2 * apq);
                // The smaller root of t^2 + 2 theta t - 1 = 0, the tangent of a turn of at most 45
                // degrees that makes S[p, q] zero. S = [2 1; 1 2] has theta = 0, t = 1, and ends
                // with values 1 and 3.
                const double t =
                    (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (std::size_t k = 0; k < nn; ++k) {
                    const double skp = S[k * nn + p], skq = S[k * nn + q];
                    S[k * nn + p] = c * skp - s * skq;
                    S[k * nn + q] = s * skp + c * skq;
                }
                // The row pass must work on the result of the column pass: together they form J^T
                // S J, which keeps the eigenvalues.
                for (std::size_t k = 0; k < nn; ++k) {
                    const double spk = S[p * nn + k], sqk = S[q * nn + k];
                    S[p * nn + k] = c * spk - s * sqk;
                    S[q * nn + k] = s * spk + c * sqk;
                }
                // The eigenvectors take the column pass only, accumulating the product of all
                // rotations.
                for (std::size_t k = 0; k < nn; ++k) {
                    const double vkp = vectors[k * nn + p], vkq = vectors[k * nn + q];
                    vectors[k * nn + p] = c * vkp - s * vkq;
                    vectors[k * nn + q] = s * vkp + c * vkq;
                }
            }
    }
    values.resize(nn);
    for (std::size_t i = 0; i < nn; ++i)
        values[i] = S[i * nn + i];
}

double chi_square_tail(double x, int k) {
    if (k <= 0) return 1;
    // Also keeps log(h) below defined. As an example of the sum, k = 2 and x = 9.21 leave the
    // single term exp(-4.605), about 0.01.
    if (!(x > 0)) return 1;
    const double h = x / 2;
    // Q(k / 2, x / 2): for even k, exp(-h) sum of h^i / i! for i < k / 2; for odd k,
    // erfc(sqrt(h)) and the terms h^(i + 1/2) / Gamma(i + 3/2) for i < (k - 1) / 2. Each term
    // is formed in logarithms, so that neither the powers nor exp(-h) overflow.
    double sum = 0;
    if (k % 2 == 0) {
        for (int i = 0; i < k / 2; ++i)
            sum += std::exp(-h + i * std::log(h) - std::lgamma(i + 1.0));
    } else {
        sum = std::erfc(std::sqrt(h));
        for (int i = 0; i < (k - 1) / 2; ++i)
            sum += std::exp(-h + (i + 0.5) * std::log(h) - std::lgamma(i + 1.5));
    }
    // Rounding in the sum can carry a tail near 1 slightly above it.
    return std::min(sum, 1.0);
}

rotation_matrix exp_rotation(const std::array<double, 3>& w) {
    // At theta = 0 both quotients below would be 0 / 0; the series give 1 and 0.5, so a zero
    // vector yields exactly the identity.
    const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    // sin(theta) / theta and (1 - cos(theta)) / theta^2, by their series near 0.
    const double a = theta < 1e-8 ? 1 - theta * theta / 6 : std::sin(theta) / theta;
    const double b =
        theta < 1e-8 ? 0.5 - theta * theta / 24 : (1 - std::cos(theta)) / (theta * theta);
    // K v is the cross product w x v, and R = I + a K + b K^2. With w = (0, 0, pi / 2), R turns
    // the x axis onto the y axis.
    const double K[9] = {0, -w[2], w[1], w[2], 0, -w[0], -w[1], w[0], 0};
    rotation_matrix R{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double K2 = 0;
            for (int k = 0; k < 3; ++k)
                K2 += K[i * 3 + k] * K[k * 3 + j];
            R[static_cast<std::size_t>(i * 3 + j)] = (i == j ? 1 : 0) + a * K[i * 3 + j] + b * K2;
        }
    return R;
}

// The product applies b first, then a, so the order of arguments matters. The result is built
// apart from both, so a caller may assign it back to either argument.
rotation_matrix multiply(const rotation_matrix& a, const rotation_matrix& b) {
    rotation_matrix out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum +=
                    a[static_cast<std::size_t>(i * 3 + k)] * b[static_cast<std::size_t>(k * 3 + j)];
            out[static_cast<std::size_t>(i * 3 + j)] = sum;
        }
    return out;
}

}  // namespace rigcal::detail
