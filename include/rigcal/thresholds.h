// SPDX-License-Identifier: MIT
// The levels that decide rigcal's verdicts on a fit, in one table: each with its value, its
// unit and where it comes from.
//
//   derived   a quantile of a known distribution (the chance it stands for in quantile);
//   measured  chosen by a script of scripts/ over its scenes (the script and its table named);
//   chosen    set by judgement (why given).
//
// Every program, the report, the manual pages and the manual quote these values from here
// (scripts/make-docs fills the pages' quotes from this file and --check verifies them): a
// changed level changes every text that names it. make-docs reads each entry as
// "inline constexpr threshold NAME{VALUE, ...": keep the value a plain number, first.
//
// Absolute pixels. Six levels are differences of pixel errors (0.005, 0.006, 0.007, 0.01 px)
// or sizes of a pixel error (1 and 3 px), not shares of the frame. The points' errors are
// measured in pixels of the frame buffer, and a corner is measured to some hundredths or tenths
// of a pixel whatever the frame's size: a larger sensor of the same optics does not measure its
// points less precisely in pixels, so a level scaled with the frame would call differences
// significant on a large frame that its points cannot show, and miss them on a small one.
// scripts/measure-trust judges a calibration right by an absolute criterion too (its held-out
// RMS at most 5 times the noise, and at least 0.01 px), and chose the measured ones against it.
#pragma once

