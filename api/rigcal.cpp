// SPDX-License-Identifier: MIT
// The library behind include/rigcal/rigcal.h: each public function chooses what to run and
// calls the rooms, which work on the same value types. calibrate also puts the result
// together: the residuals, computed once for every output, the statistics of the points
// fitted (the inliers, with outliers rejected), and the full modes' judgements of the fit.
#include "rigcal/rigcal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>

#include "compare/check.h"
#include "compare/diff.h"
#include "convert/opencv.h"
#include "formats/camera_file.h"
#include "formats/cameramodel.h"
#include "formats/cameras_txt.h"
#include "formats/check_file.h"
#include "formats/data_file.h"
#include "formats/dump_file.h"
#include "formats/json.h"
#include "formats/number_text.h"
#include "formats/report.h"
#include "formats/residuals.h"
#include "formats/strings.h"
#include "formats/text.h"
#include "formats/text_file.h"
#include "formats/yaml.h"
#include "model/camera_model.h"
#include "model/lens.h"
#include "model/presets.h"
#include "model/statistics.h"
#include "noncoplanar/noncoplanar.h"
#include "refine/centre.h"
#include "refine/cluster.h"
#include "refine/refine.h"
#include "refine/robust.h"
#include "refine/uncertainty.h"
#include "refine/verdict.h"
#include "synth/scene.h"
#include "view/svg.h"

