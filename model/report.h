// The results of a calibration: the constants and the accuracy statistics as text for people,
// and the 19-number parameter dump for programs.
#pragma once

#include <cstdio>

#include "calib/camera.h"
#include "calib/points.h"
#include "model/statistics.h"

// f, kappa1, the translation, the angles in degrees, the rotation matrix, sx, the image centre
// and Tz / f.
// With kappa2 set, the line of kappa2 follows that of kappa1.
void print_constants(std::FILE* out, const camera& cam, bool kappa2 = false);

// The four accuracy statistics of the camera on the points, each after its heading; the
// barrel-limit warnings of the first come before the first heading.
void print_errors(std::FILE* out, const camera& cam, const calibration_data& data);

// The same, from statistics measured beforehand.
void print_accuracy(std::FILE* out, const accuracy_statistics& statistics);

// The three-line warning of a point clamped at the barrel limit, with the blank line before it.
void print_barrel_warning(std::FILE* out, const barrel_warning& warning);

// 19 lines of "%17.10le": the nine camera parameters, f, kappa1, Tx, Ty, Tz, Rx, Ry, Rz
// (radians) and the two reserved values, which are 0.
void dump_parameters(std::FILE* out, const camera& cam);
