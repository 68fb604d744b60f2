// SPDX-License-Identifier: MIT
// A small Levenberg-Marquardt minimiser of a sum of squares over a few parameters (at most
// kLmMaxParameters), on the scaled normal equations with a Cholesky factor.
//
// The problem hands over, at a point x, its sum of squares F = |r|^2 together with the normal
// equations A = J^T J and g = J^T r of its Jacobian J, accumulated in one pass over its
// residuals: the minimiser never holds J or r, so its storage does not grow with their number.
//
// A step. With D the scaling (D_k the largest norm of column k of J seen so far, 1 for a
// column that was 0 at the start, as MINPACK's mode 1 scales), the step p solves
//
//   (A + par D^2) p = -g,  in the scaled form (D^-1 A D^-1 + par I) (D p) = -D^-1 g,
//
// by a Cholesky factor, within a trust region |D p| <= delta, as MINPACK's lmder and lmpar
// control it: the Gauss-Newton step (par = 0) where it is no longer than 1.1 delta, else the
// par whose step is within 10 % of delta (Newton's iteration on |D p(par)| - delta, from the
// previous par, kept within lmpar's bounds, at most 10 iterations). delta starts at 100 |D x|
// (and is cut to the first step's length); with rho = actual / predicted reduction of F
// (predicted |J p|^2 + 2 par |D p|^2), a step with rho <= 0.25 shrinks delta (by 1/2, or by
// lmder's quadratic estimate, at least to 1/10), one with rho >= 0.75 (or par = 0) sets it to
// twice the step, and a step with rho >= 1e-4 is taken. A matrix that is not positive
// definite in floating point gets the least damping that makes it so.
//
// Stopping, in the status codes of MINPACK's lmder (ftol = solver_options::cost_tolerance, xtol
// = solver_options::step_tolerance, gtol = 0, eps the machine precision), tested after every
// trial step:
//   1  the actual and the predicted relative reductions of F are both at most ftol (and the
//      actual at most twice the predicted): the sum of squares has stopped falling;
//   2  delta <= xtol |D x|: the step has become negligible against x (a taken step that
//      lowered F by more than 1e-4 of it does not count: a fit falling towards a perfect one,
//      by orders of magnitude a step, goes on until 6, 7 or 8);
//   3  both 1 and 2;
//   4  the gradient is exactly zero (F = 0 included): a perfect fit;
//   5  max_evaluations evaluations were made without convergence;
//   6  the relative reductions of 1 are at most eps: F cannot fall further in double precision;
//   7  delta <= eps |D x| (as in 2): x cannot be improved in double precision;
//   8  the cosine of the angle between r and every column of J is at most eps.
// The returned x is the best one evaluated, and the system returned with it is the one at
// that x: the normal equations at the solution, not at the point before the last step.
//
// Why the normal equations suffice here. Forming A squares the condition number of the
// scaled Jacobian, so a step is accurate to about cond(D^-1 A D^-1) times eps relative; the
// iteration corrects an inaccurate step in the next one, and the stopping tests compare F
// and x, which the factor does not enter. The covariance taken from A (refine/full.cpp) keeps
// a relative accuracy of cond times eps, and goes back to a QR factorisation of J where that
// is not small.
#pragma once

#include "rigcal/types.h"

namespace rigcal::detail {

inline constexpr int kLmMaxParameters = 14;

// The sums of one evaluation at x: F, the normal equations (A full and symmetric) and, for
// the caller, two rows of sums that it keeps beside them (refine/parameters.h).
struct normal_equations {
    int count = 0;  // the number of parameters
    double sse = 0;
    double A[kLmMaxParameters][kLmMaxParameters] = {};
    double g[kLmMaxParameters] = {};
    double column_sums[2][kLmMaxParameters] = {};
    double residual_sums[2] = {};
};

// Evaluates the problem at x into *s; s->sse that is not finite makes the step a refused one.
using lm_evaluate = void (*)(void* user, const double* x, normal_equations* s);

struct lm_outcome {
    int status;       // 1 to 8 as above
    int evaluations;  // of the problem, each with its Jacobian
};

// Minimises from x (count parameters), leaving the best x there and the system at it in
// *at_x.
lm_outcome levenberg_marquardt(lm_evaluate evaluate, void* user, int count, double* x,
                               const solver_options& solver, normal_equations* at_x);

// The Cholesky factor L (lower triangle) of the symmetric positive definite M (count x count,
// only its lower triangle read); false when a pivot is not positive.
bool cholesky(const double M[kLmMaxParameters][kLmMaxParameters], int count,
              double L[kLmMaxParameters][kLmMaxParameters]);

// Solves L L^T y = b in place (b in y), L a factor from cholesky.
void solve_factored(const double L[kLmMaxParameters][kLmMaxParameters], int count, double* y);

}  // namespace rigcal::detail
