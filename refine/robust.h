// SPDX-License-Identifier: MIT
// The robust full calibration: a start that gross errors in fewer than half of the points
// cannot break, the full refinement with outliers rejected, and a verdict on the result.
//
// The start (RANSAC with local optimisation). Subsets of kSubsetSize points, drawn from a
// generator with a fixed seed (the same subsets for the same file on every run and machine),
// each calibrated by the closed form (closed_form_start) and refined in the nine parameters
// of the full fit on its own points (the quick fit). A candidate is scored by the error of
// rank kScoreRank (40 %) among the errors of the file's points (at most kScorePoints of
// them), which a camera fitted to the inliers keeps at the noise level as long as more than
// 40 % of the points are inliers. Each candidate that scores best so far is refined on the
// points it explains (local optimisation): up to kLocalRounds fits of the nine parameters on
// the points within the rejection threshold (at most kLocalPoints of them, spread evenly over
// the file: only the final fits take every inlier), sigma taken each time from the median
// error of those points over the whole file, ending early when a fit leaves the set of points
// within the threshold as it was; the refined camera is scored again and the best of
// them is the start. The number of subsets adapts to the share w of inliers of the best refined
// camera: as many as make it kConfidence likely that one subset is free of outliers, log(1 -
// kConfidence) / log(1 - w^kSubsetSize), at least kMinSubsetTrials and at most kMaxSubsetTrials
// (enough for w = 0.45; beyond that bound, and with fewer than half of the points as inliers, the
// verdict refuses anyway).
//
// The rejection. The error of a point is the length e of its residual vector in pixels. For
// independent Gaussian errors of standard deviation sigma in the column and in the row, e has
// the Rayleigh distribution, P(e > k sigma) = exp(-k^2 / 2), and e^2 / 2 sigma^2 is chi-square
// with two degrees of freedom over two. With sigma estimated by s^2 = sum e^2 / nu over the
// inliers (nu = 2k - p for k inliers and p parameters: unbiased for sigma^2, corrected for the
// truncation at the threshold), e^2 / 2 s^2 follows the F distribution of 2 and nu degrees of
// freedom, whose tail is (1 + x 2 / nu)^(-nu / 2): a point is an outlier when its error exceeds
// k(nu) s, k(nu)^2 = nu (a^(-2 / nu) - 1), the level at which a point of the inliers' own
// distribution lies that far out with probability a. a is kOutlierLevel (0.1 %), and for more
// than 50 inliers kFamilyLevel / k, so that a file of k good points loses one with a chance of
// at most 5 %, whatever k: 3.86 s for 50 inliers, 4.12 s for 200, 4.61 s for 2,000, and 4.17 s
// for 20, where s itself is uncertain. Points given more than once (the same five numbers) count
// once in sigma, so that copies of one point do not shrink it. s is held to at most kTailBound(k)
// times the sigma that the median error gives, so that a few points far out among the inliers
// cannot widen the threshold to keep themselves in. From the start, each round refits every
// parameter on the current inliers (from the last camera), takes the errors of every point under
// the new camera, and sets the inliers anew; it stops when the set no longer changes (at most
// kMaxRounds rounds).
//
// The verdict. The calibration is refused (no_consensus_error, naming the inliers) when
//   - fewer than half of the points are inliers: no camera explains most of the points;
//   - the inliers' s exceeds kTailBound(k) times their median-based sigma: the inliers' errors
//     do not bear out one sigma (a core of good points among others far out);
//   - sigma exceeds kMaxNoise pixels: no measurement of points in an image is that poor, and
//     what the fit found is a compromise between gross errors, not a camera.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "noncoplanar/errors.h"
#include "refine/refine.h"
#include "rigcal/thresholds.h"

