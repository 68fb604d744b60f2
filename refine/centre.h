// SPDX-License-Identifier: MIT
// Whether a fit of the image centre would pay, judged at the solution of a fit that held it
// fixed.
//
// At that solution the residuals r are orthogonal to the columns of the Jacobian of the fitted
// parameters; adding Cx and Cy (two columns, each 1 in its coordinate's rows) gives the
// Jacobian J of the larger fit, and one Gauss-Newton step of it lowers the sum of squares by
// g^T (J^T J)^-1 g with g = J^T r: the score statistic of the two added parameters. Where the
// model is nearly linear over that step, as for a well-spread target, this is the reduction
// that the fit of the centre would reach; under the hypothesis that the fixed centre is right
// it is distributed as s^2 chi-square with two degrees of freedom.
#pragma once

#include <span>

#include "model/camera_model.h"
#include "refine/lm.h"
#include "refine/parameters.h"
#include "rigcal/types.h"

namespace rigcal::detail {

// The predicted reduction of the sum of squares [pixels^2] by refining Cx and Cy as well, from
// the normal equations that a fit of the other parameters (with the lens's terms) ended on
// (refine/lm.h: at its solution, over its points): J^T J of the larger fit is that of the fit
// bordered by the two centre columns, whose products with the fit's columns are the column
// sums kept beside it (and n on the diagonal), and its g = J^T r the fit's with the sums of
// the column and of the row residuals. Nothing is evaluated again. 0 when J^T J is not
// positive definite, or the system is not that of such a fit over 2 points > p.
double centre_fit_gain(const normal_equations& fit, int points, lens_model lens);

// The same for any set of parameters: the reduction of the sum of squares that one
// Gauss-Newton step of a fit of set from cam predicts, g^T (J^T J)^-1 g. At the solution of a
// fit of fewer parameters it is the score statistic of the added ones (kappa2: one degree of
// freedom); from a camera that no fit of these parameters ended on (the plain mode's, whose
// refinement minimised another error), it predicts what the full fit would gain.
// The residuals and the Jacobian are those of the fit (image_normal_equations, one pass over
// the points, nothing allocated). *sse, when given, receives the sum of squares at cam of the
// same residuals.
double fit_gain(const posed_camera& cam, std::span<const point> points, const parameter_set& set,
                double* sse = nullptr);

// fit_gain of set, and of the set of its first nested parameters (the same set without kappa2,
// say), from the one pass over the points: the normal equations of the nested set are the
// leading block of set's, entry for entry, so that gains[0] is what fit_gain of the nested set
// gives and gains[1] that of set. *sse as for fit_gain.
void nested_fit_gains(const posed_camera& cam, std::span<const point> points,
                      const parameter_set& set, int nested, double gains[2], double* sse);

}  // namespace rigcal::detail
