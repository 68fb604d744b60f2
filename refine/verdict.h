// SPDX-License-Identifier: MIT
// Verdicts on a full calibration that look beyond the fit itself: whether the target is
// mirrored.
//
// A target measured in left-handed world coordinates (one axis mirrored) is no view of any
// camera: the closed form then ends with f <= 0 or points behind the camera, or the fit finds
// a camera that explains the points only roughly (a flat enough target seen from afar has a
// mirror image that a camera nearly gives). The same points with their world z negated are a
// true view, and calibrate. So when a full calibration fails for its handedness, finds no
// consensus, or leaves residuals above kMirrorCheck pixels (s), the points are calibrated
// again with z negated; when that calibration succeeds (with --robust: passes its verdict)
// with s below kMirrorGain times the first, the target is mirrored.
#pragma once

#include <span>
#include <vector>

#include "rigcal/types.h"

namespace rigcal::detail {

// [pixels] A fit with s above this is compared with the fit of the mirrored points (the level
// at which the full fit also tries another start, kRetryResidual).
inline constexpr double kMirrorCheck = 1.0;
inline constexpr double kMirrorGain = 0.5;

// The points with their world z negated.
std::vector<point> mirrored_points(std::span<const point> points);

// Whether the points are better explained as a mirrored target: the calibration of the
// mirrored points (robust, or full with the centre and kappa2 as given) succeeds with s below
// kMirrorGain times s (infinite for a calibration of the points that failed), and, robust,
// rejects at most as many points as the calibration of the points did (outliers). Throws only
// when storage cannot be had.
bool mirror_fits_better(std::span<const point> points, const camera_model& model, bool centre,
                        lens_model lens, bool robust, double s, int outliers);

}  // namespace rigcal::detail
