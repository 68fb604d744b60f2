// SPDX-License-Identifier: MIT
#include <cmath>
#include <initializer_list>
#include <memory>
#include <optional>

#include "model/camera_model.h"
#include "model/statistics.h"
#include "noncoplanar/errors.h"
#include "noncoplanar/noncoplanar.h"

namespace rigcal::detail {

namespace {

// The refinement can end on constants that describe no camera; reporting them with status 0
// would pass garbage off as a calibration. world(i) gives world point i.
template <class World>
void check_camera(const posed_camera& cam, int point_count, World world) {
    const camera& c = cam.c;
    for (const double value :
         {c.f, c.kappa1, c.Tx, c.Ty, c.Tz, c.Rx, c.Ry, c.Rz, c.sx, c.Cx, c.Cy}) {
        if (!std::isfinite(value))
            throw error(
                error_code::not_finite,
                "ncc calibrate: error - the calibration did not produce finite constants\n");
    }
    // A negative sx mirrors the columns: a camera that explains the pixels of a left-handed
    // target, or of rows counted upwards or columns and rows swapped, as its mirror image. The
    // closed form's sx is a square root; only a refinement can reach one.
    if (!(c.sx > 0))
        throw error(error_code::handedness,
                    "ncc calibrate: error - the calibrated camera has sx <= 0, a mirror image of "
                    "the pixels (a possible handedness problem with the data)\n");
    // A target measured in left-handed coordinates gives a negative first focal length; the
    // handedness correction then often ends on a camera that looks away from its points.
    bool behind = c.f <= 0;
    for (int i = 0; i < point_count && !behind; ++i) {
        const auto [x, y, z] = world(i);
        double xc, yc, zc;
        world_to_camera(cam, x, y, z, &xc, &yc, &zc);
        behind = !(zc > 0);
    }
    if (behind)
        throw error(error_code::handedness,
                    "ncc calibrate: error - the calibrated camera has f <= 0 or points behind it "
                    "(a possible handedness problem with the data)\n");
}

// The root mean square distance of the world points from their centroid.
double world_extent(std::span<const point> points) {
    const world_point c = world_centroid(points);
    double sum = 0;
    for (const point& p : points)
        sum += (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y) + (p.z - c.z) * (p.z - c.z);
    return std::sqrt(sum / static_cast<double>(points.size()));
}

// The distance of the world origin from the centroid of the world points.
double origin_distance(std::span<const point> points) {
    const world_point c = world_centroid(points);
    return std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
}

}  // namespace

void ncc_check_result(const calib_context& ctx) {
    const calibration_data& data = ctx.calib_data;
    check_camera(camera_of(ctx), data.point_count, [&data](int i) {
        return world_point{data.world_x[i], data.world_y[i], data.world_z[i]};
    });
}

void check_calibrated_camera(const posed_camera& cam, std::span<const point> points) {
    check_camera(cam, static_cast<int>(points.size()), [points](int i) {
        const point& p = points[static_cast<std::size_t>(i)];
        return world_point{p.x, p.y, p.z};
    });
}

void ncc_closed_form(calib_context& ctx) {
    ncc_sensor_coords(ctx);  // with the preset's sx of 1
    ncc_compute_U(ctx);
    ncc_translation_xy(ctx);
    ncc_scale_factor(ctx);
    ncc_sensor_coords(ctx);  // with the computed sx
    ncc_rotation(ctx);
    ncc_compute_apx(ctx);

    calibration_constants& r = ctx.calib_result;
    if (r.f < 0) {
        // diag(1, 1, -1) R diag(1, 1, -1): the z axes of world and camera both reversed,
        // again a proper rotation.
        r.r13 = -r.r13;
        r.r23 = -r.r23;
        r.r31 = -r.r31;
        r.r32 = -r.r32;
        rotation_angles(ctx);
        ncc_compute_apx(ctx);
        if (r.f < 0)
            throw error(error_code::handedness, "error - possible handedness problem with data\n");
    }
}

void ncc_calibrate(calib_context& ctx) {
    ncc_closed_form(ctx);
    ncc_refine(ctx);
    ncc_check_result(ctx);
}

std::size_t farthest_from_centre_row(std::span<const point> points, double Cy) {
    std::size_t best = 0;
    double largest = -1;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double distance = std::fabs(points[i].row - Cy);
        if (distance > largest) {
            largest = distance;
            best = i;
        }
    }
    return best;
}

