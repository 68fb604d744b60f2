// The forward camera model: from a world point to the frame-buffer pixel at which the
// calibrated camera sees it.
//
//   camera        (xc, yc, zc) = R (x, y, z) + T                                   [mm]
//   undistorted   Xu = f xc / zc,  Yu = f yc / zc                                  [mm]
//   distorted     Xu = Xd (1 + kappa1 Rd^2),  Yu = Yd (1 + kappa1 Rd^2),
//                 Rd^2 = Xd^2 + Yd^2, solved for (Xd, Yd) as a cubic in Rd          [mm]
//   frame buffer  Xf = (sx / pixel_dx) Xd + Cx,  Yf = Yd / pixel_dy + Cy           [pixels]
//
// A barrel distortion (kappa1 < 0) maps the radius Rd to Ru = Rd (1 + kappa1 Rd^2), which
// rises to (2/3) R_max at R_max = sqrt(-1 / (3 kappa1)) and falls after it. An undistorted
// point at or beyond that reach is clamped onto the circle of radius R_max, with a warning
// written to the given stream (none when it is null).
//
// Everything is read from the context's camera_spec and calib_result; nothing is checked, so
// a zero depth or pixel size gives non-finite values.
#pragma once

#include <cstdio>

#include "calib/context.h"

// The rotation matrix r11..r33 of result rebuilt from its angles Rx, Ry, Rz:
// R = Rz(Rz) * Ry(Ry) * Rx(Rx), which is orthonormal by construction.
void rotation_from_angles(calibration_constants& result);

void world_to_camera(const calib_context& ctx, double x, double y, double z, double* xc, double* yc,
                     double* zc);

void world_to_image(const calib_context& ctx, double x, double y, double z, double* Xf, double* Yf,
                    std::FILE* warnings);

void distort_point(const calib_context& ctx, double Xu, double Yu, double* Xd, double* Yd,
                   std::FILE* warnings);

// The real cube root, with the sign of v.
double signed_cbrt(double v);
