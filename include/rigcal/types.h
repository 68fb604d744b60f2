// SPDX-License-Identifier: MIT
// rigcal's value types: points, cameras, calibrations and their accounts. Every part of the
// library works on these; include/rigcal/rigcal.h has the functions over them.
//
// The camera model, in the units of the dump (mm, pixels, radians):
//   camera       (xc, yc, zc) = R (x, y, z) + (Tx, Ty, Tz),  R = Rz(Rz) Ry(Ry) Rx(Rx)
//   undistorted  Xu = f xc / zc,  Yu = f yc / zc
//   distorted    Xu = Xd (1 + kappa1 Rd^2 + kappa2 Rd^4),  Yu = Yd (1 + kappa1 Rd^2 + kappa2 Rd^4),
//                Rd^2 = Xd^2 + Yd^2 (kappa2 is 0 unless a calibration fitted it)
//   frame        column = (sx / pixel_dx) Xd + Cx,  row = Yd / pixel_dy + Cy
//
// Everything is a plain value; nothing holds state between calls.
#pragma once

#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rigcal {

// What went wrong, for a caller to act on without reading the message.
enum class error_code {
    invalid_input,    // a file's contents, an argument or a combination of options refused
    not_finite,       // a value that is not a finite number, read or computed
    too_few_points,   // fewer points than the calibration has unknowns
    too_many_points,  // more points than the plain mode takes (max_points)
    coplanar,         // the target's points lie on one plane
    handedness,       // the closed form ends with f <= 0 or points behind the camera: the
                      // target is measured in a frame of the other handedness, or gross errors
    undetermined,     // a parameter that the data cannot fix (Ty seen too near the row of Cy)
    no_convergence,   // a fit that reached no solution
    no_consensus,     // the robust fit found no set of points that agree on one camera
    outliers,         // gross errors in some points: the closed form fails on them, a robust
                      // start calibrates the points
    out_of_view,      // a point behind the camera, or a pixel beyond the distortion's reach
    cannot_open,      // a file that cannot be opened for reading
    cannot_write,     // an output that cannot be written
};

// The code's name as written above ("coplanar"), for messages and bindings.
const char* error_code_name(error_code code);

