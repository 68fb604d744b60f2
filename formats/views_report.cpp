// SPDX-License-Identifier: MIT
#include "formats/views_report.h"

#include "formats/lens_terms.h"
#include "formats/report.h"
#include "formats/text.h"
#include "rigcal/thresholds.h"

namespace rigcal::detail {

namespace {

// Writes the report of a calibration of several views to a stream, in a fixed order: what the
// views share first, then a block for each view. print_views_results is the entry point and calls
// the helpers, which only read the calibration and return nothing, so write errors have to be
// looked up on the stream. Many parts are optional: the deviations, the robust account and the
// warnings each depend on whether their data is present or their condition holds. Where an
// optional value is dereferenced, a test for it comes first, here or in the caller.
void print_intrinsics(std::FILE* out, const calibration& c) {
    const camera& r = c.result;
    print(out, "       f = %.6lf  [mm]\n\n", r.f);
    print(out, "       kappa1 = %.6le  [1/mm^2]\n\n", r.kappa1);
    if (writes_kappa2(c.lens)) print(out, "       kappa2 = %.6le  [1/mm^4]\n\n", r.kappa2);
    print(out, "       sx = %.6lf\n", r.sx);
    print(out, "       Cx = %.6lf,  Cy = %.6lf  [pixels]\n\n", r.Cx, r.Cy);
}

// c.summary must be set, which print_views_results tests before calling. A missing convergence
// does not end the section: the warning comes first and the deviations still follow if there are
// any.
void print_intrinsic_deviations(std::FILE* out, const calibration& c) {
    const solver_summary& r = *c.summary;
    if (!r.converged())
        print(out,
              "       warning: the full optimization stopped after %d evaluations "
              "without converging\n\n",
              r.evaluations);
    if (!c.covariance || !c.covariance->deviations) {
        print(out,
              "       standard deviations: not available, J^T J is singular at the "
              "solution\n\n");
        return;
    }
    const standard_deviations& d = *c.covariance->deviations;
    print(out,
          "       standard deviations of the intrinsics (%d parameters, s = %.6lf  [pix]):\n\n",
          r.parameters, r.sigma);
    print(out, "       f = %.6lf  [mm]\n\n", d.f);
    print(out, "       kappa1 = %.6le  [1/mm^2]\n\n", d.kappa1);
    if (writes_kappa2(c.lens)) print(out, "       kappa2 = %.6le  [1/mm^4]\n\n", d.kappa2);
    // The centre gets deviations only in this mode. In the other branch the sx line carries the
    // blank line that otherwise follows Cx and Cy, so the section ends the same way.
    if (c.how == mode::full_with_image_centre) {
        print(out, "       sx = %.6lf\n", d.sx);
        print(out, "       Cx = %.6lf,  Cy = %.6lf  [pixels]\n\n", d.Cx, d.Cy);
    } else {
        print(out, "       sx = %.6lf\n\n", d.sx);
    }
}

// k counts from 0 and must be below c.views.size(); the text counts views from 1.
void print_view(std::FILE* out, const calibration& c, std::size_t k) {
    const view_calibration& v = c.views[k];
    const camera& r = v.result;
    print(out, "       view %zu: %s  (%d points%s)\n\n", k + 1, v.name.c_str(), v.point_count,
          v.flat ? ", flat" : "");
    print(out, "       Tx = %.6lf,  Ty = %.6lf,  Tz = %.6lf  [mm]\n", r.Tx, r.Ty, r.Tz);
    // The pose holds its angles in radians and is converted here. The deviations below are printed
    // as they are under the unit [deg], so they must already be in degrees.
    print(out, "       Rx = %.6lf,  Ry = %.6lf,  Rz = %.6lf  [deg]\n", r.Rx * degrees_per_radian,
          r.Ry * degrees_per_radian, r.Rz * degrees_per_radian);
    if (v.covariance && v.covariance->deviations) {
        const standard_deviations& d = *v.covariance->deviations;
        print(out, "       +-   %.6lf,       %.6lf,       %.6lf  [mm]\n", d.Tx, d.Ty, d.Tz);
        print(out, "       +-   %.6lf,       %.6lf,       %.6lf  [deg]\n", d.Rx, d.Ry, d.Rz);
    }
    const error_summary& e = v.accuracy.distorted_plane;
    print(out,
          "       distorted image plane error:  mean = %.6lf,  stddev = %.6lf,  max = %.6lf  "
          "[pix],  sse = %.6lf  [pix^2]\n",
          e.mean, e.stddev, e.max, e.sse);
    if (c.robust.enabled) {
        print(out, "       outliers: %d of %d points", v.outliers, v.point_count);
        // The first outlier is introduced by ": points " and later ones by a comma. With the
        // inlier flags true, false, true, false and a count of 2, the line reads "outliers: 2 of 4
        // points: points 2, 4". Without outliers it ends after the count.
        const char* separator = ": points ";
        for (std::size_t i = 0; i < v.inliers.size(); ++i)
            if (!v.inliers[i]) {
                print(out, "%s%zu", separator, i + 1);
                separator = ", ";
            }
        print(out, "\n");
    }
    print(out, "\n");
}

}  // namespace

void print_views_results(std::FILE* out, const calibration& c) {
    print(out, "       %zu views calibrated together: the intrinsics shared, a pose each\n\n",
          c.views.size());
    for (const std::string& name : c.set_aside)
        print(out,
              "       view set aside: %s does not fit the other views (a view of another "
              "target, or a mislabelled file)\n\n",
              name.c_str());
    print_intrinsics(out, c);
    print(out, "       over every view%s:\n\n", c.robust.enabled ? "'s inliers" : "");
    print_accuracy(out, c.accuracy);
    // The statistics printed above are then those of the inliers alone, so this adds the ones over
    // all points for comparison.
    if (c.robust.enabled && c.robust.all_points) {
        const error_summary& a = *c.robust.all_points;
        print(out,
              "       all %d points:  mean = %.6lf,  stddev = %.6lf,  max = %.6lf  [pix],  "
              "sse = %.6lf  [pix^2]\n\n",
              c.point_count, a.mean, a.stddev, a.max, a.sse);
        print(out,
              "       outliers: %d of %d points rejected, their error above %.2lf sigma = "
              "%.6lf  [pix]\n\n",
              c.robust.outliers, c.point_count, c.robust.threshold_sigma, c.robust.threshold);
    }
    const fit_diagnostics& d = c.diagnostics;
    if (d.far_points > 0)
        print(out,
              "       %d point%s an error above %g sigma = %.6lf  [pix]: gross errors, which "
              "--robust would reject\n\n",
              d.far_points, d.far_points == 1 ? " has" : "s have", thresholds::far_factor.value,
              d.far_limit);
    print_misfit(out, d);
    if (c.summary) print_intrinsic_deviations(out, c);
    // Two wordings share the flag centre_undetermined. The first quotes the deviations of Cx and
    // Cy, so the covariance and its deviations are tested before they are dereferenced. The level
    // is stored as a fraction and printed as a percentage: a quantile of 0.95 would read "95 %".
    if (d.centre_undetermined && d.centre_shift < d.centre_shift_level && c.covariance &&
        c.covariance->deviations)
        print(out,
              "       warning: fitting the image centre does not pay in these views: Cx = %.6lf "
              "+- %.6lf,  Cy = %.6lf +- %.6lf  [pixels], a shift from the camera's centre of "
              "chi-square %.6lf, below its %g %% level of %.4lf (try --full)\n\n",
              c.result.Cx, c.covariance->deviations->Cx, c.result.Cy, c.covariance->deviations->Cy,
              d.centre_shift, 100 * thresholds::centre_shift_level.quantile,
              thresholds::centre_shift_level.value);
    else if (d.centre_undetermined)
        print(out,
              "       warning: the image centre is not determined by these views: Cx = %.6lf,  "
              "Cy = %.6lf  [pixels] lies outside the frame\n\n",
              c.result.Cx, c.result.Cy);
    if (!d.unobserved.empty()) {
        // The sentence below says "a quarter" in words, so changing the threshold stops the build
        // here until the text is changed with it.
        static_assert(thresholds::view_part_share.value == 0.25,
                      "the warning's text names the share of a part's cells in words");
        print(out,
              "       warning: the views leave part of the frame unobserved: their points cover "
              "%.0lf %% of it, and less than a quarter of the",
              100 * d.coverage);
        // Joins the names as prose: A, B and C come out as " A, B and C". The test for k == 0
        // comes first so that a single name gets no "and". The space in the format separates the
        // first name from the text before it.
        for (std::size_t k = 0; k < d.unobserved.size(); ++k)
            print(out, "%s %s",
                  k == 0                         ? ""
                  : k + 1 == d.unobserved.size() ? " and"
                                                 : ",",
                  d.unobserved[k].c_str());
        print(out, " (the calibration extrapolates there: take views that fill it)\n\n");
    }
    // The views come last and in their stored order, so the printed numbers match positions in
    // c.views.
    for (std::size_t k = 0; k < c.views.size(); ++k)
        print_view(out, c, k);
}

}  // namespace rigcal::detail