camera plain_calibration(std::span<const point> points, const camera_model& model,
                         int* moved_origin, double threshold, double* t, bool* far_origin) {
    // The context's records are sized to the points, once, for the call.
    const auto ctx = std::make_unique<calib_context>();
    apply_camera(*ctx, model);
    set_points(*ctx, points);
    if (moved_origin != nullptr) *moved_origin = 0;
    if (far_origin != nullptr) *far_origin = false;
    if (t != nullptr) *t = 0;
    const std::size_t o = farthest_from_centre_row(points, model.Cy);
    std::optional<posed_camera> moved;
    // A world origin far from the target: the closed form from point o at once.
    const double extent = world_extent(points);
    const bool far = origin_distance(points) > kPlainFarOrigin * extent;
    if (far) {
        try {
            moved = closed_form_start(points, model, &points[o]);
        } catch (const error&) {
            // No closed form from there: the data's own origin stands.
        }
    }
    if (!moved) {
        ncc_closed_form(*ctx);  // t < 2 ends the calibration here, as it always did
        if (t != nullptr) *t = ctx->ty_t;
        // Ty near zero: below the share of the extent even kPlainTyDeviations standard
        // deviations (|Ty| / t) nearer zero than its estimate.
        const double near_zero =
            std::fabs(ctx->calib_result.Ty) * (1 - kPlainTyDeviations / ctx->ty_t);
        if (ctx->ty_t < threshold && near_zero < kPlainTyExtent * extent) {
            try {
                moved = closed_form_start(points, model, &points[o]);
            } catch (const error&) {
                // No closed form from there: the data's own origin stands.
            }
        }
    } else if (far_origin != nullptr) {
        *far_origin = true;
    }
    if (moved) {
        const camera& c = moved->c;
        ctx->camera_spec.sx = c.sx;
        ncc_sensor_coords(*ctx);
        calibration_constants& r = ctx->calib_result;
        r.f = c.f;
        r.kappa1 = c.kappa1;
        r.Tx = c.Tx;
        r.Ty = c.Ty;
        r.Tz = c.Tz;
        r.Rx = c.Rx;
        r.Ry = c.Ry;
        r.Rz = c.Rz;
        const rotation_matrix& R = moved->R;
        r.r11 = R[0], r.r12 = R[1], r.r13 = R[2];
        r.r21 = R[3], r.r22 = R[4], r.r23 = R[5];
        r.r31 = R[6], r.r32 = R[7], r.r33 = R[8];
        if (moved_origin != nullptr) *moved_origin = static_cast<int>(o) + 1;
    }
    ncc_refine(*ctx);
    ncc_check_result(*ctx);
    return camera_of(*ctx).c;
}

posed_camera closed_form_start(std::span<const point> points, const camera_model& model,
                               const point* origin) {
    const auto ctx = std::make_unique<calib_context>();
    apply_camera(*ctx, model);
    if (origin == nullptr) {
        set_points(*ctx, points);
        ncc_closed_form(*ctx);
        ncc_check_result(*ctx);
        return camera_of(*ctx);
    }
    const double o[3] = {origin->x, origin->y, origin->z};
    set_points(*ctx, points, o);
    ncc_closed_form(*ctx);
    // T = T' - R o: the translation of the camera in the unshifted world.
    calibration_constants& r = ctx->calib_result;
    r.Tx -= r.r11 * o[0] + r.r12 * o[1] + r.r13 * o[2];
    r.Ty -= r.r21 * o[0] + r.r22 * o[1] + r.r23 * o[2];
    r.Tz -= r.r31 * o[0] + r.r32 * o[1] + r.r33 * o[2];
    const posed_camera start = camera_of(*ctx);
    check_calibrated_camera(start, points);
    return start;
}

}  // namespace rigcal::detail
