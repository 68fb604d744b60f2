// The camera value: everything the parameter dump describes, the geometry of the sensor and
// frame buffer and the calibration constants, in one small record that the forward model,
// the statistics, the reports and every later room work on.
//
//   camera        (xc, yc, zc) = R (x, y, z) + T, R row by row in r11 .. r33        [mm]
//   undistorted   Xu = f xc / zc,  Yu = f yc / zc                                  [mm]
//   distorted     Xu = Xd (1 + kappa1 (Xd^2 + Yd^2)), likewise Yu                  [mm]
//   frame buffer  column = (sx / pixel_dx) Xd + Cx,  row = Yd / pixel_dy + Cy      [pixels]
//
// The rotation is held twice, as its angles and as its matrix, each exactly as the stage that
// computed it left it: a matrix rebuilt from the angles can differ from the stages' matrix in
// the last bit, and the report prints the matrix while the dump writes the angles. The two
// functions at the end are the one place that converts between them.
#pragma once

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
    double kappa2;      // [1/mm^4] second radial term: Xu = Xd (1 + kappa1 Rd^2 + kappa2 Rd^4); 0
                        // unless fitted
    double spare2;      // reserved, always 0
    double Tx, Ty, Tz;  // [mm]
    double Rx, Ry, Rz;  // [rad]
    double r11, r12, r13;
    double r21, r22, r23;
    double r31, r32, r33;
};

struct camera {
    camera_parameters geometry;
    calibration_constants constants;
};

// The matrix r11 .. r33 rebuilt from the angles: R = Rz(Rz) * Ry(Ry) * Rx(Rx), orthonormal by
// construction.
void rotation_from_angles(calibration_constants& r);

// The angles Rx, Ry, Rz of the matrix, read from r11, r12, r13, r21, r22, r23 and r31; the
// matrix is left as it is. The inverse of rotation_from_angles for Ry strictly between -90 and
// 90 degrees.
void angles_from_rotation(calibration_constants& r);
