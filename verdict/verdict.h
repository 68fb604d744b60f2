// SPDX-License-Identifier: MIT
// The verdicts on a fit: each a function from the fit (its camera, its statistics and its
// solver's account in a calibration), its points and the options to a finding (what was judged,
// the figure, the limit of rigcal/thresholds.h it was held against, pass / warn / refuse, and
// what would help). A refusal carries its error code and its message; judge_fit raises it.
//
// The order is the report's: the far points, what a larger model would gain (the centre,
// kappa2), the rejected points' clustering, the plain mode's fit against refinements of it, a
// folded lens, a missing second radial term. Each verdict that needs a fit of its own (a
// refinement with kappa2 too, the plain mode's refinements) starts it from the fit judged.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/camera_model.h"
#include "refine/lm.h"
#include "refine/robust.h"
#include "rigcal/types.h"

namespace rigcal::detail {

// The fit under judgement: the calibration with its statistics (c), its camera posed, the
// normal equations of a full fit at its solution (empty in the plain mode), every point and the
// points fitted (the inliers), the camera model and the options it was calibrated with.
struct judged_fit {
    const calibration& c;
    const posed_camera& cam;
    const normal_equations& system;
    std::span<const point> points;
    std::span<const point> fitted;
    const camera_model& model;
    const calibration_options& options;
};

// A finding, with the error that a refusal raises.
struct judgement {
    finding found;
    error_code code = error_code::invalid_input;  // with outcome::refuse
    std::string message;                          // with outcome::refuse
};

// Full, not robust: the points whose error exceeds far_factor sigma, sigma the smaller of s
// and the median-based sigma (gross errors inflate s and can pull the fit into a minimum far
// from the noise), at least sigma_floor. figure: the points; limit: far_factor sigma [pix].
finding judge_far_points(const judged_fit& f);

// With the centre fixed: the sse that a fit of the centre too would remove (one Gauss-Newton
// step, refine/centre.h), against centre_gain_level s^2. With the centre fitted: the
// chi-square d^T C^-1 d of its shift from the camera's (C the covariance of Cx, Cy) against
// centre_shift_level; a warning also where the fitted centre lies outside the frame (limit 0
// where the covariance gives no chi-square). None where the fit has no s.
std::optional<finding> judge_centre(const judged_fit& f);

// Without kappa2: the sse that a fit of kappa2 too would remove, against kappa2_gain_level s^2.
// (judge_tangential: the same for p1, p2, against tangential_gain_level s^2.)
std::optional<finding> judge_kappa2(const judged_fit& f);
std::optional<finding> judge_tangential(const judged_fit& f);

// Under --robust, with cluster_points rejected or more: whether they cluster in the frame
// (refine/cluster.h), figure the linked points, limit their expectation plus cluster_sigmas
// deviations; warned, the larger model that explains the misfit best over every point.
struct cluster_judgement {
    finding found;
    double expected = 0, deviation = 0;
};
std::optional<cluster_judgement> judge_rejected_cluster(const judged_fit& f);

// The plain mode's fit against refinements of the same points: a refinement of every
// parameter (verdict::plain_full) or of kappa2 too (verdict::plain_kappa2) that calls it poor.
// figure: the refinement's mean error (0 where none calls the fit poor); limit: the plain
// mode's mean error; departure: the RMS distance over the target between the two cameras.
struct plain_judgement {
    finding found;
    double departure = 0;
};
plain_judgement judge_plain_fit(const judged_fit& f);

// With kappa2: the radius where the fitted lens folds back, against fold_margin times the
// largest radius of the points seen (refused, error_code::undetermined, within it).
judgement judge_folded_lens(const judged_fit& f);

// A full mode without kappa2: the departure over the target of a fit of kappa2 too, started
// from this one (refused, error_code::needs_kappa2, beyond missing_kappa2_misfit and
// missing_kappa2_sigmas times its s). Under --robust, before any point is taken back: the points
// that the fit with kappa2 explains within the rejection threshold (explained), for
// misfit_taken_back. None where judge_kappa2 found no significant gain or too few points.
struct kappa2_judgement {
    judgement verdict;
    std::vector<char> explained;
};
std::optional<kappa2_judgement> judge_missing_kappa2(const judged_fit& f);

// The robust fit with the points that explained marks taken back, fitted by the model (the
// robust fit's threshold and sigma kept, the other points its outliers); null where that fails.
std::optional<robust_result> misfit_taken_back(const judged_fit& f,
                                               const std::vector<char>& explained);

// What a calibration should take instead of its robust fit: the points taken back.
struct taken_back {
    robust_result fit;
    int points = 0;  // the rejected points taken back
};

// Every verdict on f, in order: each finding appended to c.findings and its figures to
// c.diagnostics (and, in the plain mode, to full_mean, kappa2_mean and refined_departure, as
// the report names them). c is f.c. Throws rigcal::error for a verdict that refuses, but
// returns the robust result to take where the refusal is a missing second radial term whose
// misfit some rejected points are: the caller calibrates with it and judges again (a fit that
// has taken points back is judged as a full fit of its inliers, and never takes back more).
std::optional<taken_back> judge_fit(calibration& c, const judged_fit& f);

// The RMS distance [pixels] between the pixels of two cameras over the volume of the target
// (the box of the points' world coordinates widened on each side by 2 / (n + 1) of its extent),
// and at the points themselves.
double misfit_over_target(const posed_camera& a, const posed_camera& b,
                          std::span<const point> points);
double misfit_at_points(const posed_camera& a, const posed_camera& b,
                        std::span<const point> points);

// The full and robust fits with the verdicts that end them early: a mirrored target
// (error_code::handedness, remedy::mirror_axis), the robust fit's refusal with its message, and
// a closed form refused for handedness where a robust start calibrates the points
// (error_code::outliers).
robust_result robust_fit_judged(std::span<const point> points, const camera_model& model,
                                bool centre, lens_model lens, const robust_options& options,
                                const solver_options& solver);
full_fit full_fit_judged(std::span<const point> points, const camera_model& model, bool centre,
                         lens_model lens, const solver_options& solver);

// Whether the points are better explained as a mirrored target: the calibration of the
// points with z negated (robust, or full with the centre and the lens as given) succeeds with s
// below mirror_gain times s (infinite for a calibration of the points that failed), and,
// robust, rejects at most as many points as the calibration of the points did (outliers).
bool mirror_fits_better(std::span<const point> points, const camera_model& model, bool centre,
                        lens_model lens, bool robust, double s, int outliers);

// The fit of points that have passed their checks, and its statistics (model/statistics.h,
// measure_fit). Under --robust, back is the robust result to take (its points taken back)
// instead of fitting. system: the normal equations of a full fit at its solution; inliers: the
// points fitted, where some are rejected.
calibration fitted_calibration(std::span<const point> points, const camera_model& model,
                               const calibration_options& options, const taken_back* back,
                               normal_equations* system, std::vector<point>* inliers);

}  // namespace rigcal::detail
