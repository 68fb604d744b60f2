// SPDX-License-Identifier: MIT
#include "formats/report.h"

#include "formats/lens_terms.h"
#include "formats/strings.h"
#include "formats/text.h"
#include "formats/views_report.h"
#include "rigcal/thresholds.h"

namespace rigcal::detail {

// The plain mode breaks out to the return after the switch, which also serves a value that matches
// no case. With no default label, a compiler can warn when a new mode is added without its own
// text.
const char* mode_text(mode how) {
    switch (how) {
        case mode::full:
            return "full optimization";
        case mode::full_with_image_centre:
            return "full optimization with image centre";
        case mode::plain:
            break;
    }
    return "Tz, f, kappa1 optimization";
}

void print_header(std::FILE* out, const std::string& camera_name, mode how) {
    print(out, "\nNon Coplanar calibration (%s) \n", mode_text(how));
    print(out, "\ncamera type: %s\n", camera_name.c_str());
}

void print_data_line(std::FILE* out, const std::string& data_name, int point_count) {
    print(out, "\ndata file: %s  (%d points)\n\n", data_name.c_str(), point_count);
}

// With several views the lines take their names and point counts from the views, and data_name
// goes unused. The loop does nothing when views is empty, so a calibration gets either the one
// line or those of its views, not both.
void print_data_lines(std::FILE* out, const calibration& c, const std::string& data_name) {
    if (c.views.empty()) print_data_line(out, data_name, c.point_count);
    for (const view_calibration& v : c.views)
        print_data_line(out, v.name, v.point_count);
}

// The camera holds its angles in radians and they are turned into degrees only for the text. R
// comes from c.R() and is printed row by row, so R[1] stands in the first row, second column.
void print_constants(std::FILE* out, const camera& c, lens_model lens) {
    const std::array<double, 9> R = c.R();
    print(out, "       f = %.6lf  [mm]\n\n", c.f);
    // Scientific notation keeps the digits of a small coefficient: 0.0000123 prints as
    // 1.230000e-05, where %.6lf would leave 0.000012.
    print(out, "       kappa1 = %.6le  [1/mm^2]\n\n", c.kappa1);
    // The same two predicates choose the terms in print_deviations, so the constants and their
    // deviations list the same lens terms. A new lens model must be entered in lens_terms.h for
    // its terms to show up in either.
    if (writes_kappa2(lens)) print(out, "       kappa2 = %.6le  [1/mm^4]\n\n", c.kappa2);
    if (writes_tangential(lens))
        print(out, "       p1 = %.6le,  p2 = %.6le  [1/mm]\n\n", c.p1, c.p2);
    print(out, "       Tx = %.6lf,  Ty = %.6lf,  Tz = %.6lf  [mm]\n\n", c.Tx, c.Ty, c.Tz);
    print(out, "       Rx = %.6lf,  Ry = %.6lf,  Rz = %.6lf  [deg]\n\n", c.Rx * degrees_per_radian,
          c.Ry * degrees_per_radian, c.Rz * degrees_per_radian);
    print(out, "       R\n");
    print(out, "       %9.6lf  %9.6lf  %9.6lf\n", R[0], R[1], R[2]);
    print(out, "       %9.6lf  %9.6lf  %9.6lf\n", R[3], R[4], R[5]);
    print(out, "       %9.6lf  %9.6lf  %9.6lf\n\n", R[6], R[7], R[8]);
    print(out, "       sx = %.6lf\n", c.sx);
    print(out, "       Cx = %.6lf,  Cy = %.6lf  [pixels]\n\n", c.Cx, c.Cy);
    print(out, "       Tz / f = %.6lf\n\n", c.Tz / c.f);
}

// Divides the focal length in mm by the pixel pitch in mm; sx scales the columns alone. With f =
// 8, both pitches 0.01 and sx = 1.01, fx is 808 and fy is 800.
void print_focal_in_pixels(std::FILE* out, const camera& c) {
    print(out,
          "       focal length in pixels: fx = %.6lf,  fy = %.6lf  [pix]  (the pixel pitch "
          "is nominal)\n\n",
          c.sx * c.f / c.pixel_dx, c.f / c.pixel_dy);
}

void print_barrel_warning(std::FILE* out, const barrel_warning& w) {
    print(out,
          "\nWarning: undistorted image point to distorted image point mapping limited "
          "by\n");
    print(out, "         maximum barrel distortion radius of %lf\n", w.R_max);
    print(out, "         (Xu = %lf, Yu = %lf) -> (Xd = %lf, Yd = %lf)\n\n", w.Xu, w.Yu, w.Xd, w.Yd);
}

// Barrel warnings come first, ahead of the figures they bear on. The two image planes share one
// format because both are measured in pixels; the object space error is in mm and needs its own,
// and the normalized error has no unit.
void print_accuracy(std::FILE* out, const statistics& s) {
    const auto plane_line = [out](const error_summary& e) {
        print(out,
              "         mean = %.6lf,  stddev = %.6lf,  max = %.6lf  [pix],  sse = %.6lf  "
              "[pix^2]\n\n",
              e.mean, e.stddev, e.max, e.sse);
    };
    for (const barrel_warning& warning : s.warnings)
        print_barrel_warning(out, warning);
    print(out, "       distorted image plane error:\n");
    plane_line(s.distorted_plane);
    print(out, "       undistorted image plane error:\n");
    plane_line(s.undistorted_plane);
    const error_summary& o = s.object_space;
    print(out, "       object space error:\n");
    print(out,
          "         mean = %.6lf,  stddev = %.6lf,  max = %.6lf  [mm],  sse = %.6lf  "
          "[mm^2]\n\n",
          o.mean, o.stddev, o.max, o.sse);
    print(out, "       normalized calibration error:  %.6lf\n\n", s.normalized);
}

// Reads c.summary and c.covariance without testing them, so both must be set. print_results calls
// this under a test of c.summary, which means that a calibration with a summary has to carry a
// covariance as well.
void print_deviations(std::FILE* out, const calibration& c) {
    const solver_summary& r = *c.summary;
    const covariance_estimate& v = *c.covariance;
    if (r.start_origin > 0)
        print(out,
              "       start computed with the world origin moved to point %d, seen far "
              "from the image row through Cy\n\n",
              r.start_origin);
    // A fit that did not converge still gets its deviations below; the warning tells the reader
    // how far to rely on them.
    if (!r.converged())
        print(out,
              "       warning: the full optimization stopped after %d evaluations "
              "without converging\n\n",
              r.evaluations);
    // Missing deviations have two explanations here: the status for no degrees of freedom, and a
    // singular J^T J for whatever other status there is. With 5 points and 11 parameters, 2n - p
    // shows as 10 - 11 = -1.
    if (!v.deviations) {
        if (v.status == covariance_status::no_degrees_of_freedom) {
            print(out,
                  "       standard deviations: not available, 2n - p = %d leaves no "
                  "degrees of freedom\n\n",
                  2 * c.point_count - r.parameters);
        } else {
            print(out,
                  "       standard deviations: not available, J^T J is singular at the "
                  "solution\n\n");
        }
        // Leaving here keeps the empty optional from being dereferenced below.
        return;
    }
    const standard_deviations& d = *v.deviations;
    print(out, "       standard deviations (%d parameters, s = %.6lf  [pix]):\n\n", r.parameters,
          r.sigma);
    print(out, "       f = %.6lf  [mm]\n\n", d.f);
    print(out, "       kappa1 = %.6le  [1/mm^2]\n\n", d.kappa1);
    if (writes_kappa2(c.lens)) print(out, "       kappa2 = %.6le  [1/mm^4]\n\n", d.kappa2);
    if (writes_tangential(c.lens))
        print(out, "       p1 = %.6le,  p2 = %.6le  [1/mm]\n\n", d.p1, d.p2);
    print(out, "       Tx = %.6lf,  Ty = %.6lf,  Tz = %.6lf  [mm]\n\n", d.Tx, d.Ty, d.Tz);
    // These angles are printed without conversion, so d must hold degrees, unlike the camera in
    // print_constants, whose radians are converted there.
    print(out, "       Rx = %.6lf,  Ry = %.6lf,  Rz = %.6lf  [deg]\n\n", d.Rx, d.Ry, d.Rz);
    // The image centre has a deviation to show only in the mode that fits it. Otherwise sx is the
    // last line and brings the blank line that ends the block.
    if (c.how == mode::full_with_image_centre) {
        print(out, "       sx = %.6lf\n", d.sx);
        print(out, "       Cx = %.6lf,  Cy = %.6lf  [pixels]\n\n", d.Cx, d.Cy);
    } else {
        print(out, "       sx = %.6lf\n\n", d.sx);
    }
}

// Maps a remedy to the command-line option that applies it. The last three remedies name no option
// and share the return after the switch, as would a value that matches no case.
const char* remedy_option(remedy r) {
    switch (r) {
        case remedy::fit_centre:
            return "--fit-center";
        case remedy::fit_kappa2:
            return "--kappa2";
        case remedy::fit_tangential:
            return "--tangential";
        case remedy::refine_fully:
            return "--full";
        case remedy::robust:
            return "--robust";
        case remedy::none:
        case remedy::mirror_axis:
        case remedy::several_views:
            break;
    }
    return "";
}

namespace {

// The chance that a derived level stands for, in per cent (99.9 for 0.999).
double percent(const threshold& t) {
    return 100 * t.quantile;
}

}  // namespace

// A positive gain alone brings up its hint: the level is printed here, not compared, so whoever
// fills the diagnostics must leave the gain at 0 when there is nothing to suggest. The three tests
// are independent and several hints can appear. The printed level is a multiple of s^2: a factor
// of 9 with s = 0.1 makes 9 * 0.01 = 0.09 pix^2.
void print_misfit(std::FILE* out, const fit_diagnostics& d) {
    if (d.centre_gain > 0)
        print(out,
              "       fitting the image centre too would lower the sse by %.6lf  [pix^2], "
              "above the %g %% level of %.4lf s^2 = %.6lf: try --fit-center\n\n",
              d.centre_gain, percent(thresholds::centre_gain_level),
              thresholds::centre_gain_level.value, d.centre_gain_level);
    if (d.kappa2_gain > 0)
        print(out,
              "       fitting kappa2 too would lower the sse by %.6lf  [pix^2], above the %g %% "
              "level of %.4lf s^2 = %.6lf: try --kappa2\n\n",
              d.kappa2_gain, percent(thresholds::kappa2_gain_level),
              thresholds::kappa2_gain_level.value, d.kappa2_gain_level);
    if (d.tangential_gain > 0)
        print(out,
              "       fitting p1, p2 too would lower the sse by %.6lf  [pix^2], above the %g %% "
              "level of %.4lf s^2 = %.6lf: try --tangential\n\n",
              d.tangential_gain, percent(thresholds::tangential_gain_level),
              thresholds::tangential_gain_level.value, d.tangential_gain_level);
}

namespace {

// After the statistics of a full mode: with --robust the error over every point and the
// rejected points, without it a line when some errors are far out.
void print_outliers(std::FILE* out, const calibration& c) {
    const robust_account& r = c.robust;
    // The test of all_points guards the dereference further down. A robust run without that
    // summary goes on to the far points line at the end, as a run without --robust does.
    if (r.enabled && r.all_points) {
        // A model that does not fit leaves errors that look gross: said before the outliers.
        print_misfit(out, c.diagnostics);
        if (r.misfit_kept > 0)
            print(out,
                  "       %d point%s beyond the threshold taken back: a fit with kappa2 too "
                  "explains %s, the misfit of the lens rather than gross errors (try --kappa2)\n\n",
                  r.misfit_kept, r.misfit_kept == 1 ? "" : "s", r.misfit_kept == 1 ? "it" : "them");
        const fit_diagnostics& d = c.diagnostics;
        // The sentence is left open after "gross errors" so that the option can be added in
        // brackets; the line breaks that close it are printed separately, with or without a
        // remedy.
        if (d.rejected_cluster) {
            print(out,
                  "       the rejected points cluster in the frame: %d of the %d have a rejected "
                  "nearest neighbour, where %.1lf +- %.1lf would of points rejected at random: "
                  "the misfit of the model rather than gross errors",
                  d.cluster_linked, r.outliers, d.cluster_expected, d.cluster_deviation);
            if (d.cluster_remedy != remedy::none)
                print(out, " (try %s)", remedy_option(d.cluster_remedy));
            print(out, "\n\n");
        }
        const error_summary& a = *r.all_points;
        print(out,
              "       all %d points:  mean = %.6lf,  stddev = %.6lf,  max = %.6lf  [pix],  "
              "sse = %.6lf  [pix^2]\n\n",
              c.point_count, a.mean, a.stddev, a.max, a.sse);
        print(out,
              "       outliers: %d of %d points rejected, their error%s above %.2lf sigma = "
              "%.6lf  [pix]\n",
              r.outliers, c.point_count, r.misfit_kept > 0 ? " under the fit with kappa2" : "",
              r.threshold_sigma, r.threshold);
        // residuals runs parallel to inliers and must be at least as long. Points are numbered
        // from 1 in the text, so a false at index 0 is reported as point 1.
        for (std::size_t i = 0; i < c.inliers.size(); ++i)
            if (!c.inliers[i])
                print(out, "         point %zu:  error = %.6lf  [pix]\n", i + 1,
                      c.residuals[i].error);
        print(out, "\n");
        return;
    }
    const fit_diagnostics& d = c.diagnostics;
    // The ending carries both the plural and the verb: "1 point has an error", "3 points have an
    // error".
    if (d.far_points > 0)
        print(out,
              "       %d point%s an error above %g sigma = %.6lf  [pix]: gross errors, which "
              "--robust would reject\n\n",
              d.far_points, d.far_points == 1 ? " has" : "s have", thresholds::far_factor.value,
              d.far_limit);
}

// After the standard deviations: what the view says about the image centre.
void print_centre(std::FILE* out, const calibration& c) {
    const fit_diagnostics& d = c.diagnostics;
    if (d.centre_undetermined) {
        // Without deviations both uncertainties are set to 0 and the text reads "+- 0.000000",
        // which then means unknown rather than exact.
        const std::optional<standard_deviations>& sd = c.covariance->deviations;
        const double sdx = sd ? sd->Cx : 0;
        const double sdy = sd ? sd->Cy : 0;
        // The height used for the test is frame_height; frame_rows is a separate value that
        // decides below whether the text names a height.
        const double rows = c.frame_height;
        // The frame's edges count as inside. In a frame of 640 x 480 a centre at (650, 240) is
        // outside and gets the stronger warning, whatever the shift level.
        const bool inside = c.result.Cx >= 0 && c.result.Cx <= c.result.frame_cols &&
                            c.result.Cy >= 0 && c.result.Cy <= rows;
        if (inside && d.centre_shift_level > 0) {
            // A shift that the centre's own uncertainty explains.
            print(out,
                  "       warning: fitting the image centre does not pay in this view: Cx = "
                  "%.6lf +- %.6lf,  Cy = %.6lf +- %.6lf  [pixels], a shift from the camera's "
                  "centre of chi-square %.6lf, below its %g %% level of %.4lf (try --full)\n\n",
                  c.result.Cx, sdx, c.result.Cy, sdy, d.centre_shift,
                  percent(thresholds::centre_shift_level), thresholds::centre_shift_level.value);
        } else {
            print(out,
                  "       warning: the image centre is not determined by this view: Cx = %.6lf "
                  "+- %.6lf,  Cy = %.6lf +- %.6lf  [pixels], the frame %.6lg columns wide",
                  c.result.Cx, sdx, c.result.Cy, sdy, c.result.frame_cols);
            if (c.frame_rows > 0) print(out, " and %.6lg rows high", c.frame_rows);
            print(out, "\n\n");
        }
    }
    // A robust run that has its all_points summary printed these hints in print_outliers, ahead of
    // the rejected points; printing them here as well would repeat them.
    if (!c.robust.enabled) print_misfit(out, d);
}

}  // namespace

// Several views have a report of their own, and nothing below is printed for them. For a single
// view the order is the note on a moved origin, constants, errors, the parts that need a solver
// summary, then the warnings.
void print_results(std::FILE* out, const calibration& c) {
    if (!c.views.empty()) {
        print_views_results(out, c);
        return;
    }
    // moved_origin is a point number counted from 1, and 0 means that the origin stayed where it
    // was. far_origin only selects which of the two reasons is given.
    if (c.moved_origin > 0 && c.far_origin)
        print(out,
              "       closed form computed with the world origin moved to point %d, seen far "
              "from the image row through Cy (the data's own origin lies far from the target)"
              "\n\n",
              c.moved_origin);
    else if (c.moved_origin > 0)
        print(out,
              "       closed form computed with the world origin moved to point %d, seen far "
              "from the image row through Cy (Ty is weakly determined from the data's own)\n\n",
              c.moved_origin);
    print_constants(out, c.result, c.lens);
    print_accuracy(out, c.accuracy);
    // The summary exists when an optimization left one to report. Outliers follow the error
    // statistics they explain, and the remarks on the centre follow the deviations they quote.
    if (c.summary) {
        print_outliers(out, c);
        print_deviations(out, c);
        print_centre(out, c);
    }
    // This and the next three warnings are switched by a value above 0, and 0 means nothing to
    // say. They do not exclude one another, so a poor fit can be followed by both means and a
    // gross point.
    if (c.full_mean > 0)
        print(out,
              "warning: the specified method's fit is poor: mean error %.6lf  [pix], %.6lf  [pix] "
              "with every parameter refined (try rigcal --full)\n\n",
              c.accuracy.distorted_plane.mean, c.full_mean);
    if (c.kappa2_mean > 0)
        print(out,
              "warning: the specified method's fit is poor: mean error %.6lf  [pix], %.6lf  [pix] "
              "with every parameter and kappa2 refined (try rigcal --kappa2)\n\n",
              c.accuracy.distorted_plane.mean, c.kappa2_mean);
    if (c.gross_point > 0)
        print(out,
              "warning: point %d: error %.1lf [pix], %.0lf times the others' rms: a gross error? "
              "(try rigcal --robust)\n\n",
              c.gross_point, c.gross_point_error, c.gross_point_ratio);
    if (c.points_outside > 0)
        print(out,
              "warning: %d of %d points lie outside the %g x %g frame of the camera \"%s\": "
              "the wrong camera? (name a camera file with --camera)\n\n",
              c.points_outside, c.point_count, c.result.frame_cols, c.frame_height,
              escaped(c.camera_name).c_str());
}

// The plain mode is tested first, so it gets no stage word even when robust is set; both full
// modes share "full ". For mode::full without robust, count 5 and fewest 8, the text is "full
// calibration: error - too few points: 5, where a calibration needs at least 8".
std::string too_few_points_text(mode how, bool robust, std::size_t count, int fewest) {
    const char* stage = how == mode::plain ? "" : robust ? "robust " : "full ";
    return format(
        "%scalibration: error - too few points: %zu, where a calibration needs "
        "at least %d\n",
        stage, count, fewest);
}

}  // namespace rigcal::detail
