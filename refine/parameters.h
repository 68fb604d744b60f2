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
//   then     kappa2, only when it is fitted (the lens's higher radial terms, in order) [1/mm^4]
//   then     p1, p2, only when the decentering terms are fitted                      [1/mm]
//
// A parameter_set says which of them a fit holds; their positions, names and Jacobian columns
// come from it alone.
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
//   distortion: the lens (model/lens.h) solves u = d h(|d|^2) for d = (Xd, Yd); its
//     derivatives_at gives dd/du and dd/dkappa_j, by implicit differentiation inside the
//     reach and at the clamp d = R_max u / |u| beyond it
//   Xf = (sx / pixel_dx) Xd + Cx, Yf = Yd / pixel_dy + Cy
#pragma once

#include <span>

#include "model/camera_model.h"
#include "model/lens.h"
#include "refine/lm.h"
#include "rigcal/types.h"

namespace rigcal::detail {

enum parameter_index : int { kOmega1, kOmega2, kOmega3, kTx, kTy, kTz, kF, kKappa1, kSx, kCx, kCy };
// The most parameters a fit can hold: the nine, the centre, and the lens's higher terms.
inline constexpr int kMaxParameters = kCy + 1 + (kRadialTerms - 1) + kTangentialTerms;
static_assert(kMaxParameters <= kLmMaxParameters);

// Which parameters a fit holds: the nine of every full fit, Cx and Cy when the image centre
// is refined, and the lens model's terms kappa1 to kappa_radial_terms (model/lens.h).
struct parameter_set {
    bool centre = false;                          // Cx, Cy are parameters
    lens_model lens = lens_model::radial_kappa1;  // the lens fitted

    int radial_terms() const { return radial_terms_of(lens); }
    bool tangential() const { return fits_tangential(lens); }
    // The number of parameters.
    int count() const {
        return kSx + 1 + (centre ? 2 : 0) + (radial_terms() - 1) +
               (tangential() ? kTangentialTerms : 0);
    }
    // The position of the lens's term j (0 for kappa1) in x, -1 when it is not fitted.
    int radial_index(int j) const {
        if (j == 0) return kKappa1;
        if (j >= radial_terms()) return -1;
        return (centre ? kCy : kSx) + j;
    }
    // The position of the decentering term k (0 for p1) in x, -1 when they are not fitted.
    int tangential_index(int k) const {
        if (!tangential()) return -1;
        return (centre ? kCy : kSx) + radial_terms() + k;
    }
    // The name of x[k]: "omega1", "omega2", "omega3", "Tx", "Ty", "Tz", "f", "kappa1", "sx",
    // "Cx", "Cy", "kappa2", "p1", "p2".
    const char* name(int k) const;
};

// What x is measured from: the start camera (its matrix is R0, its geometry supplies the
// pixel sizes and, when the centre is not refined, Cx and Cy) and the parameters it holds.
struct parameter_block {
    posed_camera start;
    parameter_set set;
};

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
// on the lens's polynomial (newton_distortion, model/lens.h); the derivatives are those above.
// Nothing is allocated.
void image_normal_equations(const parameter_block& block, std::span<const point> points,
                            const double* x, normal_equations* s);

}  // namespace rigcal::detail
