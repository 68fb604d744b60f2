// SPDX-License-Identifier: MIT
// The library behind include/rigcal/rigcal.h: each public function chooses what to run and
// calls the rooms, which work on the same value types. calibrate also puts the result
// together: the residuals, computed once for every output, the statistics of the points
// fitted (the inliers, with outliers rejected), and the full modes' judgements of the fit.
#include "rigcal/rigcal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>

#include "compare/check.h"
#include "compare/diff.h"
#include "convert/opencv.h"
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
#include "model/lens.h"
#include "model/pixels.h"
#include "model/presets.h"
#include "model/statistics.h"
#include "noncoplanar/noncoplanar.h"
#include "refine/refine.h"
#include "refine/robust.h"
#include "refine/uncertainty.h"
#include "synth/scene.h"
#include "verdict/verdict.h"
#include "view/diff_map.h"
#include "view/svg.h"

namespace rigcal {

namespace {

// The calibration's residuals, or the points' residuals computed afresh for a calibration put
// together by hand.
std::vector<residual> residuals_of(const calibration& c, const std::vector<point>& points) {
    if (c.residuals.size() == points.size()) return c.residuals;
    return detail::image_residuals_of(detail::posed(c.result), points);
}

// The points that the calibration rejected, from 0, ascending.
std::vector<int> outlier_indices(const calibration& c) {
    std::vector<int> indices;
    for (std::size_t i = 0; i < c.inliers.size(); ++i)
        if (!c.inliers[i]) indices.push_back(static_cast<int>(i));
    return indices;
}

}  // namespace

const char* version() {
    return RIGCAL_VERSION;
}

std::vector<point> read_points(std::FILE* file, int limit) {
    return detail::load_cd_data(file, limit);
}

std::vector<point> read_points(std::FILE* file) {
    return read_points(file, -1);
}

std::vector<point> read_points(const std::string& path) {
    const detail::input_file file = detail::open_input(path.c_str());
    if (!file) throw error(error_code::cannot_open, "unable to open file \"" + path + "\"\n");
    return read_points(file.get());
}

std::FILE* open_input_file(const std::string& path) {
    return detail::open_input(path.c_str()).release();
}

std::vector<point> parse_points(std::string_view text) {
    if (text.empty()) return {};
    std::string copy(text);
    const detail::input_file file(fmemopen(copy.data(), copy.size(), "r"));
    if (!file) throw std::bad_alloc();
    return read_points(file.get());
}

camera_model preset(std::string_view type) {
    return detail::preset_camera(std::string(type).c_str());
}

camera_model read_camera_file(const std::string& path) {
    return detail::read_camera_file(path.c_str());
}

camera_model parse_camera_file(std::string_view text, const std::string& name) {
    return detail::parse_camera_file(text, name.c_str());
}

void calibration_options::check() const {
    const auto reject = [](const char* why) {
        throw error(error_code::invalid_input, std::string("calibration_options: ") + why);
    };
    if (how == mode::plain && (lens != lens_model::radial_kappa1 || robust.enabled))
        reject("kappa2 and robust need a full mode");
    if (static_cast<std::size_t>(lens) >= detail::kLensModels.size()) reject("no such lens model");
    if (!(solver.cost_tolerance >= 0) || !(solver.step_tolerance >= 0) ||
        !std::isfinite(solver.cost_tolerance) || !std::isfinite(solver.step_tolerance))
        reject("the solver's tolerances must be finite and at least 0");
    if (solver.max_evaluations < 1) reject("the solver needs at least one evaluation");
    if (!robust.enabled) return;
    if (!(robust.threshold >= 0) || !std::isfinite(robust.threshold))
        reject("the robust threshold must be a number of sigma, or 0");
    // The closed form that calibrates each subset has seven unknowns.
    if (robust.subset_size < 7) reject("a robust subset needs at least 7 points");
    if (robust.min_subsets < 1 || robust.max_subsets < robust.min_subsets)
        reject("the robust fit needs 1 <= min_subsets <= max_subsets");
    if (!(robust.confidence > 0 && robust.confidence < 1))
        reject("the robust confidence must lie between 0 and 1");
    if (robust.max_rounds < 1) reject("the robust fit needs at least one round");
}

calibration calibrate(const std::vector<point>& points, const camera_model& model, mode how) {
    calibration_options options;
    options.how = how;
    return calibrate(points, model, options);
}

namespace {

// The fit of points that have passed their checks, and its statistics: the residuals, computed
// once for every output (the statistics, the CSV and the picture take them), and with outliers
// rejected the statistics of the inliers. Under --robust, taken_back is the robust result to
// take (with its points taken back) instead of calibrating. system: the normal equations of a
// full fit at its solution; inliers: the points fitted, where some are rejected.
calibration fitted(const std::vector<point>& points, const camera_model& model,
                   const calibration_options& options, const detail::taken_back* taken_back,
                   detail::normal_equations* system, std::vector<point>* inliers) {
    const mode how = options.how;
    calibration c;
    c.camera_name = model.name;
    c.frame_rows = model.frame_rows;
    c.frame_height = detail::frame_of(model).rows;
    c.how = how;
    c.lens = options.lens;
    c.point_count = static_cast<int>(points.size());
    c.inliers.assign(points.size(), true);
    const bool centre = how == mode::full_with_image_centre;
    std::vector<int> outliers;
    if (how == mode::plain) {
        c.result = detail::plain_calibration(points, model, &c.moved_origin,
                                             detail::kPlainTyThreshold, nullptr, &c.far_origin);
    } else if (options.robust.enabled) {
        detail::robust_result r =
            taken_back ? taken_back->fit
                       : detail::robust_fit_judged(points, model, centre, options.lens,
                                                   options.robust, options.solver);
        c.result = r.fit.cam.c;
        c.summary = r.fit.summary;
        c.covariance = std::move(r.fit.covariance);
        c.robust = r.account;
        c.robust.misfit_kept = taken_back ? taken_back->points : 0;
        for (const int i : r.outliers)
            c.inliers[static_cast<std::size_t>(i)] = false;
        outliers = std::move(r.outliers);
        *system = r.fit.system;
    } else {
        const detail::full_fit fit =
            detail::full_fit_judged(points, model, centre, options.lens, options.solver);
        c.result = fit.cam.c;
        c.summary = fit.summary;
        c.covariance = fit.covariance;
        *system = fit.system;
    }
    const detail::posed_camera cam = detail::posed(c.result);
    std::vector<barrel_warning> warnings;
    c.residuals = detail::image_residuals_of(cam, points, &warnings);
    std::vector<residual> inlier_residuals;
    if (!outliers.empty()) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (!c.inliers[i]) continue;
            inliers->push_back(points[i]);
            inlier_residuals.push_back(c.residuals[i]);
        }
        // The clamp warnings of the inliers alone.
        warnings.clear();
        detail::image_residuals_of(cam, *inliers, &warnings);
    }
    if (c.robust.enabled) c.robust.all_points = detail::distorted_plane_error(c.residuals);
    c.accuracy = detail::measure_accuracy(cam, outliers.empty() ? points : *inliers,
                                          outliers.empty() ? c.residuals : inlier_residuals,
                                          std::move(warnings));
    return c;
}

