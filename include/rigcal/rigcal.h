// rigcal: camera calibration from one image of a three-dimensional calibration target, and
// the use of a calibration, as a library.
//
// The one public header. It offers, over the same code that the rigcal program runs:
//   - reading calibration points (a data file) and a camera (a preset or a camera file);
//   - calibrating: the closed-form calibration refined in f, Tz and kappa1 (mode::plain,
//     what "rigcal DATAFILE TYPE" does), or every parameter refined together (mode::full,
//     with or without the image centre), giving the camera, the four accuracy statistics and,
//     in the full modes, the standard deviation of every refined parameter;
//   - writing the report and the 19-line dump exactly as rigcal prints them, the per-point
//     residuals as CSV and the picture of the fit as SVG;
//   - using a calibration: reading a dump back into a camera, projecting world points to
//     frame-buffer pixels, and turning a pixel into its line of sight.
//
// The camera model, in the units of the dump (mm, pixels, radians):
//   camera       (xc, yc, zc) = R (x, y, z) + (Tx, Ty, Tz),  R = Rz(Rz) Ry(Ry) Rx(Rx)
//   undistorted  Xu = f xc / zc,  Yu = f yc / zc
//   distorted    Xu = Xd (1 + kappa1 (Xd^2 + Yd^2)),  Yu = Yd (1 + kappa1 (Xd^2 + Yd^2))
//   frame        column = (sx / pixel_dx) Xd + Cx,  row = Yd / pixel_dy + Cy
//
// Everything is a value; there is no global state. Every failure throws rigcal::error, whose
// what() is exactly the text that the rigcal program prints for it (where rigcal puts its own
// name before a message, as for a file it cannot open, the library's message is the part after
// "rigcal: "). Memory that C++ cannot allocate throws std::bad_alloc as usual.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rigcal {

// The version of the library, as "rigcal --version" prints it.
const char* version();

class error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// At most this many calibration points.
inline constexpr int max_points = 500;

// A calibration point: a known world point of the target [mm] and the frame-buffer pixel at
// which the camera saw it.
struct point {
    double x, y, z;
    double column, row;
};

// The points of a data file: five numbers per point, separated by any white space, as the
// C conversion "%lf" reads them. The file name appears in the messages only through the caller.
std::vector<point> read_points(std::FILE* file);
std::vector<point> read_points(const std::string& path);  // "unable to open file \"PATH\"\n"
std::vector<point> parse_points(std::string_view text);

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

// The built-in camera chosen by the first character of a camera type: '1', '2', anything
// else (an empty type included), as on rigcal's command line.
camera_model preset(std::string_view type);

// A camera file ("key = value" lines; see rigcal(5)). The messages name the file, not a
// program.
camera_model read_camera_file(const std::string& path);
camera_model parse_camera_file(std::string_view text, const std::string& name);

