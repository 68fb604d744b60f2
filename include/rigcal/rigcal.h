// SPDX-License-Identifier: MIT
// rigcal: camera calibration from one image of a three-dimensional calibration target, and
// the use of a calibration, as a library.
//
// The public functions. They offer, over the same code that the rigcal program runs:
//   - reading calibration points (a data file) and a camera (a preset or a camera file);
//   - calibrating: the closed-form calibration refined in f, Tz and kappa1 (mode::plain,
//     what "rigcal DATAFILE TYPE" does), or every parameter refined together (mode::full,
//     with or without the image centre), giving the camera, the four accuracy statistics, the
//     residual of every point and, in the full modes, the standard deviation of every refined
//     parameter;
//   - writing the report and the 19-line dump exactly as rigcal prints them, the per-point
//     residuals as CSV and the picture of the fit as SVG;
//   - using a calibration: reading a dump back into a camera, projecting world points to
//     frame-buffer pixels, and turning a pixel into its line of sight.
// The value types, and the camera model they describe, are in rigcal/types.h.
//
// Every failure throws rigcal::error, whose what() is exactly the text that the rigcal program
// prints for it. Every text is written and read the same under any locale: numbers always
// with a decimal point.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "rigcal/thresholds.h"
#include "rigcal/types.h"

