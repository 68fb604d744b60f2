// SPDX-License-Identifier: MIT
// w^T A^-1 w for a small symmetric matrix A, by the Cholesky factor of A equilibrated by its
// diagonal: with D = diag(1 / sqrt(A_jj)) (0 where A_jj <= 0), D A D = L L^T and
//
//   w^T A^-1 w = |y|^2,  L y = D w,
//
// one forward substitution, without forming an inverse. Equilibrating first makes the test of
// the pivots unit-free: the columns behind A may differ in size by many orders (a target's
// millimetres against a distortion's 1/mm^2).
#pragma once

namespace rigcal::detail {

// The Cholesky factor of a small symmetric matrix, A = L L^T, in place: A is n x n, element
// (j, k) at A[j * stride + k]; only its lower triangle (k <= j) is read, and it is overwritten
// with L. Returns false when a pivot squared is not above pivot_floor: A is not positive
// definite, or too near singular for the caller's purpose (L is then incomplete).
bool cholesky_factor(double* A, int stride, int n, double pivot_floor);

// The largest order that equilibrated_inverse_form takes.
inline constexpr int kMaxFormOrder = 16;

// A is n x n (n <= kMaxFormOrder), element (j, k) at A[j * stride + k]; only its lower
// triangle (k <= j) is read, and it is overwritten with L. Returns false, *value unset, when a
// pivot of the equilibrated factor squared is not above pivot_floor: A is not positive
// definite, or too near singular for the caller's purpose.
bool equilibrated_inverse_form(double* A, int stride, int n, const double* w, double pivot_floor,
                               double* value);

}  // namespace rigcal::detail
