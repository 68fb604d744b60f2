// The results of a calibration: the constants and the accuracy statistics as text for people,
// and the 19-number parameter dump for programs.
#pragma once

#include <cstdio>

#include "calib/context.h"

// f, kappa1, the translation, the angles in degrees, the rotation matrix, sx, the image centre
// and Tz / f.
void print_constants(std::FILE* out, const camera_parameters& camera,
                     const calibration_constants& result);

// The four accuracy statistics, each computed right before its heading, so that warnings of
// the forward model (written to the same stream) come before the first heading.
void print_errors(std::FILE* out, const calib_context& ctx);

// 19 lines of "%17.10le": the nine camera parameters, f, kappa1, Tx, Ty, Tz, Rx, Ry, Rz
// (radians) and the two reserved values, which are 0.
void dump_parameters(std::FILE* out, const camera_parameters& camera,
                     const calibration_constants& result);