// A calibrated camera: the 19 values of the dump (without the two reserved ones) and the
// rotation matrix R, row by row, as the calibration computed it.
struct camera {
    double sensor_cols, frame_cols, sensor_dx, sensor_dy, pixel_dx, pixel_dy, Cx, Cy, sx;
    double f, kappa1;   // [mm], [1/mm^2]
    double Tx, Ty, Tz;  // [mm]
    double Rx, Ry, Rz;  // [rad]
    std::array<double, 9> R;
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

// A point that a barrel distortion cannot reach, placed on the circle of radius R_max [mm].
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

// Standard deviations in the report's units (mm, 1/mm^2, degrees, pixels). Cx and Cy are 0
// unless the image centre was refined.
struct standard_deviations {
    double f, kappa1, Tx, Ty, Tz, Rx, Ry, Rz, sx, Cx, Cy;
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
    // The covariance of the fitted parameters in the fit's own units, with the deviations:
    // the names of the parameters in their order ("omega1", "omega2", "omega3": the rotation
    // vector [rad] applied to the start rotation; "Tx", "Ty", "Tz" [mm]; "f" [mm]; "kappa1"
    // [1/mm^2]; "sx"; and "Cx", "Cy" [pixels] with the image centre), and the matrix, row by
    // row. Both empty when there are no deviations.
    std::vector<std::string> covariance_parameters;
    std::vector<double> covariance;
};

struct calibration {
    std::string camera_name;
    double frame_rows;  // of the camera model, 0 when not known
    mode how;
    int point_count;
    camera result;
    statistics accuracy;
    std::optional<refinement> full;  // in the full modes
};

// Calibrates the points as seen by the camera. Throws rigcal::error with the message of the
// stage that cannot go on (too few points, a flat target, a handedness problem, Ty not
// determined in the plain mode, ...).
calibration calibrate(const std::vector<point>& points, const camera_model& camera,
                      mode how = mode::plain);

// The report as rigcal prints it on standard error for a successful run: the header (with the
// mode and the camera's name), the data file line naming data_name, the constants, any
// barrel-limit warnings, the four statistics and, in the full modes, the section of standard
// deviations.
void write_report(std::FILE* out, const calibration& c, const std::string& data_name);

// The same in the three parts that rigcal prints as a run goes: the header before the data
// file is read, the data file line once it is read, and the rest once it is calibrated. (A
// run that fails ends with its message after the parts it reached.)
void write_report_header(std::FILE* out, const std::string& camera_name, mode how);
void write_report_data_line(std::FILE* out, const std::string& data_name, int point_count);
void write_report_results(std::FILE* out, const calibration& c);

// The 19 lines of "%17.10le" that rigcal prints on standard output.
void write_dump(std::FILE* out, const camera& c);

// A dump back into its camera; the matrix R is rebuilt from the angles (and may differ from
// the calibration's in the last bit). The messages name the file, not a program.
camera read_dump(const std::string& path);
camera parse_dump(std::string_view text, const std::string& name);

// The per-point residuals as CSV (a header line, one row per point) and the SVG picture of
// the fit, as "rigcal --residuals" and "rigcal --plot" write them.
void write_residuals(std::FILE* out, const calibration& c, const std::vector<point>& points);
void write_plot(std::FILE* out, const calibration& c, const std::vector<point>& points,
                const std::string& data_name);

// The frame-buffer pixel at which the camera sees a world point [mm]. Throws rigcal::error
// ("the point lies behind the camera\n") when it does not lie in front of it.
struct pixel {
    double column, row;
};
pixel project(const camera& c, double x, double y, double z);

// The line of sight of a frame-buffer pixel: the camera centre and the unit direction, in
// world coordinates, of the points seen at it. Throws rigcal::error when the pixel lies beyond
// the reach of a barrel distortion, where the model shows no point.
struct ray {
    std::array<double, 3> centre, direction;
};
ray line_of_sight(const camera& c, double column, double row);

// Synthetic data, as rigcal-synth makes it: a known camera looking at a known target, the
// frame-buffer positions computed through the camera model, with Gaussian pixel noise.

// The camera of a model with known constants: its geometry with sx, and R from the angles.
camera make_camera(const camera_model& model, double f, double kappa1, double sx, double Tx,
                   double Ty, double Tz, double Rx, double Ry, double Rz);

enum class target_shape {
    planes,  // parallel planes z = const, each a square grid of points
    grid,    // a cubic 3-D grid
    box      // points drawn uniformly from a box
};

struct target {
    target_shape shape = target_shape::planes;
    int points = 90;           // 1 to max_points
    int planes = 3;            // for target_shape::planes
    double size = 100;         // [mm] half the extent in x and y
    double depth = 100;        // [mm] extent in z, centred on z = 0
    bool left_handed = false;  // the world points written with z mirrored
};

// The target's points as the camera sees them, each frame coordinate with Gaussian noise of
// the given standard deviation [pixels], drawn from a generator seeded with seed: the same
// points on every machine.
std::vector<point> synthesize(const camera& truth, const target& object, double noise,
                              std::uint64_t seed);

// count further points of the target (at most max_points), noise-free, for measuring the
// error of a calibration on points it did not use.
std::vector<point> synthesize_holdout(const camera& truth, const target& object, std::uint64_t seed,
                                      int count);

// The points as a data file, with the given number of decimals per number, or the 17
// significant digits that read back bit for bit when decimals is negative.
std::string format_points(const std::vector<point>& points, int decimals);

// The number of points seen outside the frame: a column outside 0 to frame_cols or a row
// outside 0 to frame_rows.
int points_outside_frame(const std::vector<point>& points, double frame_cols, double frame_rows);

// Using a calibration elsewhere.

// The whole calibration as a labelled JSON object (UTF-8), as "rigcal --json" writes it; see
// rigcal(5). data_name is the data file's name as given.
std::string to_json(const calibration& c, const std::string& data_name);

// The frame-buffer pixel at which the camera's pinhole model, without distortion (kappa1 = 0),
// shows the point that the camera sees at the pixel (column, row): the same line of sight.
// Throws rigcal::error as line_of_sight does beyond the reach of a barrel distortion.
pixel undistort(const camera& c, double column, double row);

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

// The conversion of a camera whose frame has frame_rows lines (0: 2 Cy lines).
opencv_model to_opencv(const camera& c, double frame_rows);
opencv_model to_opencv(const calibration& c);

// The file that the vision library's FileStorage reads (its YAML dialect), as "rigcal
// --opencv" writes it, and the camera_info YAML of robot middleware, as "rigcal --ros" writes
// it; see rigcal(5).
std::string opencv_text(const opencv_model& m);
std::string ros_text(const opencv_model& m, const std::string& camera_name);
void write_opencv(std::FILE* out, const opencv_model& m);
void write_ros(std::FILE* out, const opencv_model& m, const std::string& camera_name);

// A calibration read back: a JSON file as to_json writes it or a parameter dump, told apart
// by their content (a JSON object begins with "{"). From JSON the rotation matrix is the one
// written; from a dump it is rebuilt from the angles. The messages name the file, not a
// program.
camera read_calibration(const std::string& path);
camera parse_calibration(std::string_view text, const std::string& name);

}  // namespace rigcal
