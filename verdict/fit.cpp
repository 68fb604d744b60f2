// SPDX-License-Identifier: MIT
// The verdicts that end a full or robust fit before it gives a camera: a mirrored target, and
// the robust fit's refusal with its figures.
//
// A target measured in left-handed world coordinates (one axis mirrored) is no view of any
// camera: the closed form then ends with f <= 0 or points behind the camera, or the fit finds
// a camera that explains the points only roughly (a flat enough target seen from afar has a
// mirror image that a camera nearly gives). The same points with their world z negated are a
// true view, and calibrate. So when a full calibration fails for its handedness, finds no
// consensus, or leaves residuals above mirror_check pixels (s), the points are calibrated
// again with z negated; when that calibration succeeds (with --robust: passes its verdict)
// with s below mirror_gain times the first, the target is mirrored.
//
// In parallel projection a mirrored target is a view as well, of the reflected pose: a fit of
// mirrored points can end there, its f beyond parallel_limit frame widths and its s not far
// above the noise. Such a fit is compared with the fit of the points with z negated, and the
// target is mirrored where that fit is a camera of finite perspective with a clearly lower s,
// at most parallel_gain of it (a view in true parallel projection fits both ways alike, to the
// same s, and stands).
#include <cmath>
#include <limits>

#include "formats/text.h"
#include "model/camera_model.h"
#include "model/pixels.h"
#include "model/statistics.h"
#include "noncoplanar/noncoplanar.h"
#include "refine/mirror.h"
#include "refine/refine.h"
#include "refine/results.h"
#include "rigcal/thresholds.h"
#include "verdict/points.h"
#include "verdict/verdict.h"