namespace rigcal {

// The version of the library, as "rigcal --version" prints it.
RIGCAL_API const char* version();

// The points of a data file: five numbers per point, separated by any white space, as the
// C conversion "%lf" reads them (in the C locale, whatever the caller's). The file name appears
// in the messages only through the caller. A file of more than limit points is refused with the
// plain mode's message of too many points; a negative limit takes any number.
RIGCAL_API std::vector<point> read_points(std::FILE* file, int limit);
RIGCAL_API std::vector<point> read_points(std::FILE* file);
RIGCAL_API std::vector<point> read_points(
    const std::string& path);  // "unable to open file \"PATH\"\n"
RIGCAL_API std::vector<point> parse_points(std::string_view text);

// The file at path opened for reading, to be closed with std::fclose; null when it cannot be
// opened or is a directory (which opens for reading but yields no data).
RIGCAL_API std::FILE* open_input_file(const std::string& path);

// The built-in camera chosen by the first character of a camera type: '1', '2', anything
// else (an empty type included), as on rigcal's command line.
RIGCAL_API camera_model preset(std::string_view type);

// A camera known by its frame alone, for a sensor whose pixel pitch is not known: cols x rows
// square pixels of the nominal pitch nominal_pixel_mm, read out one to one, the image centre
// at the frame's middle (cols / 2, rows / 2), named "frame COLS x ROWS (nominal 0.01 mm
// pixels)". f and kappa1 come out in the nominal millimetres: f / nominal_pixel_mm is the
// focal length in pixels, which the pitch does not change. Throws rigcal::error
// (invalid_input) unless cols and rows are whole numbers from 1 to 100000; the text form is
// "COLSxROWS" ("1280x960"), refused with "the frame must be COLSxROWS, ..., not \"TEXT\"".
inline constexpr double nominal_pixel_mm = 0.01;
RIGCAL_API camera_model frame_camera(int cols, int rows);
RIGCAL_API camera_model frame_camera(std::string_view size);

// A camera file ("key = value" lines; see rigcal(5)). The messages name the file, not a
// program.
RIGCAL_API camera_model read_camera_file(const std::string& path);
RIGCAL_API camera_model parse_camera_file(std::string_view text, const std::string& name);

// The fewest points a calibration takes: the closed form that starts every mode has seven
// unknowns.
inline constexpr int fewest_points = 7;

// "STAGE calibration: error - too few points: N, where a calibration needs at least 7\n", the
// stage "full" or "robust" ("calibration: error - ..." for the plain mode): the message of
// error_code::too_few_points in the full modes. The plain mode's stages have their own texts
// (the system of the closed form with more columns than rows), which its report keeps.
RIGCAL_API std::string too_few_points_message(const calibration_options& options,
                                              std::size_t count);

// Calibrates the points as seen by the camera. Throws rigcal::error with the message of the
// stage that cannot go on (too few points, more than max_points in the plain mode, a flat
// target, a handedness problem, Ty not determined in the plain mode, ...), and for a camera
// model that no camera file describes ("the camera model's sensor_dx = 0 is not positive": a
// size not positive, a value not finite).
RIGCAL_API calibration calibrate(const std::vector<point>& points, const camera_model& camera,
                                 mode how = mode::plain);
// The same with options; a lens of more than kappa1 and robust need a full mode ("--kappa2 and
// --robust need a full mode" otherwise).
RIGCAL_API calibration calibrate(const std::vector<point>& points, const camera_model& camera,
                                 const calibration_options& options);

// Calibrates several views of one camera together: one data file's points a view (world points
// in the target's frame of that view), the camera's intrinsics (f, kappa1, sx, and kappa2 and
// the centre as the options fit them) shared by every view, a pose for each. A view whose
// points lie on a plane is taken when there are two views or more. The calibration's views
// hold each view's pose, statistics, inliers and covariance (calibration::views); its result
// is the first view's camera. names name the views in messages and in the result ("view N"
// where a name is missing). One view is calibrated as calibrate(points, ...) calibrates it;
// several need a full mode. Throws rigcal::error as calibrate does, with the view's name
// before the message of a view that cannot be calibrated, and (error_code::outliers) for a view
// that does not fit the others, which a robust fit sets aside instead (calibration::set_aside).
RIGCAL_API calibration calibrate_views(const std::vector<std::vector<point>>& views,
                                       const camera_model& camera,
                                       const calibration_options& options,
                                       const std::vector<std::string>& names = {});

// The lens models, in the order of lens_model; each one's name ("radial_kappa1_kappa2") and the
// names of the parameters that a fit of it holds, in their order ("kappa1", "kappa2"). A name
// that is no model's throws rigcal::error (invalid_input).
RIGCAL_API std::vector<lens_model> lens_models();
RIGCAL_API std::string lens_model_name(lens_model model);
RIGCAL_API lens_model lens_model_named(std::string_view name);
RIGCAL_API std::vector<std::string> lens_parameters(lens_model model);

// The report as rigcal prints it on standard error for a successful run: the header (with the
// mode and the camera's name), the data file line naming data_name, the constants, any
// warnings of points clamped at the lens's reach, the four statistics and, in the full modes, the
// section of standard deviations.
RIGCAL_API void write_report(std::FILE* out, const calibration& c, const std::string& data_name);

// The same in the three parts that rigcal prints as a run goes: the header before the data
// file is read, the data file line once it is read, and the rest once it is calibrated. (A
// run that fails ends with its message after the parts it reached.)
RIGCAL_API void write_report_header(std::FILE* out, const std::string& camera_name, mode how);
RIGCAL_API void write_report_data_line(std::FILE* out, const std::string& data_name,
                                       int point_count);
RIGCAL_API void write_report_results(std::FILE* out, const calibration& c);
// The line after the results of a camera whose pixel pitch is nominal (frame_camera): the focal
// length in pixels, fx = sx f / pixel_dx and fy = f / pixel_dy, which the pitch does not change.
RIGCAL_API void write_report_focal_in_pixels(std::FILE* out, const camera& c);

// The 19 lines of "%17.10le" that rigcal prints on standard output.
RIGCAL_API void write_dump(std::FILE* out, const camera& c);

// A dump back into its camera, which holds the angles: its R() may differ from the matrix
// that the calibration printed in the last bit. The messages name the file, not a program.
RIGCAL_API camera read_dump(const std::string& path);
RIGCAL_API camera parse_dump(std::string_view text, const std::string& name);

// The per-point residuals as CSV (a header line, one row per point) and the SVG picture of
// the fit, as "rigcal --residuals" and "rigcal --plot" write them, from the calibration's
// residuals (computed again when it holds none, as a calibration put together by hand).
RIGCAL_API void write_residuals(std::FILE* out, const calibration& c,
                                const std::vector<point>& points);
// The picture shades the frame by the uncertainty of the intrinsics (pixel_uncertainty_map)
// when the calibration has a covariance, with the contour of valid_below pixels as the edge
// of the region where the calibration is valid (default_valid_below unless given: "rigcal
// --valid-below PX"). A calibration of several views (calibrate_views, the points every
// view's one after another) is drawn as a picture for each view through its own pose, then one
// of every view's points: the frame's coverage.
inline constexpr double default_valid_below = 0.5;  // [pixels]
RIGCAL_API void write_plot(std::FILE* out, const calibration& c, const std::vector<point>& points,
                           const std::string& data_name, double valid_below = default_valid_below);

// The frame-buffer pixel at which the camera sees a world point [mm]. Throws rigcal::error
// when it does not lie in front of it ("the point lies behind the camera\n"), when it lies
// beyond the reach of a distortion of negative kappa1, whose pixels end at a circle (the pixel
// of the model's clamp would show a point that is not there), and when its pixel is not finite;
// not_finite ("the point is not finite\n") for a coordinate that is NaN or infinite.
RIGCAL_API pixel project(const camera& c, double x, double y, double z);

// The line of sight of a frame-buffer pixel: the camera centre and the unit direction, in
// world coordinates, of the points seen at it. Throws rigcal::error when the pixel lies beyond
// the reach of a distortion of negative kappa1 (pincushion), where the model shows no point,
// and when the centre or the unit direction cannot be given in finite numbers; not_finite ("the
// pixel is not finite\n") for a column or row that is NaN or infinite.
RIGCAL_API ray line_of_sight(const camera& c, double column, double row);

// Synthetic data, as rigcal-synth makes it: a known camera looking at a known target, the
// frame-buffer positions computed through the camera model, with Gaussian pixel noise.

// The camera of a model with known constants: its geometry with sx. Throws rigcal::error for
// a camera that the readers of a dump or a JSON calibration refuse ("the camera's f = 0 is
// not positive"; not_finite for a value that is not finite).
RIGCAL_API camera make_camera(const camera_model& model, double f, double kappa1, double sx,
                              double Tx, double Ty, double Tz, double Rx, double Ry, double Rz);

// The target's points as the camera sees them, each frame coordinate with Gaussian noise of
// the given standard deviation [pixels], drawn from a generator seeded with seed: the same
// points on every machine. Throws error (invalid_input) for a scene that no camera takes a
// picture of: a camera value that is not finite, or a size, sx or f that is not positive; a
// negative number of points or noise, more than 1000000 points, fewer than one plane, a size or
// depth of the target that is not finite or not positive (a depth may be 0); and error
// (out_of_view) naming the first point that the camera shows nowhere: behind it, or beyond its
// lens's reach (never moved onto the reach's circle).
RIGCAL_API std::vector<point> synthesize(const camera& truth, const target& object, double noise,
                                         std::uint64_t seed);

// The points with round(fraction * n) of them (fraction from 0 to 1), chosen without
// repetition by the seed, moved by a length drawn uniformly from min_error to max_error
// [pixels] in a direction drawn uniformly: gross errors, as rigcal-synth --outliers adds them.
// Throws rigcal::error (invalid_input, "outliers must be F,MIN,MAX with 0 <= F <= 1 and 0 <=
// MIN <= MAX\n", in rigcal-synth's words) for a fraction F outside 0 to 1 or errors not with
// 0 <= MIN <= MAX, finite.
RIGCAL_API std::vector<point> with_outliers(std::vector<point> points, double fraction,
                                            double min_error, double max_error, std::uint64_t seed);

// count further points of the target, noise-free, for measuring the error of a calibration on
// points it did not use; refused as synthesize refuses, and a negative count.
RIGCAL_API std::vector<point> synthesize_holdout(const camera& truth, const target& object,
                                                 std::uint64_t seed, int count);

// The frame of a camera or a camera model [pixels]: frame_cols wide and frame_rows high, or 2
// Cy rounded high where frame_rows is 0. A calibrated camera carries its model's frame, so
// that a centre that the fit moved does not move the frame; the uncertainty map, the
// conversion for the vision library and the picture take their frame from here.
RIGCAL_API frame_size frame_of(const camera& c);
RIGCAL_API frame_size frame_of(const camera_model& model);

// The shortest text that strtod reads back to exactly the same double, independent of the
// locale ("-0" for negative zero; "inf", "-inf" and "nan" for the values that are not
// finite): how the programs write a number that must read back exactly.
RIGCAL_API std::string number_text(double value);

// The points as a data file, with the given number of decimals per number, or the 17
// significant digits that read back bit for bit when decimals is negative.
RIGCAL_API std::string format_points(const std::vector<point>& points, int decimals);

// The number of points seen outside the frame: a column outside 0 to frame_cols or a row
// outside 0 to frame_rows.
RIGCAL_API int points_outside_frame(const std::vector<point>& points, double frame_cols,
                                    double frame_rows);

// Using a calibration elsewhere.

// The whole calibration as a labelled JSON object (UTF-8), as "rigcal --json" writes it; see
// rigcal(5). data_name is the data file's name as given.
RIGCAL_API std::string to_json(const calibration& c, const std::string& data_name);

// The frame-buffer pixel at which the camera's pinhole model, without distortion (kappa1 = 0),
// shows the point that the camera sees at the pixel (column, row): the same line of sight.
// Throws rigcal::error as line_of_sight does beyond the reach of a distortion of negative
// kappa1 ("the pixel lies beyond the reach of the pincushion distortion\n"), and "the pixel
// gives no finite undistorted pixel\n" for a pixel so far out that the result overflows, and
// "the pixel is not finite\n" for a column or row that is NaN or infinite.
RIGCAL_API pixel undistort(const camera& c, double column, double row);

// Whole images undistorted. The undistorted view is the camera's pinhole (the same f, sx,
// pixel size and image centre, kappa1 = kappa2 = 0): of the camera's frame (frame_of), or, with
// undistorted_field::all, of the size that holds the whole field the frame sees (the bounding
// box of its edge undistorted, at most 4 frames a side), its centre shifted with its origin.
// For each of its pixels, row by row, the map holds the pixel of the camera's image that sees
// the same line of sight, through the lens model itself, in rigcal's convention (the centre of
// the pixel (0, 0) at 0.5, 0.5); NaN where none does (beyond a lens's reach). Throws
// rigcal::error for a frame of no whole pixels, and where no pixel of the frame has a line of
// sight.
RIGCAL_API undistortion_map undistortion_maps(const camera& c, undistorted_field field);

// The two maps as OpenCV's remap takes them, in OpenCV's pixel convention (the centre of the
// pixel (0, 0) at 0, 0: rigcal's less 0.5), -1 where no pixel sees the line of sight: an
// OpenCV FileStorage YAML text with the CV_32F matrices map_x and map_y (cv::FileStorage,
// cv2.FileStorage(path, cv2.FILE_STORAGE_READ).getNode("map_x").mat()).
RIGCAL_API std::string opencv_remap_yaml(const undistortion_map& m);

// How well a calibration knows a pixel: the full fit's covariance propagated to first order
// through the camera model, J C J^T with J the derivatives of the pixel with respect to the
// fitted parameters (the analytic Jacobian of the fit). Whatever was not fitted is taken as
// exact: the pixel sizes, the centre without mode::full_with_image_centre, kappa2 without
// calibration_options::kappa2. Each gives the pixel's covariance and its 1-sigma ellipse.

// Whether the calibration has a covariance (a full mode whose standard deviations are
// available), and the camera with it; covariance_of throws rigcal::error when there is none.
RIGCAL_API bool has_covariance(const calibration& c);
RIGCAL_API camera_with_covariance covariance_of(const calibration& c);

// A JSON calibration as to_json writes it, with its covariance. A parameter dump, which holds
// no covariance, is refused with a message that names --json, and so is a JSON calibration
// whose covariance is null (the plain mode's, or a full fit's without standard deviations).
RIGCAL_API camera_with_covariance read_calibration_with_covariance(const std::string& path);
// The same for view N (from 1) of a JSON calibration of several views: the shared intrinsics in
// that view's pose, with the covariance of that pose and the intrinsics; view 1 is the file's
// own camera. A view that the file does not hold is refused (invalid_input), and so is a view
// other than 1 of a parameter dump.
RIGCAL_API camera read_calibration(const std::string& path, int view);
RIGCAL_API camera_with_covariance read_calibration_with_covariance(const std::string& path,
                                                                   int view);
RIGCAL_API camera_with_covariance parse_calibration_with_covariance(std::string_view text,
                                                                    const std::string& name);

// The pixel of a world point [mm] under the whole covariance, pose and intrinsics: how well the
// camera, where it stood for the calibration, knows where the point is seen. Throws
// rigcal::error as project does.
RIGCAL_API uncertainty_ellipse projection_uncertainty(const camera_with_covariance& c, double x,
                                                      double y, double z);

// The pixel of the line of sight of the pixel (column, row), held fixed in the camera's frame,
// under the intrinsics' covariance alone (f, kappa1, sx, and Cx, Cy and kappa2 when they were
// fitted): what the camera takes with it into another scene. Without a fitted centre the
// pixel at the centre has no uncertainty (its line of sight is the axis whatever f is). Throws
// rigcal::error as undistort does.
RIGCAL_API uncertainty_ellipse pixel_uncertainty(const camera_with_covariance& c, double column,
                                                 double row);

// pixel_uncertainty's sd_major over a grid of columns x rows pixels spanning the frame, its
// edges included (frame_cols wide and frame_rows high, 2 Cy when frame_rows is 0), as the JSON's
// "uncertainty" and the picture's map show it.
RIGCAL_API uncertainty_map pixel_uncertainty_map(const camera_with_covariance& c, double frame_rows,
                                                 int columns = 9, int rows = 7);

// The conversion of a camera whose frame has frame_rows lines (0: 2 Cy lines), in the model
// chosen; each in its consumer's pixel convention (see types.h).
RIGCAL_API opencv_model to_opencv(const camera& c, double frame_rows,
                                  distortion_choice choice = distortion_choice::automatic);
RIGCAL_API opencv_model to_opencv(const calibration& c,
                                  distortion_choice choice = distortion_choice::automatic);
// The structure-from-motion tool's camera (plumb_bob chooses among SIMPLE_RADIAL, RADIAL and
// OPENCV, rational gives FULL_OPENCV).
RIGCAL_API colmap_model to_colmap(const camera& c, double frame_rows,
                                  distortion_choice choice = distortion_choice::automatic);
RIGCAL_API colmap_model to_colmap(const calibration& c,
                                  distortion_choice choice = distortion_choice::automatic);
// The uncertainty-aware tool's camera: distortion_model is LENSMODEL_OPENCV4, _OPENCV5 (for
// plumb_bob the simpler within 0.01 px) or _OPENCV8 (rational).
RIGCAL_API opencv_model to_cameramodel(const camera& c, double frame_rows,
                                       distortion_choice choice = distortion_choice::automatic);
RIGCAL_API opencv_model to_cameramodel(const calibration& c,
                                       distortion_choice choice = distortion_choice::automatic);
// A stored calibration (with its covariance: a JSON file of a full mode) judged on fresh points
// of the same camera and target, as rigcal-check judges it (rigcal-check(1)): the new view's
// pose fitted with the stored intrinsics (options.same_pose: the stored pose judged too), its
// errors, the error expected from the points' noise (options.noise, or the calibration's s)
// and the calibration's own uncertainty, and their chi-square at the 1 % level. Throws
// rigcal::error for fewer than 4 points or no noise to take.
RIGCAL_API check_result check_calibration(const camera_with_covariance& c,
                                          const std::vector<point>& points,
                                          const check_options& options = {});
// rigcal-check's lines on standard output, and its --json text.
RIGCAL_API std::string check_text(const check_result& r);
RIGCAL_API std::string check_json(const check_result& r);

// Two calibrations of one camera (with their covariances) compared in projection over the
// frame (frame_rows lines; 0: 2 Cy of A), as rigcal-diff compares them (rigcal-diff(1)): A's
// lines of sight of a grid of pixels, turned by the best rotation between the two cameras,
// projected through B; the differences against those the two covariances predict, "same" at
// the 1 % level. Throws rigcal::error for cameras of different frames.
RIGCAL_API diff_result diff_calibrations(const camera_with_covariance& a,
                                         const camera_with_covariance& b, double frame_rows = 0);
// rigcal-diff's lines on standard output, and its --json text.
RIGCAL_API std::string diff_text(const diff_result& r);
RIGCAL_API std::string diff_json(const diff_result& r);
// rigcal-diff --plot's SVG picture: the difference over the frame, shaded, with contours.
RIGCAL_API std::string diff_plot(const diff_result& r);

// The cameras.txt of "rigcal --colmap" and the .cameramodel of "rigcal --cameramodel"; see
// rigcal(5).
RIGCAL_API std::string colmap_text(const colmap_model& m);
RIGCAL_API std::string cameramodel_text(const opencv_model& m);

// The file that the vision library's FileStorage reads (its YAML dialect), as "rigcal
// --opencv" writes it, and the camera_info YAML of robot middleware, as "rigcal --ros" writes
// it; see rigcal(5).
RIGCAL_API std::string opencv_text(const opencv_model& m);
RIGCAL_API std::string ros_text(const opencv_model& m, const std::string& camera_name);
RIGCAL_API void write_opencv(std::FILE* out, const opencv_model& m);
RIGCAL_API void write_ros(std::FILE* out, const opencv_model& m, const std::string& camera_name);

// A calibration read back: a JSON file as to_json writes it or a parameter dump, told apart
// by their content (a JSON object begins with "{"). Both give the angles, every digit of them
// from JSON, 11 from a dump. The messages name the file, not a program.
RIGCAL_API camera read_calibration(const std::string& path);
RIGCAL_API camera parse_calibration(std::string_view text, const std::string& name);

}  // namespace rigcal
