// SPDX-License-Identifier: MIT
// The calibration context: the workspace of the closed-form stages and of the plain mode's
// refinement for one run.
//
// A run owns exactly one context. The stages read and assign its fields directly and hand
// results to each other only through it, so a test can build a context of its own, fill in
// what a stage needs and look at what the stage wrote. Its records are the stages' own: the
// camera geometry with the scale factor the stages compute, the constants with the rotation
// matrix the stages compute, and the points as columns. Nothing outside noncoplanar/ sees it:
// the stages hand on a camera value (camera_of) and take the points as a span.
//
// Units: millimetres in world space, on the sensor plane and for f and the translation;
// pixels in the frame buffer; 1/mm^2 for kappa1; radians for every angle.
#pragma once

#include <span>
#include <vector>

#include "model/camera_model.h"
#include "rigcal/types.h"

namespace rigcal::detail {

// Geometry of the camera's sensor and frame buffer, in the order of the parameter dump.
struct camera_parameters {
    double sensor_cols;  // sensor elements along a line (x)
    double frame_cols;   // frame-buffer pixels along a line
    double sensor_dx;    // [mm] pitch of the sensor elements along x
    double sensor_dy;    // [mm] pitch of the sensor elements along y
    double pixel_dx;     // [mm/pixel] effective width of a frame-buffer pixel on the sensor
    double pixel_dy;     // [mm/pixel] effective height of a frame-buffer pixel on the sensor
    double Cx;           // [pixels] frame-buffer column of the image centre
    double Cy;           // [pixels] frame-buffer row of the image centre
    double sx;           // horizontal scale factor: column offsets are divided by it
};

// The calibration constants. camera = R * world + T, R row by row in r11 .. r33.
struct calibration_constants {
    double f;           // [mm] effective focal length
    double kappa1;      // [1/mm^2] radial distortion: Xu = Xd * (1 + kappa1 * (Xd^2 + Yd^2))
    double spare1;      // reserved, always 0
    double spare2;      // reserved, always 0
    double Tx, Ty, Tz;  // [mm]
    double Rx, Ry, Rz;  // [rad]
    double r11, r12, r13;
    double r21, r22, r23;
    double r31, r32, r33;
};

// The calibration points as columns, point k of the data at index k.
struct calibration_data {
    int point_count = 0;
    std::vector<double> world_x;  // [mm]
    std::vector<double> world_y;  // [mm]
    std::vector<double> world_z;  // [mm]
    std::vector<double> frame_x;  // [pixels] column at which the point was seen
    std::vector<double> frame_y;  // [pixels] row at which the point was seen
};

// Room for a camera's name, its terminating NUL included; longer names are cut to fit.
inline constexpr int kCameraTypeSize = 256;

struct calib_context {
    char camera_type[kCameraTypeSize] = "unknown";
    camera_parameters camera_spec{};
    calibration_data calib_data{};

    // Work arrays of the linear stages, one element per point: the observed, distorted
    // sensor-plane point of each calibration point and its squared distance from the image
    // centre.
    std::vector<double> Xd;         // [mm]
    std::vector<double> Yd;         // [mm]
    std::vector<double> radius_sq;  // [mm^2]

    // Solution of the first linear stage: r21..r23 / Ty in U[4..6], sx * r11..r13 / Ty in
    // U[0..2] and sx * Tx / Ty in U[3].
    double U[7]{};
    // t = |Ty| / sd(Ty) of that fit (see ncc_compute_U); infinite when it cannot be estimated.
    double ty_t = 0;

    calibration_constants calib_result{};
};

// The points into the context, shifted so that origin is the world's origin (x - ox, and
// likewise), with the work arrays sized to them.
void set_points(calib_context& ctx, std::span<const point> points,
                const double origin[3] = nullptr);

// The camera's name (cut to fit camera_type) and geometry into the context, sx at 1.
void apply_camera(calib_context& ctx, const camera_model& camera);

void preset_quickcam(calib_context& ctx);      // camera type '1'
void preset_dv(calib_context& ctx);            // camera type '2'
void preset_photometrics(calib_context& ctx);  // any other camera type

// Applies the preset chosen by the first character of a camera-type argument.
void apply_camera_preset(calib_context& ctx, const char* camera_type);

// The camera as the stages have left it, with the matrix they computed.
posed_camera camera_of(const calib_context& ctx);

}  // namespace rigcal::detail