namespace rigcal {

namespace {

// The calibration's residuals, or the points' residuals computed afresh for a calibration put
// together by hand.
std::vector<residual> residuals_of(const calibration& c, const std::vector<point>& points) {
    if (c.residuals.size() == points.size()) return c.residuals;
    return detail::image_residuals_of(detail::posed(c.result), points);
}

// Errors above this many times sigma are reported as likely outliers.
constexpr double kFarFactor = 5;
// The chi-square 99.9 % level for two degrees of freedom: -2 ln 0.001; for one.
constexpr double kChiSquare2 = 13.815510557964274;
constexpr double kChiSquare1 = 10.827566170662733;
// [pixels] The least lowering of the mean error by a full refinement that calls the plain
// mode's fit poor.
constexpr double kPoorFitMargin = 0.01;
// The points of the sample on which the poor fit's prediction is tried first.
constexpr std::size_t kPoorFitSample = 64;
// [pixels] A full fit without kappa2 is refused when it departs from a fit of kappa2 too by
// more than this over the target (the RMS distance of their pixels, misfit_over_target), and
// by more than kMissingKappa2Sigmas times the second fit's s: chosen by scripts/measure-trust
// (see refuse_missing_kappa2).
constexpr double kMissingKappa2Misfit = 0.006;
// The same for --robust, over the target and over the points that the fit with kappa2 explains.
constexpr double kMissingKappa2RobustMisfit = 0.007;
constexpr double kMissingKappa2Sigmas = 3;
constexpr int kMissingKappa2Points = 20;
// The multiple of the full refinement's s by which the plain mode's camera may depart from it
// over the target (misfit_over_target) before its fit is called poor: as far as a point may
// lie from its fit before it is called far out (kFarFactor). Over the 20,000 scenes of
// scripts/measure-trust every multiple from 4 to 5.5 warns the same runs.
constexpr double kPoorFitSigmas = kFarFactor;
// The share of the plain mode's mean error below which a fit of kappa2 too calls its fit poor.
constexpr double kMissingKappa2Share = 0.5;
// The rounds in which --robust's fit with kappa2 takes the points that it explains.
constexpr int kMissingKappa2Rounds = 2;
// [pixels] The least lowering of the plain mode's mean error by a fit of kappa2 too that calls
// its fit poor: chosen by scripts/measure-trust.
constexpr double kPlainKappa2Margin = 0.005;
// A kappa2 fit whose lens folds back within this multiple of the points' largest radius is
// refused.
constexpr double kFoldMargin = 1.6;
// The level of the chi-square (two degrees of freedom) of the fitted centre's shift from the
// camera's below which fitting the centre does not pay: chosen by scripts/measure-centre.
constexpr double kCentreShiftLevel = 5.991464547107979;

// The message of the robust verdict's refusal.
std::string robust_refusal_message(const detail::no_consensus_error& e) {
    const char* head = "robust calibration: error - no consensus: ";
    switch (e.why) {
        case detail::no_consensus_reason::too_few_inliers:
            return detail::format(
                "%sonly %d of %d points agree with the best camera found, fewer than half: "
                "gross errors in most of the points, or no camera of this model sees them\n",
                head, e.inliers, e.points);
        case detail::no_consensus_reason::tail:
            return detail::format(
                "%sthe errors of the %d of %d points taken as inliers do not bear out one sigma "
                "(rms %.6lf against %.6lf [pix] from their median): good points mixed with "
                "gross errors\n",
                head, e.inliers, e.points, e.s, e.median);
        case detail::no_consensus_reason::scatter:
            break;
    }
    return detail::format(
        "%sthe %d of %d points taken as inliers scatter with sigma = %.6lf [pix], more than the "
        "%.0lf pixels of a measurement: a compromise between gross errors, not a camera\n",
        head, e.inliers, e.points, e.s, detail::kMaxNoise);
}

// The refusal of a mirrored target, after the message of the stage that failed on it (if any).
constexpr const char* kMirrored =
    "the world coordinates are left-handed (mirrored) against the pixels: the points fit a "
    "camera only with one world axis reversed; negate one axis (z, say) of every point, or count "
    "the rows from the top if they are counted upwards, and calibrate again\n";

error mirrored_target(const std::string& before, const char* stage) {
    return error(error_code::handedness,
                 before + (before.empty() ? std::string(stage) + ": error - " : "") + kMirrored);
}

// robust_calibration with its verdicts: its refusal with its full message, and a mirrored
// target named as such.
detail::robust_result robust_calibration_judged(std::span<const point> points,
                                                const camera_model& model, bool centre,
                                                lens_model lens, const robust_options& options,
                                                const solver_options& solver) {
    constexpr double kFailed = std::numeric_limits<double>::infinity();
    const int n = static_cast<int>(points.size());
    detail::robust_result r;
    try {
        r = detail::robust_calibration(points, model, centre, lens, options, solver);
    } catch (const detail::no_consensus_error& e) {
        if (detail::mirror_fits_better(points, model, centre, lens, true, kFailed, n))
            throw mirrored_target("", "robust calibration");
        throw error(error_code::no_consensus, robust_refusal_message(e));
    } catch (const error& e) {
        if (e.code() == error_code::handedness &&
            detail::mirror_fits_better(points, model, centre, lens, true, kFailed, n))
            throw mirrored_target(e.what(), "");
        throw;
    }
    if (r.account.sigma > detail::kMirrorCheck &&
        detail::mirror_fits_better(points, model, centre, lens, true, r.account.sigma,
                                   static_cast<int>(r.outliers.size())))
        throw mirrored_target("", "robust calibration");
    return r;
}

// full_calibration with its verdicts. A mirrored target is named as such. When the closed form
// refuses the view for its handedness and a robust calibration passes its verdict, the fault
// is gross errors in some points (error_code::outliers), and one line after the message says
// so.
detail::full_fit full_calibration_judged(std::span<const point> points, const camera_model& model,
                                         bool centre, lens_model lens,
                                         const solver_options& solver) {
    constexpr double kFailed = std::numeric_limits<double>::infinity();
    detail::full_fit fit;
    try {
        fit = detail::full_calibration(points, model, centre, lens, solver);
    } catch (const error& e) {
        if (e.code() != error_code::handedness) throw;
        if (detail::mirror_fits_better(points, model, centre, lens, false, kFailed, 0))
            throw mirrored_target(e.what(), "");
        // Gross errors are named only where a robust calibration in fact passes its verdict.
        try {
            detail::robust_calibration(points, model, centre, lens, {}, solver);
        } catch (const error&) {
            throw e;
        }
        throw error(error_code::outliers,
                    std::string(e.what()) +
                        "a robust start calibrates these points: gross errors in some of them may "
                        "be the cause\n");
    }
    if (fit.summary.sigma > detail::kMirrorCheck &&
        detail::mirror_fits_better(points, model, centre, lens, false, fit.summary.sigma, 0))
        throw mirrored_target("", "full calibration");
    return fit;
}

// With the centre refined: whether fitting it pays, judged by the chi-square of its shift from
// the camera's centre, d^T C^-1 d with C the 2 x 2 block of the covariance of the fitted Cx,
// Cy (two degrees of freedom), below its 95 % level (-2 ln 0.05): a shift that the centre's own
// uncertainty explains says that the camera's centre was as good, and the two parameters more only
// add their variance to every pixel. A fitted centre outside the frame is not determined by the
// view either. With the centre fixed: how much a fit of the centre too would lower the sum of
// squares (the Gauss-Newton prediction of refine/centre.h), when that is significant.
void judge_centre(calibration& c, const detail::posed_camera& cam,
                  const detail::normal_equations& system, std::span<const point> points,
                  const camera_model& model) {
    const double cols = model.frame_cols;
    const double rows = c.frame_height;  // the frame's height, as the report takes it
    fit_diagnostics& d = c.diagnostics;
    if (c.how == mode::full_with_image_centre) {
        const double Cx = cam.c.Cx, Cy = cam.c.Cy;
        bool undetermined = !(Cx >= 0 && Cx <= cols && Cy >= 0 && Cy <= rows);
        const covariance_estimate& v = *c.covariance;
        const auto at = [&v](const char* name) {
            return static_cast<std::size_t>(
                std::find(v.parameters.begin(), v.parameters.end(), name) - v.parameters.begin());
        };
        const std::size_t p = v.parameters.size(), x = at("Cx"), y = at("Cy");
        if (x < p && y < p && v.matrix.size() == p * p) {
            const double a = v.matrix[x * p + x], b = v.matrix[x * p + y], e = v.matrix[y * p + y];
            const double det = a * e - b * b;
            const double dx = Cx - model.Cx, dy = Cy - model.Cy;
            if (det > 0 && a > 0) {
                const double q = (e * dx * dx - 2 * b * dx * dy + a * dy * dy) / det;
                if (std::isfinite(q)) {
                    d.centre_shift = q;
                    d.centre_shift_level = kCentreShiftLevel;
                    undetermined = undetermined || q < kCentreShiftLevel;
                }
            }
        }
        d.centre_undetermined = undetermined;
        return;
    }
    if (!(c.summary->sigma > 0)) return;
    // A fit at the rounding of noise-free data has no misfit worth naming.
    const double s = std::max(c.summary->sigma, detail::kSigmaFloor);
    d.centre_gain_level = kChiSquare2 * s * s;
    const double gain = detail::centre_fit_gain(system, static_cast<int>(points.size()), c.lens);
    if (gain > d.centre_gain_level) d.centre_gain = gain;
}

// Without kappa2: how much a fit of kappa2 too would lower the sum of squares, when that is
// significant.
void judge_kappa2(calibration& c, const detail::posed_camera& cam, std::span<const point> points) {
    if (!(c.summary->sigma > 0)) return;
    const double s = std::max(c.summary->sigma, detail::kSigmaFloor);  // as for the centre
    fit_diagnostics& d = c.diagnostics;
    d.kappa2_gain_level = kChiSquare1 * s * s;
    const double gain =
        detail::fit_gain(cam, points,
                         detail::parameter_set{c.how == mode::full_with_image_centre,
                                               lens_model::radial_kappa1_kappa2});
    if (gain > d.kappa2_gain_level) d.kappa2_gain = gain;
}

// The squared distance [pixels^2] between the pixels of two cameras at a world point.
double pixel_distance2(const detail::posed_camera& a, const detail::posed_camera& b,
                       const point& p) {
    const detail::image_residual u = detail::distorted_plane_residual(a, p);
    const detail::image_residual v = detail::distorted_plane_residual(b, p);
    return (u.Xf - v.Xf) * (u.Xf - v.Xf) + (u.Yf - v.Yf) * (u.Yf - v.Yf);
}

// The RMS distance [pixels] between the pixels of two cameras over the volume of the target:
// the box of the points' world coordinates, widened on each side by 2 / (n + 1) of its extent
// (twice the empty margin that n points spread at random leave at each end: the target reaches
// beyond the points seen, and a camera is used there too), integrated by the Gauss-Legendre
// rule of 8 nodes along x and y and of 4 along z. The misfit of a missing lens term grows
// steeply towards the edges, which the rule's nodes reach and a plain average of the points
// does not weigh as a point of the target there would.
double misfit_over_target(const detail::posed_camera& a, const detail::posed_camera& b,
                          std::span<const point> points) {
    // The nodes on [0, 1] and their weights (summing to 1).
    static constexpr double kNodes8[8] = {
        0.019855071751231856, 0.10166676129318658, 0.2372337950418355, 0.4082826787521751,
        0.5917173212478248,   0.7627662049581645,  0.8983332387068135, 0.9801449282487682};
    static constexpr double kWeights8[8] = {
        0.05061426814518839, 0.11119051722668723, 0.1568533229389437,  0.181341891689181,
        0.181341891689181,   0.1568533229389437,  0.11119051722668723, 0.05061426814518839};
    static constexpr double kNodes4[4] = {0.06943184420297371, 0.33000947820757187,
                                          0.6699905217924281, 0.9305681557970262};
    static constexpr double kWeights4[4] = {0.17392742256872687, 0.3260725774312732,
                                            0.3260725774312732, 0.17392742256872687};
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const point& p : points) {
        const double v[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
        }
    }
    const double widen = 2 / (static_cast<double>(points.size()) + 1);
    for (int k = 0; k < 3; ++k) {
        const double margin = widen * (hi[k] - lo[k]);
        lo[k] -= margin;
        hi[k] += margin;
    }
    double sum = 0, weight = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            for (int l = 0; l < 4; ++l) {
                const point p{lo[0] + (hi[0] - lo[0]) * kNodes8[i],
                              lo[1] + (hi[1] - lo[1]) * kNodes8[j],
                              lo[2] + (hi[2] - lo[2]) * kNodes4[l], 0, 0};
                const double d = pixel_distance2(a, b, p);
                if (!std::isfinite(d)) continue;  // a node that a camera does not see
                const double w = kWeights8[i] * kWeights8[j] * kWeights4[l];
                sum += w * d;
                weight += w;
            }
    return weight > 0 ? std::sqrt(sum / weight) : 0;
}

// The RMS distance [pixels] between the pixels of two cameras at the points.
double misfit_at_points(const detail::posed_camera& a, const detail::posed_camera& b,
                        std::span<const point> points) {
    double sum = 0;
    for (const point& p : points)
        sum += pixel_distance2(a, b, p);
    return points.empty() ? 0 : std::sqrt(sum / static_cast<double>(points.size()));
}

// Whether points has at least kMissingKappa2Points distinct points: fewer do not support a
// judgement of kappa2, whose fit of 10 parameters can lower their error by fitting the noise.
bool judges_kappa2(std::span<const point> points) {
    const std::vector<char> first = detail::first_of_kind(points);
    return std::count(first.begin(), first.end(), 1) >= kMissingKappa2Points;
}

// A full mode without kappa2 whose fit leaves the misfit of a second radial term: refused
// (error_code::needs_kappa2) when a fit of kappa2 too, started from this one, gives a camera
// whose pixels lie more than kMissingKappa2Misfit from this one's over the target
// (misfit_over_target), and more than kMissingKappa2Sigmas times that fit's s: the error that
// a point of the target that the fit never saw would show, beyond what the noise hides. Under
// --robust the misfit's points are rejected as outliers and the inliers fit well, but the
// camera is wrong where they lie: there the fit with kappa2 starts from the inliers and then
// takes every point within the rejection threshold of itself (kMissingKappa2Rounds times,
// so that gross errors stay out), and the misfit is the larger of that over the target of
// those points and that at those points themselves (kMissingKappa2RobustMisfit); the points
// it explains are returned in explained, for the fit to take back (misfit_taken_back). A
// robust fit that has taken them back is judged as a full fit of its inliers. A fit of 10
// parameters to fewer than kMissingKappa2Points distinct points can lower the error by
// fitting the noise: such files are not judged. Runs only where judge_kappa2 found the gain
// significant.
struct missing_kappa2 {
    bool refused = false;
    std::string message;
    std::vector<char> explained;  // under --robust: the points the fit with kappa2 explains
};

missing_kappa2 judge_missing_kappa2(const calibration& c, const detail::posed_camera& cam,
                                    std::span<const point> points, std::span<const point> fitted,
                                    const solver_options& solver) {
    missing_kappa2 out;
    const bool robust = c.robust.enabled;
    const bool rejecting = robust && c.robust.misfit_kept == 0;  // not yet taken back
    if (!(c.diagnostics.kappa2_gain > 0) || !judges_kappa2(robust ? points : fitted)) return out;
    const bool centre = c.how == mode::full_with_image_centre;
    double misfit = 0, s = 0, without = 0, with_kappa2 = 0;
    try {
        detail::full_fit fit = detail::refine_camera(
            cam, fitted, centre, lens_model::radial_kappa1_kappa2, solver, false);
        std::vector<point> explained;
        if (rejecting) {
            explained.reserve(points.size());
            out.explained.resize(points.size());
            for (int round = 0; round < kMissingKappa2Rounds; ++round) {
                explained.clear();
                for (std::size_t i = 0; i < points.size(); ++i) {
                    const detail::image_residual r =
                        detail::distorted_plane_residual(fit.cam, points[i]);
                    out.explained[i] = detail::residual_length(r.dX, r.dY) <= c.robust.threshold;
                    if (out.explained[i]) explained.push_back(points[i]);
                }
                if (explained.size() < fitted.size()) break;
                fit = detail::refine_camera(fit.cam, explained, centre,
                                            lens_model::radial_kappa1_kappa2, solver, false);
            }
            if (explained.size() < fitted.size()) out.explained.clear();
        }
        const std::span<const point> judged =
            out.explained.empty() ? fitted : std::span<const point>(explained);
        detail::check_calibrated_camera(fit.cam, judged);
        misfit = misfit_over_target(cam, fit.cam, judged);
        if (rejecting) misfit = std::max(misfit, misfit_at_points(cam, fit.cam, judged));
        s = fit.summary.sigma;
        const std::span<const point> measured = robust ? points : fitted;
        const auto measure = [robust](const error_summary& e, std::size_t n) {
            return robust ? std::sqrt(e.sse / static_cast<double>(n)) : e.mean;
        };
        without =
            measure(robust ? *c.robust.all_points : c.accuracy.distorted_plane, measured.size());
        with_kappa2 =
            measure(detail::distorted_plane_error(detail::image_residuals_of(fit.cam, measured)),
                    measured.size());
    } catch (const error&) {
        out.explained.clear();
        return out;
    }
    const double limit = rejecting ? kMissingKappa2RobustMisfit : kMissingKappa2Misfit;
    out.refused = misfit > limit && misfit > kMissingKappa2Sigmas * s;
    if (!out.refused) return out;
    out.message = detail::format(
        "%s calibration: error - the lens needs a second radial term: "
        "without it the camera departs by %.6lf [pix] over the target "
        "from the one fitted with it; %s %.6lf [pix] without kappa2, "
        "%.6lf [pix] with it fitted\n",
        robust ? "robust" : "full", misfit, robust ? "rms error over every point" : "mean error",
        without, with_kappa2);
    return out;
}

// Under --robust, where the lens needs a second radial term: the points that a fit with
// kappa2 too explains within the rejection threshold are taken back as the lens's misfit
// rather than gross errors, and the model is fitted to them (the robust fit's threshold and
// sigma kept, the other points its outliers). Null where the fit fails.
std::optional<detail::robust_result> misfit_taken_back(const calibration& c,
                                                       const detail::posed_camera& cam,
                                                       std::span<const point> points,
                                                       const std::vector<char>& explained,
                                                       const solver_options& solver) {
    std::vector<point> kept;
    detail::robust_result r{};
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (explained[i])
            kept.push_back(points[i]);
        else
            r.outliers.push_back(static_cast<int>(i));
    }
    try {
        r.fit =
            detail::refine_camera(cam, kept, c.how == mode::full_with_image_centre, c.lens, solver);
        detail::check_calibrated_camera(r.fit.cam, kept);
    } catch (const error&) {
        return std::nullopt;
    }
    r.account = c.robust;
    r.account.rounds = c.robust.rounds + 1;
    r.account.outliers = static_cast<int>(r.outliers.size());
    return r;
}