namespace rigcal::detail {

// The options (robust_options in rigcal/types.h) hold kSubsetSize = 8, kMinSubsetTrials = 30,
// kMaxSubsetTrials = 5000, kConfidence = 0.999, kSubsetSeed and kMaxRounds = 50 as their
// defaults; a threshold given there replaces k(nu).
// Candidates are scored on at most this many points, spread evenly over the file.
inline constexpr int kScorePoints = 100;
// A subset's fit is a hypothesis to be scored, not a result: it may take this many evaluations
// at most (a subset the model cannot fit would otherwise run to the solver's whole budget).
inline constexpr int kQuickEvaluations = 30;
inline constexpr double kScoreRank = 0.4;
inline constexpr int kLocalRounds = 4;
// The local optimisation fits at most this many of a candidate's inliers, spread evenly over
// the file; its inliers are still judged on every point it works on.
inline constexpr int kLocalPoints = 200;
// On more points than this, the local optimisation works on an even sample of this many.
inline constexpr int kLocalSample = 3000;
// The relative reduction of the cost that ends a fit of the local optimisation.
inline constexpr double kLocalCostTolerance = 1e-6;
// The subsets that fail the closed form, none having passed, after which the closed form of
// every point is asked whether the target is flat or too small for any subset.
inline constexpr int kFailuresBeforeCheck = 8;
inline constexpr double kOutlierLevel = 0.001;
inline constexpr double kFamilyLevel = 0.05;
inline constexpr double kRejectionLevel = 3.7169221888498383;  // sqrt(-2 ln 0.001)
inline constexpr double kRayleighMedian = 1.1774100225154747;  // sqrt(2 ln 2)
// [pixels] sigma is taken at least this large, so that noise-free data keeps its points.
inline constexpr double kSigmaFloor = thresholds::sigma_floor.value;
// [pixels] The largest sigma of the inliers that the verdict takes for measurement noise.
inline constexpr double kMaxNoise = thresholds::max_noise.value;
// kTailBound(k) = 1 + kTailWidth / sqrt(k): for k errors of one Rayleigh distribution, s over
// the median-based sigma exceeds 1 + 2.2 / sqrt(k) once in a thousand samples (1 + 3 / sqrt(k)
// for k = 10).
inline constexpr double kTailWidth = thresholds::tail_width.value;
// The verdict's bound is kTailAllowance higher: the inliers' errors may have heavier tails than
// a Gaussian's (detected corners do), and their s over the median's sigma then stays above 1
// however many they are.
inline constexpr double kTailAllowance = thresholds::tail_allowance.value;
// The rounds from the robust start that pass the verdict are the result unless a point they
// reject has an error within this many times their threshold; then the rounds from the full
// calibration are tried too, and the better of the two kept.
inline constexpr double kMarginalRejection = 1.5;
// The points of the even sample on which that margin is judged; files up to this size are
// judged on every point.
inline constexpr int kMarginalSample = 3000;
// Files of at most this many points always compare the rounds from the full calibration: on
// so few points two or three good ones can stand far beyond the robust fit's threshold (its
// few degrees of freedom leave sigma low), and the full calibration is cheap there.
inline constexpr int kSmallFile = 40;

// The refusal of the verdict: no camera that most of the points agree on. It carries the
// figures; the library's message is made from them (robust_refusal_message in api/).
// 1 for each point that is the first of the points with its five numbers, 0 for its copies.
std::vector<char> first_of_kind(std::span<const point> points);

enum class no_consensus_reason {
    too_few_inliers,  // fewer than half of the points
    tail,             // s beyond kTailBound(k) times the median-based sigma
    scatter           // sigma beyond kMaxNoise
};
class no_consensus_error : public error {
  public:
    no_consensus_error(no_consensus_reason why, int inliers, int points, double s, double median)
        : error(error_code::no_consensus,
                "robust calibration: error - no consensus: " + std::to_string(inliers) + " of " +
                    std::to_string(points) + " points as inliers\n"),
          why(why),
          inliers(inliers),
          points(points),
          s(s),
          median(median) {}
    no_consensus_reason why;
    int inliers, points;
    double s, median;  // [pixels] the inliers' sigma from their sum of squares and from the median
};

// The robust calibration: its last fit, the points it rejected and its account as the
// calibration gives it (threshold: k(nu) sigma of the last round; threshold_sigma: k(nu);
// sigma: of the inliers; rounds: fits on inlier sets; subsets: drawn by the start). The
// account's misfit_kept and all_points are the caller's to fill.
struct robust_result {
    full_fit fit;               // the last fit, on the inliers
    std::vector<int> outliers;  // the rejected points (from 0), ascending
    robust_account account;
};

// The start of the robust calibration: the camera and the points it explains.
// The start of the robust calibration of the points seen by the camera, into *start; false
// when no subset gives one. Throws only when storage cannot be had.
bool robust_start(std::span<const point> points, const camera_model& model,
                  robust_start_result* start, const robust_options& options = {},
                  const solver_options& solver = {});

// The robust calibration of the points, with its verdict; its camera is checked against the
// inliers as a finished calibration is. Without a robust start, the closed form on all points
// is the start (and its error ends the calibration). Throws rigcal::error (no_consensus_error
// for the verdict's refusals).
robust_result robust_calibration(std::span<const point> points, const camera_model& model,
                                 bool fit_center, lens_model lens,
                                 const robust_options& options = {},
                                 const solver_options& solver = {});

// k(nu): the rejection threshold over s for nu degrees of freedom of s (see above).
double rejection_factor(int nu, int k);
// The level of the rejection for k inliers: kOutlierLevel, or kFamilyLevel / k when that is
// smaller.
double rejection_level(int k);

// sigma from the median error of the points under cam, each point with its copies once
// [pixels], at least kSigmaFloor.
double median_sigma(const posed_camera& cam, std::span<const point> points);
// median_sigma with the points' first_of_kind given (for several cameras on the same points).
double median_sigma(const posed_camera& cam, std::span<const point> points,
                    std::span<const char> first);

// kTailBound(k) = 1 + kTailWidth / sqrt(k): the most that s may exceed the median-based sigma
// of k errors of one Gaussian error.
double tail_bound(int k);

// The number of points whose error (of a calibration's residuals) exceeds limit [pixels].
int points_beyond(std::span<const residual> residuals, double limit);

// sigma of the errors as the rejection estimates it: their median over sqrt(2 ln 2) [pixels],
// an error that is not a number counted as infinite; 0 without points.
double robust_sigma(std::span<const residual> residuals);

}  // namespace rigcal::detail