// The fit, its statistics, and the verdicts on them. A robust fit whose verdict takes back
// some rejected points is put together again from the fit that takes them, and judged again.
calibration calibrated(const std::vector<point>& points, const camera_model& model,
                       const calibration_options& options) {
    std::optional<detail::taken_back> back;
    for (;;) {
        detail::normal_equations system;
        std::vector<point> inliers;
        calibration c = fitted(points, model, options, back ? &*back : nullptr, &system, &inliers);
        const detail::posed_camera cam = detail::posed(c.result);
        const std::span<const point> fit_points =
            inliers.empty() ? std::span<const point>(points) : std::span<const point>(inliers);
        const detail::judged_fit judged{c, cam, system, points, fit_points, model, options};
        back = detail::judge_fit(c, judged);
        if (!back) return c;
    }
}

}  // namespace

std::string too_few_points_message(const calibration_options& options, std::size_t count) {
    const char* stage = options.how == mode::plain ? ""
                        : options.robust.enabled   ? "robust "
                                                   : "full ";
    return detail::format(
        "%scalibration: error - too few points: %zu, where a calibration needs "
        "at least %d\n",
        stage, count, fewest_points);
}

calibration calibrate(const std::vector<point>& points, const camera_model& model,
                      const calibration_options& options) {
    options.check();
    detail::check_points(points, options.how == mode::plain ? max_points : -1);
    // The plain mode's stages find too few points themselves, with their own texts.
    if (options.how != mode::plain && points.size() < static_cast<std::size_t>(fewest_points))
        throw error(error_code::too_few_points, too_few_points_message(options, points.size()));
    calibration c = calibrated(points, model, options);
    // The camera keeps the frame of its model, whatever centre the fit moved to.
    c.result.frame_rows = c.frame_height;
    return c;
}