namespace rigcal::detail {

namespace {

constexpr double kFailed = std::numeric_limits<double>::infinity();

// The message of the robust verdict's refusal.
std::string robust_refusal_message(const no_consensus_error& e) {
    const char* head = "robust calibration: error - no consensus: ";
    switch (e.why) {
        case no_consensus_reason::too_few_inliers:
            return format(
                "%sonly %d of %d points agree with the best camera found, fewer than half: "
                "gross errors in most of the points, or no camera of this model sees them\n",
                head, e.inliers, e.points);
        case no_consensus_reason::tail:
            return format(
                "%sthe errors of the %d of %d points taken as inliers do not bear out one sigma "
                "(rms %.6lf against %.6lf [pix] from their median): good points mixed with "
                "gross errors\n",
                head, e.inliers, e.points, e.s, e.median);
        case no_consensus_reason::scatter:
            break;
    }
    return format(
        "%sthe %d of %d points taken as inliers scatter with sigma = %.6lf [pix], more than the "
        "%.0lf pixels of a measurement: a compromise between gross errors, not a camera\n",
        head, e.inliers, e.points, e.s, thresholds::max_noise.value);
}

// The refusal of a mirrored target, after the message of the stage that failed on it (if any).
// What to do about it is the programs' to say (remedy::mirror_axis).
constexpr const char* kMirrored =
    "the world coordinates are left-handed (mirrored) against the pixels: the points fit a "
    "camera only with one world axis reversed\n";

error mirrored_target(const std::string& before, const char* stage) {
    return error(error_code::handedness,
                 before + (before.empty() ? std::string(stage) + ": error - " : "") + kMirrored,
                 remedy::mirror_axis);
}

// The points that the robust start rejected: " without point 50 (its error 2946.9 [pix])" for
// one, " without 30 of them" for more; empty where none was rejected.
std::string rejected_points(std::span<const point> points, const robust_result& r) {
    if (r.outliers.empty()) return "";
    if (r.outliers.size() > 1) return format(" without %zu of them", r.outliers.size());
    const int i = r.outliers.front();
    const double e =
        image_residuals_of(r.fit.cam, points.subspan(static_cast<std::size_t>(i), 1)).front().error;
    if (!std::isfinite(e)) return format(" without point %d", i + 1);
    return format(" without point %d (its error %.1lf [pix])", i + 1, e);
}

}  // namespace

bool mirror_fits_better(std::span<const point> points, const camera_model& model, bool centre,
                        lens_model lens, bool robust, double s, int outliers) {
    const std::vector<point> mirror = mirrored_points(points);
    const double gain = thresholds::mirror_gain.value;
    try {
        if (!robust) return full_calibration(mirror, model, centre, lens).summary.sigma < gain * s;
        robust_options search;
        search.max_subsets = kSearchSubsets;
        const robust_result r = robust_calibration(mirror, model, centre, lens, search);
        return r.account.sigma < gain * s && static_cast<int>(r.outliers.size()) <= outliers;
    } catch (const error&) {
        return false;
    }
}

namespace {

// Whether a fitted camera ends in parallel projection: f beyond parallel_limit frame widths.
bool in_parallel_limit(const camera& c) {
    return !(c.f <= thresholds::parallel_limit.value * c.pixel_dx * c.frame_cols);
}

// The robust fit's truncated cost of a camera over every point: each squared error, at most
// the threshold's square (a point the camera shows nowhere counts as beyond it).
double truncated_cost(const camera& c, std::span<const point> points, double threshold) {
    const double most = threshold * threshold;
    double sum = 0;
    for (const point& p : points) {
        double d2 = most;
        try {
            const pixel q = project_pixel(c, p.x, p.y, p.z);
            d2 = (q.column - p.column) * (q.column - p.column) + (q.row - p.row) * (q.row - p.row);
        } catch (const error&) {
        }
        sum += d2 < most ? d2 : most;
    }
    return sum;
}

// Whether the points with z negated fit a camera of finite perspective clearly better than the
// fit in parallel projection did: full, with at most parallel_gain of its s; robust, with at
// most its square of the truncated cost over every point at the robust fit's threshold (the
// two fits may reject different points; robust, over at most kMirrorComparisonPoints of them).
bool mirror_fits_in_perspective(std::span<const point> points, const camera_model& model,
                                bool centre, lens_model lens, double s) {
    try {
        const full_fit fit = full_calibration(mirrored_points(points), model, centre, lens);
        return fit.summary.sigma < thresholds::parallel_gain.value * s &&
               !in_parallel_limit(fit.cam.c);
    } catch (const error&) {
        return false;
    }
}

// At most this many points, spread evenly over the file, are compared with their mirror image
// under --robust: the comparison needs no more, and a large file pays no second full search.
constexpr std::size_t kMirrorComparisonPoints = 3000;

bool mirror_fits_in_perspective(std::span<const point> all, const camera_model& model, bool centre,
                                lens_model lens, const robust_result& fitted) {
    std::vector<point> spread;
    if (all.size() > kMirrorComparisonPoints) {
        spread.reserve(kMirrorComparisonPoints);
        for (std::size_t k = 0; k < kMirrorComparisonPoints; ++k)
            spread.push_back(all[k * all.size() / kMirrorComparisonPoints]);
    }
    const std::span<const point> points = spread.empty() ? all : std::span<const point>(spread);
    const std::vector<point> mirror = mirrored_points(points);
    try {
        robust_options search;
        search.max_subsets = kSearchSubsets;
        const robust_result r = robust_calibration(mirror, model, centre, lens, search);
        const double t = fitted.account.threshold;
        const double gain = thresholds::parallel_gain.value;
        return !in_parallel_limit(r.fit.cam.c) && t > 0 &&
               truncated_cost(r.fit.cam.c, mirror, t) <
                   gain * gain * truncated_cost(fitted.fit.cam.c, points, t);
    } catch (const error&) {
        return false;
    }
}

}  // namespace

robust_result robust_fit_judged(std::span<const point> points, const camera_model& model,
                                bool centre, lens_model lens, const robust_options& options,
                                const solver_options& solver) {
    const int n = static_cast<int>(points.size());
    robust_result r;
    try {
        r = robust_calibration(points, model, centre, lens, options, solver);
    } catch (const no_consensus_error& e) {
        if (mirror_fits_better(points, model, centre, lens, true, kFailed, n))
            throw mirrored_target("", "robust calibration");
        refuse_wrong_camera(points, model, "robust calibration", -1);
        throw error(error_code::no_consensus, robust_refusal_message(e));
    } catch (const error& e) {
        if (e.code() == error_code::handedness &&
            mirror_fits_better(points, model, centre, lens, true, kFailed, n))
            throw mirrored_target(e.what(), "");
        throw;
    }
    refuse_wrong_camera(points, model, "robust calibration", r.account.sigma,
                        centre ? &r.fit.cam.c : nullptr);
    if (r.account.sigma > thresholds::mirror_check.value &&
        mirror_fits_better(points, model, centre, lens, true, r.account.sigma,
                           static_cast<int>(r.outliers.size())))
        throw mirrored_target("", "robust calibration");
    // Mirrored pixels can also leave a subset that a camera explains, the rest rejected: a
    // fit that rejects a large share is compared with the mirrored points' fit likewise.
    if ((in_parallel_limit(r.fit.cam.c) ||
         static_cast<double>(r.outliers.size()) >= thresholds::mirror_rejected.value * n) &&
        mirror_fits_in_perspective(points, model, centre, lens, r))
        throw mirrored_target("", "robust calibration");
    return r;
}

// When the closed form refuses the view for its handedness and a robust calibration passes its
// verdict, the fault is gross errors in some points, and one line after the message says so.
full_fit full_fit_judged(std::span<const point> points, const camera_model& model, bool centre,
                         lens_model lens, const solver_options& solver) {
    full_fit fit;
    try {
        fit = full_calibration(points, model, centre, lens, solver);
    } catch (const error& e) {
        if (e.code() != error_code::handedness) throw;
        if (mirror_fits_better(points, model, centre, lens, false, kFailed, 0))
            throw mirrored_target(e.what(), "");
        // Gross errors are named only where a robust calibration in fact passes its verdict.
        robust_result r;
        try {
            r = robust_calibration(points, model, centre, lens, {}, solver);
        } catch (const error&) {
            refuse_wrong_camera(points, model, "full calibration", -1);
            throw e;
        }
        throw error(error_code::outliers, std::string(e.what()) +
                                              "a robust start calibrates these points" +
                                              rejected_points(points, r) +
                                              ": gross errors in some of them may be the cause\n");
    }
    refuse_wrong_camera(points, model, "full calibration", fit.summary.sigma,
                        centre ? &fit.cam.c : nullptr);
    if (fit.summary.sigma > thresholds::mirror_check.value &&
        mirror_fits_better(points, model, centre, lens, false, fit.summary.sigma, 0))
        throw mirrored_target("", "full calibration");
    if (in_parallel_limit(fit.cam.c) &&
        mirror_fits_in_perspective(points, model, centre, lens, fit.summary.sigma))
        throw mirrored_target("", "full calibration");
    return fit;
}

calibration fitted_calibration(std::span<const point> points, const camera_model& model,
                               const calibration_options& options, const taken_back* back,
                               normal_equations* system, std::vector<point>* inliers) {
    const mode how = options.how;
    calibration c = calibration_for(model, options);
    c.point_count = static_cast<int>(points.size());
    c.inliers.assign(points.size(), true);
    const bool centre = how == mode::full_with_image_centre;
    if (how == mode::plain) {
        c.result = plain_calibration(points, model, &c.moved_origin, kPlainTyThreshold, nullptr,
                                     &c.far_origin);
    } else if (options.robust.enabled) {
        take_robust_fit(c,
                        back ? back->fit
                             : robust_fit_judged(points, model, centre, options.lens,
                                                 options.robust, options.solver),
                        back ? back->points : 0, system);
    } else {
        take_fit(c, full_fit_judged(points, model, centre, options.lens, options.solver), system);
    }
    measure_fit(c, points, inliers);
    return c;
}

}  // namespace rigcal::detail