// Under --robust: whether the rejected points cluster in the frame (refine/cluster.h), and
// which larger model explains the misfit best over every point, the rejected ones too: the
// reduction of the sum of squares that one Gauss-Newton step of the model with the centre (or
// kappa2) predicts beyond that of the model fitted, from the same camera.
constexpr int kClusterPoints = 5;
constexpr double kClusterSigmas = 5;

void judge_rejected_cluster(calibration& c, const detail::posed_camera& cam,
                            std::span<const point> points) {
    const int k = c.robust.outliers;
    if (k < kClusterPoints) return;
    const detail::cluster_count count = detail::rejected_cluster(
        c.residuals, c.inliers, c.result.pixel_dx / c.result.sx, c.result.pixel_dy);
    fit_diagnostics& d = c.diagnostics;
    d.cluster_linked = count.linked;
    d.cluster_expected = count.expected;
    d.cluster_deviation = count.deviation;
    d.rejected_cluster =
        2 * count.linked >= k && count.linked > count.expected + kClusterSigmas * count.deviation;
    if (!d.rejected_cluster) return;
    const bool centre = c.how == mode::full_with_image_centre;
    const double base = detail::fit_gain(cam, points, detail::parameter_set{centre, c.lens});
    const double with_centre =
        centre ? 0 : detail::fit_gain(cam, points, detail::parameter_set{true, c.lens}) - base;
    const double with_kappa2 =
        detail::fits_kappa2(c.lens)
            ? 0
            : detail::fit_gain(cam, points,
                               detail::parameter_set{centre, lens_model::radial_kappa1_kappa2}) -
                  base;
    if (!centre && !(with_centre < with_kappa2))
        d.cluster_remedy = "--fit-center";
    else if (!detail::fits_kappa2(c.lens))
        d.cluster_remedy = "--kappa2";
}

