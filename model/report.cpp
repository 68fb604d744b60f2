/*
 * Formats a camera and its error statistics as text on the caller's stream, which stays open.
 * Errors take one path: print_errors measures them and hands them to print_accuracy, which passes
 * each clamp to print_barrel_warning, so statistics measured here or beforehand come out alike.
 * The constants and the parameter dump read the camera directly, the first giving angles in
 * degrees, the second in the stored radians.
 */
#include "model/report.h"

#include <initializer_list>

namespace {
// 180 / pi: a stored Rx of 0.5 prints as 28.647890.
constexpr double kDegreesPerRadian = 57.29577951308232;
}  // namespace

void print_constants(std::FILE* out, const camera& cam, bool kappa2) {
    const calibration_constants& r = cam.constants;
    std::fprintf(out, "       f = %.6lf  [mm]\n\n", r.f);
    std::fprintf(out, "       kappa1 = %.6le  [1/mm^2]\n\n", r.kappa1);
    // The caller's flag decides, not the value: a kappa2 of 0 is still printed when asked for.
    if (kappa2) std::fprintf(out, "       kappa2 = %.6le  [1/mm^4]\n\n", r.kappa2);
    std::fprintf(out, "       Tx = %.6lf,  Ty = %.6lf,  Tz = %.6lf  [mm]\n\n", r.Tx, r.Ty, r.Tz);
    std::fprintf(out, "       Rx = %.6lf,  Ry = %.6lf,  Rz = %.6lf  [deg]\n\n",
                 r.Rx * kDegreesPerRadian, r.Ry * kDegreesPerRadian, r.Rz * kDegreesPerRadian);
    std::fprintf(out, "       R\n");
    std::fprintf(out, "       %9.6lf  %9.6lf  %9.6lf\n", r.r11, r.r12, r.r13);
    std::fprintf(out, "       %9.6lf  %9.6lf  %9.6lf\n", r.r21, r.r22, r.r23);
    std::fprintf(out, "       %9.6lf  %9.6lf  %9.6lf\n\n", r.r31, r.r32, r.r33);
    std::fprintf(out, "       sx = %.6lf\n", cam.geometry.sx);
    std::fprintf(out, "       Cx = %.6lf,  Cy = %.6lf  [pixels]\n\n", cam.geometry.Cx,
                 cam.geometry.Cy);
    std::fprintf(out, "       Tz / f = %.6lf\n\n", r.Tz / r.f);
}

void print_barrel_warning(std::FILE* out, const barrel_warning& w) {
    std::fprintf(out,
                 "\nWarning: undistorted image point to distorted image point mapping limited "
                 "by\n");
    std::fprintf(out, "         maximum barrel distortion radius of %lf\n", w.R_max);
    std::fprintf(out, "         (Xu = %lf, Yu = %lf) -> (Xd = %lf, Yd = %lf)\n\n", w.Xu, w.Yu, w.Xd,
                 w.Yd);
}

void print_accuracy(std::FILE* out, const accuracy_statistics& s) {
    // Shared by the two image plane errors, both in pixels; the object space error is in
    // millimetres and needs its own format.
    const char* plane_line =
        "         mean = %.6lf,  stddev = %.6lf,  max = %.6lf  [pix],  sse = %.6lf  [pix^2]\n\n";
    for (const barrel_warning& warning : s.warnings)
        print_barrel_warning(out, warning);
    std::fprintf(out, "       distorted image plane error:\n");
    std::fprintf(out, plane_line, s.distorted.mean, s.distorted.stddev, s.distorted.max,
                 s.distorted.sse);

    std::fprintf(out, "       undistorted image plane error:\n");
    std::fprintf(out, plane_line, s.undistorted.mean, s.undistorted.stddev, s.undistorted.max,
                 s.undistorted.sse);

    std::fprintf(out, "       object space error:\n");
    std::fprintf(out,
                 "         mean = %.6lf,  stddev = %.6lf,  max = %.6lf  [mm],  sse = %.6lf  "
                 "[mm^2]\n\n",
                 s.object_space.mean, s.object_space.stddev, s.object_space.max,
                 s.object_space.sse);

    std::fprintf(out, "       normalized calibration error:  %.6lf\n\n", s.normalized);
}

void print_errors(std::FILE* out, const camera& cam, const calibration_data& data) {
    print_accuracy(out, measure_accuracy(cam, data));
}

void dump_parameters(std::FILE* out, const camera& cam) {
    const camera_parameters& s = cam.geometry;
    const calibration_constants& r = cam.constants;
    // A reader can tell the values apart only by position, so the order is the format. kappa2
    // stands 18th, after the angles, not beside kappa1. Ten decimals give 11 significant digits,
    // so a value read back may differ from the double in its last bits.
    for (const double value :
         {s.sensor_cols, s.frame_cols, s.sensor_dx, s.sensor_dy, s.pixel_dx, s.pixel_dy, s.Cx, s.Cy,
          s.sx, r.f, r.kappa1, r.Tx, r.Ty, r.Tz, r.Rx, r.Ry, r.Rz, r.kappa2, r.spare2})
        std::fprintf(out, "%17.10le\n", value);
}
