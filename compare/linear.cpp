// SPDX-License-Identifier: MIT
#include "compare/linear.h"

#include <cmath>
#include <cstddef>

namespace rigcal::detail {

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += a[i] * b[i];
    return sum;
}

std::vector<double> gram(const std::vector<double>& A, int n) {
    const std::size_t nn = static_cast<std::size_t>(n);
    const std::size_t m = nn == 0 ? 0 : A.size() / nn;
    std::vector<double> G(nn * nn, 0.0);
    for (std::size_t a = 0; a < nn; ++a)
        for (std::size_t b = a; b < nn; ++b) {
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
    const std::size_t m = v.size();
    std::vector<double> out(nn, 0.0);
    for (std::size_t a = 0; a < nn; ++a)
        for (std::size_t i = 0; i < m; ++i)
            out[a] += A[a * m + i] * v[i];
    return out;
}

bool solve_spd(const std::vector<double>& S, int n, std::vector<double>& b) {
    const std::size_t nn = static_cast<std::size_t>(n);
    std::vector<double> L(nn * nn, 0.0);
    for (std::size_t i = 0; i < nn; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            double sum = S[i * nn + j];
            for (std::size_t k = 0; k < j; ++k)
                sum -= L[i * nn + k] * L[j * nn + k];
            if (i == j) {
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
    for (std::size_t i = nn; i-- > 0;) {
        for (std::size_t k = i + 1; k < nn; ++k)
            x[i] -= L[k * nn + i] * x[k];
        x[i] /= L[i * nn + i];
    }
    b = x;
    return true;
}

std::vector<double> cholesky_factor(const std::vector<double>& S, int n) {
    const std::size_t nn = static_cast<std::size_t>(n);
    std::vector<double> L(nn * nn, 0.0);
    for (std::size_t j = 0; j < nn; ++j) {
        double pivot = S[j * nn + j];
        for (std::size_t k = 0; k < j; ++k)
            pivot -= L[j * nn + k] * L[j * nn + k];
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

rotation_matrix exp_rotation(const std::array<double, 3>& w) {
    const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    // sin(theta) / theta and (1 - cos(theta)) / theta^2, by their series near 0.
    const double a = theta < 1e-8 ? 1 - theta * theta / 6 : std::sin(theta) / theta;
    const double b =
        theta < 1e-8 ? 0.5 - theta * theta / 24 : (1 - std::cos(theta)) / (theta * theta);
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