namespace rigcal {

enum class provenance { derived, measured, chosen };

struct threshold {
    double value;
    const char* unit;  // "" for a pure number
    provenance source;
    double quantile;     // derived: the chance the level stands for (0.999 for 99.9 %); else 0
    const char* reason;  // the quantile's formula, the script and its table, or why chosen
};

namespace thresholds {

// The far points of a full fit without --robust.
inline constexpr threshold far_factor{
    5, "sigma", provenance::chosen, 0,
    "the length of a Gaussian error in two dimensions exceeds it with a chance of exp(-12.5) "
    "= 4e-6; above --robust's own rejection level (3.86 sigma for 50 inliers, 4.12 for 200), "
    "so that every point named is one that --robust would reject"};

// A larger model that would pay: the chi-square of the sum of squares that one Gauss-Newton
// step of it predicts, over s^2.
inline constexpr threshold centre_gain_level{
    13.815510557964274, "s^2", provenance::derived, 0.999,
    "the chi-square quantile of two degrees of freedom (Cx, Cy): -2 ln 0.001"};
inline constexpr threshold kappa2_gain_level{
    10.827566170662733, "s^2", provenance::derived, 0.999,
    "the chi-square quantile of one degree of freedom (kappa2)"};
inline constexpr threshold tangential_gain_level{
    13.815510557964274, "s^2", provenance::derived, 0.999,
    "the chi-square quantile of two degrees of freedom (p1, p2): -2 ln 0.001"};

// The fitted centre's shift from the camera's, d^T C^-1 d, below which fitting it does not pay.
inline constexpr threshold centre_shift_level{
    5.991464547107979, "", provenance::derived, 0.95,
    "the chi-square quantile of two degrees of freedom, -2 ln 0.05; the level chosen by "
    "scripts/measure-centre (its table of held-out errors with and without the centre fitted)"};

// The plain mode's fit judged against a refinement of every parameter (as --full).
inline constexpr threshold poor_fit_margin{
    0.01, "pixels", provenance::chosen, 0,
    "the least lowering of the mean error worth a warning: the resolution of "
    "scripts/measure-trust's own verdict (0.01 px); absolute, see above"};
inline constexpr threshold poor_fit_ratio{
    3, "times", provenance::chosen, 0,
    "the refinement's mean error at most a third of the plain mode's: a fit that a "
    "refinement improves this much is poor whatever its noise"};
inline constexpr threshold poor_fit_sigmas{
    5, "s", provenance::measured, 0,
    "the departure over the target in the refinement's s (as far_factor): over the 20,000 "
    "scenes of scripts/measure-trust (its table of wrong runs warned) every multiple from "
    "4 to 5.5 warns the same runs"};
inline constexpr threshold poor_fit_sample{
    64, "points", provenance::chosen, 0,
    "the even sample on which the refinements' gain is predicted first: cheap, and large "
    "enough that noise alone gains only some p / 128 of its sum of squares"};
inline constexpr threshold poor_fit_sample_gain{
    0.25, "of the sse", provenance::chosen, 0,
    "the predicted share of the sample's sum of squares above which every point is "
    "predicted: some three times what noise alone gains (p / 128 for p parameters)"};
inline constexpr threshold poor_fit_gain{
    0.5, "of the sse", provenance::chosen, 0,
    "the predicted share of the plain mode's sum of squares that a refinement must remove "
    "to be run at all: a misfit, not noise"};
inline constexpr threshold plain_kappa2_margin{
    0.005, "pixels", provenance::measured, 0,
    "the least lowering of the plain mode's mean error by a fit of kappa2 too: chosen by "
    "scripts/measure-trust (its table of wrong plain runs warned); absolute, see above"};
inline constexpr threshold plain_kappa2_prediction{
    0.5, "of the sse", provenance::chosen, 0,
    "below plain_kappa2_margin, the sum of squares predicted with kappa2 must lie below this "
    "share of that predicted without it: the second term, not the refinement, pays"};

// A full fit without kappa2 that leaves the misfit of a second radial term.
inline constexpr threshold missing_kappa2_misfit{
    0.006, "pixels", provenance::measured, 0,
    "the RMS departure over the target from a fit of kappa2 too: chosen by "
    "scripts/measure-trust (its table of wrong --full and --fit-center runs); absolute, see "
    "above"};
inline constexpr threshold missing_kappa2_robust_misfit{
    0.007, "pixels", provenance::measured, 0,
    "the same for --robust, over the target and at the points that the fit with kappa2 "
    "explains: chosen by scripts/measure-trust (its table of wrong --robust runs)"};
inline constexpr threshold missing_kappa2_sigmas{
    3, "s", provenance::chosen, 0,
    "the departure must also exceed this many s of the fit with kappa2: beyond what its "
    "noise hides"};
inline constexpr threshold missing_kappa2_points{
    20, "points", provenance::chosen, 0,
    "the fewest distinct points on which kappa2 is judged: a fit of 10 parameters to fewer "
    "lowers its error by fitting the noise"};
inline constexpr threshold missing_kappa2_share{
    0.5, "of the mean error", provenance::chosen, 0,
    "the plain mode's fit of kappa2 too must halve the mean error of the plain mode and of "
    "the refinement without kappa2"};
inline constexpr threshold missing_kappa2_rounds{
    2, "rounds", provenance::chosen, 0,
    "the rounds in which --robust's fit with kappa2 takes the points it explains: enough to "
    "settle, few enough that gross errors stay out"};

// A fitted lens that folds back near the points seen (kappa2).
inline constexpr threshold fold_margin{
    1.6, "times the radius seen", provenance::measured, 0,
    "of 20,000 scenes of scripts/measure-trust (its --kappa2 row) this refuses the 8 wrong "
    "--kappa2 runs (folds at 1.30 to 1.55 times their radius) and 52 right ones"};

// --robust: rejected points that cluster in the frame.
inline constexpr threshold cluster_points{5, "points", provenance::chosen, 0,
                                          "the fewest rejected points whose clustering is judged"};
inline constexpr threshold cluster_share{
    0.5, "of the rejected", provenance::chosen, 0,
    "at least this share of the rejected points have a rejected nearest neighbour"};
inline constexpr threshold cluster_sigmas{
    5, "deviations", provenance::chosen, 0,
    "the linked points exceed their expectation under random rejection by this many of its "
    "standard deviations: as unlikely by chance as a far point"};

// --robust: the consensus.
inline constexpr threshold max_noise{
    3, "pixels", provenance::chosen, 0,
    "the largest sigma of the inliers taken for measurement noise: a corner measured 3 px "
    "wrong is a gross error on any frame; absolute, see above"};
inline constexpr threshold tail_width{
    4, "", provenance::chosen, 0,
    "s over the median-based sigma may reach 1 + tail_width / sqrt(k) for k inliers: for k "
    "errors of one Rayleigh distribution 1 + 2.2 / sqrt(k) is exceeded once in a thousand"};
inline constexpr threshold tail_allowance{
    0.2, "", provenance::measured, 0,
    "the verdict lets s over the median-based sigma reach 1 + tail_allowance + tail_width / "
    "sqrt(k): errors with heavier tails than a Gaussian's, as detected corners have, stand above "
    "1 however many the inliers are (near 1.18 for Student-t errors of 3 degrees of freedom, "
    "1.12 of 5; scripts/measure-tails, its Student-t table)"};

// A mirrored target.
inline constexpr threshold mirror_check{
    1, "pixels", provenance::chosen, 0,
    "a fit with s above this is compared with the fit of the mirrored points (the level at "
    "which the full fit tries another start): far above the noise of measured corners on any "
    "frame; absolute, see above"};
inline constexpr threshold mirror_gain{
    0.5, "of s", provenance::chosen, 0,
    "the mirrored points must fit with at most this share of s: clearly better, not by "
    "chance"};
inline constexpr threshold parallel_limit{
    1000, "frame widths", provenance::chosen, 0,
    "a full fit whose f exceeds this many frame widths (a field of view under 0.06 degrees) "
    "sees the target in parallel projection, where the pixels of a mirrored target are a view "
    "too: it is then compared with the fit of the mirrored points, and refused where that fit "
    "has a lower s with an f below this; the limit of the full fit's reflected start"};
inline constexpr threshold parallel_gain{
    0.999, "of s", provenance::measured, 0,
    "the mirrored points' fit in perspective must have at most this share of the s of the fit "
    "in parallel projection (robust: its square of the truncated cost): a view in true "
    "parallel projection fits both ways to within a few tenths of a per cent, either way, and "
    "the margin keeps such a tie standing (none of 1,969 scenes as they are refused, "
    "scripts/measure-mirrors)"};

// The points against the camera's frame.
inline constexpr threshold outside_frame_share{
    0.5, "of the points", provenance::chosen, 0,
    "more than this share of the points outside the camera's frame calls the camera wrong: "
    "real views hold some points beyond a preset's nominal frame (a fifth of them in runs "
    "that calibrate; at most 17 % in the 2,523 scenes of scripts/measure-plain-warnings), a "
    "wrong camera most or all of them (a median 71 % for an image of twice its resolution)"};

// A gross point in the plain mode.
inline constexpr threshold gross_point_ratio{
    8, "times the others' rms", provenance::measured, 0,
    "the largest error over the rms of the others': over 4,000 scenes of "
    "scripts/measure-plain-warnings the right plain runs whose largest error exceeds 1 px stand "
    "at most 3.65 times (1,381 runs), a point moved by 60 px a median 33 times, and 8 names "
    "it in 88 % of the runs where it is the largest error, no right run"};
inline constexpr threshold gross_point_floor{
    3, "pixels", provenance::chosen, 0,
    "the least error named as gross, as max_noise: a corner measured 3 px wrong is a gross "
    "error on any frame, and noise-free views (errors of 1e-7 px) never reach it; absolute, "
    "see above"};
inline constexpr threshold mirror_rejected{
    0.25, "of the points", provenance::chosen, 0,
    "a robust fit that rejects at least this share of the points is compared with the robust "
    "fit of the mirrored points, by their truncated costs over every point: mirrored pixels "
    "can leave a subset of the points that a camera explains, with the rest rejected as gross "
    "errors"};

// Noise-free data.
inline constexpr threshold sigma_floor{
    1e-6, "pixels", provenance::chosen, 0,
    "sigma is taken at least this large: a fit at the rounding of noise-free data has no "
    "misfit worth naming"};

// Several views: a view that does not fit the others.
inline constexpr threshold view_misfit_factor{
    5, "times the median", provenance::chosen, 0,
    "a view whose points' RMS error exceeds this many times the median of the other views' "
    "does not fit them (as far_factor for a point): its pose explains its points no better "
    "than a view of another target would"};
inline constexpr threshold view_inlier_share{
    0.5, "of the view's points", provenance::chosen, 0,
    "under --robust a view of which fewer than this share of the points are inliers is set "
    "aside: as for the whole file, a fit that fewer than half of them agree with is no "
    "consensus"};
inline constexpr threshold view_part_share{
    0.25, "of a part's cells", provenance::chosen, 0,
    "a ninth of the frame (its 3 x 3 division) is unobserved by the views where fewer than this "
    "share of its cells (16 x 12 over the frame) hold a point: a corner that one point reaches "
    "is not observed"};

// rigcal-check and rigcal-diff: a stored calibration on fresh points, two calibrations compared.
inline constexpr threshold agreement_level{
    0.01, "", provenance::chosen, 0,
    "the chi-square's upper tail below which a calibration has drifted (rigcal-check) or two "
    "calibrations differ (rigcal-diff): the 1 % level, one false alarm in a hundred checks of "
    "a camera that has not changed"};

}  // namespace thresholds
}  // namespace rigcal
