// The library behind include/rigcal/rigcal.h: conversions between its value types and the
// records of the rooms, and calls of the rooms' functions. Nothing is computed here that a
// room does not compute.
#include "rigcal/rigcal.h"

#include <sys/stat.h>

#include <cmath>
#include <memory>

#include "calib/camera_file.h"
#include "calib/context.h"
#include "calib/data_file.h"
#include "calib/dump_file.h"
#include "calib/error.h"
#include "calib/presets.h"
#include "calib/text_file.h"
#include "convert/opencv.h"
#include "formats/json.h"
#include "formats/yaml.h"
#include "model/camera_model.h"
#include "model/report.h"
#include "model/statistics.h"
#include "ncc/ncc.h"
#include "refine/refine.h"
#include "synth/scene.h"
#include "view/plot.h"
#include "view/residuals.h"

namespace rigcal {

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Runs f, turning the rooms' error into the library's.
template <class F>
auto translated(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const calib_error& e) {
        throw error(e.what());
    }
}

camera_description description_of(const camera_model& m) {
    return {m.name,
            {m.sensor_cols, m.frame_cols, m.sensor_dx, m.sensor_dy, m.pixel_dx, m.pixel_dy, m.Cx,
             m.Cy, 1.0},
            m.frame_rows};
}

camera_model model_of(const camera_description& d) {
    const camera_parameters& g = d.geometry;
    return {d.name,     g.sensor_cols, g.frame_cols, g.sensor_dx, g.sensor_dy,
            g.pixel_dx, g.pixel_dy,    g.Cx,         g.Cy,        d.frame_rows};
}

camera public_camera(const ::camera& c) {
    const camera_parameters& g = c.geometry;
    const calibration_constants& r = c.constants;
    return {g.sensor_cols, g.frame_cols,
            g.sensor_dx,   g.sensor_dy,
            g.pixel_dx,    g.pixel_dy,
            g.Cx,          g.Cy,
            g.sx,          r.f,
            r.kappa1,      r.Tx,
            r.Ty,          r.Tz,
            r.Rx,          r.Ry,
            r.Rz,          {r.r11, r.r12, r.r13, r.r21, r.r22, r.r23, r.r31, r.r32, r.r33}};
}

::camera internal_camera(const camera& c) {
    ::camera cam{{c.sensor_cols, c.frame_cols, c.sensor_dx, c.sensor_dy, c.pixel_dx, c.pixel_dy,
                  c.Cx, c.Cy, c.sx},
                 {}};
    calibration_constants& r = cam.constants;
    r.f = c.f;
    r.kappa1 = c.kappa1;
    r.Tx = c.Tx;
    r.Ty = c.Ty;
    r.Tz = c.Tz;
    r.Rx = c.Rx;
    r.Ry = c.Ry;
    r.Rz = c.Rz;
    r.r11 = c.R[0], r.r12 = c.R[1], r.r13 = c.R[2];
    r.r21 = c.R[3], r.r22 = c.R[4], r.r23 = c.R[5];
    r.r31 = c.R[6], r.r32 = c.R[7], r.r33 = c.R[8];
    return cam;
}

std::vector<point> points_of(const calibration_data& data) {
    std::vector<point> points(static_cast<std::size_t>(data.point_count));
    for (int i = 0; i < data.point_count; ++i)
        points[i] = {data.world_x[i], data.world_y[i], data.world_z[i], data.frame_x[i],
                     data.frame_y[i]};
    return points;
}

// The points into the records, checked as the data file reader checks its numbers.
void fill(calibration_data& data, const std::vector<point>& points) {
    if (points.size() > static_cast<std::size_t>(MAX_POINTS))
        throw error(
            format_message("load_cd_data: too many points, compiled in limit is %d\n", MAX_POINTS));
    data.point_count = static_cast<int>(points.size());
    for (int i = 0; i < data.point_count; ++i) {
        const point& p = points[i];
        const double values[5] = {p.x, p.y, p.z, p.column, p.row};
        for (int j = 0; j < 5; ++j)
            if (!std::isfinite(values[j]))
                throw error(format_message("load_cd_data: point %d: value %d of 5 is not finite\n",
                                           i + 1, j + 1));
        data.world_x[i] = p.x;
        data.world_y[i] = p.y;
        data.world_z[i] = p.z;
        data.frame_x[i] = p.column;
        data.frame_y[i] = p.row;
    }
}

std::unique_ptr<calibration_data> records_of(const std::vector<point>& points) {
    auto data = std::make_unique<calibration_data>();
    fill(*data, points);
    return data;
}

error_summary public_summary(const ::error_summary& s) {
    return {s.mean, s.stddev, s.max, s.sse};
}

::error_summary internal_summary(const error_summary& s) {
    return {s.mean, s.stddev, s.max, s.sse};
}

