#include "model/statistics.h"

#include <cmath>

#include "model/camera_model.h"

namespace {

// Summarises per-point errors given as their squares, in point order.
class error_accumulator {
  public:
    void add(double e_sq) {
        const double e = std::sqrt(e_sq);
        sum_ += e;
        sumsq_ += e_sq;
        if (e >= max_) max_ = e;
    }

    void finish(int n, double* mean, double* stddev, double* max, double* sse) const {
        if (n < 1) {
            *mean = *stddev = *max = *sse = 0;
            return;
        }
        *mean = sum_ / n;
        *sse = sumsq_;
        *max = max_;
        if (n == 1) {
            *stddev = 0;
            return;
        }
        // The one-pass variance can come out a hair below zero on a near-perfect fit; that is
        // rounding, not a negative spread. A NaN stays NaN.
        const double variance = (sumsq_ - sum_ * sum_ / n) / (n - 1);
        *stddev = variance < 0 ? 0 : std::sqrt(variance);
    }

  private:
    double sum_ = 0;
    double sumsq_ = 0;
    double max_ = 0;
};

// The observed point of calibration point i on the undistorted sensor plane [mm], and the
// distortion factor g that took it there from the distorted one.
struct observed_point {
    double Xd, Yd, g, Xu, Yu;
};

observed_point observe(const calib_context& ctx, int i) {
    const camera_parameters& camera = ctx.camera_spec;
    observed_point o;
    o.Xd = (ctx.calib_data.frame_x[i] - camera.Cx) / camera.sx * camera.pixel_dx;
    o.Yd = (ctx.calib_data.frame_y[i] - camera.Cy) * camera.pixel_dy;
    o.g = 1 + ctx.calib_result.kappa1 * (o.Xd * o.Xd + o.Yd * o.Yd);
    o.Xu = o.g * o.Xd;
    o.Yu = o.g * o.Yd;
    return o;
}

struct camera_point {
    double xc, yc, zc;
};

camera_point to_camera(const calib_context& ctx, int i) {
    const calibration_data& data = ctx.calib_data;
    camera_point c;
    world_to_camera(ctx, data.world_x[i], data.world_y[i], data.world_z[i], &c.xc, &c.yc, &c.zc);
    return c;
}

}  // namespace

void distorted_plane_error(const calib_context& ctx, double* mean, double* stddev, double* max,
                           double* sse, std::FILE* warnings) {
    const calibration_data& data = ctx.calib_data;
    error_accumulator errors;
    for (int i = 0; i < data.point_count; ++i) {
        double Xf, Yf;
        world_to_image(ctx, data.world_x[i], data.world_y[i], data.world_z[i], &Xf, &Yf, warnings);
        const double dX = Xf - data.frame_x[i];
        const double dY = Yf - data.frame_y[i];
        errors.add(dX * dX + dY * dY);
    }
    errors.finish(data.point_count, mean, stddev, max, sse);
}

void undistorted_plane_error(const calib_context& ctx, double* mean, double* stddev, double* max,
                             double* sse) {
    const camera_parameters& camera = ctx.camera_spec;
    const double f = ctx.calib_result.f;
    error_accumulator errors;
    for (int i = 0; i < ctx.calib_data.point_count; ++i) {
        const observed_point o = observe(ctx, i);
        const camera_point c = to_camera(ctx, i);
        // Millimetres on the sensor to frame-buffer pixels.
        const double ex = ((f / c.zc) * c.xc - o.g * o.Xd) / camera.pixel_dx * camera.sx;
        const double ey = ((f / c.zc) * c.yc - o.g * o.Yd) / camera.pixel_dy;
        errors.add(ex * ex + ey * ey);
    }
    errors.finish(ctx.calib_data.point_count, mean, stddev, max, sse);
}

void object_space_error(const calib_context& ctx, double* mean, double* stddev, double* max,
                        double* sse) {
    const double f = ctx.calib_result.f;
    error_accumulator errors;
    for (int i = 0; i < ctx.calib_data.point_count; ++i) {
        const observed_point o = observe(ctx, i);
        const camera_point c = to_camera(ctx, i);
        // The line of sight runs from the camera centre through (Xu, Yu, f); t (Xu, Yu, f) is
        // its point closest to the camera point.
        const double t =
            (f * c.zc + o.Xu * c.xc + o.Yu * c.yc) / (f * f + o.Yu * o.Yu + o.Xu * o.Xu);
        const double dx = c.xc - t * o.Xu;
        const double dy = c.yc - t * o.Yu;
        const double dz = c.zc - t * f;
        errors.add(dx * dx + dy * dy + dz * dz);
    }
    errors.finish(ctx.calib_data.point_count, mean, stddev, max, sse);
}

void normalized_error(const calib_context& ctx, double* mean) {
    const camera_parameters& camera = ctx.camera_spec;
    const double f = ctx.calib_result.f;
    const int n = ctx.calib_data.point_count;
    // The focal length in pixels along x and along y.
    const double a = (f / camera.pixel_dx) * camera.sx;
    const double b = f / camera.pixel_dy;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const observed_point o = observe(ctx, i);
        const camera_point c = to_camera(ctx, i);
        // Where the line of sight meets the plane at the point's depth.
        const double Xh = o.Xu * (1 / f) * c.zc;
        const double Yh = o.Yu * (1 / f) * c.zc;
        // At depth zc a pixel covers zc/a by zc/b mm, and a uniform error over a width w has
        // variance w^2 / 12: the denominator is that variance summed over x and y.
        const double q = ((Xh - c.xc) * (Xh - c.xc) + (Yh - c.yc) * (Yh - c.yc)) /
                         ((1 / (b * b) + 1 / (a * a)) * (c.zc * c.zc) * 0.08333333333333333);
        sum += std::sqrt(q);
    }
    *mean = n < 1 ? 0 : sum / n;
}
