// The calibration context: the workspace of the calibration stages for one run.
//
// A run owns exactly one context. The stages of the calibration read and assign its fields
// directly and hand results to each other only through it, so a test can build a context of
// its own, fill in what a stage needs and look at what the stage wrote. Everything after the
// stages (the forward model, the statistics, the reports) works on the camera value that
// camera_of takes from it, and on the points.
//
// Units: millimetres in world space, on the sensor plane and for f and the translation;
// pixels in the frame buffer; 1/mm^2 for kappa1; radians for every angle.
#pragma once

#include "calib/camera.h"
#include "calib/points.h"

// Room for a camera's name, its terminating NUL included; longer names are cut to fit.
inline constexpr int CAMERA_TYPE_SIZE = 256;

struct calib_context {
    char camera_type[CAMERA_TYPE_SIZE] = "unknown";
    camera_parameters camera_spec{};
    calibration_data calib_data{};

    // Work arrays of the linear stages: the observed, distorted sensor-plane point of each
    // calibration point and its squared distance from the image centre.
    double Xd[MAX_POINTS]{};         // [mm]
    double Yd[MAX_POINTS]{};         // [mm]
    double radius_sq[MAX_POINTS]{};  // [mm^2]

    // Solution of the first linear stage: r21..r23 / Ty in U[4..6], sx * r11..r13 / Ty in
    // U[0..2] and sx * Tx / Ty in U[3].
    double U[7]{};
    // t = |Ty| / sd(Ty) of that fit (see ncc_compute_U); infinite when it cannot be estimated.
    double ty_t = 0;

    calibration_constants calib_result{};
};

// The camera as the stages have left it.
inline camera camera_of(const calib_context& ctx) {
    return {ctx.camera_spec, ctx.calib_result};
}