// With kappa2: a fitted lens that folds back (reach_of) within kFoldMargin times the largest
// distorted radius of the points seen is refused (error_code::undetermined): such a fit has
// bent the lens to the noise of too few points, and points of the target beyond those seen
// lie beyond the fold, where they have no pixel. Of 20,000 scenes of scripts/measure-trust
// this refuses the 8 wrong --kappa2 runs (files of 20 to 30 points, folds at 1.30 to 1.55
// times their radius) and 52 right ones (of 20 to 58 points).
void refuse_folded_lens(const calibration& c, std::span<const point> points) {
    const detail::lens_reach reach = detail::reach_of(detail::lens_of(c.result));
    if (!reach.limited) return;
    const camera& k = c.result;
    double seen = 0;  // the largest distorted radius of a point seen [mm]
    for (const point& p : points)
        seen = std::max(
            seen, std::hypot((p.column - k.Cx) / k.sx * k.pixel_dx, (p.row - k.Cy) * k.pixel_dy));
    if (!(reach.R_max < kFoldMargin * seen)) return;
    throw error(
        error_code::undetermined,
        detail::format("%s calibration: error - the fitted lens folds back at Rd = %.6lf "
                       "[mm], within %.1lf times the %.6lf [mm] of the points seen: "
                       "these points do not determine kappa1 and kappa2\n",
                       c.robust.enabled ? "robust" : "full", reach.R_max, kFoldMargin, seen));
}

// A refinement of every parameter (and of kappa2 with kappa2) of the plain mode's camera cam to
// its points: the mean distorted image plane error, NaN where the fit fails or is no finished
// calibration; its s; and the RMS distance of its pixels from cam's over the target
// (misfit_over_target), the error that the plain mode's camera would show at points of the
// target that it never saw, were the refined camera the true one.
struct plain_refinement {
    double mean = std::numeric_limits<double>::quiet_NaN();
    double s = 0, departure = 0;
};

plain_refinement refine_plain(const detail::posed_camera& cam, std::span<const point> points,
                              lens_model lens) {
    plain_refinement r;
    try {
        const detail::full_fit fit =
            detail::fits_kappa2(lens) ? detail::refine_camera(cam, points, false, lens, {}, false)
                                      : detail::refine_camera(cam, points, false);
        detail::check_calibrated_camera(fit.cam, points);
        r.mean = detail::distorted_plane_error(detail::image_residuals_of(fit.cam, points)).mean;
        r.s = fit.summary.sigma;
        r.departure = misfit_over_target(cam, fit.cam, points);
    } catch (const error&) {
        return {};
    }
    return r;
}

// The plain mode's fit judged against refinements of the same points. full: the mean error of
// the refinement of every parameter (as --full), lower than the plain mode's by more than
// kPoorFitMargin, when it is below a third of the plain mode's or when the plain mode's camera
// departs from it over the target by more than kPoorFitSigmas times its s (a small noisy file,
// whose refinement fits some of the noise too, can depart so far with a mean error lowered
// less). kappa2, where full is 0: the mean error of the refinement of every parameter and
// kappa2 when it is below kMissingKappa2Share of the plain mode's and of the refinement
// without kappa2 (so that it is the second radial term that pays, not the refinement of the
// other parameters, as on a few noisy points), over kMissingKappa2Points distinct points or
// more, and when it is lower than the plain mode's by more than kPlainKappa2Margin or the
// plain mode's camera departs from it over the target as a full mode's may not
// (refuse_missing_kappa2: by more than kMissingKappa2Misfit and kMissingKappa2Sigmas times its
// s; on noise-free points a mean error of a few thousandths of a pixel says little of the
// error beyond them). 0 where the refinement fails, or does not run; departure: that of the
// refinement named.
struct plain_verdict {
    double full = 0, kappa2 = 0, departure = 0;
};

