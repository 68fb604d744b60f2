// SPDX-License-Identifier: MIT
// The robust full calibration: a start that gross errors in a few points cannot break, then
// the full refinement with outliers rejected.
//
// The options are robust_options (rigcal/types.h); their defaults are given here as numbers.
//
// The start. Subsets of subset_size (12) points, drawn from a generator with a fixed
// seed (the same subsets for the same file on every run and machine), each calibrated by the
// closed form (closed_form_start) and refined in the nine parameters of the full fit on its own
// points (the quick fit). Each candidate is scored by the median of its errors in the frame
// buffer over the file's points (at most kScorePoints of them); the lowest median wins. A subset
// free of outliers gives a camera whose median error is at the noise level, whatever the other
// points hold, as long as fewer than half of the points are outliers.
//
// The rejection. The error of a point is the length e of its residual vector in pixels. For
// independent Gaussian errors of standard deviation sigma in the column and in the row, e has
// the Rayleigh distribution: its median is sigma sqrt(2 ln 2) and P(e > k sigma) =
// exp(-k^2 / 2), so sigma is estimated as median(e) / sqrt(2 ln 2), the median taken over the
// current inliers, and a point is an outlier when e > threshold sigma, by default 3.72 sigma =
// sqrt(-2 ln 0.001) sigma, the 99.9 % level. From the start, each round refits every parameter
// on the current inliers (from the last camera), takes the errors of every point under the new
// camera, and sets the inliers anew; it stops when the set no longer changes (at most
// max_rounds rounds, 50). A point
// rejected in one round can come back in the next. The estimate and its standard deviations
// are those of the last fit, on the inliers only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "refine/refine.h"

namespace rigcal::detail {

// At least min_subsets subsets (20) and at most max_subsets (100): as many as make it
// confidence (0.9999) likely that one of them holds no outlier, for the share of outliers of
// the best candidate so far (points with errors beyond three times the threshold under it). The
// minimum alone leaves a chance of (1 - 0.9^12)^20 = 0.14 % that no subset is clean when a
// tenth of the points are outliers.
// Candidates are scored on at most this many points, spread evenly over the file.
inline constexpr int kScorePoints = 100;
inline constexpr double kRayleighMedian = 1.1774100225154747;  // sqrt(2 ln 2)
// [pixels] sigma is taken at least this large, so that noise-free data keeps its points.
inline constexpr double kSigmaFloor = 1e-6;

struct robust_result {
    full_fit fit;               // the last fit, on the inliers
    std::vector<int> outliers;  // the rejected points (from 0), ascending
    double threshold;           // [pixels] 3.72 sigma of the last round
    int rounds;                 // fits on inlier sets
};

// The start of the robust calibration of the points seen by the camera, into *start; false
// when no subset gives one. Throws only when storage cannot be had.
bool robust_start(std::span<const point> points, const camera_model& model, posed_camera* start,
                  const robust_options& options = {}, const solver_options& solver = {});

// The robust calibration of the points; its camera is checked against the inliers as a
// finished calibration is. Without a robust start, the closed form on all points is the start
// (and its error ends the calibration). Throws rigcal::error.
robust_result robust_calibration(std::span<const point> points, const camera_model& model,
                                 bool fit_center, bool kappa2, const robust_options& options = {},
                                 const solver_options& solver = {});

// The number of points whose error (of a calibration's residuals) exceeds limit [pixels].
int points_beyond(std::span<const residual> residuals, double limit);

// sigma of the errors as the rejection estimates it: their median over sqrt(2 ln 2) [pixels],
// an error that is not a number counted as infinite; 0 without points.
double robust_sigma(std::span<const residual> residuals);

}  // namespace rigcal::detail
