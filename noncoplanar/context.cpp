// SPDX-License-Identifier: MIT
#include "noncoplanar/context.h"

#include <cstring>
#include <initializer_list>

#include "model/presets.h"

namespace rigcal::detail {

// Moves data into the calibration context before the stages run and takes the resulting camera out
// afterwards. The point and camera loaders write separate fields, so either may go first, but both
// must precede ncc_sensor_coords, which combines pixel positions with the image centre and pixel
// pitch. The presets all go through apply_camera, and camera_of only reads.
void set_points(calib_context& ctx, std::span<const point> points, const double origin[3]) {
    calibration_data& data = ctx.calib_data;
    const std::size_t n = points.size();
    // Resizing and zeroing every column drops what an earlier point set left; the last three stay
    // zero until ncc_sensor_coords fills them.
    for (std::vector<double>* column : {&data.world_x, &data.world_y, &data.world_z, &data.frame_x,
                                        &data.frame_y, &ctx.Xd, &ctx.Yd, &ctx.radius_sq})
        column->assign(n, 0.0);
    data.point_count = static_cast<int>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const point& p = points[i];
        data.world_x[i] = p.x;
        data.world_y[i] = p.y;
        data.world_z[i] = p.z;
        if (origin != nullptr) {
            // With origin x at 100, a point at 105 is stored as 5; the translation solved then
            // belongs to the shifted world, so closed_form_start subtracts R * origin from it.
            data.world_x[i] -= origin[0];
            data.world_y[i] -= origin[1];
            data.world_z[i] -= origin[2];
        }
        data.frame_x[i] = p.column;
        data.frame_y[i] = p.row;
    }
}

void apply_camera(calib_context& ctx, const camera_model& camera) {
    // A 300-character name keeps its first 255 bytes, leaving index 255 for the NUL.
    const std::size_t length = camera.name.size() < kCameraTypeSize - 1
                                   ? camera.name.size()
                                   : static_cast<std::size_t>(kCameraTypeSize - 1);
    std::memcpy(ctx.camera_type, camera.name.data(), length);
    ctx.camera_type[length] = '\0';
    // Values go in by position, in the field order of camera_parameters. The final 1.0 resets sx,
    // since ncc_scale_factor expects U to come from coordinates taken with sx = 1.
    ctx.camera_spec = {camera.sensor_cols, camera.frame_cols, camera.sensor_dx,
                       camera.sensor_dy,   camera.pixel_dx,   camera.pixel_dy,
                       camera.Cx,          camera.Cy,         1.0};
}

void preset_quickcam(calib_context& ctx) {
    apply_camera(ctx, preset_camera("1"));
}

void preset_dv(calib_context& ctx) {
    apply_camera(ctx, preset_camera("2"));
}

void preset_photometrics(calib_context& ctx) {
    apply_camera(ctx, preset_camera("3"));
}

void apply_camera_preset(calib_context& ctx, const char* camera_type) {
    apply_camera(ctx, preset_camera(camera_type));
}

posed_camera camera_of(const calib_context& ctx) {
    const camera_parameters& g = ctx.camera_spec;
    const calibration_constants& r = ctx.calib_result;
    return {{g.sensor_cols, g.frame_cols, g.sensor_dx, g.sensor_dy, g.pixel_dx, g.pixel_dy, g.Cx,
             g.Cy, g.sx, r.f, r.kappa1, r.Tx, r.Ty, r.Tz, r.Rx, r.Ry, r.Rz},
            {r.r11, r.r12, r.r13, r.r21, r.r22, r.r23, r.r31, r.r32, r.r33}};
}

}  // namespace rigcal::detail