accuracy_statistics internal_statistics(const statistics& s) {
    accuracy_statistics a;
    for (const barrel_warning& w : s.warnings)
        a.warnings.push_back({w.R_max, w.Xu, w.Yu, w.Xd, w.Yd});
    a.distorted = internal_summary(s.distorted_plane);
    a.undistorted = internal_summary(s.undistorted_plane);
    a.object_space = internal_summary(s.object_space);
    a.normalized = s.normalized;
    return a;
}

// The fit's account in the form that the report's section prints.
full_result internal_result(const calibration& c) {
    const refinement& f = *c.full;
    full_result r{};
    r.cam = internal_camera(c.result);
    r.parameters = f.parameters;
    r.residuals = 2 * c.point_count;
    r.info = f.converged ? 1 : 5;
    r.evaluations = f.evaluations;
    r.start_origin = f.start_origin - 1;
    r.s = f.s;
    if (f.deviations) {
        const standard_deviations& d = *f.deviations;
        r.covariance = covariance_status::available;
        r.deviation = {d.f, d.kappa1, d.Tx, d.Ty, d.Tz, d.Rx, d.Ry, d.Rz, d.sx, d.Cx, d.Cy};
    } else {
        r.covariance = r.residuals <= r.parameters ? covariance_status::no_degrees_of_freedom
                                                   : covariance_status::singular;
    }
    return r;
}

refinement public_refinement(const full_result& r) {
    refinement f{};
    f.parameters = r.parameters;
    f.evaluations = r.evaluations;
    f.converged = r.info != 5;
    f.start_origin = r.start_origin + 1;
    f.s = r.s;
    if (r.covariance == covariance_status::available) {
        const parameter_deviations& d = r.deviation;
        f.deviations = standard_deviations{d.f,  d.kappa1, d.Tx, d.Ty, d.Tz, d.Rx,
                                           d.Ry, d.Rz,     d.sx, d.Cx, d.Cy};
        static const char* const names[] = {"omega1", "omega2", "omega3", "Tx", "Ty", "Tz",
                                            "f",      "kappa1", "sx",     "Cx", "Cy"};
        for (int j = 0; j < r.parameters; ++j) {
            f.covariance_parameters.push_back(names[j]);
            for (int k = 0; k < r.parameters; ++k)
                f.covariance.push_back(r.covariance_matrix[j][k]);
        }
    }
    return f;
}

const char* mode_text(mode how) {
    switch (how) {
        case mode::full:
            return "full optimization";
        case mode::full_with_image_centre:
            return "full optimization with image centre";
        case mode::plain:
            break;
    }
    return "Tz, f, kappa1 optimization";
}

}  // namespace

const char* version() {
    return RIGCAL_VERSION;
}

std::vector<point> read_points(std::FILE* file) {
    return translated([file] {
        auto data = std::make_unique<calibration_data>();
        load_cd_data(file, *data);
        return points_of(*data);
    });
}

std::vector<point> read_points(const std::string& path) {
    const std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "r"));
    // A directory opens for reading but yields no data; it is no data file either.
    struct stat info;
    if (!file || (fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)))
        throw error(format_message("unable to open file \"%s\"\n", path.c_str()));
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
    const std::string t(type);
    return model_of(preset_camera(t.c_str()));
}

camera_model read_camera_file(const std::string& path) {
    return translated([&path] { return model_of(::read_camera_file(path.c_str())); });
}

camera_model parse_camera_file(std::string_view text, const std::string& name) {
    return translated([text, &name] { return model_of(::parse_camera_file(text, name.c_str())); });
}

calibration calibrate(const std::vector<point>& points, const camera_model& model, mode how) {
    // The context holds the point arrays (some 32 KB); it lives on the heap for the call.
    const auto ctx = std::make_unique<calib_context>();
    apply_camera(*ctx, description_of(model));
    fill(ctx->calib_data, points);
    calibration c;
    c.camera_name = model.name;
    c.frame_rows = model.frame_rows;
    c.how = how;
    c.point_count = ctx->calib_data.point_count;
    const ::camera cam = translated([&ctx, &c, how] {
        if (how == mode::plain) {
            ncc_calibrate(*ctx);
            return camera_of(*ctx);
        }
        const full_result r = full_calibration(*ctx, how == mode::full_with_image_centre);
        c.full = public_refinement(r);
        return r.cam;
    });
    c.result = public_camera(cam);
    accuracy_statistics a = measure_accuracy(cam, ctx->calib_data);
    for (const ::barrel_warning& w : a.warnings)
        c.accuracy.warnings.push_back({w.R_max, w.Xu, w.Yu, w.Xd, w.Yd});
    c.accuracy.distorted_plane = public_summary(a.distorted);
    c.accuracy.undistorted_plane = public_summary(a.undistorted);
    c.accuracy.object_space = public_summary(a.object_space);
    c.accuracy.normalized = a.normalized;
    return c;
}

void write_report_header(std::FILE* out, const std::string& camera_name, mode how) {
    std::fprintf(out, "\nNon Coplanar calibration (%s) \n", mode_text(how));
    std::fprintf(out, "\ncamera type: %s\n", camera_name.c_str());
}

