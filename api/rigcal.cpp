// SPDX-License-Identifier: MIT
// The library behind include/rigcal/rigcal.h: each public function chooses what to run and
// calls the rooms, which work on the same value types. Nothing is computed here.
#include "rigcal/rigcal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>

#include "convert/opencv.h"
#include "formats/camera_file.h"
#include "formats/data_file.h"
#include "formats/dump_file.h"
#include "formats/json.h"
#include "formats/report.h"
#include "formats/residuals.h"
#include "formats/strings.h"
#include "formats/text.h"
#include "formats/text_file.h"
#include "formats/yaml.h"
#include "model/camera_model.h"
#include "model/lens.h"
#include "model/presets.h"
#include "model/statistics.h"
#include "noncoplanar/noncoplanar.h"
#include "refine/centre.h"
#include "refine/refine.h"
#include "refine/robust.h"
#include "refine/verdict.h"
#include "synth/scene.h"
#include "view/svg.h"

namespace rigcal {

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The calibration's residuals, or the points' residuals computed afresh for a calibration put
// together by hand.
std::vector<residual> residuals_of(const calibration& c, const std::vector<point>& points) {
    if (c.residuals.size() == points.size()) return c.residuals;
    return detail::image_residuals_of(detail::posed(c.result), points);
}

// Errors above this many times sigma are reported as likely outliers.
constexpr double kFarFactor = 5;
// The chi-square 99.9 % level for two degrees of freedom: -2 ln 0.001; for one.
constexpr double kChiSquare2 = 13.815510557964274;
constexpr double kChiSquare1 = 10.827566170662733;
// [pixels] The least lowering of the mean error by a full refinement that calls the plain
// mode's fit poor.
constexpr double kPoorFitMargin = 0.01;
// A fitted centre whose standard deviation exceeds this share of the frame's width is not
// determined by the view.
constexpr double kCentreShare = 0.05;

// The message of the robust verdict's refusal.
std::string robust_refusal_message(const detail::no_consensus_error& e) {
    const char* head = "robust calibration: error - no consensus: ";
    switch (e.why) {
        case detail::no_consensus_reason::too_few_inliers:
            return detail::format(
                "%sonly %d of %d points agree with the best camera found, fewer than half: "
                "gross errors in most of the points, or no camera of this model sees them\n",
                head, e.inliers, e.points);
        case detail::no_consensus_reason::tail:
            return detail::format(
                "%sthe errors of the %d of %d points taken as inliers do not bear out one sigma "
                "(rms %.6lf against %.6lf [pix] from their median): good points mixed with "
                "gross errors\n",
                head, e.inliers, e.points, e.s, e.median);
        case detail::no_consensus_reason::scatter:
            break;
    }
    return detail::format(
        "%sthe %d of %d points taken as inliers scatter with sigma = %.6lf [pix], more than the "
        "%.0lf pixels of a measurement: a compromise between gross errors, not a camera\n",
        head, e.inliers, e.points, e.s, detail::kMaxNoise);
}

// The refusal of a mirrored target, after the message of the stage that failed on it (if any).
constexpr const char* kMirrored =
    "the world coordinates are left-handed (mirrored) against the pixels: the points fit a "
    "camera only with one world axis reversed; negate one axis (z, say) of every point, or count "
    "the rows from the top if they are counted upwards, and calibrate again\n";

error mirrored_target(const std::string& before, const char* stage) {
    return error(error_code::handedness,
                 before + (before.empty() ? std::string(stage) + ": error - " : "") + kMirrored);
}

// robust_calibration with its verdicts: its refusal with its full message, and a mirrored
// target named as such.
detail::robust_result robust_calibration_judged(std::span<const point> points,
                                                const camera_model& model, bool centre,
                                                bool kappa2) {
    constexpr double kFailed = std::numeric_limits<double>::infinity();
    const int n = static_cast<int>(points.size());
    detail::robust_result r;
    try {
        r = detail::robust_calibration(points, model, centre, kappa2);
    } catch (const detail::no_consensus_error& e) {
        if (detail::mirror_fits_better(points, model, centre, kappa2, true, kFailed, n))
            throw mirrored_target("", "robust calibration");
        throw error(error_code::no_consensus, robust_refusal_message(e));
    } catch (const error& e) {
        if (e.code() == error_code::handedness &&
            detail::mirror_fits_better(points, model, centre, kappa2, true, kFailed, n))
            throw mirrored_target(e.what(), "");
        throw;
    }
    if (r.sigma > detail::kMirrorCheck &&
        detail::mirror_fits_better(points, model, centre, kappa2, true, r.sigma,
                                   static_cast<int>(r.outliers.size())))
        throw mirrored_target("", "robust calibration");
    return r;
}

// full_calibration with its verdicts. A mirrored target is named as such. When the closed form
// refuses the view for its handedness and a robust calibration passes its verdict, the fault
// is gross errors in some points (error_code::outliers), and one line after the message says
// so.
detail::full_fit full_calibration_judged(std::span<const point> points, const camera_model& model,
                                         bool centre, bool kappa2) {
    constexpr double kFailed = std::numeric_limits<double>::infinity();
    detail::full_fit fit;
    try {
        fit = detail::full_calibration(points, model, centre, kappa2);
    } catch (const error& e) {
        if (e.code() != error_code::handedness) throw;
        if (detail::mirror_fits_better(points, model, centre, kappa2, false, kFailed, 0))
            throw mirrored_target(e.what(), "");
        // Gross errors are named only where a robust calibration in fact passes its verdict.
        try {
            detail::robust_calibration(points, model, centre, kappa2);
        } catch (const error&) {
            throw e;
        }
        throw error(error_code::outliers,
                    std::string(e.what()) +
                        "a robust start calibrates these points: gross errors in some of them may "
                        "be the cause\n");
    }
    if (fit.account.s > detail::kMirrorCheck &&
        detail::mirror_fits_better(points, model, centre, kappa2, false, fit.account.s, 0))
        throw mirrored_target("", "full calibration");
    return fit;
}

// With the centre refined: whether the view determines it (inside the frame, a standard
// deviation of at most 5 % of the frame's width). With the centre fixed: how much a fit of
// the centre too would lower the sum of squares (the Gauss-Newton prediction of
// refine/centre.h), when that is significant.
void judge_centre(refinement& f, const detail::posed_camera& cam, std::span<const point> points,
                  std::span<const residual> residuals, const camera_model& model, mode how,
                  bool kappa2) {
    const double cols = model.frame_cols;
    const double rows = model.frame_rows > 0 ? model.frame_rows : 2 * model.Cy;
    if (how == mode::full_with_image_centre) {
        const double Cx = cam.c.Cx, Cy = cam.c.Cy;
        bool undetermined = !(Cx >= 0 && Cx <= cols && Cy >= 0 && Cy <= rows);
        if (f.deviations)
            undetermined = undetermined || f.deviations->Cx > kCentreShare * cols ||
                           f.deviations->Cy > kCentreShare * cols;
        f.centre_undetermined = undetermined;
        return;
    }
    if (!(f.s > 0)) return;
    const double gain = detail::centre_fit_gain(cam, points, residuals, kappa2);
    if (gain > kChiSquare2 * f.s * f.s) f.centre_gain = gain;
}

// Without kappa2: how much a fit of kappa2 too would lower the sum of squares, when that is
// significant.
void judge_kappa2(refinement& f, const detail::posed_camera& cam, std::span<const point> points,
                  std::span<const residual> residuals, bool centre) {
    if (!(f.s > 0)) return;
    const double gain =
        detail::fit_gain(cam, points, residuals, detail::parameter_set::of(centre, true));
    if (gain > kChiSquare1 * f.s * f.s) f.kappa2_gain = gain;
}

// The plain mode's fit judged against the full refinement of the same points: the mean error
// of that refinement when it is below a third of the plain mode's and lower by more than
// kPoorFitMargin, 0 otherwise. One Gauss-Newton step predicts the refinement's sum of squares;
// the refinement runs only where that prediction is below half the plain mode's.
double judge_plain_fit(const detail::posed_camera& cam, std::span<const point> points,
                       std::span<const residual> residuals, const error_summary& plain) {
    if (!(plain.mean > kPoorFitMargin)) return 0;
    const double gain =
        detail::fit_gain(cam, points, residuals, detail::parameter_set::of(false, false));
    if (!(gain > 0.5 * plain.sse)) return 0;
    try {
        const detail::full_fit fit = detail::refine_camera(cam, points, false);
        detail::check_calibrated_camera(fit.cam, points);
        const error_summary full =
            detail::distorted_plane_error(detail::image_residuals_of(fit.cam, points));
        if (full.mean < plain.mean / 3 && plain.mean - full.mean > kPoorFitMargin) return full.mean;
    } catch (const error&) {
    }
    return 0;
}

std::vector<int> outlier_indices(const calibration& c) {
    std::vector<int> indices;
    if (c.full)
        for (const rejected_point& p : c.full->outliers)
            indices.push_back(p.number - 1);
    return indices;
}

}  // namespace

