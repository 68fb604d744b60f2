// The calibration context: every record that one calibration run carries.
//
// A run owns exactly one context. The stages of the calibration read and assign its fields
// directly and hand results to each other only through it, so a test can build a context of
// its own, fill in what a stage needs and look at what the stage wrote.
//
// Units: millimetres in world space, on the sensor plane and for f and the translation;
// pixels in the frame buffer; 1/mm^2 for kappa1; radians for every angle.
#pragma once

#include <cstdio>

// Capacity of every per-point array; a data file may hold at most this many points.
inline constexpr int MAX_POINTS = 500;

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

// The calibration points, point k of the data file at index k.
struct calibration_data {
    int point_count;             // 0 to MAX_POINTS
    double world_x[MAX_POINTS];  // [mm]
    double world_y[MAX_POINTS];  // [mm]
    double world_z[MAX_POINTS];  // [mm]
    double frame_x[MAX_POINTS];  // [pixels] column at which the point was seen
    double frame_y[MAX_POINTS];  // [pixels] row at which the point was seen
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

struct calib_context {
    char camera_type[256] = "unknown";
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

    calibration_constants calib_result{};

    // Where the matrix toolkit writes its diagnostics (a failed solve, exhausted memory).
    std::FILE* log = stderr;
};
