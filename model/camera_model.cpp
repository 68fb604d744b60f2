// SPDX-License-Identifier: MIT
#include "model/camera_model.h"

#include <cmath>

namespace rigcal::detail {

namespace {

// A row count of zero or less counts as unknown, and the centre is then taken as the middle of the
// frame: Cy = 239.6 gives 479 rows.
double rows_of(double frame_rows, double Cy) {
    return frame_rows > 0 ? frame_rows : std::round(2 * Cy);
}

}  // namespace

frame_size frame_of(const camera_model& model) {
    return {model.frame_cols, rows_of(model.frame_rows, model.Cy)};
}

frame_size frame_of(const camera& cam) {
    return {cam.frame_cols, rows_of(cam.frame_rows, cam.Cy)};
}

void world_to_camera(const posed_camera& cam, double x, double y, double z, double* xc, double* yc,
                     double* zc) {
    // The rotation comes from cam.R and not from the angles in cam.c, so whoever changes one of
    // them has to keep the pair in step.
    const rotation_matrix& R = cam.R;
    *xc = R[0] * x + R[1] * y + R[2] * z + cam.c.Tx;
    *yc = R[3] * x + R[4] * y + R[5] * z + cam.c.Ty;
    *zc = R[6] * x + R[7] * y + R[8] * z + cam.c.Tz;
}

bool world_to_image(const posed_camera& cam, double x, double y, double z, double* Xf, double* Yf,
                    barrel_warning* clamp) {
    double xc, yc, zc;
    world_to_camera(cam, x, y, z, &xc, &yc, &zc);
    const camera& g = cam.c;
    const double f = g.f;
    const double w = 1 / zc;
    const double Xu = (xc * w) * f;
    const double Yu = (yc * w) * f;
    double Xd, Yd;
    // A clamped point still goes on to a pixel below, so the result tells the caller that the
    // pixel lies on the circle of R_max and not at the point's own image.
    const bool clamped = distort_point(g, Xu, Yu, &Xd, &Yd, clamp);
    *Xf = (g.sx / g.pixel_dx) * Xd + g.Cx;
    *Yf = Yd / g.pixel_dy + g.Cy;
    return clamped;
}

bool image_to_ray(const posed_camera& cam, double Xf, double Yf, double centre[3],
                  double direction[3]) {
    const camera& g = cam.c;
    const rotation_matrix& R = cam.R;
    // Undoes the last step of world_to_image, sx included: with sx = 1, pixel_dx = 0.01 and Cx =
    // 320, Xf = 420 gives Xd = 1 mm.
    const double Xd = (Xf - g.Cx) / g.sx * g.pixel_dx;
    const double Yd = (Yf - g.Cy) * g.pixel_dy;
    const double Rd_sq = Xd * Xd + Yd * Yd;
    // Beyond R_max the distortion folds back (dRu/dRd < 0): no world point is shown at such a
    // pixel.
    const lens l = lens_of(g);
    // Only the radial terms enter this slope. With kappa1 = -0.01 alone it is 1 - 0.03 Rd^2, so
    // pixels beyond about 5.77 mm are refused; a slope of exactly 0 passes.
    if (radius_slope(l, Rd_sq) < 0) return false;
    double Xu, Yu;
    undistorted_point(l, Xd, Yd, &Xu, &Yu);
    const double v[3] = {Xu, Yu, g.f};
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // R^T v and -R^T T: the columns of R are the world axes seen from the camera.
    direction[0] = (R[0] * v[0] + R[3] * v[1] + R[6] * v[2]) / length;
    direction[1] = (R[1] * v[0] + R[4] * v[1] + R[7] * v[2]) / length;
    direction[2] = (R[2] * v[0] + R[5] * v[1] + R[8] * v[2]) / length;
    // Solves R C + T = 0 with the transpose as the inverse of R; the pixel plays no part, so all
    // rays of one camera share this centre.
    centre[0] = -(R[0] * g.Tx + R[3] * g.Ty + R[6] * g.Tz);
    centre[1] = -(R[1] * g.Tx + R[4] * g.Ty + R[7] * g.Tz);
    centre[2] = -(R[2] * g.Tx + R[5] * g.Ty + R[8] * g.Tz);
    return true;
}

// The values are matched by position, so their order must follow the members of camera_model. The
// final 0 makes frame_of derive the rows from Cy.
camera_model model_of(const camera& c, const char* name) {
    return {name,       c.sensor_cols, c.frame_cols, c.sensor_dx, c.sensor_dy,
            c.pixel_dx, c.pixel_dy,    c.Cx,         c.Cy,        0};
}

calibration calibration_for(const camera_model& model, const calibration_options& options) {
    calibration c;
    c.camera_name = model.name;
    c.frame_rows = model.frame_rows;
    // The resolved height is stored beside the raw frame_rows, which stays 0 when unknown: Cy =
    // 240 then gives a height of 480.
    c.frame_height = frame_of(model).rows;
    c.how = options.how;
    c.lens = options.lens;
    return c;
}

}  // namespace rigcal::detail