const char* version() {
    return RIGCAL_VERSION;
}

const char* error_code_name(error_code code) {
    switch (code) {
        case error_code::invalid_input:
            return "invalid_input";
        case error_code::not_finite:
            return "not_finite";
        case error_code::too_few_points:
            return "too_few_points";
        case error_code::too_many_points:
            return "too_many_points";
        case error_code::coplanar:
            return "coplanar";
        case error_code::handedness:
            return "handedness";
        case error_code::undetermined:
            return "undetermined";
        case error_code::no_convergence:
            return "no_convergence";
        case error_code::no_consensus:
            return "no_consensus";
        case error_code::outliers:
            return "outliers";
        case error_code::out_of_view:
            return "out_of_view";
        case error_code::cannot_open:
            return "cannot_open";
        case error_code::cannot_write:
            return "cannot_write";
    }
    return "unknown";
}

std::vector<point> read_points(std::FILE* file, int limit) {
    return detail::load_cd_data(file, limit);
}

std::vector<point> read_points(std::FILE* file) {
    return read_points(file, -1);
}

std::vector<point> read_points(const std::string& path) {
    const std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "r"));
    // A directory opens for reading but yields no data; it is no data file either.
    struct stat info;
    if (!file || (fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)))
        throw error(error_code::cannot_open, "unable to open file \"" + path + "\"\n");
    return read_points(file.get());
}