// Every failure of the library but memory: its code, and a message that states the fault.
// what() is the text that the rigcal program prints for it (where rigcal puts its own name
// before a message, as for a file it cannot open, the library's message is the part after
// "rigcal: "); the programs add their advice from the code, never from the text.
class error : public std::runtime_error {
  public:
    error(error_code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    error_code code() const noexcept { return code_; }

  private:
    error_code code_;
};

// Memory that the library's own allocations cannot have: a std::bad_alloc whose what() names
// the allocation, in the words that rigcal prints ("ncc compute U: unable to allocate matrix
// M\n"). Memory that C++ cannot allocate throws std::bad_alloc as usual.
class out_of_memory : public std::bad_alloc {
  public:
    explicit out_of_memory(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

// The plain mode calibrates at most this many points; the full modes take any number.
inline constexpr int max_points = 500;

// A calibration point: a known world point of the target [mm] and the frame-buffer pixel at
// which the camera saw it.
struct point {
    double x, y, z;
    double column, row;
};

// A camera as it is given to a calibration: the name the report prints and the geometry of
// its sensor and frame buffer.
struct camera_model {
    std::string name;
    double sensor_cols, frame_cols;  // sensor elements and frame-buffer pixels along a line
    double sensor_dx, sensor_dy;     // [mm] sensor element pitch
    double pixel_dx, pixel_dy;       // [mm] one frame-buffer pixel on the sensor
    double Cx, Cy;                   // [pixels] image centre
    double frame_rows;               // frame-buffer lines, 0 when not known
};

// A calibrated camera: the 19 values of the dump (without the two reserved ones). The
// rotation is held once, as its angles; R() is its matrix, row by row, built from them.
struct camera {
    double sensor_cols, frame_cols, sensor_dx, sensor_dy, pixel_dx, pixel_dy, Cx, Cy, sx;
    double f, kappa1;   // [mm], [1/mm^2]
    double Tx, Ty, Tz;  // [mm]
    double Rx, Ry, Rz;  // [rad]
    double kappa2 = 0;  // [1/mm^4] the second radial term, the dump's line 18; 0 unless fitted

    // R = Rz(Rz) Ry(Ry) Rx(Rx), orthonormal by construction.
    std::array<double, 9> R() const;
};

enum class mode {
    plain,                  // the closed form, then f, Tz and kappa1 refined
    full,                   // every parameter refined together, the image centre fixed
    full_with_image_centre  // as full, and Cx, Cy refined too
};

// mean, sample standard deviation, largest value and sum of squares of per-point errors.
struct error_summary {
    double mean, stddev, max, sse;
};

// A point that a barrel distortion cannot reach, placed on the circle of radius R_max [mm]:
// its undistorted point and where it was clamped to.
struct barrel_warning {
    double R_max, Xu, Yu, Xd, Yd;
};

struct statistics {
    error_summary distorted_plane;    // [pixels] projected against observed pixel
    error_summary undistorted_plane;  // [pixels] the same on the undistorted sensor plane
    error_summary object_space;       // [mm] distance from the observed line of sight
    double normalized;                // lateral error over a pixel's quantisation error
    std::vector<barrel_warning> warnings;
};

// One point's fit: where the camera projects it and the error against where it was seen.
struct residual {
    double projected_column, projected_row;  // [pixels]
    double error_column, error_row;          // [pixels] projected minus seen
    double error;                            // [pixels] the length of that error
    bool clamped;                            // projected onto the barrel limit
};

// Standard deviations in the report's units (mm, 1/mm^2, degrees, pixels). Cx and Cy are 0
// unless the image centre was refined.
struct standard_deviations {
    double f, kappa1, Tx, Ty, Tz, Rx, Ry, Rz, sx, Cx, Cy;
    double kappa2 = 0;  // [1/mm^4], 0 unless kappa2 was fitted
};

// A point that the robust fit rejected as an outlier: its number in the data file, counted
// from 1, and its error [pixels] under the final camera.
struct rejected_point {
    int number;
    double error;
};

// Whether a full fit could give standard deviations.
enum class covariance_status {
    available,
    no_degrees_of_freedom,  // 2n <= p
    singular                // J^T J has not full rank at the solution
};

// What the full modes add: the fit's own account.
struct refinement {
    int parameters;    // 9, or 11 with the image centre
    int evaluations;   // of the residuals
    bool converged;    // false when the fit stopped on its evaluation limit
    int start_origin;  // 0, or the point (from 1) to which the start moved the world origin
    double s;          // [pixels] the residuals' standard error, when there are degrees of
                       // freedom
    std::optional<standard_deviations> deviations;  // none when J^T J is singular or 2n <= p
    int status = 0;     // the minimiser's stopping status (1 to 8, see refine/refine.h)
    int jacobians = 0;  // evaluations of the Jacobian
    double sse = 0;     // [pixels^2] at the solution
    covariance_status covariance = covariance_status::no_degrees_of_freedom;

    bool kappa2 = false;  // the second radial term was fitted (one parameter more)
    bool robust = false;  // outliers were rejected (calibration_options::robust)
    // With robust: the rejected points in file order; the camera, the statistics and the
    // standard deviations are those of the other points, all_points summarises the distorted
    // image plane error over every point, and outlier_threshold is the error [pixels] above
    // which a point is one (outlier_factor sigma, the factor set by the number of inliers).
    std::vector<rejected_point> outliers;
    std::optional<error_summary> all_points;
    double outlier_threshold = 0;
    double outlier_factor = 0;
    // Without robust: the number of points whose error exceeds far_limit = 5 sigma [pixels],
    // sigma the smaller of s and the median error over sqrt(2 ln 2) (the estimate of the
    // robust fit, which gross errors do not inflate): points that a robust fit would reject.
    int far_points = 0;
    double far_limit = 0;
    // With the image centre refined: it lies outside the frame, or its standard deviation
    // exceeds 5 % of the frame's width.
    bool centre_undetermined = false;
    // With the centre fixed: how much a fit of the centre too would lower the sum of squares
    // [pixels^2] (predicted by one Gauss-Newton step of that fit), when that exceeds the
    // chi-square 99.9 % level of two parameters (13.8155 s^2); 0 otherwise.
    double centre_gain = 0;
    // Without kappa2: how much a fit of kappa2 too would lower the sum of squares [pixels^2]
    // (one Gauss-Newton step), when that exceeds the chi-square 99.9 % level of one parameter
    // (10.8276 s^2); 0 otherwise.
    double kappa2_gain = 0;
    // The covariance of the fitted parameters in the fit's own units, when it is available:
    // the names of the parameters in their order ("omega1", "omega2", "omega3": the rotation
    // vector [rad] applied to the start rotation; "Tx", "Ty", "Tz" [mm]; "f" [mm]; "kappa1"
    // [1/mm^2]; "sx"; "Cx", "Cy" [pixels] with the image centre; "kappa2" [1/mm^4], last, when
    // it is fitted), and the matrix
    // s^2 (J^T J)^-1, row by row. Both empty otherwise.
    std::vector<std::string> covariance_parameters;
    std::vector<double> covariance_matrix;
};

struct calibration {
    std::string camera_name;
    double frame_rows;  // of the camera model, 0 when not known
    mode how;
    int point_count;
    camera result;
    statistics accuracy;
    std::optional<refinement> full;   // in the full modes
    std::vector<residual> residuals;  // point by point, in the points' order
    // In the plain mode: 0, or the point (from 1) to which the closed form moved the world
    // origin because Ty was weakly determined with the data's own origin.
    int moved_origin = 0;
    // In the plain mode: the mean distorted image plane error [pixels] of the full refinement
    // of the same points, when it is below a third of the plain mode's and lower by more than
    // 0.01 px (the plain mode's fit is poor); 0 otherwise.
    double full_mean = 0;
};

// How to calibrate: the mode, and what the full modes may add.
struct calibration_options {
    mode how = mode::plain;
    bool kappa2 = false;  // full modes: fit the second radial term kappa2 too
    bool robust = false;  // full modes: a robust start, and outliers rejected
};

// A frame-buffer pixel [pixels].
struct pixel {
    double column, row;
};

// A line of sight: the camera centre and the unit direction, in world coordinates.
struct ray {
    std::array<double, 3> centre, direction;
};

// A camera in the common vision library's model: the camera matrix K, row by row (fx = f sx /
// pixel_dx, fy = f / pixel_dy, cx = Cx, cy = Cy), distortion coefficients fitted by linear
// least squares to the camera's own mapping from pinhole to distorted pixel over the frame,
// and the pose as a rotation vector and a translation (camera = R world + T, as rigcal's).
struct opencv_model {
    int image_width, image_height;  // frame_cols and frame_rows (or 2 Cy, rounded)
    std::array<double, 9> camera_matrix;
    // "plumb_bob": k1, k2, p1, p2, k3; "rational_polynomial": k1, k2, p1, p2, k3, k4, k5, k6
    std::string distortion_model;
    std::vector<double> distortion;
    std::array<double, 3> rvec, tvec;
    double max_error, rms_error;   // [pixels] of the fitted distortion, on a finer grid
    int fit_points, check_points;  // the grid points of the fit and of the check
};

enum class target_shape {
    planes,  // parallel planes z = const, each a square grid of points
    grid,    // a cubic 3-D grid
    box      // points drawn uniformly from a box
};

// The target of synthetic data.
struct target {
    target_shape shape = target_shape::planes;
    int points = 90;           // at least 1
    int planes = 3;            // for target_shape::planes
    double size = 100;         // [mm] half the extent in x and y
    double depth = 100;        // [mm] extent in z, centred on z = 0
    bool left_handed = false;  // the world points written with z mirrored
};

}  // namespace rigcal