plain_verdict judge_plain_fit(const detail::posed_camera& cam, std::span<const point> points,
                              const error_summary& plain) {
    static_assert(kPlainKappa2Margin < kPoorFitMargin);
    plain_verdict v;
    // A fit at the rounding of noise-free data has no misfit worth naming.
    if (!(plain.mean > detail::kSigmaFloor)) return v;
    // Each refinement runs only where one Gauss-Newton step of it, from the plain mode's
    // camera, predicts that it lowers the sum of squares by more than half of the plain
    // mode's. Both predictions come from one pass over the points (the refinement without
    // kappa2 is nested in the one with it), first on an even sample of kPoorFitSample points
    // against the sample's own sum of squares: a misfit that a refinement removes is smooth
    // over the target, and shows in any sample, where noise alone gains some p / (2 x 64) of
    // it (p parameters). Only a sample gaining more than a quarter is predicted over every
    // point. pays[0]: the refinement without kappa2; pays[1]: with it.
    const detail::parameter_set set =
        detail::parameter_set{false, lens_model::radial_kappa1_kappa2};
    const int nested = detail::parameter_set{false, lens_model::radial_kappa1}.count();
    bool pays[2] = {plain.mean > kPoorFitMargin, true};
    double gains[2];
    const std::size_t n = points.size();
    if (n > 2 * kPoorFitSample) {
        std::vector<point> sample(kPoorFitSample);
        for (std::size_t i = 0; i < kPoorFitSample; ++i)
            sample[i] = points[i * n / kPoorFitSample];
        double sample_sse = 0;
        detail::nested_fit_gains(cam, sample, set, nested, gains, &sample_sse);
        for (int k = 0; k < 2; ++k)
            pays[k] = pays[k] && gains[k] > 0.25 * sample_sse;
        if (!pays[0] && !pays[1]) return v;
    }
    detail::nested_fit_gains(cam, points, set, nested, gains, nullptr);
    for (int k = 0; k < 2; ++k)
        pays[k] = pays[k] && gains[k] > 0.5 * plain.sse;
    // A refinement that fits the points exactly is named all the same.
    const auto named = [](double mean) {
        return std::max(mean, std::numeric_limits<double>::min());
    };
    // The refinement without kappa2; its mean is -1 where it did not run.
    plain_refinement full;
    full.mean = -1;
    if (pays[0]) {
        full = refine_plain(cam, points, lens_model::radial_kappa1);
        if (plain.mean - full.mean > kPoorFitMargin &&
            (full.mean < plain.mean / 3 ||
             full.departure > kPoorFitSigmas * std::max(full.s, detail::kSigmaFloor))) {
            v.full = named(full.mean);
            v.departure = full.departure;
            return v;
        }
    }
    if (!pays[1] || !judges_kappa2(points)) return v;
    // Below the margin only the departure can call the fit poor, and only where the second
    // term pays: there the refinement with kappa2 runs only where the prediction leaves its
    // sum of squares below half of that predicted without kappa2 (noise-free points of a lens
    // that kappa1 describes fit the refinement without kappa2 as well).
    if (!(plain.mean > kPlainKappa2Margin) &&
        !(plain.sse - gains[1] < 0.5 * (plain.sse - gains[0])))
        return v;
    const plain_refinement with_kappa2 =
        refine_plain(cam, points, lens_model::radial_kappa1_kappa2);
    const bool departs = with_kappa2.departure > kMissingKappa2Misfit &&
                         with_kappa2.departure > kMissingKappa2Sigmas * with_kappa2.s;
    if (!(with_kappa2.mean < kMissingKappa2Share * plain.mean &&
          (plain.mean - with_kappa2.mean > kPlainKappa2Margin || departs)))
        return v;
    if (full.mean < 0) full = refine_plain(cam, points, lens_model::radial_kappa1);
    // A refinement without kappa2 that fails leaves the plain mode's fit as the one to beat.
    if (std::isnan(full.mean)) full.mean = plain.mean;
    if (with_kappa2.mean < kMissingKappa2Share * full.mean) {
        v.kappa2 = named(with_kappa2.mean);
        v.departure = with_kappa2.departure;
    }
    return v;
}

// The points that the calibration rejected, from 0, ascending.
std::vector<int> outlier_indices(const calibration& c) {
    std::vector<int> indices;
    for (std::size_t i = 0; i < c.inliers.size(); ++i)
        if (!c.inliers[i]) indices.push_back(static_cast<int>(i));
    return indices;
}

}  // namespace

const char* version() {
    return RIGCAL_VERSION;
}

std::vector<point> read_points(std::FILE* file, int limit) {
    return detail::load_cd_data(file, limit);
}

std::vector<point> read_points(std::FILE* file) {
    return read_points(file, -1);
}

std::vector<point> read_points(const std::string& path) {
    const detail::input_file file = detail::open_input(path.c_str());
    if (!file) throw error(error_code::cannot_open, "unable to open file \"" + path + "\"\n");
    return read_points(file.get());
}

std::FILE* open_input_file(const std::string& path) {
    return detail::open_input(path.c_str()).release();
}

std::vector<point> parse_points(std::string_view text) {
    if (text.empty()) return {};
    std::string copy(text);
    const detail::input_file file(fmemopen(copy.data(), copy.size(), "r"));
    if (!file) throw std::bad_alloc();
    return read_points(file.get());
}

camera_model preset(std::string_view type) {
    return detail::preset_camera(std::string(type).c_str());
}

camera_model read_camera_file(const std::string& path) {
    return detail::read_camera_file(path.c_str());
}

camera_model parse_camera_file(std::string_view text, const std::string& name) {
    return detail::parse_camera_file(text, name.c_str());
}

void calibration_options::check() const {
    const auto reject = [](const char* why) {
        throw error(error_code::invalid_input, std::string("calibration_options: ") + why);
    };
    if (how == mode::plain && (lens != lens_model::radial_kappa1 || robust.enabled))
        reject("kappa2 and robust need a full mode");
    if (static_cast<std::size_t>(lens) >= detail::kLensModels.size()) reject("no such lens model");
    if (!(solver.cost_tolerance >= 0) || !(solver.step_tolerance >= 0) ||
        !std::isfinite(solver.cost_tolerance) || !std::isfinite(solver.step_tolerance))
        reject("the solver's tolerances must be finite and at least 0");
    if (solver.max_evaluations < 1) reject("the solver needs at least one evaluation");
    if (!robust.enabled) return;
    if (!(robust.threshold >= 0) || !std::isfinite(robust.threshold))
        reject("the robust threshold must be a number of sigma, or 0");
    // The closed form that calibrates each subset has seven unknowns.
    if (robust.subset_size < 7) reject("a robust subset needs at least 7 points");
    if (robust.min_subsets < 1 || robust.max_subsets < robust.min_subsets)
        reject("the robust fit needs 1 <= min_subsets <= max_subsets");
    if (!(robust.confidence > 0 && robust.confidence < 1))
        reject("the robust confidence must lie between 0 and 1");
    if (robust.max_rounds < 1) reject("the robust fit needs at least one round");
}

calibration calibrate(const std::vector<point>& points, const camera_model& model, mode how) {
    calibration_options options;
    options.how = how;
    return calibrate(points, model, options);
}

