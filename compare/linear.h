// SPDX-License-Identifier: MIT
// The small dense linear algebra of the comparisons: matrices of a few columns held column by
// column (column k of an m x n matrix at [k m, (k + 1) m)), their Gram matrices and the
// symmetric positive definite solves of their normal equations (n up to a dozen).
#pragma once

#include <array>
#include <vector>

#include <string>

#include "model/camera_model.h"
#include "model/rotation.h"

namespace rigcal::detail {

double dot(const std::vector<double>& a, const std::vector<double>& b);

// A^T A (n x n, row by row) of A with n columns.
std::vector<double> gram(const std::vector<double>& A, int n);

// A^T v of A with n columns.
std::vector<double> transpose_times(const std::vector<double>& A, int n,
                                    const std::vector<double>& v);

// Solves S x = b in place (S n x n, symmetric positive definite, row by row) by Cholesky's
// factorisation; false, with b as it was, when S is not positive definite.
bool solve_spd(const std::vector<double>& S, int n, std::vector<double>& b);

// The lower-triangular L (row by row) with L L^T = S for a covariance S; a pivot that rounding
// leaves at or below zero gives a zero column (that direction has no variance).
std::vector<double> cholesky_factor(const std::vector<double>& S, int n);

// The camera's parameter of a covariance name ("omega1" to "omega3": a rotation vector on the
// left of R; "Tx" ... "kappa2": the camera's own value) moved by delta. Throws rigcal::error
// for a name it does not know.
void move_parameter(posed_camera& cam, const std::string& name, double delta);

// The eigenvalues of the symmetric S (n x n, row by row) and its eigenvectors, column k of
// vectors (row by row) for values[k], by Jacobi's rotations.
void symmetric_eigen(std::vector<double> S, int n, std::vector<double>& values,
                     std::vector<double>& vectors);

// The upper tail of the chi-square with k degrees of freedom at x, from its closed form for
// integer k.
double chi_square_tail(double x, int k);

// The rotation exp([w]x) of the rotation vector w, and a product of two rotations.
rotation_matrix exp_rotation(const std::array<double, 3>& w);
rotation_matrix multiply(const rotation_matrix& a, const rotation_matrix& b);

}  // namespace rigcal::detail
