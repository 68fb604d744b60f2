// SPDX-License-Identifier: MIT
#include <cmath>
#include <limits>

#include "model/camera_model.h"
#include "model/lens.h"

namespace rigcal::detail {

// Takes world points to pixels, pixels to lines of sight and pixels to undistorted pixels for one
// camera, throwing where the model has no usable answer. project_pixel goes through camera
// coordinates, sight_of runs the other way from a pixel to a ray, and undistort_pixel stays in the
// image and only removes the distortion. Each checks its input first, then the reach of the
// distortion, then its own result, because finite input can still overflow on the way.
pixel project_pixel(const camera& c, double x, double y, double z) {
    if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)))
        throw error(error_code::not_finite, "the point is not finite\n");
    const posed_camera cam = posed(c);
    double xc, yc, zc;
    world_to_camera(cam, x, y, z, &xc, &yc, &zc);
    // The negated comparison also refuses a depth of 0, by which the lines below divide, and a NaN
    // depth.
    if (!(zc > 0)) throw error(error_code::out_of_view, "the point lies behind the camera\n");
    // The undistorted sensor point as the model computes it: a point so far out that it
    // overflows has no pixel.
    if (!std::isfinite(xc) || !std::isfinite(yc) || !std::isfinite(zc) ||
        !std::isfinite(c.f * xc / zc) || !std::isfinite(c.f * yc / zc))
        throw error(error_code::not_finite, "the point gives no finite pixel\n");
    pixel p;
    // A point beyond the reach of a distortion of negative kappa1 would be shown at the limit
    // of that reach, where its line of sight does not pass: no pixel shows it.
    if (world_to_image(cam, x, y, z, &p.column, &p.row))
        throw error(error_code::out_of_view,
                    "the point lies beyond the reach of the pincushion distortion\n");
    if (!std::isfinite(p.column) || !std::isfinite(p.row))
        throw error(error_code::not_finite, "the point gives no finite pixel\n");
    return p;
}

ray sight_of(const camera& c, double column, double row) {
    if (!(std::isfinite(column) && std::isfinite(row)))
        throw error(error_code::not_finite, "the pixel is not finite\n");
    ray r;
    if (!image_to_ray(posed(c), column, row, r.centre.data(), r.direction.data()))
        throw error(error_code::out_of_view,
                    "the pixel lies beyond the reach of the pincushion distortion\n");
    // The direction must have unit length. A NaN or infinite component makes the comparison below
    // false, so it is refused too.
    const double length = std::hypot(std::hypot(r.direction[0], r.direction[1]), r.direction[2]);
    bool finite = std::abs(length - 1) < 1e-12;
    for (int k = 0; k < 3; ++k)
        finite = finite && std::isfinite(r.centre[k]) && std::isfinite(r.direction[k]);
    if (!finite) throw error(error_code::not_finite, "the pixel gives no finite line of sight\n");
    return r;
}

pixel undistort_pixel(const camera& c, double column, double row) {
    if (!(std::isfinite(column) && std::isfinite(row)))
        throw error(error_code::not_finite, "the pixel is not finite\n");
    const lens l = lens_of(c);
    const lens_reach fold = reach_of(l);
    const double Xd = (column - c.Cx) * c.pixel_dx / c.sx;
    const double Yd = (row - c.Cy) * c.pixel_dy;
    const double Rd = std::sqrt(Xd * Xd + Yd * Yd);
    // A radius of exactly R_max still passes. A NaN radius fails either comparison and is refused
    // here.
    if (!(fold.limited ? Rd <= fold.R_max : Rd <= std::numeric_limits<double>::infinity()))
        throw error(error_code::out_of_view,
                    "the pixel lies beyond the reach of the pincushion distortion\n");
    double Xu, Yu;
    undistorted_point(l, Xd, Yd, &Xu, &Yu);
    // Inverts the scaling above: with sx = 1, pixel_dx = 0.01 and Cx = 320, column 420 gives Xd =
    // 1, and an Xu of 1.1 comes back as column 430.
    const pixel p{c.sx / c.pixel_dx * Xu + c.Cx, Yu / c.pixel_dy + c.Cy};
    if (!std::isfinite(p.column) || !std::isfinite(p.row))
        throw error(error_code::not_finite, "the pixel gives no finite undistorted pixel\n");
    return p;
}

}  // namespace rigcal::detail