void write_report_data_line(std::FILE* out, const std::string& data_name, int point_count) {
    std::fprintf(out, "\ndata file: %s  (%d points)\n\n", data_name.c_str(), point_count);
}

void write_report_results(std::FILE* out, const calibration& c) {
    print_constants(out, internal_camera(c.result));
    print_accuracy(out, internal_statistics(c.accuracy));
    if (c.full) print_deviations(out, internal_result(c));
}

void write_report(std::FILE* out, const calibration& c, const std::string& data_name) {
    write_report_header(out, c.camera_name, c.how);
    write_report_data_line(out, data_name, c.point_count);
    write_report_results(out, c);
}

void write_dump(std::FILE* out, const camera& c) {
    dump_parameters(out, internal_camera(c));
}

camera read_dump(const std::string& path) {
    return translated([&path] { return public_camera(read_dump_file(path.c_str())); });
}

camera parse_dump(std::string_view text, const std::string& name) {
    return translated([text, &name] { return public_camera(::parse_dump(text, name.c_str())); });
}

void write_residuals(std::FILE* out, const calibration& c, const std::vector<point>& points) {
    write_residuals_csv(out, internal_camera(c.result), *records_of(points));
}

void write_plot(std::FILE* out, const calibration& c, const std::vector<point>& points,
                const std::string& data_name) {
    const fit_labels labels{data_name, c.camera_name, mode_text(c.how), c.frame_rows};
    write_fit_svg(out, internal_camera(c.result), *records_of(points), labels);
}

pixel project(const camera& c, double x, double y, double z) {
    const ::camera cam = internal_camera(c);
    double xc, yc, zc;
    world_to_camera(cam, x, y, z, &xc, &yc, &zc);
    if (!(zc > 0)) throw error("the point lies behind the camera\n");
    pixel p;
    world_to_image(cam, x, y, z, &p.column, &p.row);
    return p;
}

ray line_of_sight(const camera& c, double column, double row) {
    ray r;
    if (!image_to_ray(internal_camera(c), column, row, r.centre.data(), r.direction.data()))
        throw error("the pixel lies beyond the reach of the barrel distortion\n");
    return r;
}

camera make_camera(const camera_model& model, double f, double kappa1, double sx, double Tx,
                   double Ty, double Tz, double Rx, double Ry, double Rz) {
    true_camera t;
    t.description = description_of(model);
    t.f = f;
    t.kappa1 = kappa1;
    t.sx = sx;
    t.Tx = Tx;
    t.Ty = Ty;
    t.Tz = Tz;
    t.Rx = Rx;
    t.Ry = Ry;
    t.Rz = Rz;
    return public_camera(synthetic_camera(t));
}

namespace {

scene scene_of(const target& object, double noise, std::uint64_t seed) {
    scene s;
    s.object = {static_cast<::target_shape>(static_cast<int>(object.shape)),
                object.points,
                object.planes,
                object.size,
                object.depth,
                object.left_handed};
    s.noise = noise;
    s.seed = seed;
    return s;
}

}  // namespace

std::vector<point> synthesize(const camera& truth, const target& object, double noise,
                              std::uint64_t seed) {
    auto data = std::make_unique<calibration_data>();
    generate_points(internal_camera(truth), scene_of(object, noise, seed), *data);
    return points_of(*data);
}

std::vector<point> synthesize_holdout(const camera& truth, const target& object, std::uint64_t seed,
                                      int count) {
    auto data = std::make_unique<calibration_data>();
    generate_holdout_points(internal_camera(truth), scene_of(object, 0, seed), count, *data);
    return points_of(*data);
}

std::string format_points(const std::vector<point>& points, int decimals) {
    return format_data_file(*records_of(points), decimals);
}

int points_outside_frame(const std::vector<point>& points, double frame_cols, double frame_rows) {
    return ::points_outside_frame(*records_of(points), frame_cols, frame_rows);
}

std::string to_json(const calibration& c, const std::string& data_name) {
    return detail::json_text(c, data_name, detail::rotation_vector(c.result.R));
}

pixel undistort(const camera& c, double column, double row) {
    const detail::sensor_distortion d(c);
    const double Xd = (column - c.Cx) * c.pixel_dx / c.sx;
    const double Yd = (row - c.Cy) * c.pixel_dy;
    if (!(std::sqrt(Xd * Xd + Yd * Yd) <= d.reach()))
        throw error("the pixel lies beyond the reach of the barrel distortion\n");
    double Xu, Yu;
    d.undistort(Xd, Yd, &Xu, &Yu);
    return {c.sx / c.pixel_dx * Xu + c.Cx, Yu / c.pixel_dy + c.Cy};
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
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && text[first] == '{')
        return detail::camera_from_json(text, name);
    return parse_dump(text, name);
}

camera read_calibration(const std::string& path) {
    std::string text;
    if (!read_short_text_file(path.c_str(), detail::max_json_size, &text))
        throw error("unable to open calibration \"" + path + "\"\n");
    return parse_calibration(text, path);
}

}  // namespace rigcal