std::vector<point> parse_points(std::string_view text) {
    if (text.empty()) return {};
    std::string copy(text);
    const std::unique_ptr<std::FILE, file_closer> file(fmemopen(copy.data(), copy.size(), "r"));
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

calibration calibrate(const std::vector<point>& points, const camera_model& model, mode how) {
    calibration_options options;
    options.how = how;
    return calibrate(points, model, options);
}

calibration calibrate(const std::vector<point>& points, const camera_model& model,
                      const calibration_options& options) {
    const mode how = options.how;
    if (how == mode::plain && (options.kappa2 || options.robust))
        throw error(error_code::invalid_input,
                    "calibration_options: kappa2 and robust need a full mode");
    detail::check_points(points, how == mode::plain ? max_points : -1);
    calibration c;
    c.camera_name = model.name;
    c.frame_rows = model.frame_rows;
    c.how = how;
    c.point_count = static_cast<int>(points.size());
    const bool centre = how == mode::full_with_image_centre;
    std::vector<int> outliers;
    if (how == mode::plain) {
        c.result = detail::plain_calibration(points, model, &c.moved_origin);
    } else if (options.robust) {
        detail::robust_result r = robust_calibration_judged(points, model, centre, options.kappa2);
        c.result = r.fit.cam.c;
        c.full = r.fit.account;
        c.full->robust = true;
        c.full->outlier_threshold = r.threshold;
        c.full->outlier_factor = r.factor;
        outliers = std::move(r.outliers);
    } else {
        detail::full_fit fit = full_calibration_judged(points, model, centre, options.kappa2);
        c.result = fit.cam.c;
        c.full = fit.account;
    }
    // The statistics, the CSV and the picture all take the residuals computed here; with
    // outliers rejected, the statistics are those of the inliers.
    const detail::posed_camera cam = detail::posed(c.result);
    std::vector<barrel_warning> warnings;
    c.residuals = detail::image_residuals_of(cam, points, &warnings);
    std::vector<point> inliers;
    std::vector<residual> inlier_residuals;
    if (!outliers.empty()) {
        std::size_t next = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (next < outliers.size() && outliers[next] == static_cast<int>(i)) {
                c.full->outliers.push_back({static_cast<int>(i) + 1, c.residuals[i].error});
                ++next;
                continue;
            }
            inliers.push_back(points[i]);
            inlier_residuals.push_back(c.residuals[i]);
        }
        // The barrel-limit warnings of the inliers alone.
        warnings.clear();
        detail::image_residuals_of(cam, inliers, &warnings);
    }
    const std::span<const point> fitted =
        outliers.empty() ? std::span<const point>(points) : std::span<const point>(inliers);
    if (c.full) {
        if (c.full->robust) {
            c.full->all_points = detail::distorted_plane_error(c.residuals);
        } else if (c.full->s > 0) {
            // Gross errors inflate s, and can pull the fit into a minimum far from the noise:
            // the errors are also judged against the sigma that their median gives.
            const double sigma = std::min(c.full->s, detail::robust_sigma(c.residuals));
            c.full->far_limit = kFarFactor * sigma;
            if (sigma > 0)
                c.full->far_points = detail::points_beyond(c.residuals, c.full->far_limit);
        }
        judge_centre(*c.full, cam, fitted, outliers.empty() ? c.residuals : inlier_residuals, model,
                     how, options.kappa2);
        if (!options.kappa2)
            judge_kappa2(*c.full, cam, fitted, outliers.empty() ? c.residuals : inlier_residuals,
                         centre);
    }
    c.accuracy = detail::measure_accuracy(
        cam, fitted, outliers.empty() ? c.residuals : inlier_residuals, std::move(warnings));
    // A report with barrel-limit warnings has already said that its points lie beyond the
    // fitted lens's reach.
    if (how == mode::plain && c.accuracy.warnings.empty())
        c.full_mean = judge_plain_fit(cam, points, c.residuals, c.accuracy.distorted_plane);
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
    if (c.full && c.full->robust) {
        detail::write_residuals_csv(out, points, residuals_of(c, points), outlier_indices(c));
        return;
    }
    detail::write_residuals_csv(out, points, residuals_of(c, points));
}