void write_report_header(std::FILE* out, const std::string& camera_name, mode how) {
    detail::print_header(out, detail::escaped(camera_name), how);
}

void write_report_data_line(std::FILE* out, const std::string& data_name, int point_count) {
    detail::print_data_line(out, data_name, point_count);
}

void write_report_results(std::FILE* out, const calibration& c) {
    detail::print_results(out, c);
}

void write_report(std::FILE* out, const calibration& c, const std::string& data_name) {
    write_report_header(out, c.camera_name, c.how);
    write_report_data_line(out, data_name, c.point_count);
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
    if (c.robust.enabled) {
        detail::write_residuals_csv(out, points, residuals_of(c, points), outlier_indices(c));
        return;
    }
    detail::write_residuals_csv(out, points, residuals_of(c, points));
}

void write_plot(std::FILE* out, const calibration& c, const std::vector<point>& points,
                const std::string& data_name, double valid_below) {
    detail::fit_labels labels{data_name, c.camera_name, detail::mode_text(c.how), c.frame_rows,
                              outlier_indices(c)};
    labels.nominal_rows = c.frame_height;
    labels.robust = c.robust.enabled;
    labels.lens = c.lens;
    labels.valid_below = valid_below;
    if (c.residuals.size() == points.size() && !points.empty()) {
        // The report's own figures: the inliers' under a robust fit.
        labels.figures = c.accuracy.distorted_plane;
        labels.figure_points = static_cast<int>(points.size() - labels.outliers.size());
    }
    if (has_covariance(c)) {
        // A grid of some 5 canvas units a cell over the frame; its rows in the frame's shape.
        constexpr int kMapColumns = 121;
        const frame_size frame = frame_of(c.result);
        const double shape = frame.columns > 0 ? frame.rows / frame.columns : 1;
        const int map_rows =
            std::isfinite(shape)
                ? std::clamp(static_cast<int>(std::lround(120 * shape)) + 1, 2, 121)
                : 2;
        try {
            labels.map = pixel_uncertainty_map(covariance_of(c), frame.rows, kMapColumns, map_rows);
        } catch (const error&) {
            // a covariance that no propagation takes: the picture without its map
        }
    }
    detail::write_fit_svg(out, c.result, points, residuals_of(c, points), labels);
}

pixel project(const camera& c, double x, double y, double z) {
    return detail::project_pixel(c, x, y, z);
}

ray line_of_sight(const camera& c, double column, double row) {
    return detail::sight_of(c, column, row);
}

camera make_camera(const camera_model& model, double f, double kappa1, double sx, double Tx,
                   double Ty, double Tz, double Rx, double Ry, double Rz) {
    return detail::camera_with(model, f, kappa1, sx, Tx, Ty, Tz, Rx, Ry, Rz);
}

std::vector<point> synthesize(const camera& truth, const target& object, double noise,
                              std::uint64_t seed) {
    return detail::generate_points(truth, {{}, object, noise, seed});
}

std::vector<point> synthesize_holdout(const camera& truth, const target& object, std::uint64_t seed,
                                      int count) {
    return detail::generate_holdout_points(truth, {{}, object, 0, seed}, count);
}

std::vector<point> with_outliers(std::vector<point> points, double fraction, double min_error,
                                 double max_error, std::uint64_t seed) {
    if (!(fraction >= 0 && fraction <= 1 && min_error >= 0 && min_error <= max_error &&
          std::isfinite(max_error)))
        throw error(error_code::invalid_input,
                    "outliers must be F,MIN,MAX with 0 <= F <= 1 and 0 <= MIN <= MAX\n");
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
    if (!has_covariance(c)) return detail::json_text(c, data_name, w, nullptr, version());
    const uncertainty_map map = pixel_uncertainty_map(covariance_of(c), 0);
    return detail::json_text(c, data_name, w, &map, version());
}

pixel undistort(const camera& c, double column, double row) {
    return detail::undistort_pixel(c, column, row);
}

opencv_model to_opencv(const camera& c, double frame_rows, distortion_choice choice) {
    return detail::convert_to_opencv(c, frame_rows, choice);
}

namespace {

// The frame's height that the calibration used, which its camera carries.
double export_rows(const calibration& c) {
    return frame_of(c.result).rows;
}

}  // namespace

opencv_model to_opencv(const calibration& c, distortion_choice choice) {
    return detail::convert_to_opencv(c.result, export_rows(c), choice);
}

