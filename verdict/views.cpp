// SPDX-License-Identifier: MIT
#include "verdict/views.h"

#include <algorithm>
#include <cmath>

#include "refine/robust.h"
#include "refine/views.h"
#include "rigcal/thresholds.h"

namespace rigcal::detail {

namespace {

// Fills a calibration's diagnostics from the joint fit of several views. judge_views judges
// coverage first, since that needs no noise estimate, then gathers each kept view's camera and
// inliers. If the summary has a positive sigma, it goes on to the far points, the centre and
// kappa2, whose limits derive from that sigma or from fixed levels. Results go straight into
// c.diagnostics, and a test that does not apply leaves its fields as they were.
constexpr int kCoverageColumns = 16, kCoverageRows = 12;

// The share of the frame's cells holding a point, and the parts of its 3 x 3 division that
// hold none.
void judge_coverage(calibration& c, const frame_size& frame) {
    if (!(frame.columns > 0) || !(frame.rows > 0)) return;
    bool cells[kCoverageRows][kCoverageColumns] = {};
    for (const view_calibration& v : c.views)
        for (std::size_t i = 0; i < v.residuals.size(); ++i) {
            // Rejected points do not count as coverage, because they did not constrain the fit.
            if (!v.inliers[i]) continue;
            // Taking the error off the projection gives back the measured pixel.
            const double u = v.residuals[i].projected_column - v.residuals[i].error_column;
            const double w = v.residuals[i].projected_row - v.residuals[i].error_row;
            // Written as a negation so that NaN is dropped too; the strict upper bounds keep both
            // cell indices inside the array.
            if (!(u >= 0 && u < frame.columns && w >= 0 && w < frame.rows)) continue;
            cells[static_cast<int>(w / frame.rows * kCoverageRows)]
                 [static_cast<int>(u / frame.columns * kCoverageColumns)] = true;
        }
    // Each part of the 3 x 3 division: the cells whose centre lies in it, and those covered.
    int covered = 0, part_cells[3][3] = {}, part_covered[3][3] = {};
    for (int j = 0; j < kCoverageRows; ++j)
        for (int i = 0; i < kCoverageColumns; ++i) {
            // Integer arithmetic on the cell's centre: row 3 gives 21 / 24 = 0 and row 4 gives 27
            // / 24 = 1. The rows split 4, 4, 4 and the columns 5, 6, 5, so parts differ in size
            // and are compared by share.
            const int pj = (2 * j + 1) * 3 / (2 * kCoverageRows);
            const int pi = (2 * i + 1) * 3 / (2 * kCoverageColumns);
            ++part_cells[pj][pi];
            part_covered[pj][pi] += cells[j][i];
            covered += cells[j][i];
        }
    c.diagnostics.coverage = static_cast<double>(covered) / (kCoverageColumns * kCoverageRows);
    static const char* const names[3][3] = {{"top left", "top", "top right"},
                                            {"left", "centre", "right"},
                                            {"bottom left", "bottom", "bottom right"}};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            if (part_covered[j][i] < thresholds::view_part_share.value * part_cells[j][i])
                c.diagnostics.unobserved.push_back(names[j][i]);
}

// With the centre fitted: the chi-square of its shift from the camera model's centre under the
// joint covariance of Cx and Cy, against centre_shift_level; the centre is undetermined below it
// or outside the frame.
void judge_centre_shift(calibration& c, const camera_model& model, const frame_size& frame) {
    fit_diagnostics& d = c.diagnostics;
    const camera& r = c.result;
    const bool outside = !(r.Cx >= 0 && r.Cx <= frame.columns && r.Cy >= 0 && r.Cy <= frame.rows);
    // Without a covariance the shift has no scale, so the frame test alone decides.
    if (!c.covariance || c.covariance->matrix.empty()) {
        d.centre_undetermined = outside;
        return;
    }
    const covariance_estimate& v = *c.covariance;
    const std::size_t p = v.parameters.size();
    // p marks a parameter as not found; the matrix is p by p, stored by rows.
    std::size_t ix = p, iy = p;
    for (std::size_t k = 0; k < p; ++k) {
        if (v.parameters[k] == "Cx") ix = k;
        if (v.parameters[k] == "Cy") iy = k;
    }
    if (ix == p || iy == p) return;
    const double a = v.matrix[ix * p + ix], b = v.matrix[ix * p + iy], e = v.matrix[iy * p + iy];
    const double det = a * e - b * b;
    const double dx = r.Cx - model.Cx, dy = r.Cy - model.Cy;
    if (!(det > 0)) return;
    // The 2 x 2 inverse written out. With a = 4, b = 0, e = 1 and a shift of (2, 1) it gives (4 +
    // 4) / 4 = 2.
    d.centre_shift = (e * dx * dx - 2 * b * dx * dy + a * dy * dy) / det;
    d.centre_shift_level = thresholds::centre_shift_level.value;
    d.centre_undetermined = outside || d.centre_shift < d.centre_shift_level;
}

}  // namespace

void judge_views(calibration& c, const joint_calibration_result& r,
                 std::span<const std::vector<point>> views, const parameter_set& set,
                 const camera_model& model) {
    const frame_size frame = frame_of(model);
    judge_coverage(c, frame);
    // Each view's fitted camera and the points it fitted.
    std::vector<posed_camera> cams;
    std::vector<std::vector<point>> inliers(r.kept.size());
    std::vector<std::span<const point>> fitted;
    // k counts the kept views, while r.kept[k] is the view's index in views; mixing them up would
    // pair a camera with another view's points.
    for (std::size_t k = 0; k < r.kept.size(); ++k) {
        cams.push_back(r.fit.views[k].cam);
        const std::vector<point>& points = views[r.kept[k]];
        for (std::size_t i = 0; i < points.size(); ++i)
            if (r.inliers[k][i]) inliers[k].push_back(points[i]);
        // The span is taken once inliers[k] is complete, as a later push_back could move its
        // storage.
        fitted.emplace_back(inliers[k]);
    }
    if (!c.summary || !(c.summary->sigma > 0)) return;
    const double s = c.summary->sigma, s2 = s * s;
    fit_diagnostics& d = c.diagnostics;
    if (!c.robust.enabled) {
        const double sigma = std::max(std::min(s, robust_sigma(c.residuals)), kSigmaFloor);
        d.far_limit = thresholds::far_factor.value * sigma;
        d.far_points = points_beyond(c.residuals, d.far_limit);
    }
    if (set.centre) judge_centre_shift(c, model, frame);
    if (!set.centre) {
        // The trial set differs from the fitted one in the centre alone, so the gain is due to it.
        const double gain = joint_gain(cams, fitted, parameter_set{true, set.lens});
        const double level = thresholds::centre_gain_level.value * s2;
        if (gain > level) {
            d.centre_gain = gain;
            d.centre_gain_level = level;
        }
    }
    if (!fits_kappa2(set.lens)) {
        const double gain =
            joint_gain(cams, fitted, parameter_set{set.centre, with_kappa2(set.lens)});
        const double level = thresholds::kappa2_gain_level.value * s2;
        if (gain > level) {
            d.kappa2_gain = gain;
            d.kappa2_gain_level = level;
        }
    }
}

}  // namespace rigcal::detail
