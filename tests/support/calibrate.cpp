// SPDX-License-Identifier: MIT
#include "support/calibrate.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "model/presets.h"
#include "model/statistics.h"
#include "noncoplanar/errors.h"
#include "noncoplanar/noncoplanar.h"

using namespace rigcal;
using namespace rigcal::detail;

// Builds synthetic calibration inputs and runs the calibration on them in-process. A scene passes
// through synthetic_camera and generate_points; its points are either stored beside the true
// camera in a context, or handed to calibrate_points, which starts from a preset and calls
// ncc_calibrate. Conversions in both directions link the context's records to the value types that
// the statistics take. The memory stream stands apart: open_memstream keeps the addresses of its
// text and size members and updates them on flush or close.
memory_stream::memory_stream() : stream_(open_memstream(&text_, &size_)) {}

memory_stream::~memory_stream() {
    // Closing may still write to the buffer, so it comes before the free; the buffer of
    // open_memstream is the caller's to release.
    std::fclose(stream_);
    std::free(text_);
}

std::string memory_stream::str() const {
    // The text pointer and size are current only after a flush.
    std::fflush(stream_);
    return std::string(text_, size_);
}

scene make_scene(char type, double f, double kappa1, double sx, target_shape shape) {
    scene s;
    s.camera.type = type;
    s.camera.f = f;
    s.camera.kappa1 = kappa1;
    s.camera.sx = sx;
    s.object.shape = shape;
    return s;
}

scene unchecked(scene s) {
    s.unseen_points = true;
    return s;
}

std::unique_ptr<calib_context> true_context(const scene& s) {
    auto ctx = std::make_unique<calib_context>();
    const char type[2] = {s.camera.type, '\0'};
    apply_camera_preset(*ctx, type);
    const camera cam = synthetic_camera(s.camera);
    // Replaces the whole camera_spec and calib_result, so it must follow the preset.
    set_camera(*ctx, cam);
    set_points(*ctx, generate_points(cam, unchecked(s)));
    return ctx;
}

std::vector<point> scene_points(const scene& s) {
    return generate_points(synthetic_camera(s.camera), unchecked(s));
}

std::vector<point> points_of(const calibration_data& data) {
    std::vector<point> points(static_cast<std::size_t>(data.point_count));
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = {data.world_x[i], data.world_y[i], data.world_z[i], data.frame_x[i],
                     data.frame_y[i]};
    return points;
}

void set_camera(calib_context& ctx, const camera& c) {
    ctx.camera_spec = {c.sensor_cols, c.frame_cols, c.sensor_dx, c.sensor_dy, c.pixel_dx,
                       c.pixel_dy,    c.Cx,         c.Cy,        c.sx};
    const std::array<double, 9> R = c.R();
    // Positional, so the order must match the struct's fields; the matrix goes in row by row.
    ctx.calib_result = {c.f,  c.kappa1, 0,    0,    c.Tx, c.Ty, c.Tz, c.Rx, c.Ry, c.Rz,
                        R[0], R[1],     R[2], R[3], R[4], R[5], R[6], R[7], R[8]};
}

void resize_points(calib_context& ctx, int count) {
    set_points(ctx, std::vector<point>(static_cast<std::size_t>(count), point{0, 0, 0, 0, 0}));
}

statistics accuracy_of(const calib_context& ctx) {
    const std::vector<point> points = points_of(ctx.calib_data);
    const posed_camera cam = camera_of(ctx);
    std::vector<barrel_warning> warnings;
    // Runs before measure_accuracy because it collects the warnings that are moved there.
    const std::vector<residual> residuals = image_residuals_of(cam, points, &warnings);
    return measure_accuracy(cam, points, residuals, std::move(warnings));
}

void rotation_from_angles(calibration_constants& r) {
    // The qualified name selects the library's function of three angles.
    const rotation_matrix R = rigcal::detail::rotation_from_angles(r.Rx, r.Ry, r.Rz);
    r.r11 = R[0], r.r12 = R[1], r.r13 = R[2];
    r.r21 = R[3], r.r22 = R[4], r.r23 = R[5];
    r.r31 = R[6], r.r32 = R[7], r.r33 = R[8];
}

calibration_outcome calibrate_points(char camera_type, std::span<const point> points) {
    calibration_outcome outcome;
    outcome.ctx = std::make_unique<calib_context>();
    const char type[2] = {camera_type, '\0'};
    apply_camera_preset(*outcome.ctx, type);
    set_points(*outcome.ctx, points);
    try {
        ncc_calibrate(*outcome.ctx);
    } catch (const solve_error& e) {
        outcome.log = e.toolkit_lines();
        // Drops the toolkit's lines from the front of what() by length, so log must be set first:
        // 12 characters of log and 40 of what() leave 28.
        outcome.error = std::string(e.what()).substr(outcome.log.size());
        outcome.code = e.code();
    } catch (const error& e) {
        outcome.error = e.what();
        outcome.code = e.code();
    }
    return outcome;
}

calibration_outcome calibrate_scene(const scene& s) {
    return calibrate_points(s.camera.type, scene_points(s));
}
