#include <cmath>
#include <initializer_list>

#include "calib/error.h"
#include "model/camera_model.h"
#include "ncc/ncc.h"

// The refinement can end on constants that describe no camera; reporting them with status 0
// would pass garbage off as a calibration.
void ncc_check_result(const calib_context& ctx) {
    const calibration_constants& r = ctx.calib_result;
    for (const double value : {r.f, r.kappa1, r.Tx, r.Ty, r.Tz, r.Rx, r.Ry, r.Rz,
                               ctx.camera_spec.sx, ctx.camera_spec.Cx, ctx.camera_spec.Cy}) {
        if (!std::isfinite(value))
            throw calib_error(
                "ncc calibrate: error - the calibration did not produce finite constants\n");
    }
    // A target measured in left-handed coordinates gives a negative first focal length; the
    // handedness correction then often ends on a camera that looks away from its points.
    bool behind = r.f <= 0;
    const calibration_data& data = ctx.calib_data;
    const camera cam = camera_of(ctx);
    for (int i = 0; i < data.point_count && !behind; ++i) {
        double xc, yc, zc;
        world_to_camera(cam, data.world_x[i], data.world_y[i], data.world_z[i], &xc, &yc, &zc);
        behind = !(zc > 0);
    }
    if (behind)
        throw calib_error(
            "ncc calibrate: error - the calibrated camera has f <= 0 or points behind it "
            "(a possible handedness problem with the data)\n");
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
        if (r.f < 0) throw calib_error("error - possible handedness problem with data\n");
    }
}

void ncc_calibrate(calib_context& ctx) {
    ncc_closed_form(ctx);
    ncc_refine(ctx);
    ncc_check_result(ctx);
}
