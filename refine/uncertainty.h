// SPDX-License-Identifier: MIT
// The uncertainty of a pixel under the covariance of a full fit: first-order propagation
// through the analytic Jacobian of refine/parameters.h.
//
// A full fit ends with the covariance C of its parameters x (refine/refine.h, with the
// rotation as a small rotation applied on the left to the solution's R). The pixel u at which
// the fitted camera shows a world point X is a function u(x; X), and to first order its
// covariance is
//
//   Sigma_u = J C J^T,  J = du/dx at the solution (2 x p),
//
// the same derivatives that the fit's Jacobian holds for a calibration point (image_jacobian,
// with the pixel taken as seen where it is projected, so that its residual is 0). Two
// questions are answered:
//
//   - a world point: every parameter varies, pose and intrinsics alike (the camera where it
//     stood during the calibration);
//   - a line of sight fixed in the camera's frame: only the intrinsics (f, kappa1, sx, the
//     centre when it was fitted, kappa2 when it was fitted) vary, under their marginal
//     covariance, the block of C that belongs to them. That is the uncertainty that goes with
//     the camera into another scene, where its pose is found anew.
//
// What the model takes as exact: every parameter that was not fitted (the pixel sizes, the
// centre without --fit-center, kappa2 without --kappa2), and the linearisation itself, which
// holds while the spread is small against the curvature of the model (a point near the reach
// of a barrel distortion is not such a point). Without a fitted centre a line of sight through
// the centre has no uncertainty: it meets the sensor at the centre whatever f, kappa1 and sx
// are.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "model/camera_model.h"
#include "refine/parameters.h"
#include "rigcal/types.h"

namespace rigcal::detail {

// The parameter block of a full fit's covariance at its solution camera, from the names of
// the parameters in their order (the names of one parameter_set, as refine_camera gives them).
// False when the names are no parameter set's.
bool covariance_block(const camera& solution, const std::vector<std::string>& names,
                      parameter_block* block);

// The 2 x 2 covariance [pixels^2] (column-column, column-row, row-row) of the pixel of the
// world point (x, y, z) at which the block's camera shows it at (column, row), under the
// covariance C of the block's parameters (p x p, row by row). With intrinsics_only, the pose's
// columns of the Jacobian are left out: the line of sight is held fixed in the camera's frame.
std::array<double, 3> pixel_covariance(const parameter_block& block, std::span<const double> C,
                                       const point& seen, bool intrinsics_only);

// The ellipse of a 2 x 2 covariance (column-column, column-row, row-row), with the pixel it
// belongs to.
uncertainty_ellipse ellipse_of(double column, double row, const std::array<double, 3>& cov);

// What keeps the p x p matrix C (row by row, finite) from being a covariance: "not symmetric"
// (an entry apart from its mirror by more than 1e-9 of the geometric mean of their diagonal
// entries), "not positive semi-definite" (a negative variance, or a correlation matrix that
// does not factor with a margin of 1e-9 on its diagonal); nullptr for a covariance.
const char* covariance_shape_fault(std::span<const double> C, std::size_t p);

// The covariance C' = G C G^T (p x p, row by row, in place) of the parameters with the rotation
// vector omega, applied to R0 on the left, replaced by the small rotation applied on the left
// to exp([omega]x) R0: G is the left Jacobian of the exponential map at omega on the rotation's
// block and the identity elsewhere.
void rotation_at_solution(const double* omega, int p, double* C);

// The parameter block of a camera's covariance, checked against the layouts of a full fit
// (rigcal::error invalid_input otherwise, and for a covariance that is not finite).
parameter_block checked_block(const camera_with_covariance& c);

// checked_block on a stored calibration's covariance, its refusal prefixed with
// "calibration \"NAME\": ".
void check_stored_covariance(const camera_with_covariance& c, const std::string& name);

// Whether a calibration holds a covariance (rigcal.h, has_covariance), and its camera with it:
// the covariance, the fit's s and its degrees of freedom (twice the points kept less the
// parameters); rigcal::error invalid_input for a calibration without one.
bool calibration_has_covariance(const calibration& c);
camera_with_covariance calibration_covariance(const calibration& c);

// The map of pixel_uncertainty_map_of over the calibration's frame (frame_of its camera) on a
// grid of columns x rows; empty without a covariance, or one that no propagation takes.
uncertainty_map calibration_map(const calibration& c, int columns, int rows);

// The public propagations of rigcal.h (projection_uncertainty, pixel_uncertainty,
// pixel_uncertainty_map), refused as they are.
uncertainty_ellipse projection_uncertainty_of(const camera_with_covariance& c, double x, double y,
                                              double z);
uncertainty_ellipse pixel_uncertainty_of(const camera_with_covariance& c, double column,
                                         double row);
uncertainty_map pixel_uncertainty_map_of(const camera_with_covariance& c, double frame_rows,
                                         int columns, int rows);

}  // namespace rigcal::detail
