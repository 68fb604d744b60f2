// SPDX-License-Identifier: MIT
#include "verdict/verdict.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "formats/text.h"
#include "model/lens.h"
#include "model/statistics.h"
#include "noncoplanar/noncoplanar.h"
#include "refine/centre.h"
#include "refine/cluster.h"
#include "refine/parameters.h"
#include "refine/refine.h"
#include "rigcal/thresholds.h"
#include "verdict/points.h"

namespace rigcal::detail {

namespace th = thresholds;

namespace {

bool fits_centre(const judged_fit& f) {
    return f.c.how == mode::full_with_image_centre;
}

// s of the fit, at least sigma_floor: a fit at the rounding of noise-free data has no misfit
// worth naming.
double floored_s(const judged_fit& f) {
    return std::max(f.c.summary->sigma, th::sigma_floor.value);
}

finding warned_if(verdict what, bool warn, double figure, double limit, remedy advice) {
    return {what, warn ? outcome::warn : outcome::pass, figure, limit,
            warn ? advice : remedy::none};
}

// Whether points has at least missing_kappa2_points distinct points: fewer do not support a
// judgement of kappa2, whose fit of 10 parameters can lower their error by fitting the noise.
bool judges_kappa2(std::span<const point> points) {
    const std::vector<char> first = first_of_kind(points);
    return std::count(first.begin(), first.end(), 1) >= th::missing_kappa2_points.value;
}

}  // namespace

finding judge_far_points(const judged_fit& f) {
    const double sigma =
        std::max(std::min(f.c.summary->sigma, robust_sigma(f.c.residuals)), th::sigma_floor.value);
    const double limit = th::far_factor.value * sigma;
    const int far = points_beyond(f.c.residuals, limit);
    return warned_if(verdict::far_points, far > 0, far, limit, remedy::robust);
}

std::optional<finding> judge_centre(const judged_fit& f) {
    const calibration& c = f.c;
    if (fits_centre(f)) {
        const double cols = f.model.frame_cols;
        const double rows = c.frame_height;  // the frame's height, as the report takes it
        const double Cx = f.cam.c.Cx, Cy = f.cam.c.Cy;
        const bool inside = Cx >= 0 && Cx <= cols && Cy >= 0 && Cy <= rows;
        finding found{verdict::centre_shift, outcome::pass, 0, 0, remedy::none};
        const covariance_estimate& v = *c.covariance;
        const auto at = [&v](const char* name) {
            return static_cast<std::size_t>(
                std::find(v.parameters.begin(), v.parameters.end(), name) - v.parameters.begin());
        };
        const std::size_t p = v.parameters.size(), x = at("Cx"), y = at("Cy");
        if (x < p && y < p && v.matrix.size() == p * p) {
            const double a = v.matrix[x * p + x], b = v.matrix[x * p + y], e = v.matrix[y * p + y];
            const double det = a * e - b * b;
            const double dx = Cx - f.model.Cx, dy = Cy - f.model.Cy;
            if (det > 0 && a > 0) {
                const double q = (e * dx * dx - 2 * b * dx * dy + a * dy * dy) / det;
                if (std::isfinite(q)) {
                    found.figure = q;
                    found.limit = th::centre_shift_level.value;
                }
            }
        }
        const bool pays_not = found.limit > 0 && found.figure < found.limit;
        if (!inside || pays_not) {
            found.result = outcome::warn;
            // Inside the frame the camera's own centre did as well: keep it.
            if (inside) found.advice = remedy::refine_fully;
        }
        return found;
    }
    if (!(c.summary->sigma > 0)) return std::nullopt;
    const double s = floored_s(f);
    const double level = th::centre_gain_level.value * s * s;
    const double gain = centre_fit_gain(f.system, static_cast<int>(f.fitted.size()), c.lens);
    return warned_if(verdict::centre_gain, gain > level, gain, level, remedy::fit_centre);
}

std::optional<finding> judge_kappa2(const judged_fit& f) {
    if (!(f.c.summary->sigma > 0)) return std::nullopt;
    const double s = floored_s(f);
    const double level = th::kappa2_gain_level.value * s * s;
    const double gain =
        fit_gain(f.cam, f.fitted, parameter_set{fits_centre(f), with_kappa2(f.c.lens)});
    return warned_if(verdict::kappa2_gain, gain > level, gain, level, remedy::fit_kappa2);
}

std::optional<finding> judge_tangential(const judged_fit& f) {
    if (!(f.c.summary->sigma > 0)) return std::nullopt;
    const double s = floored_s(f);
    const double level = th::tangential_gain_level.value * s * s;
    const double gain =
        fit_gain(f.cam, f.fitted, parameter_set{fits_centre(f), with_tangential(f.c.lens)});
    return warned_if(verdict::tangential_gain, gain > level, gain, level, remedy::fit_tangential);
}

// The larger model that explains the misfit best over every point, the rejected ones too: the
// reduction of the sum of squares that one Gauss-Newton step of the model with the centre (or
// kappa2) predicts beyond that of the model fitted, from the same camera.
std::optional<cluster_judgement> judge_rejected_cluster(const judged_fit& f) {
    const calibration& c = f.c;
    const int k = c.robust.outliers;
    if (k < th::cluster_points.value) return std::nullopt;
    const cluster_count count = rejected_cluster(
        c.residuals, c.inliers, c.result.pixel_dx / c.result.sx, c.result.pixel_dy);
    cluster_judgement out;
    out.expected = count.expected;
    out.deviation = count.deviation;
    const double limit = count.expected + th::cluster_sigmas.value * count.deviation;
    const bool clustered = count.linked >= th::cluster_share.value * k && count.linked > limit;
    out.found = warned_if(verdict::rejected_cluster, clustered, count.linked, limit, remedy::none);
    if (!clustered) return out;
    const bool centre = fits_centre(f);
    const double base = fit_gain(f.cam, f.points, parameter_set{centre, c.lens});
    const double with_centre =
        centre ? 0 : fit_gain(f.cam, f.points, parameter_set{true, c.lens}) - base;
    const double with_kappa2 =
        fits_kappa2(c.lens)
            ? 0
            : fit_gain(f.cam, f.points, parameter_set{centre, detail::with_kappa2(c.lens)}) - base;
    if (!centre && !(with_centre < with_kappa2))
        out.found.advice = remedy::fit_centre;
    else if (!fits_kappa2(c.lens))
        out.found.advice = remedy::fit_kappa2;
    return out;
}

namespace {

// A refinement of every parameter (and of kappa2 with kappa2) of the plain mode's camera cam to
// its points: the mean distorted image plane error, NaN where the fit fails or is no finished
// calibration; its s; and the RMS distance of its pixels from cam's over the target
// (misfit_over_target), the error that the plain mode's camera would show at points of the
// target that it never saw, were the refined camera the true one.
struct plain_refinement {
    double mean = std::numeric_limits<double>::quiet_NaN();
    double s = 0, departure = 0;
};

plain_refinement refine_plain(const posed_camera& cam, std::span<const point> points,
                              lens_model lens) {
    plain_refinement r;
    try {
        const full_fit fit = fits_kappa2(lens) ? refine_camera(cam, points, false, lens, {}, false)
                                               : refine_camera(cam, points, false);
        check_calibrated_camera(fit.cam, points);
        r.mean = distorted_plane_error(image_residuals_of(fit.cam, points)).mean;
        r.s = fit.summary.sigma;
        r.departure = misfit_over_target(cam, fit.cam, points);
    } catch (const error&) {
        return {};
    }
    return r;
}

}  // namespace

// full: the mean error of the refinement of every parameter (as --full), lower than the plain
// mode's by more than poor_fit_margin, when it is below 1 / poor_fit_ratio of the plain mode's
// or when the plain mode's camera departs from it over the target by more than
// poor_fit_sigmas times its s (a small noisy file, whose refinement fits some of the noise too,
// can depart so far with a mean error lowered less). kappa2, where full does not call the fit
// poor: the mean error of the refinement of every parameter and kappa2 when it is below
// missing_kappa2_share of the plain mode's and of the refinement without kappa2 (so that it is
// the second radial term that pays, not the refinement of the other parameters, as on a few
// noisy points), over missing_kappa2_points distinct points or more, and when it is lower than
// the plain mode's by more than plain_kappa2_margin or the plain mode's camera departs from it
// over the target as a full mode's may not (judge_missing_kappa2; on noise-free points a mean
// error of a few thousandths of a pixel says little of the error beyond them).
plain_judgement judge_plain_fit(const judged_fit& f) {
    static_assert(th::plain_kappa2_margin.value < th::poor_fit_margin.value);
    const error_summary& plain = f.c.accuracy.distorted_plane;
    const posed_camera& cam = f.cam;
    const std::span<const point> points = f.points;
    plain_judgement v;
    v.found = {verdict::plain_full, outcome::pass, 0, plain.mean, remedy::none};
    // A fit at the rounding of noise-free data has no misfit worth naming.
    if (!(plain.mean > th::sigma_floor.value)) return v;
    // Each refinement runs only where one Gauss-Newton step of it, from the plain mode's
    // camera, predicts that it lowers the sum of squares by more than poor_fit_gain of the
    // plain mode's. Both predictions come from one pass over the points (the refinement
    // without kappa2 is nested in the one with it), first on an even sample of poor_fit_sample
    // points against the sample's own sum of squares: a misfit that a refinement removes is
    // smooth over the target, and shows in any sample, where noise alone gains some p / (2 x 64)
    // of it (p parameters). Only a sample gaining more than poor_fit_sample_gain is predicted
    // over every point. pays[0]: the refinement without kappa2; pays[1]: with it.
    const parameter_set set{false, lens_model::radial_kappa1_kappa2};
    const int nested = parameter_set{false, lens_model::radial_kappa1}.count();
    bool pays[2] = {plain.mean > th::poor_fit_margin.value, true};
    double gains[2];
    const std::size_t n = points.size();
    const std::size_t sample_size = static_cast<std::size_t>(th::poor_fit_sample.value);
    if (n > 2 * sample_size) {
        std::vector<point> sample(sample_size);
        for (std::size_t i = 0; i < sample_size; ++i)
            sample[i] = points[i * n / sample_size];
        double sample_sse = 0;
        nested_fit_gains(cam, sample, set, nested, gains, &sample_sse);
        for (int k = 0; k < 2; ++k)
            pays[k] = pays[k] && gains[k] > th::poor_fit_sample_gain.value * sample_sse;
        if (!pays[0] && !pays[1]) return v;
    }
    nested_fit_gains(cam, points, set, nested, gains, nullptr);
    for (int k = 0; k < 2; ++k)
        pays[k] = pays[k] && gains[k] > th::poor_fit_gain.value * plain.sse;
    // A refinement that fits the points exactly is named all the same.
    const auto named = [](double mean) {
        return std::max(mean, std::numeric_limits<double>::min());
    };
    // The refinement without kappa2; its mean is -1 where it did not run.
    plain_refinement full;
    full.mean = -1;
    if (pays[0]) {
        full = refine_plain(cam, points, lens_model::radial_kappa1);
        if (plain.mean - full.mean > th::poor_fit_margin.value &&
            (full.mean < plain.mean / th::poor_fit_ratio.value ||
             full.departure >
                 th::poor_fit_sigmas.value * std::max(full.s, th::sigma_floor.value))) {
            v.found = {verdict::plain_full, outcome::warn, named(full.mean), plain.mean,
                       remedy::refine_fully};
            v.departure = full.departure;
            return v;
        }
    }
    if (!pays[1] || !judges_kappa2(points)) return v;
    // Below the margin only the departure can call the fit poor, and only where the second
    // term pays: there the refinement with kappa2 runs only where the prediction leaves its
    // sum of squares below plain_kappa2_prediction of that predicted without kappa2
    // (noise-free points of a lens that kappa1 describes fit the refinement without kappa2 as
    // well).
    if (!(plain.mean > th::plain_kappa2_margin.value) &&
        !(plain.sse - gains[1] < th::plain_kappa2_prediction.value * (plain.sse - gains[0])))
        return v;
    const plain_refinement with_kappa2 =
        refine_plain(cam, points, lens_model::radial_kappa1_kappa2);
    const bool departs = with_kappa2.departure > th::missing_kappa2_misfit.value &&
                         with_kappa2.departure > th::missing_kappa2_sigmas.value * with_kappa2.s;
    if (!(with_kappa2.mean < th::missing_kappa2_share.value * plain.mean &&
          (plain.mean - with_kappa2.mean > th::plain_kappa2_margin.value || departs)))
        return v;
    if (full.mean < 0) full = refine_plain(cam, points, lens_model::radial_kappa1);
    // A refinement without kappa2 that fails leaves the plain mode's fit as the one to beat.
    if (std::isnan(full.mean)) full.mean = plain.mean;
    if (with_kappa2.mean < th::missing_kappa2_share.value * full.mean) {
        v.found = {verdict::plain_kappa2, outcome::warn, named(with_kappa2.mean), plain.mean,
                   remedy::fit_kappa2};
        v.departure = with_kappa2.departure;
    }
    return v;
}

// Such a fit has bent the lens to the noise of too few points, and points of the target beyond
// those seen lie beyond the fold, where they have no pixel.
judgement judge_folded_lens(const judged_fit& f) {
    judgement out;
    out.found = {verdict::folded_lens, outcome::pass, HUGE_VAL, 0, remedy::none};
    const lens_reach reach = reach_of(lens_of(f.c.result));
    if (!reach.limited) return out;
    const camera& k = f.c.result;
    double seen = 0;  // the largest distorted radius of a point seen [mm]
    for (const point& p : f.fitted)
        seen = std::max(
            seen, std::hypot((p.column - k.Cx) / k.sx * k.pixel_dx, (p.row - k.Cy) * k.pixel_dy));
    out.found.figure = reach.R_max;
    out.found.limit = th::fold_margin.value * seen;
    if (!(reach.R_max < out.found.limit)) return out;
    out.found.result = outcome::refuse;
    out.code = error_code::undetermined;
    out.message = format(
        "%s calibration: error - the fitted lens folds back at Rd = %.6lf "
        "[mm], within %.1lf times the %.6lf [mm] of the points seen: "
        "these points do not determine kappa1 and kappa2\n",
        f.c.robust.enabled ? "robust" : "full", reach.R_max, th::fold_margin.value, seen);
    return out;
}

// The departure is the error that a point of the target that the fit never saw would show,
// beyond what the noise hides. Under --robust the misfit's points are rejected as outliers and
// the inliers fit well, but the camera is wrong where they lie: there the fit with kappa2
// starts from the inliers and then takes every point within the rejection threshold of itself
// (missing_kappa2_rounds times, so that gross errors stay out), and the misfit is the larger of
// that over the target of those points and that at those points themselves
// (missing_kappa2_robust_misfit).
std::optional<kappa2_judgement> judge_missing_kappa2(const judged_fit& f) {
    const calibration& c = f.c;
    const std::span<const point> points = f.points, fitted = f.fitted;
    const solver_options& solver = f.options.solver;
    kappa2_judgement out;
    judgement& v = out.verdict;
    const bool robust = c.robust.enabled;
    const bool rejecting = robust && c.robust.misfit_kept == 0;  // not yet taken back
    if (!(c.diagnostics.kappa2_gain > 0) || !judges_kappa2(robust ? points : fitted))
        return std::nullopt;
    const bool centre = fits_centre(f);
    double misfit = 0, s = 0, without = 0, with_kappa2 = 0;
    try {
        full_fit fit =
            refine_camera(f.cam, fitted, centre, detail::with_kappa2(c.lens), solver, false);
        std::vector<point> explained;
        if (rejecting) {
            explained.reserve(points.size());
            out.explained.resize(points.size());
            for (int round = 0; round < th::missing_kappa2_rounds.value; ++round) {
                explained.clear();
                for (std::size_t i = 0; i < points.size(); ++i) {
                    const image_residual r = distorted_plane_residual(fit.cam, points[i]);
                    out.explained[i] = residual_length(r.dX, r.dY) <= c.robust.threshold;
                    if (out.explained[i]) explained.push_back(points[i]);
                }
                if (explained.size() < fitted.size()) break;
                fit = refine_camera(fit.cam, explained, centre, detail::with_kappa2(c.lens), solver,
                                    false);
            }
            if (explained.size() < fitted.size()) out.explained.clear();
        }
        const std::span<const point> judged =
            out.explained.empty() ? fitted : std::span<const point>(explained);
        check_calibrated_camera(fit.cam, judged);
        misfit = misfit_over_target(f.cam, fit.cam, judged);
        if (rejecting) misfit = std::max(misfit, misfit_at_points(f.cam, fit.cam, judged));
        s = fit.summary.sigma;
        const std::span<const point> measured = robust ? points : fitted;
        const auto measure = [robust](const error_summary& e, std::size_t n) {
            return robust ? std::sqrt(e.sse / static_cast<double>(n)) : e.mean;
        };
        without =
            measure(robust ? *c.robust.all_points : c.accuracy.distorted_plane, measured.size());
        with_kappa2 =
            measure(distorted_plane_error(image_residuals_of(fit.cam, measured)), measured.size());
    } catch (const error&) {
        return std::nullopt;
    }
    const double level =
        rejecting ? th::missing_kappa2_robust_misfit.value : th::missing_kappa2_misfit.value;
    const double limit = std::max(level, th::missing_kappa2_sigmas.value * s);
    const bool refused = misfit > level && misfit > th::missing_kappa2_sigmas.value * s;
    v.found = {verdict::missing_kappa2, refused ? outcome::refuse : outcome::pass, misfit, limit,
               refused ? remedy::fit_kappa2 : remedy::none};
    if (!refused) return out;
    v.code = error_code::needs_kappa2;
    v.message = format(
        "%s calibration: error - the lens needs a second radial term: "
        "without it the camera departs by %.6lf [pix] over the target "
        "from the one fitted with it; %s %.6lf [pix] without kappa2, "
        "%.6lf [pix] with it fitted\n",
        robust ? "robust" : "full", misfit, robust ? "rms error over every point" : "mean error",
        without, with_kappa2);
    return out;
}

std::optional<robust_result> misfit_taken_back(const judged_fit& f,
                                               const std::vector<char>& explained) {
    const calibration& c = f.c;
    std::vector<point> kept;
    robust_result r{};
    for (std::size_t i = 0; i < f.points.size(); ++i) {
        if (explained[i])
            kept.push_back(f.points[i]);
        else
            r.outliers.push_back(static_cast<int>(i));
    }
    try {
        r.fit = refine_camera(f.cam, kept, fits_centre(f), c.lens, f.options.solver);
        check_calibrated_camera(r.fit.cam, kept);
    } catch (const error&) {
        return std::nullopt;
    }
    r.account = c.robust;
    r.account.rounds = c.robust.rounds + 1;
    r.account.outliers = static_cast<int>(r.outliers.size());
    return r;
}

namespace {

[[noreturn]] void refuse(const judgement& j) {
    throw error(j.code, j.message);
}

}  // namespace

std::optional<taken_back> judge_fit(calibration& c, const judged_fit& f) {
    fit_diagnostics& d = c.diagnostics;
    const auto keep = [&c](const finding& found) { c.findings.push_back(found); };
    if (c.summary) {
        if (!c.robust.enabled && c.summary->sigma > 0) {
            const finding far = judge_far_points(f);
            d.far_limit = far.limit;
            d.far_points = static_cast<int>(far.figure);
            keep(far);
        }
        if (const std::optional<finding> centre = judge_centre(f)) {
            if (centre->what == verdict::centre_shift) {
                if (centre->limit > 0) {
                    d.centre_shift = centre->figure;
                    d.centre_shift_level = centre->limit;
                }
                d.centre_undetermined = centre->result == outcome::warn;
            } else {
                d.centre_gain_level = centre->limit;
                if (centre->result == outcome::warn) d.centre_gain = centre->figure;
            }
            keep(*centre);
        }
        if (!fits_kappa2(f.options.lens))
            if (const std::optional<finding> kappa2 = judge_kappa2(f)) {
                d.kappa2_gain_level = kappa2->limit;
                if (kappa2->result == outcome::warn) d.kappa2_gain = kappa2->figure;
                keep(*kappa2);
            }
        if (!fits_tangential(f.options.lens))
            if (const std::optional<finding> tangential = judge_tangential(f)) {
                d.tangential_gain_level = tangential->limit;
                if (tangential->result == outcome::warn) d.tangential_gain = tangential->figure;
                keep(*tangential);
            }
        if (c.robust.enabled)
            if (const std::optional<cluster_judgement> cluster = judge_rejected_cluster(f)) {
                d.cluster_linked = static_cast<int>(cluster->found.figure);
                d.cluster_expected = cluster->expected;
                d.cluster_deviation = cluster->deviation;
                d.rejected_cluster = cluster->found.result == outcome::warn;
                d.cluster_remedy = cluster->found.advice;
                keep(cluster->found);
            }
        if (c.robust.misfit_kept > 0)
            keep({verdict::misfit_taken_back, outcome::warn, double(c.robust.misfit_kept), 0,
                  remedy::fit_kappa2});
    }
    // A report with barrel-limit warnings has already said that its points lie beyond the
    // fitted lens's reach.
    if (c.how == mode::plain && c.accuracy.warnings.empty()) {
        const plain_judgement v = judge_plain_fit(f);
        const bool warned = v.found.result == outcome::warn;
        if (warned)
            (v.found.what == verdict::plain_full ? c.full_mean : c.kappa2_mean) = v.found.figure;
        c.refined_departure = v.departure;
        keep(v.found);
        const gross_point_judgement g = judge_gross_point(f);
        if (g.point > 0) {
            c.gross_point = g.point;
            c.gross_point_error = g.error;
            c.gross_point_ratio = g.found.figure;
        }
        keep(g.found);
    }
    if (c.how == mode::plain) {
        const finding frame = judge_frame(f.points, f.model);
        if (frame.result == outcome::warn) c.points_outside = static_cast<int>(frame.figure);
        keep(frame);
    }
    if (fits_kappa2(f.options.lens)) {
        const judgement fold = judge_folded_lens(f);
        if (fold.found.result == outcome::refuse) refuse(fold);
        keep(fold.found);
    }
    if (c.how == mode::plain || fits_kappa2(f.options.lens)) return std::nullopt;
    const std::optional<kappa2_judgement> m = judge_missing_kappa2(f);
    if (!m) return std::nullopt;
    if (m->verdict.found.result != outcome::refuse) {
        keep(m->verdict.found);
        return std::nullopt;
    }
    int taken = 0;
    for (std::size_t i = 0; i < m->explained.size(); ++i)
        taken += m->explained[i] && !c.inliers[i];
    if (taken > 0)
        if (std::optional<robust_result> back = misfit_taken_back(f, m->explained))
            return taken_back{std::move(*back), taken};
    refuse(m->verdict);
}

}  // namespace rigcal::detail
