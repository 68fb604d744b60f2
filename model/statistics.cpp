// SPDX-License-Identifier: MIT
#include "model/statistics.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/lens.h"

namespace rigcal::detail {

namespace {

// Summarises per-point errors given as their squares, in point order.
class error_accumulator {
  public:
    // A NaN error turns both sums into NaN but fails the comparison, so max_ keeps its value.
    void add(double e_sq) {
        const double e = std::sqrt(e_sq);
        sum_ += e;
        sumsq_ += e_sq;
        if (e >= max_) max_ = e;
    }

    // The accumulator keeps no count, so n must be the number of add calls. Errors 1 and 3 give
    // sum_ = 4 and sumsq_ = 10, hence a mean of 2, a variance of (10 - 16 / 2) / 1 = 2 and an sse
    // of 10.
    void finish(int n, double* mean, double* stddev, double* max, double* sse) const {
        if (n < 1) {
            *mean = *stddev = *max = *sse = 0;
            return;
        }
        *mean = sum_ / n;
        *sse = sumsq_;
        *max = max_;
        // One error has no spread, and the divisor n - 1 below would be 0.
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

// The observed point of a calibration point on the undistorted sensor plane [mm], and the
// distortion factor g that took it there from the distorted one.
struct observed_point {
    double Xd, Yd, g, Xu, Yu;
};

// Undoes the distortion directly from the measured pixel, without the pose, so the three
// statistics that use it differ only in how they compare the result with the camera point.
observed_point observe(const camera& c, const point& p) {
    observed_point o;
    o.Xd = (p.column - c.Cx) / c.sx * c.pixel_dx;
    o.Yd = (p.row - c.Cy) * c.pixel_dy;
    const lens l = lens_of(c);
    o.g = distortion_factor(l, o.Xd * o.Xd + o.Yd * o.Yd);
    o.Xu = o.g * o.Xd;
    o.Yu = o.g * o.Yd;
    // The decentering terms are evaluated at the distorted point, like g, and are added after the
    // radial scaling; they are not multiplied by g.
    if (is_tangential(l)) {
        double tX, tY;
        decentering(l, o.Xd, o.Yd, &tX, &tY);
        o.Xu += tX;
        o.Yu += tY;
    }
    return o;
}

struct camera_point {
    double xc, yc, zc;
};

camera_point to_camera(const posed_camera& cam, const point& p) {
    camera_point c;
    world_to_camera(cam, p.x, p.y, p.z, &c.xc, &c.yc, &c.zc);
    return c;
}

error_summary summary_of(const error_accumulator& errors, std::size_t n) {
    error_summary s;
    errors.finish(static_cast<int>(n), &s.mean, &s.stddev, &s.max, &s.sse);
    return s;
}

}  // namespace

// The error is projected minus observed, in pixels. A clamped point still gets a residual,
// measured from the position world_to_image gives for it, and r.clamp is meant to be read only
// when r.clamped is set.
image_residual distorted_plane_residual(const posed_camera& cam, const point& p) {
    image_residual r;
    r.clamped = world_to_image(cam, p.x, p.y, p.z, &r.Xf, &r.Yf, &r.clamp);
    r.dX = r.Xf - p.column;
    r.dY = r.Yf - p.row;
    return r;
}

// Compares the ideal pinhole projection f xc / zc, f yc / zc with the undistorted observation, so
// the distortion is applied to the observed side only.
double undistorted_plane_error_sq(const posed_camera& cam, const point& p) {
    const camera& g = cam.c;
    const double f = g.f;
    const observed_point o = observe(g, p);
    const camera_point c = to_camera(cam, p);
    // Millimetres on the sensor to frame-buffer pixels.
    const double ex = ((f / c.zc) * c.xc - o.Xu) / g.pixel_dx * g.sx;
    const double ey = ((f / c.zc) * c.yc - o.Yu) / g.pixel_dy;
    return ex * ex + ey * ey;
}

// Squared distance from the camera point to the observed line of sight, in the square of the
// camera coordinates' unit. With f = 10, Xu = Yu = 0 and the camera point (1, 0, 100), t is 1000 /
// 100 = 10, the closest point is (0, 0, 100) and the result is 1.
double object_space_error_sq(const posed_camera& cam, const point& p) {
    const double f = cam.c.f;
    const observed_point o = observe(cam.c, p);
    const camera_point c = to_camera(cam, p);
    // The line of sight runs from the camera centre through (Xu, Yu, f); t (Xu, Yu, f) is its
    // point closest to the camera point.
    const double t = (f * c.zc + o.Xu * c.xc + o.Yu * c.yc) / (f * f + o.Yu * o.Yu + o.Xu * o.Xu);
    const double dx = c.xc - t * o.Xu;
    const double dy = c.yc - t * o.Yu;
    const double dz = c.zc - t * f;
    return dx * dx + dy * dy + dz * dz;
}

double normalized_error_of(const posed_camera& cam, const point& p) {
    const camera& g = cam.c;
    const double f = g.f;
    // The focal length in pixels along x and along y.
    const double a = (f / g.pixel_dx) * g.sx;
    const double b = f / g.pixel_dy;
    const observed_point o = observe(g, p);
    const camera_point c = to_camera(cam, p);
    // Where the line of sight meets the plane at the point's depth.
    const double Xh = o.Xu * (1 / f) * c.zc;
    const double Yh = o.Yu * (1 / f) * c.zc;
    // At depth zc a pixel covers zc/a by zc/b mm, and a uniform error over a width w has
    // variance w^2 / 12: the denominator is that variance summed over x and y.
    const double q = ((Xh - c.xc) * (Xh - c.xc) + (Yh - c.yc) * (Yh - c.yc)) /
                     ((1 / (b * b) + 1 / (a * a)) * (c.zc * c.zc) * 0.08333333333333333);
    // With a = b = 1000 and zc = 1000 a pixel covers 1 by 1 mm and the denominator is 2 / 12, so
    // an offset of 1 mm gives sqrt(6), about 2.45.
    return std::sqrt(q);
}

double residual_length(double error_column, double error_row) {
    // The same expression, in the same order, as the statistics' accumulator: the CSV's
    // errors are bit for bit the ones the report summarises.
    return std::sqrt(error_column * error_column + error_row * error_row);
}

// Returns one residual for each point, in point order. Warnings are appended to what the vector
// already holds, one for each clamped point and in the same order, which measure_fit relies on to
// match them up again. A null pointer drops the warnings but leaves the clamped flags set.
std::vector<residual> image_residuals_of(const posed_camera& cam, std::span<const point> points,
                                         std::vector<barrel_warning>* warnings) {
    std::vector<residual> residuals(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const image_residual r = distorted_plane_residual(cam, points[i]);
        if (r.clamped && warnings != nullptr) {
            // One allocation for all the warnings a run can have.
            if (warnings->capacity() == 0) warnings->reserve(points.size());
            warnings->push_back(r.clamp);
        }
        residuals[i] = {r.Xf, r.Yf, r.dX, r.dY, residual_length(r.dX, r.dY), r.clamped};
        // Reads the projected position and the error just stored, so it has to follow the
        // assignment.
        split_error(residuals[i], cam.c.Cx, cam.c.Cy);
    }
    return residuals;
}

error_summary distorted_plane_error(std::span<const residual> residuals) {
    error_accumulator errors;
    for (const residual& r : residuals)
        errors.add(r.error_column * r.error_column + r.error_row * r.error_row);
    return summary_of(errors, residuals.size());
}

// kept runs parallel to residuals and must be at least as long. The divisor is the number kept,
// not the number of residuals, and with none kept the summary is all zeros.
error_summary distorted_plane_error(std::span<const residual> residuals,
                                    const std::vector<bool>& kept) {
    error_accumulator errors;
    std::size_t count = 0;
    for (std::size_t i = 0; i < residuals.size(); ++i) {
        if (!kept[i]) continue;
        const residual& r = residuals[i];
        errors.add(r.error_column * r.error_column + r.error_row * r.error_row);
        ++count;
    }
    return summary_of(errors, count);
}

error_summary undistorted_plane_error(const posed_camera& cam, std::span<const point> points) {
    error_accumulator errors;
    for (const point& p : points)
        errors.add(undistorted_plane_error_sq(cam, p));
    return summary_of(errors, points.size());
}

error_summary object_space_error(const posed_camera& cam, std::span<const point> points) {
    error_accumulator errors;
    for (const point& p : points)
        errors.add(object_space_error_sq(cam, p));
    return summary_of(errors, points.size());
}

double normalized_error(const posed_camera& cam, std::span<const point> points) {
    const std::size_t n = points.size();
    double sum = 0;
    for (const point& p : points)
        sum += normalized_error_of(cam, p);
    return n < 1 ? 0 : sum / static_cast<double>(n);
}

// Without kept, points and residuals describe the same set. With kept, points holds the inliers
// alone while residuals still covers all the points, and kept picks the inliers out of it; passing
// the full points there would mix rejected points into the other three statistics.
statistics measure_accuracy(const posed_camera& cam, std::span<const point> points,
                            std::span<const residual> residuals,
                            std::vector<barrel_warning> warnings, const std::vector<bool>* kept) {
    statistics s;
    s.distorted_plane =
        kept ? distorted_plane_error(residuals, *kept) : distorted_plane_error(residuals);
    s.undistorted_plane = undistorted_plane_error(cam, points);
    s.object_space = object_space_error(cam, points);
    s.normalized = normalized_error(cam, points);
    s.warnings = std::move(warnings);
    return s;
}

void split_error(residual& r, double Cx, double Cy) {
    const double dc = r.projected_column - Cx, dr = r.projected_row - Cy;
    const double length = std::hypot(dc, dr);
    // At the image centre there is no radial direction, so the column axis stands in for it:
    // radial is then the column error and tangential the row error.
    const double uc = length > 0 ? dc / length : 1, ur = length > 0 ? dr / length : 0;
    // Projects the error on the unit vector away from the centre and on that vector turned by 90
    // degrees. For a projection at (3, 4) from the centre and an error of (1, 0), radial is 0.6
    // and tangential -0.8; the squares still add up to the squared error.
    r.radial = uc * r.error_column + ur * r.error_row;
    r.tangential = -ur * r.error_column + uc * r.error_row;
}

// Needs at least one point: with none, the divisions are 0 / 0 and the coordinates NaN.
world_point world_centroid(std::span<const point> points) {
    const double n = static_cast<double>(points.size());
    world_point c{0, 0, 0};
    for (const point& p : points) {
        c.x += p.x;
        c.y += p.y;
        c.z += p.z;
    }
    c.x /= n;
    c.y /= n;
    c.z /= n;
    return c;
}

std::vector<int> outliers_of(const calibration& c) {
    std::vector<int> indices;
    for (std::size_t i = 0; i < c.inliers.size(); ++i)
        if (!c.inliers[i]) indices.push_back(static_cast<int>(i));
    return indices;
}

// Copies out each view's points from one of two layouts. If the counts of the views add up to
// points.size(), the views lie back to back in view order and first_point is ignored; otherwise
// each is cut out at its first_point. Views of 4 and 5 points split 9 points as 0-3 and 4-8, but
// with 12 points and first_point 0 and 7 they take 0-3 and 7-11.
std::vector<std::vector<point>> view_points(const calibration& c, std::span<const point> points) {
    std::size_t total = 0;
    bool within = true;  // every view's slice lies within points
    for (const view_calibration& v : c.views) {
        total += static_cast<std::size_t>(v.point_count);
        within =
            within && v.first_point >= 0 &&
            static_cast<std::size_t>(v.first_point) + static_cast<std::size_t>(v.point_count) <=
                points.size();
    }
    std::vector<std::vector<point>> views;
    // Neither layout fits, so the result is empty, which callers must tell from a normal split.
    if (total != points.size() && !within) return views;
    std::size_t at = 0;
    for (const view_calibration& v : c.views) {
        const std::size_t first =
            total == points.size() ? at : static_cast<std::size_t>(v.first_point);
        views.emplace_back(points.begin() + static_cast<std::ptrdiff_t>(first),
                           points.begin() + static_cast<std::ptrdiff_t>(first) + v.point_count);
        at += static_cast<std::size_t>(v.point_count);
    }
    return views;
}

// Equal counts are the only test for reusing the stored residuals; otherwise they are computed
// anew from the fitted camera.
std::vector<residual> residuals_for(const calibration& c, std::span<const point> points) {
    if (c.residuals.size() == points.size()) return c.residuals;
    return image_residuals_of(posed(c.result), points);
}

// Needs c.result and c.inliers set beforehand. The inliers vector is written and read only when
// some point was rejected, and must then arrive empty, since the accuracy is measured on its whole
// content.
void measure_fit(calibration& c, std::span<const point> points, std::vector<point>* inliers) {
    const posed_camera cam = posed(c.result);
    std::vector<barrel_warning> warnings;
    c.residuals = image_residuals_of(cam, points, &warnings);
    const auto kept =
        static_cast<std::size_t>(std::count(c.inliers.begin(), c.inliers.end(), true));
    const bool rejected = kept != c.inliers.size();
    if (rejected) {
        // The inliers, and the clamp warnings of the inliers alone: the warnings come one for
        // each clamped residual, in point order. The inliers' residuals are summarised where
        // they lie.
        inliers->reserve(kept);
        std::size_t warned = 0, clamp = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const bool clamped = c.residuals[i].clamped;
            if (c.inliers[i]) {
                inliers->push_back(points[i]);
                // Compacts in place: clamp counts every clamped point passed, warned only the
                // inliers among them, so a write never overtakes a read. If points 2, 5 and 7 are
                // clamped and 5 is rejected, slot 1 receives warning 2 and the resize leaves two.
                if (clamped) warnings[warned++] = warnings[clamp];
            }
            clamp += clamped;
        }
        warnings.resize(warned);
    }
    // Covers the rejected points as well, unlike the accuracy below.
    if (c.robust.enabled) c.robust.all_points = distorted_plane_error(c.residuals);
    c.accuracy = rejected
                     ? measure_accuracy(cam, *inliers, c.residuals, std::move(warnings), &c.inliers)
                     : measure_accuracy(cam, points, c.residuals, std::move(warnings));
}

// Appends to v.inliers and counts v.outliers upwards, so both must start out empty and 0.
// v.residuals keeps all the points, while the accuracy comes from the inliers alone.
void measure_view(view_calibration& v, const posed_camera& cam, std::span<const point> points,
                  std::span<const char> kept) {
    std::vector<barrel_warning> warnings;
    v.residuals = image_residuals_of(cam, points, &warnings);
    std::vector<point> inliers;
    std::vector<residual> inlier_residuals;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const bool in = kept[i] != 0;
        v.inliers.push_back(in);
        if (!in) {
            ++v.outliers;
            continue;
        }
        inliers.push_back(points[i]);
        inlier_residuals.push_back(v.residuals[i]);
    }
    // The warnings so far include those of rejected points. The second pass only collects them
    // again for the inliers; its residuals are discarded, and without the clear its warnings would
    // be added to the old ones.
    if (v.outliers > 0) {
        warnings.clear();
        image_residuals_of(cam, inliers, &warnings);
    }
    v.accuracy = measure_accuracy(cam, inliers, inlier_residuals, std::move(warnings));
    const int n = static_cast<int>(inliers.size());
    // Root mean square per coordinate, hence two values for each inlier: four inliers with an
    // error of 2 each give sse = 16 and sqrt(16 / 8), about 1.41.
    v.rms = n > 0 ? std::sqrt(v.accuracy.distorted_plane.sse / (2.0 * n)) : 0;
}

namespace {

// The summary of several sets of errors from each one's: counts, means, sums of squares.
error_summary combined(const std::vector<std::pair<int, error_summary>>& parts) {
    double n = 0, sum = 0, sse = 0, largest = 0;
    for (const auto& [count, e] : parts) {
        n += count;
        // Recovers each part's sum from its mean, so the result matches one summary over all the
        // errors. Errors {1, 3} and {5} give n = 3, sum = 9 and sse = 35, hence a mean of 3 and a
        // deviation of sqrt((35 - 27) / 2) = 2; averaging the deviations would lose the spread
        // between parts.
        sum += count * e.mean;
        sse += e.sse;
        largest = std::max(largest, e.max);
    }
    error_summary s{};
    if (n < 1) return s;
    s.mean = sum / n;
    s.max = largest;
    s.sse = sse;
    // Rounding can push the difference slightly below zero, which max lifts to 0. A NaN as its
    // first argument is passed through.
    s.stddev = n > 1 ? std::sqrt(std::max(sse - n * s.mean * s.mean, 0.0) / (n - 1)) : 0;
    return s;
}

}  // namespace

// Run after measure_view has filled every view. Residuals, inlier flags and warnings are appended
// to c, so they must be empty on entry, and a second call would double them; view order makes them
// match the back-to-back layout of view_points.
void measure_views(calibration& c) {
    std::vector<std::pair<int, error_summary>> distorted, undistorted, object;
    double normalized = 0;
    int inlier_count = 0;
    c.point_count = 0;
    for (const view_calibration& v : c.views) {
        const int n = v.point_count - v.outliers;
        distorted.push_back({n, v.accuracy.distorted_plane});
        undistorted.push_back({n, v.accuracy.undistorted_plane});
        object.push_back({n, v.accuracy.object_space});
        // A mean is weighted by its inliers: 1 over 10 points and 2 over 30 give 70 / 40 = 1.75.
        normalized += n * v.accuracy.normalized;
        inlier_count += n;
        c.point_count += v.point_count;
        c.residuals.insert(c.residuals.end(), v.residuals.begin(), v.residuals.end());
        c.inliers.insert(c.inliers.end(), v.inliers.begin(), v.inliers.end());
        for (const barrel_warning& w : v.accuracy.warnings)
            c.accuracy.warnings.push_back(w);
    }
    c.accuracy.distorted_plane = combined(distorted);
    c.accuracy.undistorted_plane = combined(undistorted);
    c.accuracy.object_space = combined(object);
    c.accuracy.normalized = inlier_count > 0 ? normalized / inlier_count : 0;
    // Has to wait until the loop has gathered the residuals of all the views.
    if (c.robust.enabled) c.robust.all_points = distorted_plane_error(c.residuals);
    c.inliers.shrink_to_fit();
}

// The returned span may point into kept, so the caller must keep that vector alive and unchanged
// while using it, and pass it in empty. Without views, or when view_points yields no rows, the
// span is points itself.
std::span<const point> rows_of_kept_views(const calibration& c, std::span<const point> points,
                                          std::vector<point>& kept) {
    if (c.views.empty()) return points;
    for (const std::vector<point>& view : view_points(c, points))
        kept.insert(kept.end(), view.begin(), view.end());
    return kept.empty() ? points : std::span<const point>(kept);
}

}  // namespace rigcal::detail
