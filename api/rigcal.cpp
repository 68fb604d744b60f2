// SPDX-License-Identifier: MIT
// The library behind include/rigcal/rigcal.h: each public function calls the rooms that do its
// work, on the same value types; calibrate fits, measures (model/statistics.h) and judges
// (verdict/), in that order.
#include "rigcal/rigcal.h"

#include <cmath>
#include <span>

#include "compare/check.h"
#include "compare/diff.h"
#include "convert/opencv.h"
#include "formats/calibration_text.h"
#include "formats/camera_check.h"
#include "formats/camera_file.h"
#include "formats/cameramodel.h"
#include "formats/cameras_txt.h"
#include "formats/check_file.h"
#include "formats/data_file.h"
#include "formats/dump_file.h"
#include "formats/json.h"
#include "formats/number_text.h"
#include "formats/report.h"
#include "formats/residuals.h"
#include "formats/strings.h"
#include "formats/text.h"
#include "formats/text_file.h"
#include "formats/yaml.h"
#include "model/camera_model.h"
#include "model/pixels.h"
#include "model/presets.h"
#include "model/statistics.h"
#include "noncoplanar/noncoplanar.h"
#include "refine/options.h"
#include "refine/results.h"
#include "refine/uncertainty.h"
#include "refine/views.h"
#include "synth/scene.h"
#include "verdict/verdict.h"
#include "view/diff_map.h"
#include "view/plot.h"
#include "view/svg.h"