void write_plot(std::FILE* out, const calibration& c, const std::vector<point>& points,
                const std::string& data_name) {
    const detail::fit_labels labels{data_name, c.camera_name, detail::mode_text(c.how),
                                    c.frame_rows, outlier_indices(c)};
    detail::write_fit_svg(out, c.result, points, residuals_of(c, points), labels);
}

pixel project(const camera& c, double x, double y, double z) {
    const detail::posed_camera cam = detail::posed(c);
    double xc, yc, zc;
    detail::world_to_camera(cam, x, y, z, &xc, &yc, &zc);
    if (!(zc > 0)) throw error(error_code::out_of_view, "the point lies behind the camera\n");
    // The undistorted sensor point as the model computes it: a point so far out that it
    // overflows has no pixel.
    if (!std::isfinite(xc) || !std::isfinite(yc) || !std::isfinite(zc) ||
        !std::isfinite(c.f * xc / zc) || !std::isfinite(c.f * yc / zc))
        throw error(error_code::not_finite, "the point gives no finite pixel\n");
    pixel p;
    // A point beyond the reach of a distortion of negative kappa1 would be shown at the limit
    // of that reach, where its line of sight does not pass: no pixel shows it.
    if (detail::world_to_image(cam, x, y, z, &p.column, &p.row))
        throw error(error_code::out_of_view,
                    "the point lies beyond the reach of the pincushion distortion\n");
    if (!std::isfinite(p.column) || !std::isfinite(p.row))
        throw error(error_code::not_finite, "the point gives no finite pixel\n");
    return p;
}

ray line_of_sight(const camera& c, double column, double row) {
    ray r;
    if (!detail::image_to_ray(detail::posed(c), column, row, r.centre.data(), r.direction.data()))
        throw error(error_code::out_of_view,
                    "the pixel lies beyond the reach of the pincushion distortion\n");
    const double length = std::hypot(std::hypot(r.direction[0], r.direction[1]), r.direction[2]);
    bool finite = std::abs(length - 1) < 1e-12;
    for (int k = 0; k < 3; ++k)
        finite = finite && std::isfinite(r.centre[k]) && std::isfinite(r.direction[k]);
    if (!finite) throw error(error_code::not_finite, "the pixel gives no finite line of sight\n");
    return r;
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

std::string format_points(const std::vector<point>& points, int decimals) {
    return detail::format_data_file(points, decimals);
}

int points_outside_frame(const std::vector<point>& points, double frame_cols, double frame_rows) {
    return detail::points_outside_frame(points, frame_cols, frame_rows);
}

std::string to_json(const calibration& c, const std::string& data_name) {
    return detail::json_text(c, data_name, detail::rotation_vector(c.result.R()));
}

pixel undistort(const camera& c, double column, double row) {
    const detail::lens l = detail::lens_of(c);
    const detail::lens_reach fold = detail::reach_of(l);
    const double Xd = (column - c.Cx) * c.pixel_dx / c.sx;
    const double Yd = (row - c.Cy) * c.pixel_dy;
    const double Rd = std::sqrt(Xd * Xd + Yd * Yd);
    if (!(fold.limited ? Rd <= fold.R_max : Rd <= std::numeric_limits<double>::infinity()))
        throw error(error_code::out_of_view,
                    "the pixel lies beyond the reach of the pincushion distortion\n");
    double Xu, Yu;
    detail::undistorted_point(l, Xd, Yd, &Xu, &Yu);
    const pixel p{c.sx / c.pixel_dx * Xu + c.Cx, Yu / c.pixel_dy + c.Cy};
    if (!std::isfinite(p.column) || !std::isfinite(p.row))
        throw error(error_code::not_finite, "the pixel gives no finite undistorted pixel\n");
    return p;
}

opencv_model to_opencv(const camera& c, double frame_rows) {
    return detail::convert_to_opencv(c, frame_rows);
}

opencv_model to_opencv(const calibration& c) {
    return detail::convert_to_opencv(c.result, c.frame_rows);
}

std::string opencv_text(const opencv_model& m) {
    return detail::opencv_yaml(m);
}

std::string ros_text(const opencv_model& m, const std::string& camera_name) {
    return detail::ros_yaml(m, camera_name);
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
    if (!detail::read_short_text_file(path.c_str(), detail::max_json_size, &text))
        throw error(error_code::cannot_open, "unable to open calibration \"" + path + "\"\n");
    return parse_calibration(text, path);
}

}  // namespace rigcal