namespace {

// The calibration of points that have passed their checks. Under --robust, taken_back is the
// robust result to take (with misfit_kept rejected points taken back) instead of calibrating.
calibration calibrated(const std::vector<point>& points, const camera_model& model,
                       const calibration_options& options,
                       const detail::robust_result* taken_back = nullptr, int misfit_kept = 0) {
    const mode how = options.how;
    calibration c;
    c.camera_name = model.name;
    c.frame_rows = model.frame_rows;
    c.frame_height = detail::frame_of(model).rows;
    c.how = how;
    c.lens = options.lens;
    c.point_count = static_cast<int>(points.size());
    c.inliers.assign(points.size(), true);
    const bool centre = how == mode::full_with_image_centre;
    std::vector<int> outliers;
    detail::normal_equations system;  // of the full fit at its solution
    if (how == mode::plain) {
        c.result = detail::plain_calibration(points, model, &c.moved_origin,
                                             detail::kPlainTyThreshold, nullptr, &c.far_origin);
    } else if (options.robust.enabled) {
        detail::robust_result r =
            taken_back ? *taken_back
                       : robust_calibration_judged(points, model, centre, options.lens,
                                                   options.robust, options.solver);
        c.result = r.fit.cam.c;
        c.summary = r.fit.summary;
        c.covariance = std::move(r.fit.covariance);
        c.robust = r.account;
        c.robust.misfit_kept = misfit_kept;
        for (const int i : r.outliers)
            c.inliers[static_cast<std::size_t>(i)] = false;
        outliers = std::move(r.outliers);
        system = r.fit.system;
    } else {
        const detail::full_fit fit =
            full_calibration_judged(points, model, centre, options.lens, options.solver);
        c.result = fit.cam.c;
        c.summary = fit.summary;
        c.covariance = fit.covariance;
        system = fit.system;
    }
    // The statistics, the CSV and the picture all take the residuals computed here; with
    // outliers rejected, the statistics are those of the inliers.
    const detail::posed_camera cam = detail::posed(c.result);
    std::vector<barrel_warning> warnings;
    c.residuals = detail::image_residuals_of(cam, points, &warnings);
    std::vector<point> inliers;
    std::vector<residual> inlier_residuals;
    if (!outliers.empty()) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (!c.inliers[i]) continue;
            inliers.push_back(points[i]);
            inlier_residuals.push_back(c.residuals[i]);
        }
        // The clamp warnings of the inliers alone.
        warnings.clear();
        detail::image_residuals_of(cam, inliers, &warnings);
    }
    const std::span<const point> fitted =
        outliers.empty() ? std::span<const point>(points) : std::span<const point>(inliers);
    if (c.summary) {
        if (c.robust.enabled) {
            c.robust.all_points = detail::distorted_plane_error(c.residuals);
        } else if (c.summary->sigma > 0) {
            // Gross errors inflate s, and can pull the fit into a minimum far from the noise:
            // the errors are also judged against the sigma that their median gives; errors at
            // the rounding of noise-free data are no gross errors.
            const double sigma = std::max(
                std::min(c.summary->sigma, detail::robust_sigma(c.residuals)), detail::kSigmaFloor);
            c.diagnostics.far_limit = kFarFactor * sigma;
            if (sigma > 0)
                c.diagnostics.far_points =
                    detail::points_beyond(c.residuals, c.diagnostics.far_limit);
        }
        judge_centre(c, cam, system, fitted, model);
        if (!detail::fits_kappa2(options.lens)) judge_kappa2(c, cam, fitted);
        if (c.robust.enabled) judge_rejected_cluster(c, cam, points);
    }
    c.accuracy = detail::measure_accuracy(
        cam, fitted, outliers.empty() ? c.residuals : inlier_residuals, std::move(warnings));
    // A report with barrel-limit warnings has already said that its points lie beyond the
    // fitted lens's reach.
    if (how == mode::plain && c.accuracy.warnings.empty()) {
        const plain_verdict v = judge_plain_fit(cam, points, c.accuracy.distorted_plane);
        c.full_mean = v.full;
        c.kappa2_mean = v.kappa2;
        c.refined_departure = v.departure;
    }
    if (detail::fits_kappa2(options.lens)) refuse_folded_lens(c, fitted);
    if (how != mode::plain && !detail::fits_kappa2(options.lens)) {
        const missing_kappa2 m = judge_missing_kappa2(c, cam, points, fitted, options.solver);
        if (m.refused) {
            int taken = 0;
            for (std::size_t i = 0; i < m.explained.size(); ++i)
                taken += m.explained[i] && !c.inliers[i];
            if (taken > 0) {
                const std::optional<detail::robust_result> back =
                    misfit_taken_back(c, cam, points, m.explained, options.solver);
                if (back) return calibrated(points, model, options, &*back, taken);
            }
            throw error(error_code::needs_kappa2, m.message);
        }
    }
    return c;
}

}  // namespace

std::string too_few_points_message(const calibration_options& options, std::size_t count) {
    const char* stage = options.how == mode::plain ? ""
                        : options.robust.enabled   ? "robust "
                                                   : "full ";
    return detail::format(
        "%scalibration: error - too few points: %zu, where a calibration needs "
        "at least %d\n",
        stage, count, fewest_points);
}

calibration calibrate(const std::vector<point>& points, const camera_model& model,
                      const calibration_options& options) {
    options.check();
    detail::check_points(points, options.how == mode::plain ? max_points : -1);
    // The plain mode's stages find too few points themselves, with their own texts.
    if (options.how != mode::plain && points.size() < static_cast<std::size_t>(fewest_points))
        throw error(error_code::too_few_points, too_few_points_message(options, points.size()));
    calibration c = calibrated(points, model, options);
    // The camera keeps the frame of its model, whatever centre the fit moved to.
    c.result.frame_rows = c.frame_height;
    return c;
}

void write_report_header(std::FILE* out, const std::string& camera_name, mode how) {
    detail::print_header(out, detail::escaped(camera_name), how);
}

void write_report_data_line(std::FILE* out, const std::string& data_name, int point_count) {
    detail::print_data_line(out, data_name, point_count);
}

void write_report_results(std::FILE* out, const calibration& c) {
    detail::print_results(out, c);
}

void write_report(std::FILE* out, const calibration& c, const std::string& data_name) {
    write_report_header(out, c.camera_name, c.how);
    write_report_data_line(out, data_name, c.point_count);
    write_report_results(out, c);
}

void write_dump(std::FILE* out, const camera& c) {
    detail::write_dump(out, c);
}

camera read_dump(const std::string& path) {
    return detail::read_dump_file(path.c_str());
}

camera parse_dump(std::string_view text, const std::string& name) {
    return detail::parse_dump(text, name.c_str());
}

void write_residuals(std::FILE* out, const calibration& c, const std::vector<point>& points) {
    if (c.robust.enabled) {
        detail::write_residuals_csv(out, points, residuals_of(c, points), outlier_indices(c));
        return;
    }
    detail::write_residuals_csv(out, points, residuals_of(c, points));
}

void write_plot(std::FILE* out, const calibration& c, const std::vector<point>& points,
                const std::string& data_name, double valid_below) {
    detail::fit_labels labels{data_name, c.camera_name, detail::mode_text(c.how), c.frame_rows,
                              outlier_indices(c)};
    labels.nominal_rows = c.frame_height;
    labels.robust = c.robust.enabled;
    labels.lens = c.lens;
    labels.valid_below = valid_below;
    if (c.residuals.size() == points.size() && !points.empty()) {
        // The report's own figures: the inliers' under a robust fit.
        labels.figures = c.accuracy.distorted_plane;
        labels.figure_points = static_cast<int>(points.size() - labels.outliers.size());
    }
    if (has_covariance(c)) {
        // A grid of some 5 canvas units a cell over the frame; its rows in the frame's shape.
        constexpr int kMapColumns = 121;
        const frame_size frame = frame_of(c.result);
        const double shape = frame.columns > 0 ? frame.rows / frame.columns : 1;
        const int map_rows =
            std::isfinite(shape)
                ? std::clamp(static_cast<int>(std::lround(120 * shape)) + 1, 2, 121)
                : 2;
        try {
            labels.map = pixel_uncertainty_map(covariance_of(c), frame.rows, kMapColumns, map_rows);
        } catch (const error&) {
            // a covariance that no propagation takes: the picture without its map
        }
    }
    detail::write_fit_svg(out, c.result, points, residuals_of(c, points), labels);
}

