#include "model/statistics.h"

#include <cmath>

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

observed_point observe(const camera& cam, const calibration_data& data, int i) {
    const camera_parameters& geometry = cam.geometry;
    observed_point o;
    o.Xd = (data.frame_x[i] - geometry.Cx) / geometry.sx * geometry.pixel_dx;
    o.Yd = (data.frame_y[i] - geometry.Cy) * geometry.pixel_dy;
    const double Rd_sq = o.Xd * o.Xd + o.Yd * o.Yd;
    o.g = 1 + cam.constants.kappa1 * Rd_sq;
    if (cam.constants.kappa2 != 0) o.g += cam.constants.kappa2 * (Rd_sq * Rd_sq);
    o.Xu = o.g * o.Xd;
    o.Yu = o.g * o.Yd;
    return o;
}

struct camera_point {
    double xc, yc, zc;
};

camera_point to_camera(const camera& cam, const calibration_data& data, int i) {
    camera_point c;
    world_to_camera(cam, data.world_x[i], data.world_y[i], data.world_z[i], &c.xc, &c.yc, &c.zc);
    return c;
}

}  // namespace

image_residual distorted_plane_residual(const camera& cam, const calibration_data& data, int i) {
    image_residual r;
    r.clamped = world_to_image(cam, data.world_x[i], data.world_y[i], data.world_z[i], &r.Xf, &r.Yf,
                               &r.clamp);
    r.dX = r.Xf - data.frame_x[i];
    r.dY = r.Yf - data.frame_y[i];
    return r;
}

double undistorted_plane_error_sq(const camera& cam, const calibration_data& data, int i) {
    const camera_parameters& geometry = cam.geometry;
    const double f = cam.constants.f;
    const observed_point o = observe(cam, data, i);
    const camera_point c = to_camera(cam, data, i);
    // Millimetres on the sensor to frame-buffer pixels.
    const double ex = ((f / c.zc) * c.xc - o.g * o.Xd) / geometry.pixel_dx * geometry.sx;
    const double ey = ((f / c.zc) * c.yc - o.g * o.Yd) / geometry.pixel_dy;
    return ex * ex + ey * ey;
}

double object_space_error_sq(const camera& cam, const calibration_data& data, int i) {
    const double f = cam.constants.f;
    const observed_point o = observe(cam, data, i);
    const camera_point c = to_camera(cam, data, i);
    // The line of sight runs from the camera centre through (Xu, Yu, f); t (Xu, Yu, f) is its
    // point closest to the camera point.
    const double t = (f * c.zc + o.Xu * c.xc + o.Yu * c.yc) / (f * f + o.Yu * o.Yu + o.Xu * o.Xu);
    const double dx = c.xc - t * o.Xu;
    const double dy = c.yc - t * o.Yu;
    const double dz = c.zc - t * f;
    return dx * dx + dy * dy + dz * dz;
}

double normalized_error_of(const camera& cam, const calibration_data& data, int i) {
    const camera_parameters& geometry = cam.geometry;
    const double f = cam.constants.f;
    // The focal length in pixels along x and along y.
    const double a = (f / geometry.pixel_dx) * geometry.sx;
    const double b = f / geometry.pixel_dy;
    const observed_point o = observe(cam, data, i);
    const camera_point c = to_camera(cam, data, i);
    // Where the line of sight meets the plane at the point's depth.
    const double Xh = o.Xu * (1 / f) * c.zc;
    const double Yh = o.Yu * (1 / f) * c.zc;
    // At depth zc a pixel covers zc/a by zc/b mm, and a uniform error over a width w has
    // variance w^2 / 12: the denominator is that variance summed over x and y.
    const double q = ((Xh - c.xc) * (Xh - c.xc) + (Yh - c.yc) * (Yh - c.yc)) /
                     ((1 / (b * b) + 1 / (a * a)) * (c.zc * c.zc) * 0.08333333333333333);
    return std::sqrt(q);
}

void distorted_plane_error(const camera& cam, const calibration_data& data, double* mean,
                           double* stddev, double* max, double* sse,
                           std::vector<barrel_warning>* warnings) {
    error_accumulator errors;
    for (int i = 0; i < data.point_count; ++i) {
        const image_residual r = distorted_plane_residual(cam, data, i);
        if (r.clamped && warnings != nullptr) {
            // One allocation for all the warnings a run can have.
            if (warnings->capacity() == 0) warnings->reserve(data.point_count);
            warnings->push_back(r.clamp);
        }
        errors.add(r.dX * r.dX + r.dY * r.dY);
    }
    errors.finish(data.point_count, mean, stddev, max, sse);
}

void undistorted_plane_error(const camera& cam, const calibration_data& data, double* mean,
                             double* stddev, double* max, double* sse) {
    error_accumulator errors;
    for (int i = 0; i < data.point_count; ++i)
        errors.add(undistorted_plane_error_sq(cam, data, i));
    errors.finish(data.point_count, mean, stddev, max, sse);
}

void object_space_error(const camera& cam, const calibration_data& data, double* mean,
                        double* stddev, double* max, double* sse) {
    error_accumulator errors;
    for (int i = 0; i < data.point_count; ++i)
        errors.add(object_space_error_sq(cam, data, i));
    errors.finish(data.point_count, mean, stddev, max, sse);
}

void normalized_error(const camera& cam, const calibration_data& data, double* mean) {
    const int n = data.point_count;
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += normalized_error_of(cam, data, i);
    *mean = n < 1 ? 0 : sum / n;
}

accuracy_statistics measure_accuracy(const camera& cam, const calibration_data& data) {
    accuracy_statistics s;
    error_summary& d = s.distorted;
    distorted_plane_error(cam, data, &d.mean, &d.stddev, &d.max, &d.sse, &s.warnings);
    error_summary& u = s.undistorted;
    undistorted_plane_error(cam, data, &u.mean, &u.stddev, &u.max, &u.sse);
    error_summary& o = s.object_space;
    object_space_error(cam, data, &o.mean, &o.stddev, &o.max, &o.sse);
    normalized_error(cam, data, &s.normalized);
    return s;
}
