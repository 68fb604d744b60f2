#include "model/report.h"

#include <initializer_list>

#include "model/statistics.h"

namespace {
constexpr double kDegreesPerRadian = 57.29577951308232;
}  // namespace

void print_constants(std::FILE* out, const camera_parameters& camera,
                     const calibration_constants& r) {
    std::fprintf(out, "       f = %.6lf  [mm]\n\n", r.f);
    std::fprintf(out, "       kappa1 = %.6le  [1/mm^2]\n\n", r.kappa1);
    std::fprintf(out, "       Tx = %.6lf,  Ty = %.6lf,  Tz = %.6lf  [mm]\n\n", r.Tx, r.Ty, r.Tz);
    std::fprintf(out, "       Rx = %.6lf,  Ry = %.6lf,  Rz = %.6lf  [deg]\n\n",
                 r.Rx * kDegreesPerRadian, r.Ry * kDegreesPerRadian, r.Rz * kDegreesPerRadian);
    std::fprintf(out, "       R\n");
    std::fprintf(out, "       %9.6lf  %9.6lf  %9.6lf\n", r.r11, r.r12, r.r13);
    std::fprintf(out, "       %9.6lf  %9.6lf  %9.6lf\n", r.r21, r.r22, r.r23);
    std::fprintf(out, "       %9.6lf  %9.6lf  %9.6lf\n\n", r.r31, r.r32, r.r33);
    std::fprintf(out, "       sx = %.6lf\n", camera.sx);
    std::fprintf(out, "       Cx = %.6lf,  Cy = %.6lf  [pixels]\n\n", camera.Cx, camera.Cy);
    std::fprintf(out, "       Tz / f = %.6lf\n\n", r.Tz / r.f);
}

void print_errors(std::FILE* out, const calib_context& ctx) {
    const char* plane_line =
        "         mean = %.6lf,  stddev = %.6lf,  max = %.6lf  [pix],  sse = %.6lf  [pix^2]\n\n";
    double mean, stddev, max, sse;
    distorted_plane_error(ctx, &mean, &stddev, &max, &sse, out);
    std::fprintf(out, "       distorted image plane error:\n");
    std::fprintf(out, plane_line, mean, stddev, max, sse);

    undistorted_plane_error(ctx, &mean, &stddev, &max, &sse);
    std::fprintf(out, "       undistorted image plane error:\n");
    std::fprintf(out, plane_line, mean, stddev, max, sse);

    object_space_error(ctx, &mean, &stddev, &max, &sse);
    std::fprintf(out, "       object space error:\n");
    std::fprintf(out,
                 "         mean = %.6lf,  stddev = %.6lf,  max = %.6lf  [mm],  sse = %.6lf  "
                 "[mm^2]\n\n",
                 mean, stddev, max, sse);

    normalized_error(ctx, &mean);
    std::fprintf(out, "       normalized calibration error:  %.6lf\n\n", mean);
}

void dump_parameters(std::FILE* out, const camera_parameters& s, const calibration_constants& r) {
    for (const double value :
         {s.sensor_cols, s.frame_cols, s.sensor_dx, s.sensor_dy, s.pixel_dx, s.pixel_dy, s.Cx, s.Cy,
          s.sx, r.f, r.kappa1, r.Tx, r.Ty, r.Tz, r.Rx, r.Ry, r.Rz, r.spare1, r.spare2})
        std::fprintf(out, "%17.10le\n", value);
}
