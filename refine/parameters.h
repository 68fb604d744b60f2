// SPDX-License-Identifier: MIT
// The parameter block of the full refinement, the rotation update, and the residuals and
// their analytic Jacobian.
//
// Parameters, in the order of the vector x that the minimiser moves:
//
//   x[0..2]  omega: a rotation vector applied to the start rotation, R = exp([omega]x) R0
//   x[3..5]  Tx, Ty, Tz                                                              [mm]
//   x[6]     f                                                                       [mm]
//   x[7]     kappa1                                                                  [1/mm^2]
//   x[8]     sx
//   x[9,10]  Cx, Cy, only when the image centre is refined                           [pixels]
//
// The rotation vector has no singularity near the start: any rotation within pi of R0 is
// reached, and the derivative is smooth there, which raw angles are not (Rx and Rz become one
// degree of freedom at Ry = +-90 degrees).
//
// Residuals, two per calibration point i, in frame-buffer pixels:
//
//   fvec[2i]     = Xf - column[i],  fvec[2i + 1] = Yf - row[i]
//
// with (Xf, Yf) the projection of the world point through the forward camera model
// (model/camera_model.h) of the camera that x describes: the distorted image plane error of
// the report, point by point, so that the sum of their squares is the report's sse.
//
// The Jacobian follows the model's chain. With c = R X + T the camera point and v = R X:
//
//   dc/domega = -[v]x Jl(omega)   (Jl the left Jacobian of the exponential map), dc/dT = I
//   Xu = f xc / zc, Yu = f yc / zc
//   distortion: the model solves u = d (1 + kappa1 |d|^2) for d = (Xd, Yd). Differentiating
//     that equation implicitly, with A = (1 + kappa1 Rd^2) I + 2 kappa1 d d^T,
//       dd/du      = A^-1 = (I - 2 kappa1 d d^T / (1 + 3 kappa1 Rd^2)) / (1 + kappa1 Rd^2)
//       dd/dkappa1 = -A^-1 d Rd^2 = -d Rd^2 / (1 + 3 kappa1 Rd^2)
//     1 + 3 kappa1 Rd^2 is the derivative of the cubic in Rd; it vanishes at the barrel limit
//     R_max, where the derivative grows without bound. A point beyond the reach of a barrel
//     distortion (kappa1 < 0 and |u| >= (2/3) R_max, the model's own condition) is clamped at
//     d = R_max u / |u| with R_max = sqrt(-1 / (3 kappa1)), so there
//       dd/du      = R_max (I - u u^T / |u|^2) / |u|     (only its direction moves)
//       dd/dkappa1 = (u / |u|) dR_max/dkappa1 = -(u / |u|) R_max / (2 kappa1)
//   with kappa2: u = d h(s), h = 1 + kappa1 s + kappa2 s^2, s = Rd^2, A = h I + 2 h'(s) d d^T,
//     h + 2 s h'(s) = 1 + 3 kappa1 s + 5 kappa2 s^2 the slope of the quintic, so
//       dd/du      = (I - 2 h'(s) d d^T / slope) / h
//       dd/dkappa1 = -d s / slope,  dd/dkappa2 = -d s^2 / slope
//     and at the clamp (the reach of distortion_reach, model/camera_model.h) R_max^2 = s*
//     solves 1 + 3 kappa1 s + 5 kappa2 s^2 = 0, so ds*/dkappa1 = -3 s* / (3 kappa1 + 10
//     kappa2 s*), ds*/dkappa2 = -5 s*^2 / (3 kappa1 + 10 kappa2 s*), dR_max = ds* / (2 R_max)
//   Xf = (sx / pixel_dx) Xd + Cx, Yf = Yd / pixel_dy + Cy
#pragma once

#include <span>

#include "model/camera_model.h"
#include "refine/lm.h"
#include "rigcal/types.h"

namespace rigcal::detail {

enum parameter_index : int { kOmega1, kOmega2, kOmega3, kTx, kTy, kTz, kF, kKappa1, kSx, kCx, kCy };
inline constexpr int kParametersWithoutCentre = 9;
inline constexpr int kParametersWithCentre = 11;
inline constexpr int kMaxParameters = kParametersWithCentre + 1;  // with kappa2
static_assert(kMaxParameters == kLmMaxParameters);

// What x is measured from: the start camera (its matrix is R0, its geometry supplies the
// pixel sizes and, when the centre is not refined, Cx and Cy) and the number of parameters.
struct parameter_block {
    posed_camera start;
    int count;            // kParametersWithoutCentre or kParametersWithCentre, + 1 with kappa2
    bool kappa2 = false;  // kappa2 is the last parameter, x[count - 1]          [1/mm^4]
};

// Whether Cx, Cy are parameters, and where kappa2 is when it is one.
inline bool has_centre(const parameter_block& block) {
    return block.count - (block.kappa2 ? 1 : 0) > kCx;
}
inline int kappa2_index(const parameter_block& block) {
    return block.count - 1;
}

// x of the start camera itself: omega = 0 and the start's values.
void start_parameters(const parameter_block& block, double* x);

// The camera that x describes, posed with its matrix R = exp([omega]x) R0. Its angles are the
// start's until the fit is done: the forward model reads the matrix alone, and the fit takes
// the angles from it once, at the end (camera_with_angles).
posed_camera camera_at(const parameter_block& block, const double* x);

// The camera's angles read from its matrix.
posed_camera camera_with_angles(posed_camera cam);

// exp([omega]x) R0 by Rodrigues' formula; orthonormal to rounding.
rotation_matrix rotate_by(const double* omega, const rotation_matrix& R0);

// The left Jacobian of the exponential map: exp(omega + d) = exp([Jl d]x) exp(omega) to first
// order in d.
void left_jacobian(const double* omega, double Jl[3][3]);

// The 2n residuals of the points at x, as above.
void image_residuals(const parameter_block& block, std::span<const point> points, const double* x,
                     double* fvec);

// Their derivatives at x, column-major: fjac[row + k * ldfjac] = d fvec[row] / d x[k]. fvec
// must hold the residuals at x, from which the projected points are taken.
void image_jacobian(const parameter_block& block, std::span<const point> points, const double* x,
                    const double* fvec, double* fjac, int ldfjac);

// The residuals and their Jacobian at x in one pass, summed into the normal equations of the
// minimiser (refine/lm.h): sse = |r|^2, A = J^T J, g = J^T r, and the sums that the predicted
// gain of a fitted centre needs (refine/centre.h): column_sums[0][k] and [1][k] the sums of
// d fvec / d x[k] over the column rows (2i) and over the row rows (2i + 1), residual_sums the
// sums of the column and of the row residuals. The distorted points come from Newton's method
// on the distortion polynomial (model/fast_distortion.h), the derivatives are those above.
// Nothing is allocated.
void image_normal_equations(const parameter_block& block, std::span<const point> points,
                            const double* x, normal_equations* s);

}  // namespace rigcal::detail