pixel project(const camera& c, double x, double y, double z) {
    const detail::posed_camera cam = detail::posed(c);
    double xc, yc, zc;
    detail::world_to_camera(cam, x, y, z, &xc, &yc, &zc);
    if (!(zc > 0)) throw error(error_code::out_of_view, "the point lies behind the camera\n");
    // The undistorted sensor point as the model computes it: a point so far out that it
    // overflows has no pixel.
    if (!std::isfinite(xc) || !std::isfinite(yc) || !std::isfinite(zc) ||
        !std::isfinite(c.f * xc / zc) || !std::isfinite(c.f * yc / zc))
        throw error(error_code::not_finite, "the point gives no finite pixel\n");
    pixel p;
    // A point beyond the reach of a distortion of negative kappa1 would be shown at the limit
    // of that reach, where its line of sight does not pass: no pixel shows it.
    if (detail::world_to_image(cam, x, y, z, &p.column, &p.row))
        throw error(error_code::out_of_view,
                    "the point lies beyond the reach of the pincushion distortion\n");
    if (!std::isfinite(p.column) || !std::isfinite(p.row))
        throw error(error_code::not_finite, "the point gives no finite pixel\n");
    return p;
}

ray line_of_sight(const camera& c, double column, double row) {
    ray r;
    if (!detail::image_to_ray(detail::posed(c), column, row, r.centre.data(), r.direction.data()))
        throw error(error_code::out_of_view,
                    "the pixel lies beyond the reach of the pincushion distortion\n");
    const double length = std::hypot(std::hypot(r.direction[0], r.direction[1]), r.direction[2]);
    bool finite = std::abs(length - 1) < 1e-12;
    for (int k = 0; k < 3; ++k)
        finite = finite && std::isfinite(r.centre[k]) && std::isfinite(r.direction[k]);
    if (!finite) throw error(error_code::not_finite, "the pixel gives no finite line of sight\n");
    return r;
}

camera make_camera(const camera_model& model, double f, double kappa1, double sx, double Tx,
                   double Ty, double Tz, double Rx, double Ry, double Rz) {
    return detail::camera_with(model, f, kappa1, sx, Tx, Ty, Tz, Rx, Ry, Rz);
}

std::vector<point> synthesize(const camera& truth, const target& object, double noise,
                              std::uint64_t seed) {
    return detail::generate_points(truth, {{}, object, noise, seed});
}

std::vector<point> synthesize_holdout(const camera& truth, const target& object, std::uint64_t seed,
                                      int count) {
    return detail::generate_holdout_points(truth, {{}, object, 0, seed}, count);
}

std::vector<point> with_outliers(std::vector<point> points, double fraction, double min_error,
                                 double max_error, std::uint64_t seed) {
    if (!(fraction >= 0 && fraction <= 1 && min_error >= 0 && min_error <= max_error &&
          std::isfinite(max_error)))
        throw error(error_code::invalid_input,
                    "outliers must be F,MIN,MAX with 0 <= F <= 1 and 0 <= MIN <= MAX\n");
    detail::move_outliers(points, fraction, min_error, max_error, seed);
    return points;
}

frame_size frame_of(const camera& c) {
    return detail::frame_of(c);
}

frame_size frame_of(const camera_model& model) {
    return detail::frame_of(model);
}

std::string number_text(double value) {
    return detail::shortest_text(value);
}

std::string format_points(const std::vector<point>& points, int decimals) {
    return detail::format_data_file(points, decimals);
}

int points_outside_frame(const std::vector<point>& points, double frame_cols, double frame_rows) {
    return detail::points_outside_frame(points, frame_cols, frame_rows);
}

std::string to_json(const calibration& c, const std::string& data_name) {
    const std::array<double, 3> w = detail::rotation_vector(c.result.R());
    if (!has_covariance(c)) return detail::json_text(c, data_name, w, nullptr, version());
    const uncertainty_map map = pixel_uncertainty_map(covariance_of(c), 0);
    return detail::json_text(c, data_name, w, &map, version());
}

pixel undistort(const camera& c, double column, double row) {
    const detail::lens l = detail::lens_of(c);
    const detail::lens_reach fold = detail::reach_of(l);
    const double Xd = (column - c.Cx) * c.pixel_dx / c.sx;
    const double Yd = (row - c.Cy) * c.pixel_dy;
    const double Rd = std::sqrt(Xd * Xd + Yd * Yd);
    if (!(fold.limited ? Rd <= fold.R_max : Rd <= std::numeric_limits<double>::infinity()))
        throw error(error_code::out_of_view,
                    "the pixel lies beyond the reach of the pincushion distortion\n");
    double Xu, Yu;
    detail::undistorted_point(l, Xd, Yd, &Xu, &Yu);
    const pixel p{c.sx / c.pixel_dx * Xu + c.Cx, Yu / c.pixel_dy + c.Cy};
    if (!std::isfinite(p.column) || !std::isfinite(p.row))
        throw error(error_code::not_finite, "the pixel gives no finite undistorted pixel\n");
    return p;
}

opencv_model to_opencv(const camera& c, double frame_rows, distortion_choice choice) {
    return detail::convert_to_opencv(c, frame_rows, choice);
}

namespace {

// The frame's height that the calibration used, which its camera carries.
double export_rows(const calibration& c) {
    return frame_of(c.result).rows;
}

}  // namespace

opencv_model to_opencv(const calibration& c, distortion_choice choice) {
    return detail::convert_to_opencv(c.result, export_rows(c), choice);
}

colmap_model to_colmap(const camera& c, double frame_rows, distortion_choice choice) {
    return detail::convert_to_colmap(c, frame_rows, choice);
}

opencv_model to_cameramodel(const camera& c, double frame_rows, distortion_choice choice) {
    return detail::convert_to_cameramodel(c, frame_rows, choice);
}

colmap_model to_colmap(const calibration& c, distortion_choice choice) {
    return detail::convert_to_colmap(c.result, export_rows(c), choice);
}

opencv_model to_cameramodel(const calibration& c, distortion_choice choice) {
    return detail::convert_to_cameramodel(c.result, export_rows(c), choice);
}

std::string colmap_text(const colmap_model& m) {
    return detail::cameras_txt(m, version());
}

std::string cameramodel_text(const opencv_model& m) {
    return detail::cameramodel_text(m, version());
}

std::string opencv_text(const opencv_model& m) {
    return detail::opencv_yaml(m, version());
}

std::string ros_text(const opencv_model& m, const std::string& camera_name) {
    return detail::ros_yaml(m, camera_name, version());
}

void write_opencv(std::FILE* out, const opencv_model& m) {
    const std::string text = opencv_text(m);
    std::fwrite(text.data(), 1, text.size(), out);
}

void write_ros(std::FILE* out, const opencv_model& m, const std::string& camera_name) {
    const std::string text = ros_text(m, camera_name);
    std::fwrite(text.data(), 1, text.size(), out);
}

camera parse_calibration(std::string_view text, const std::string& name) {
    // The byte-order mark that some editors put before UTF-8 text is no part of either format.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (detail::looks_like_json(text)) return detail::camera_from_json(text, name);
    return parse_dump(text, name);
}

