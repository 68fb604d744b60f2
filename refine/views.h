// SPDX-License-Identifier: MIT
// Several views of one camera as one problem: the intrinsics (f, kappa1, sx, and Cx, Cy and the
// lens's higher terms when they are fitted) shared by every view, a pose (a rotation vector on
// the view's start rotation and Tx, Ty, Tz) for each, fitted to every view's pixels at once.
//
// The block structure. With the parameters of view v ordered as a one-view fit orders them
// (refine/parameters.h: the pose's six first, the intrinsics' q after), the normal equations of
// the whole problem are those of the views summed on the intrinsics:
//
//   [ A_1            B_1 ] [dp_1]     [g_1]
//   [      ...       ... ] [ ...] = - [...]      A_v = J_pv^T J_pv (6 x 6), B_v = J_pv^T J_iv,
//   [           A_V  B_V ] [dp_V]     [g_V]      C_v = J_iv^T J_iv, the sums of one view's points
//   [ B_1^T ... B_V^T  C ] [di  ]     [g_i]      (image_normal_equations of the view), C = sum C_v
//
// The poses are eliminated view by view (the Schur complement on the intrinsics):
//
//   S = C - sum_v B_v^T A_v^-1 B_v,   S di = -(g_i - sum_v B_v^T A_v^-1 g_v),
//   dp_v = -A_v^-1 (g_v + B_v di),
//
// so that a step costs one pass over the points and a factor of a 6 x 6 matrix per view and of
// the q x q S once: linear in the views. Levenberg-Marquardt's damping is added to the
// diagonal of the system equilibrated by its diagonal (every variable's column of J scaled to
// unit norm), a step is taken when it lowers the sum of squares, and the fit stops as the one-view
// minimiser stops (refine/lm.h: the relative fall of the sum of squares at most cost_tolerance,
// the step at most step_tolerance of the parameters, or max_evaluations evaluations).
//
// The covariance at the solution, s^2 times the inverse of the whole normal matrix, with
// s^2 = SSE / (2N - q - 6V): the intrinsics' block s^2 S^-1, each pose's block
// s^2 (A_v^-1 + A_v^-1 B_v S^-1 B_v^T A_v^-1) and their cross block -s^2 A_v^-1 B_v S^-1. Each
// view's (6 + q) x (6 + q) block is kept in the parameters' order of a one-view fit, its rotation
// a small rotation applied on the left to the solution's R: what the propagations to pixels of
// one view take (refine/uncertainty.h). The covariances between the poses of two views are not
// kept.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "model/camera_model.h"
#include "refine/parameters.h"
#include "rigcal/thresholds.h"
#include "rigcal/types.h"

namespace rigcal::detail {

// One view's part of a joint fit: its camera (the shared intrinsics in its pose), its sum of
// squares, and the covariance of its pose and the intrinsics with their standard deviations.
struct view_part {
    posed_camera cam;
    double sse = 0;
    covariance_estimate covariance;
};

struct joint_fit {
    std::vector<view_part> views;
    solver_summary summary;  // parameters: q + 6 per view
};

// The joint fit of the views' points from their start cameras (one per view, their intrinsics
// those of the first; each start sees its points in front of it).
joint_fit refine_views(std::span<const posed_camera> starts,
                       std::span<const std::span<const point>> views, const parameter_set& set,
                       const solver_options& solver, bool covariance = true);

// What a joint fit of the larger model (the centre, or kappa2, fitted too) would remove from
// the sum of squares of the views' fit at cams [pixels^2]: g^T A^-1 g of the larger model's
// normal equations there, the reduction that one Gauss-Newton step of it predicts; 0 where they
// give none.
double joint_gain(std::span<const posed_camera> cams, std::span<const std::span<const point>> views,
                  const parameter_set& larger);

// The start of a joint fit: a camera per view. A view whose points are not flat is calibrated
// alone (full_calibration); the intrinsics (f, kappa1, sx) are those of the one with the most
// points, its pose its own. Without such a view, f comes from the flat views' homographies
// (focal_from_homographies), kappa1 = 0 and sx = 1 (with robust options, a view that is not
// flat is calibrated by the robust calibration, whose start gross errors do not break); each flat
// view's pose comes from its homography under those intrinsics. flat[v] tells which views were
// flat. Throws rigcal::error with the view's name before the message of a view that cannot be
// calibrated, and (invalid_input) when flat views alone give no focal length.
std::vector<posed_camera> joint_start(std::span<const std::span<const point>> views,
                                      std::span<const std::string> names, const camera_model& model,
                                      const solver_options& solver, std::vector<bool>* flat,
                                      const robust_options* robust = nullptr);

// A view whose points' root mean square error exceeds this many times the median of the other
// views' (and kSigmaFloor) does not fit them: its pose explains its points no better than a
// view of another target would.
inline constexpr double kViewMisfitFactor = thresholds::view_misfit_factor.value;
// Under the robust fit, a view of which fewer than this share of the points are inliers is set
// aside as well.
inline constexpr double kViewInlierShare = thresholds::view_inlier_share.value;

// The calibration of several views: the start, the joint fit of the lens of kappa1 with the
// centre fixed, then of the model asked for from there; with robust, rounds of rejection of
// the points beyond the threshold (rejection_factor over the joint fit's s, the first round
// over the median-based sigma of every point) until the inliers no longer change. A view that
// does not fit the others (kViewMisfitFactor, and with robust kViewInlierShare) is refused by
// name (error_code::outliers), or with robust set aside and the rest fitted again.
struct joint_calibration_result {
    joint_fit fit;
    std::vector<std::size_t> kept;           // the views fitted, in their order
    std::vector<std::size_t> set_aside;      // the views set aside
    std::vector<std::vector<char>> inliers;  // of each kept view, point by point
    std::vector<bool> flat;                  // of each kept view
    robust_account account;                  // enabled with robust
};
joint_calibration_result joint_calibration(std::span<const std::span<const point>> views,
                                           std::span<const std::string> names,
                                           const camera_model& model, const parameter_set& set,
                                           const calibration_options& options);

// Whether the points span a plane: their spread within their plane is not negligible in its
// own units, nor against their spread along it (points on a line, or one point repeated).
bool spans_a_plane(std::span<const point> points);

// The calibration that fit makes, where a full mode's refusal of a flat target
// (error_code::coplanar) of points that span a plane is advised to calibrate several views of
// it (remedy::several_views).
template <class Fit>
calibration flat_target_advised(mode how, std::span<const point> points, Fit fit) {
    try {
        return fit();
    } catch (const error& e) {
        if (e.code() != error_code::coplanar || how == mode::plain || !spans_a_plane(points)) throw;
        throw error(e.code(), e.what(), remedy::several_views);
    }
}

}  // namespace rigcal::detail