namespace rigcal {

const char* version() {
    return RIGCAL_VERSION;
}

std::vector<point> read_points(std::FILE* file, int limit) {
    return detail::load_cd_data(file, limit);
}

// The file is read through the overload above, with -1 passed on to load_cd_data as the limit.
std::vector<point> read_points(std::FILE* file) {
    return read_points(file, -1);
}

std::vector<point> read_points(const std::string& path) {
    return detail::read_data_file(path);
}

// Ownership leaves the handle with release(), so nothing in the library closes this stream
// afterwards; the caller must do it.
std::FILE* open_input_file(const std::string& path) {
    return detail::open_input(path.c_str()).release();
}

std::vector<point> parse_points(std::string_view text) {
    return detail::parse_data_text(text);
}

camera_model preset(std::string_view type) {
    // The view need not end in a null character, and preset_camera takes a C string, so the type
    // is copied into a std::string first. That temporary lives until the call returns.
    return detail::preset_camera(std::string(type).c_str());
}

camera_model read_camera_file(const std::string& path) {
    return detail::read_camera_file(path.c_str());
}

camera_model parse_camera_file(std::string_view text, const std::string& name) {
    return detail::parse_camera_file(text, name.c_str());
}

void calibration_options::check() const {
    detail::check_options(*this);
}

// Sets the mode and leaves every other option at its default, then goes through the overload with
// options, so the same checks run whichever overload a caller picks.
calibration calibrate(const std::vector<point>& points, const camera_model& model, mode how) {
    calibration_options options;
    options.how = how;
    return calibrate(points, model, options);
}

namespace {

// The fit, its statistics, and the verdicts on them. A robust fit whose verdict takes back
// some rejected points is put together again from the fit that takes them, and judged again.
calibration calibrated(const std::vector<point>& points, const camera_model& model,
                       const calibration_options& options) {
    // Empty on the first pass. After a verdict that takes points back it holds them for the next
    // fit, so it must live outside the loop.
    std::optional<detail::taken_back> back;
    // The equations, inliers and calibration are made anew on each pass, so nothing of a
    // superseded fit leaks into the next. The loop ends when judge_fit returns nothing, and a
    // change there must keep that outcome within reach.
    for (;;) {
        detail::normal_equations system;
        std::vector<point> inliers;
        // The first pass hands over a null pointer, a later one the points taken back by the
        // verdict before it. The fit also fills system and inliers, which the judgement below
        // needs, so it has to come first.
        calibration c = detail::fitted_calibration(points, model, options, back ? &*back : nullptr,
                                                   &system, &inliers);
        const detail::posed_camera cam = detail::posed(c.result);
        // An empty inliers list stands for a fit on all the points, so the verdict then looks at
        // the whole input. With 100 points and 96 inliers it looks at the 96. The span owns
        // nothing: it views either points or inliers, and both outlive the judgement.
        const std::span<const point> fit_points =
            inliers.empty() ? std::span<const point>(points) : std::span<const point>(inliers);
        // The judgement gets both the full input and the points the fit used, so it can weigh the
        // rejected points against the kept ones.
        const detail::judged_fit judged{c, cam, system, points, fit_points, model, options};
        back = detail::judge_fit(c, judged);
        // Only a calibration whose own verdict asks for no further change is returned; those of
        // earlier passes are dropped.
        if (!back) return c;
    }
}

}  // namespace

// The minimum in the message is fewest_points, the same constant that calibrate hands to its check
// of the points, so the text and the check agree on the number.
std::string too_few_points_message(const calibration_options& options, std::size_t count) {
    return detail::too_few_points_text(options.how, options.robust.enabled, count, fewest_points);
}

calibration calibrate(const std::vector<point>& points, const camera_model& model,
                      const calibration_options& options) {
    // Options, model and points are checked in this order before any fitting starts, so the fit
    // can rely on all three. A call with several faults is refused for the first of them.
    options.check();
    detail::check_camera_model(model);
    detail::check_calibration_points(points, options.how, options.robust.enabled, max_points,
                                     fewest_points);
    // The fit is handed over as a call and not as a finished result, so flat_target_advised
    // surrounds it and can act on its failure as well as on its outcome. The lambda holds
    // references, which stay good because it is used before this function returns.
    calibration c = detail::flat_target_advised(options.how, points,
                                                [&] { return calibrated(points, model, options); });
    // The camera keeps the frame of its model, whatever centre the fit moved to.
    c.result.frame_rows = c.frame_height;
    return c;
}

void write_report_header(std::FILE* out, const std::string& camera_name, mode how) {
    // The name is escaped here and nowhere earlier: write_report passes the camera name as it is,
    // so escaping it there too would do it twice.
    detail::print_header(out, detail::escaped(camera_name), how);
}

void write_report_data_line(std::FILE* out, const std::string& data_name, int point_count) {
    detail::print_data_line(out, data_name, point_count);
}

void write_report_results(std::FILE* out, const calibration& c) {
    detail::print_results(out, c);
}

// The header goes first, then the data lines, then the results. The data lines are printed from
// the calibration itself, not through write_report_data_line, which knows just one name and one
// count.
void write_report(std::FILE* out, const calibration& c, const std::string& data_name) {
    write_report_header(out, c.camera_name, c.how);
    detail::print_data_lines(out, c, data_name);
    write_report_results(out, c);
}

void write_dump(std::FILE* out, const camera& c) {
    detail::write_dump(out, c);
}

camera read_dump(const std::string& path) {
    return detail::read_dump_file(path.c_str());
}

camera parse_dump(std::string_view text, const std::string& name) {
    return detail::parse_dump(text, name.c_str());
}

void write_residuals(std::FILE* out, const calibration& c, const std::vector<point>& points) {
    // Storage that the span of rows may point into. It has to outlive the writing below, so it
    // can't move into a narrower scope.
    std::vector<point> kept;
    const std::span<const point> rows = detail::rows_of_kept_views(c, points, kept);
    // The residuals are worked out from the same rows that are written, so each residual belongs
    // to the row beside it. Passing points here instead would break that match wherever rows
    // leaves some out.
    detail::write_calibration_residuals(out, c, rows, detail::residuals_for(c, rows),
                                        detail::outliers_of(c));
}

// The map has a fixed number of columns, while its number of rows is worked out from the frame of
// the fitted camera.
void write_plot(std::FILE* out, const calibration& c, const std::vector<point>& points,
                const std::string& data_name, double valid_below) {
    const frame_size frame = frame_of(c.result);
    detail::write_calibration_plot(
        out, c, points, data_name, valid_below,
        detail::calibration_map(c, detail::map_columns, detail::map_rows(frame)));
}

pixel project(const camera& c, double x, double y, double z) {
    return detail::project_pixel(c, x, y, z);
}

ray line_of_sight(const camera& c, double column, double row) {
    return detail::sight_of(c, column, row);
}

camera make_camera(const camera_model& model, double f, double kappa1, double sx, double Tx,
                   double Ty, double Tz, double Rx, double Ry, double Rz) {
    const camera c = detail::camera_with(model, f, kappa1, sx, Tx, Ty, Tz, Rx, Ry, Rz);
    detail::check_camera(c);  // a camera made here is one that a calibration file could hold
    return c;
}

std::vector<point> synthesize(const camera& truth, const target& object, double noise,
                              std::uint64_t seed) {
    return detail::generate_points(truth, {{}, object, noise, seed});
}

// The scene is given a noise of 0, whatever noise the points for the fit were made with. The count
// is a separate argument, as it isn't part of the scene.
std::vector<point> synthesize_holdout(const camera& truth, const target& object, std::uint64_t seed,
                                      int count) {
    return detail::generate_holdout_points(truth, {{}, object, 0, seed}, count);
}

// The points are taken by value and changed in place, so a caller's own vector stays as it was
// unless it is moved in.
std::vector<point> with_outliers(std::vector<point> points, double fraction, double min_error,
                                 double max_error, std::uint64_t seed) {
    detail::move_outliers(points, fraction, min_error, max_error, seed);
    return points;
}

frame_size frame_of(const camera& c) {
    return detail::frame_of(c);
}

frame_size frame_of(const camera_model& model) {
    return detail::frame_of(model);
}

std::string number_text(double value) {
    return detail::shortest_text(value);
}

std::string format_points(const std::vector<point>& points, int decimals) {
    return detail::format_data_file(points, decimals);
}

int points_outside_frame(const std::vector<point>& points, double frame_cols, double frame_rows) {
    return detail::points_outside_frame(points, frame_cols, frame_rows);
}

std::string to_json(const calibration& c, const std::string& data_name) {
    const std::array<double, 3> w = detail::rotation_vector(c.result.R());
    // One rotation vector for each view, in the order of c.views; the list stays empty when the
    // calibration holds no views, and its address is passed all the same.
    std::vector<std::array<double, 3>> views;
    for (const view_calibration& v : c.views)
        views.push_back(detail::rotation_vector(v.result.R()));
    // Without a covariance there is nothing to make an uncertainty map from, so the writer gets a
    // null map. This test must stay ahead of covariance_of below.
    if (!has_covariance(c)) return detail::json_text(c, data_name, w, nullptr, version(), &views);
    const uncertainty_map map = pixel_uncertainty_map(covariance_of(c), 0);
    return detail::json_text(c, data_name, w, &map, version(), &views);
}

pixel undistort(const camera& c, double column, double row) {
    return detail::undistort_pixel(c, column, row);
}

opencv_model to_opencv(const camera& c, double frame_rows, distortion_choice choice) {
    return detail::convert_to_opencv(c, frame_rows, choice);
}

// The number of rows comes from the camera's own frame, which calibrate sets from the
// calibration's frame height. The overload for a bare camera takes it from the caller instead. The
// COLMAP and cameramodel conversions come in the same two forms.
opencv_model to_opencv(const calibration& c, distortion_choice choice) {
    return detail::convert_to_opencv(c.result, frame_of(c.result).rows, choice);
}

colmap_model to_colmap(const camera& c, double frame_rows, distortion_choice choice) {
    return detail::convert_to_colmap(c, frame_rows, choice);
}

opencv_model to_cameramodel(const camera& c, double frame_rows, distortion_choice choice) {
    return detail::convert_to_cameramodel(c, frame_rows, choice);
}

colmap_model to_colmap(const calibration& c, distortion_choice choice) {
    return detail::convert_to_colmap(c.result, frame_of(c.result).rows, choice);
}

opencv_model to_cameramodel(const calibration& c, distortion_choice choice) {
    return detail::convert_to_cameramodel(c.result, frame_of(c.result).rows, choice);
}

std::string colmap_text(const colmap_model& m) {
    return detail::cameras_txt(m, version());
}

std::string cameramodel_text(const opencv_model& m) {
    return detail::cameramodel_text(m, version());
}

std::string opencv_text(const opencv_model& m) {
    return detail::opencv_yaml(m, version());
}

std::string ros_text(const opencv_model& m, const std::string& camera_name) {
    return detail::ros_yaml(m, camera_name, version());
}

// Writes exactly the string of opencv_text, so the file and the text cannot drift apart; write_ros
// does the same with ros_text.
void write_opencv(std::FILE* out, const opencv_model& m) {
    detail::write_text(out, opencv_text(m));
}

void write_ros(std::FILE* out, const opencv_model& m, const std::string& camera_name) {
    detail::write_text(out, ros_text(m, camera_name));
}

camera parse_calibration(std::string_view text, const std::string& name) {
    return detail::parse_calibration_text(text, name);
}

camera read_calibration(const std::string& path) {
    // The path also serves as the name that parse_calibration takes for its text.
    return parse_calibration(detail::read_calibration_text(path), path);
}

bool has_covariance(const calibration& c) {
    return detail::calibration_has_covariance(c);
}

camera_with_covariance covariance_of(const calibration& c) {
    return detail::calibration_covariance(c);
}

camera_with_covariance parse_calibration_with_covariance(std::string_view text,
                                                         const std::string& name) {
    camera_with_covariance c = detail::parse_covariance_text(text, name);
    // The stored covariance is checked before anyone gets it. Reading from a path comes through
    // here as well, while the overload for one view in api/views.cpp makes the same check itself.
    detail::check_stored_covariance(c, name);
    return c;
}

camera_with_covariance read_calibration_with_covariance(const std::string& path) {
    return parse_calibration_with_covariance(detail::read_calibration_text(path), path);
}

uncertainty_ellipse projection_uncertainty(const camera_with_covariance& c, double x, double y,
                                           double z) {
    return detail::projection_uncertainty_of(c, x, y, z);
}

uncertainty_ellipse pixel_uncertainty(const camera_with_covariance& c, double column, double row) {
    return detail::pixel_uncertainty_of(c, column, row);
}

uncertainty_map pixel_uncertainty_map(const camera_with_covariance& c, double frame_rows,
                                      int columns, int rows) {
    return detail::pixel_uncertainty_map_of(c, frame_rows, columns, rows);
}

check_result check_calibration(const camera_with_covariance& c, const std::vector<point>& points,
                               const check_options& options) {
    std::optional<camera> start;
    // No start is sought when the stored pose itself is to be judged, or when there are too few
    // points to calibrate. With a minimum of 7, six points leave start empty and seven are tried.
    // The cast avoids comparing a signed with an unsigned number.
    if (!options.same_pose && points.size() >= static_cast<std::size_t>(fewest_points)) {
        // The new view's pose from a full calibration of its points, which the check then fits
        // anew with the stored intrinsics; the stored pose where they calibrate no camera.
        try {
            // The model is rebuilt from the stored camera, and the points go through the public
            // calibrate with its checks and default options. Only library errors are swallowed
            // below; running out of memory still reaches the caller.
            start = calibrate(points, detail::model_of(c.cam, "check"), mode::full).result;
        } catch (const error&) {
        }
    }
    return detail::check_points(c, points, options, start ? &*start : nullptr);
}

std::string check_text(const check_result& r) {
    return detail::check_report(r);
}

// The JSON form carries the library's version and the plain text form does not; the two forms of a
// diff below differ in the same way.
std::string check_json(const check_result& r) {
    return detail::check_json_text(r, version());
}

diff_result diff_calibrations(const camera_with_covariance& a, const camera_with_covariance& b,
                              double frame_rows) {
    return detail::diff_cameras(a, b, frame_rows);
}

std::string diff_text(const diff_result& r) {
    return detail::diff_report(r);
}

std::string diff_json(const diff_result& r) {
    return detail::diff_json_text(r, version());
}

// Like diff_text and diff_json, it works from the finished result alone, so one comparison can
// serve all three.
std::string diff_plot(const diff_result& r) {
    return detail::diff_svg(r);
}

}  // namespace rigcal