camera read_calibration(const std::string& path) {
    std::string text;
    if (!detail::read_short_text_file(path.c_str(), detail::kMaxJsonSize, &text))
        throw error(error_code::cannot_open, "unable to open calibration \"" + path + "\"\n");
    return parse_calibration(text, path);
}

namespace {

// The parameter block of a camera's covariance, checked against the layouts of a full fit.
detail::parameter_block covariance_block(const camera_with_covariance& c) {
    detail::parameter_block block;
    const covariance_estimate& v = c.covariance;
    const std::size_t p = v.parameters.size();
    if (v.status != covariance_status::available ||
        !detail::covariance_block(c.cam, v.parameters, &block) || v.matrix.size() != p * p)
        throw error(error_code::invalid_input,
                    "the covariance's parameters are not those of a full fit\n");
    for (const double value : v.matrix)
        if (!std::isfinite(value))
            throw error(error_code::invalid_input, "the covariance is not finite\n");
    return block;
}

}  // namespace

bool has_covariance(const calibration& c) {
    return c.covariance && c.covariance->status == covariance_status::available &&
           !c.covariance->matrix.empty();
}

camera_with_covariance covariance_of(const calibration& c) {
    if (!has_covariance(c))
        throw error(
            error_code::invalid_input,
            "the calibration has no covariance (a full mode gives one where it gives standard "
            "deviations)\n");
    const int kept = c.point_count - (c.robust.enabled ? c.robust.outliers : 0);
    const int parameters = c.summary ? c.summary->parameters : 0;
    return {c.result, *c.covariance, c.summary ? c.summary->sigma : 0.0,
            std::max(2 * kept - parameters, 0)};
}

camera_with_covariance parse_calibration_with_covariance(std::string_view text,
                                                         const std::string& name) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (!detail::looks_like_json(text))
        throw error(error_code::invalid_input,
                    "calibration \"" + name +
                        "\" is not a JSON file: a parameter dump holds no covariance (write the "
                        "calibration with rigcal --json in a full mode)\n");
    camera_with_covariance c;
    c.cam = detail::camera_from_json(text, name);
    c.covariance.status = covariance_status::available;
    detail::covariance_from_json(text, name, &c.covariance.parameters, &c.covariance.matrix);
    c.s = detail::sigma_from_json(text, name, &c.s_degrees_of_freedom);
    try {
        covariance_block(c);
    } catch (const error& e) {
        throw error(e.code(), "calibration \"" + name + "\": " + e.what());
    }
    return c;
}

camera_with_covariance read_calibration_with_covariance(const std::string& path) {
    std::string text;
    if (!detail::read_short_text_file(path.c_str(), detail::kMaxJsonSize, &text))
        throw error(error_code::cannot_open, "unable to open calibration \"" + path + "\"\n");
    return parse_calibration_with_covariance(text, path);
}

namespace {

// The ellipse, refused when its numbers are not finite (a covariance of huge entries).
uncertainty_ellipse finite_ellipse(double column, double row, const std::array<double, 3>& cov) {
    const uncertainty_ellipse e = detail::ellipse_of(column, row, cov);
    if (!(std::isfinite(e.covariance[0]) && std::isfinite(e.covariance[1]) &&
          std::isfinite(e.covariance[2]) && std::isfinite(e.sd_major) && std::isfinite(e.angle)))
        throw error(error_code::not_finite, "the pixel's uncertainty is not finite\n");
    return e;
}

}  // namespace

uncertainty_ellipse projection_uncertainty(const camera_with_covariance& c, double x, double y,
                                           double z) {
    const detail::parameter_block block = covariance_block(c);
    const pixel p = project(c.cam, x, y, z);
    const point seen{x, y, z, p.column, p.row};
    return finite_ellipse(p.column, p.row,
                          detail::pixel_covariance(block, c.covariance.matrix, seen, false));
}

uncertainty_ellipse pixel_uncertainty(const camera_with_covariance& c, double column, double row) {
    detail::parameter_block block = covariance_block(c);
    // The line of sight in the camera's frame, (Xu, Yu, f): the pose is held fixed, so the
    // camera is posed at the identity and its point is the world point.
    const pixel u = undistort(c.cam, column, row);
    const camera& g = c.cam;
    const point seen{(u.column - g.Cx) * g.pixel_dx / g.sx, (u.row - g.Cy) * g.pixel_dy, g.f,
                     column, row};
    block.start.c.Tx = block.start.c.Ty = block.start.c.Tz = 0;
    block.start.R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return finite_ellipse(column, row,
                          detail::pixel_covariance(block, c.covariance.matrix, seen, true));
}

uncertainty_map pixel_uncertainty_map(const camera_with_covariance& c, double frame_rows,
                                      int columns, int rows) {
    if (columns < 2 || rows < 2)
        throw error(error_code::invalid_input, "an uncertainty map needs at least 2 x 2 points\n");
    covariance_block(c);
    const double height = frame_rows > 0 ? frame_rows : frame_of(c.cam).rows;
    uncertainty_map map;
    for (int i = 0; i < columns; ++i)
        map.columns.push_back(c.cam.frame_cols * i / (columns - 1));
    for (int j = 0; j < rows; ++j)
        map.rows.push_back(height * j / (rows - 1));
    for (const double row : map.rows)
        for (const double column : map.columns) {
            double sd = std::nan("");
            try {
                sd = pixel_uncertainty(c, column, row).sd_major;
            } catch (const error&) {
                // no line of sight there
            }
            map.sd_major.push_back(sd);
        }
    return map;
}

}  // namespace rigcal

namespace rigcal {

check_result check_calibration(const camera_with_covariance& c, const std::vector<point>& points,
                               const check_options& options) {
    if (!(options.noise >= 0) || !std::isfinite(options.noise))
        throw error(error_code::invalid_input, "the noise is a number of pixels, 0 or more\n");
    std::optional<camera> start;
    if (!options.same_pose && points.size() >= 7) {
        // The new view's pose from a full calibration of its points, which the check then fits
        // anew with the stored intrinsics; the stored pose where they calibrate no camera.
        const camera_model model{
            "check",        c.cam.sensor_cols, c.cam.frame_cols, c.cam.sensor_dx, c.cam.sensor_dy,
            c.cam.pixel_dx, c.cam.pixel_dy,    c.cam.Cx,         c.cam.Cy,        0};
        try {
            start = calibrate(points, model, mode::full).result;
        } catch (const error&) {
        }
    }
    return detail::check_points(c, points, options, start ? &*start : nullptr);
}

std::string check_text(const check_result& r) {
    return detail::check_report(r);
}

std::string check_json(const check_result& r) {
    return detail::check_json_text(r, version());
}

diff_result diff_calibrations(const camera_with_covariance& a, const camera_with_covariance& b,
                              double frame_rows) {
    return detail::diff_cameras(a, b, frame_rows);
}

std::string diff_text(const diff_result& r) {
    return detail::diff_report(r);
}

std::string diff_json(const diff_result& r) {
    return detail::diff_json_text(r, version());
}

}  // namespace rigcal
