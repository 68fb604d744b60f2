// SPDX-License-Identifier: MIT
#include "formats/report.h"

#include "formats/text.h"

namespace rigcal::detail {

namespace {
constexpr double kDegreesPerRadian = 57.29577951308232;
}  // namespace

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

void print_constants(std::FILE* out, const camera& c, bool kappa2) {
    const std::array<double, 9> R = c.R();
    print(out, "       f = %.6lf  [mm]\n\n", c.f);
    print(out, "       kappa1 = %.6le  [1/mm^2]\n\n", c.kappa1);
    if (kappa2) print(out, "       kappa2 = %.6le  [1/mm^4]\n\n", c.kappa2);
    print(out, "       Tx = %.6lf,  Ty = %.6lf,  Tz = %.6lf  [mm]\n\n", c.Tx, c.Ty, c.Tz);
    print(out, "       Rx = %.6lf,  Ry = %.6lf,  Rz = %.6lf  [deg]\n\n", c.Rx * kDegreesPerRadian,
          c.Ry * kDegreesPerRadian, c.Rz * kDegreesPerRadian);
    print(out, "       R\n");
    print(out, "       %9.6lf  %9.6lf  %9.6lf\n", R[0], R[1], R[2]);
    print(out, "       %9.6lf  %9.6lf  %9.6lf\n", R[3], R[4], R[5]);
    print(out, "       %9.6lf  %9.6lf  %9.6lf\n\n", R[6], R[7], R[8]);
    print(out, "       sx = %.6lf\n", c.sx);
    print(out, "       Cx = %.6lf,  Cy = %.6lf  [pixels]\n\n", c.Cx, c.Cy);
    print(out, "       Tz / f = %.6lf\n\n", c.Tz / c.f);
}

void print_barrel_warning(std::FILE* out, const barrel_warning& w) {
    print(out,
          "\nWarning: undistorted image point to distorted image point mapping limited "
          "by\n");
    print(out, "         maximum barrel distortion radius of %lf\n", w.R_max);
    print(out, "         (Xu = %lf, Yu = %lf) -> (Xd = %lf, Yd = %lf)\n\n", w.Xu, w.Yu, w.Xd, w.Yd);
}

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

void print_deviations(std::FILE* out, const refinement& r, int point_count, mode how) {
    if (r.start_origin > 0)
        print(out,
              "       start computed with the world origin moved to point %d, seen far "
              "from the image row through Cy\n\n",
              r.start_origin);
    if (!r.converged)
        print(out,
              "       warning: the full optimization stopped after %d evaluations "
              "without converging\n\n",
              r.evaluations);
    if (!r.deviations) {
        if (2 * point_count <= r.parameters) {
            print(out,
                  "       standard deviations: not available, 2n - p = %d leaves no "
                  "degrees of freedom\n\n",
                  2 * point_count - r.parameters);
        } else {
            print(out,
                  "       standard deviations: not available, J^T J is singular at the "
                  "solution\n\n");
        }
        return;
    }
    const standard_deviations& d = *r.deviations;
    print(out, "       standard deviations (%d parameters, s = %.6lf  [pix]):\n\n", r.parameters,
          r.s);
    print(out, "       f = %.6lf  [mm]\n\n", d.f);
    print(out, "       kappa1 = %.6le  [1/mm^2]\n\n", d.kappa1);
    if (r.kappa2) print(out, "       kappa2 = %.6le  [1/mm^4]\n\n", d.kappa2);
    print(out, "       Tx = %.6lf,  Ty = %.6lf,  Tz = %.6lf  [mm]\n\n", d.Tx, d.Ty, d.Tz);
    print(out, "       Rx = %.6lf,  Ry = %.6lf,  Rz = %.6lf  [deg]\n\n", d.Rx, d.Ry, d.Rz);
    if (how == mode::full_with_image_centre) {
        print(out, "       sx = %.6lf\n", d.sx);
        print(out, "       Cx = %.6lf,  Cy = %.6lf  [pixels]\n\n", d.Cx, d.Cy);
    } else {
        print(out, "       sx = %.6lf\n\n", d.sx);
    }
}

namespace {

// What a larger model would gain: the image centre, kappa2.
void print_misfit(std::FILE* out, const refinement& f) {
    if (f.centre_gain > 0)
        print(out,
              "       fitting the image centre too would lower the sse by %.6lf  [pix^2], "
              "above the 99.9 %% level of 13.8155 s^2 = %.6lf: try --fit-center\n\n",
              f.centre_gain, 13.815510557964274 * f.s * f.s);
    if (f.kappa2_gain > 0)
        print(out,
              "       fitting kappa2 too would lower the sse by %.6lf  [pix^2], above the 99.9 %% "
              "level of 10.8276 s^2 = %.6lf: try --kappa2\n\n",
              f.kappa2_gain, 10.827566170662733 * f.s * f.s);
}

// After the statistics of a full mode: with --robust the error over every point and the
// rejected points, without it a line when some errors are far out.
void print_outliers(std::FILE* out, const calibration& c) {
    const refinement& f = *c.full;
    if (f.robust && f.all_points) {
        // A model that does not fit leaves errors that look gross: said before the outliers.
        print_misfit(out, f);
        const error_summary& a = *f.all_points;
        print(out,
              "       all %d points:  mean = %.6lf,  stddev = %.6lf,  max = %.6lf  [pix],  "
              "sse = %.6lf  [pix^2]\n\n",
              c.point_count, a.mean, a.stddev, a.max, a.sse);
        print(out,
              "       outliers: %zu of %d points rejected, their error above %.2lf sigma = "
              "%.6lf  [pix]\n",
              f.outliers.size(), c.point_count, f.outlier_factor, f.outlier_threshold);
        for (const rejected_point& p : f.outliers)
            print(out, "         point %d:  error = %.6lf  [pix]\n", p.number, p.error);
        print(out, "\n");
        return;
    }
    if (f.far_points > 0)
        print(out,
              "       %d point%s an error above 5 sigma = %.6lf  [pix]: gross errors, which "
              "--robust would reject\n\n",
              f.far_points, f.far_points == 1 ? " has" : "s have", f.far_limit);
}

// After the standard deviations: what the view says about the image centre.
void print_centre(std::FILE* out, const calibration& c) {
    const refinement& f = *c.full;
    if (f.centre_undetermined) {
        const double sdx = f.deviations ? f.deviations->Cx : 0;
        const double sdy = f.deviations ? f.deviations->Cy : 0;
        print(out,
              "       warning: the image centre is not determined by this view: Cx = %.6lf +- "
              "%.6lf,  Cy = %.6lf +- %.6lf  [pixels], the frame %.6lg columns wide",
              c.result.Cx, sdx, c.result.Cy, sdy, c.result.frame_cols);
        if (c.frame_rows > 0) print(out, " and %.6lg rows high", c.frame_rows);
        print(out, "\n\n");
    }
    if (!f.robust) print_misfit(out, f);
}

}  // namespace

void print_results(std::FILE* out, const calibration& c) {
    if (c.moved_origin > 0)
        print(out,
              "       closed form computed with the world origin moved to point %d, seen far "
              "from the image row through Cy (Ty is weakly determined from the data's own)\n\n",
              c.moved_origin);
    print_constants(out, c.result, c.full && c.full->kappa2);
    print_accuracy(out, c.accuracy);
    if (c.full) {
        print_outliers(out, c);
        print_deviations(out, *c.full, c.point_count, c.how);
        print_centre(out, c);
    }
    if (c.full_mean > 0)
        print(out,
              "warning: the specified method's fit is poor: mean error %.6lf  [pix], %.6lf  [pix] "
              "with every parameter refined (try rigcal --full)\n\n",
              c.accuracy.distorted_plane.mean, c.full_mean);
}

}  // namespace rigcal::detail