colmap_model to_colmap(const camera& c, double frame_rows, distortion_choice choice) {
    return detail::convert_to_colmap(c, frame_rows, choice);
}

opencv_model to_cameramodel(const camera& c, double frame_rows, distortion_choice choice) {
    return detail::convert_to_cameramodel(c, frame_rows, choice);
}

colmap_model to_colmap(const calibration& c, distortion_choice choice) {
    return detail::convert_to_colmap(c.result, export_rows(c), choice);
}

opencv_model to_cameramodel(const calibration& c, distortion_choice choice) {
    return detail::convert_to_cameramodel(c.result, export_rows(c), choice);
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

void write_opencv(std::FILE* out, const opencv_model& m) {
    const std::string text = opencv_text(m);
    std::fwrite(text.data(), 1, text.size(), out);
}

void write_ros(std::FILE* out, const opencv_model& m, const std::string& camera_name) {
    const std::string text = ros_text(m, camera_name);
    std::fwrite(text.data(), 1, text.size(), out);
}

camera parse_calibration(std::string_view text, const std::string& name) {
    // The byte-order mark that some editors put before UTF-8 text is no part of either format.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (detail::looks_like_json(text)) return detail::camera_from_json(text, name);
    return parse_dump(text, name);
}

camera read_calibration(const std::string& path) {
    std::string text;
    if (!detail::read_short_text_file(path.c_str(), detail::kMaxJsonSize, &text))
        throw error(error_code::cannot_open, "unable to open calibration \"" + path + "\"\n");
    return parse_calibration(text, path);
}

bool has_covariance(const calibration& c) {
    return c.covariance && c.covariance->status == covariance_status::available &&
           !c.covariance->matrix.empty();
}

camera_with_covariance covariance_of(const calibration& c) {
    if (!has_covariance(c))
        throw error(
            error_code::invalid_input,
            "the calibration has no covariance (a full mode gives one where it gives standard "
            "deviations)\n");
    const int kept = c.point_count - (c.robust.enabled ? c.robust.outliers : 0);
    const int parameters = c.summary ? c.summary->parameters : 0;
    return {c.result, *c.covariance, c.summary ? c.summary->sigma : 0.0,
            std::max(2 * kept - parameters, 0)};
}

camera_with_covariance parse_calibration_with_covariance(std::string_view text,
                                                         const std::string& name) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (!detail::looks_like_json(text))
        throw error(error_code::invalid_input,
                    "calibration \"" + name +
                        "\" is not a JSON file: a parameter dump holds no covariance (write the "
                        "calibration with rigcal --json in a full mode)\n");
    camera_with_covariance c;
    c.cam = detail::camera_from_json(text, name);
    c.covariance.status = covariance_status::available;
    detail::covariance_from_json(text, name, &c.covariance.parameters, &c.covariance.matrix);
    c.s = detail::sigma_from_json(text, name, &c.s_degrees_of_freedom);
    try {
        detail::checked_block(c);
    } catch (const error& e) {
        throw error(e.code(), "calibration \"" + name + "\": " + e.what());
    }
    return c;
}

camera_with_covariance read_calibration_with_covariance(const std::string& path) {
    std::string text;
    if (!detail::read_short_text_file(path.c_str(), detail::kMaxJsonSize, &text))
        throw error(error_code::cannot_open, "unable to open calibration \"" + path + "\"\n");
    return parse_calibration_with_covariance(text, path);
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
    if (!(options.noise >= 0) || !std::isfinite(options.noise))
        throw error(error_code::invalid_input, "the noise is a number of pixels, 0 or more\n");
    std::optional<camera> start;
    if (!options.same_pose && points.size() >= 7) {
        // The new view's pose from a full calibration of its points, which the check then fits
        // anew with the stored intrinsics; the stored pose where they calibrate no camera.
        const camera_model model{
            "check",        c.cam.sensor_cols, c.cam.frame_cols, c.cam.sensor_dx, c.cam.sensor_dy,
            c.cam.pixel_dx, c.cam.pixel_dy,    c.cam.Cx,         c.cam.Cy,        0};
        try {
            start = calibrate(points, model, mode::full).result;
        } catch (const error&) {
        }
    }
    return detail::check_points(c, points, options, start ? &*start : nullptr);
}

std::string check_text(const check_result& r) {
    return detail::check_report(r);
}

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

std::string diff_plot(const diff_result& r) {
    return detail::diff_svg(r);
}

}  // namespace rigcal
