// SPDX-License-Identifier: MIT
#include "synth/scene.h"

#include <cmath>
#include <utility>

#include "model/camera_model.h"
#include "model/presets.h"
#include "model/random.h"

namespace rigcal::detail {

namespace {

// A standard normal number, by the Box-Muller transform.
double normal(splitmix64& random) {
    const double r = std::sqrt(-2 * std::log(random.uniform()));
    return r * std::cos(6.283185307179586 * random.uniform());
}

double spread(int k, int count, double half) {
    return count < 2 ? 0.0 : -half + 2 * half * k / (count - 1);
}

void world_point(const target& t, int i, splitmix64& random, double* x, double* y, double* z) {
    switch (t.shape) {
        case target_shape::planes: {
            const int planes = t.planes < 1 ? 1 : t.planes;
            const int per_plane = (t.points + planes - 1) / planes;
            const int side = static_cast<int>(std::ceil(std::sqrt(per_plane)));
            const int j = i / planes;
            *x = spread(j % side, side, t.size);
            *y = spread(j / side, side, t.size);
            *z = spread(i % planes, planes, t.depth / 2);
            return;
        }
        case target_shape::grid: {
            int side = 1;
            while (side * side * side < t.points)
                ++side;
            *x = spread(i % side, side, t.size);
            *y = spread(i / side % side, side, t.size);
            *z = spread(i / (side * side), side, t.depth / 2);
            return;
        }
        case target_shape::box:
            *x = (2 * random.uniform() - 1) * t.size;
            *y = (2 * random.uniform() - 1) * t.size;
            *z = (random.uniform() - 0.5) * t.depth;
            return;
    }
}

}  // namespace

camera camera_with(const camera_model& m, double f, double kappa1, double sx, double Tx, double Ty,
                   double Tz, double Rx, double Ry, double Rz) {
    return {m.sensor_cols,
            m.frame_cols,
            m.sensor_dx,
            m.sensor_dy,
            m.pixel_dx,
            m.pixel_dy,
            m.Cx,
            m.Cy,
            sx,
            f,
            kappa1,
            Tx,
            Ty,
            Tz,
            Rx,
            Ry,
            Rz};
}

camera synthetic_camera(const true_camera& t) {
    const char type[2] = {t.type, '\0'};
    return camera_with(t.description ? *t.description : preset_camera(type), t.f, t.kappa1, t.sx,
                       t.Tx, t.Ty, t.Tz, t.Rx, t.Ry, t.Rz);
}

std::vector<point> generate_points(const camera& cam, const scene& s) {
    splitmix64 random(s.seed);
    const posed_camera posed_cam = posed(cam);
    const int n = s.object.points < 0 ? 0 : s.object.points;
    std::vector<point> points(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double x = 0, y = 0, z = 0, Xf, Yf;
        world_point(s.object, i, random, &x, &y, &z);
        world_to_image(posed_cam, x, y, z, &Xf, &Yf);
        if (s.noise > 0) {
            Xf += s.noise * normal(random);
            Yf += s.noise * normal(random);
        }
        // The mirror image of the target, in left-handed coordinates, seen at the same pixels.
        points[static_cast<std::size_t>(i)] = {x, y, s.object.left_handed ? -z : z, Xf, Yf};
    }
    return points;
}

int points_outside_frame(std::span<const point> points, double frame_cols, double frame_rows) {
    int outside = 0;
    for (const point& p : points) {
        // Written so that a NaN position counts as outside.
        if (!(p.column >= 0 && p.column <= frame_cols && p.row >= 0 && p.row <= frame_rows))
            ++outside;
    }
    return outside;
}

std::vector<point> generate_holdout_points(const camera& cam, const scene& s, int count) {
    splitmix64 random(~s.seed);
    const target& t = s.object;
    const posed_camera posed_cam = posed(cam);
    const int n = count < 0 ? 0 : count;
    const int planes = t.planes < 1 ? 1 : t.planes;
    std::vector<point> points(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double x = (2 * random.uniform() - 1) * t.size;
        const double y = (2 * random.uniform() - 1) * t.size;
        const double z = t.shape == target_shape::planes ? spread(i % planes, planes, t.depth / 2)
                                                         : (random.uniform() - 0.5) * t.depth;
        double Xf, Yf;
        world_to_image(posed_cam, x, y, z, &Xf, &Yf);
        points[static_cast<std::size_t>(i)] = {x, y, t.left_handed ? -z : z, Xf, Yf};
    }
    return points;
}

void move_outliers(std::vector<point>& points, double fraction, double min_error, double max_error,
                   std::uint64_t seed) {
    const std::size_t n = points.size();
    const auto count = static_cast<std::size_t>(std::llround(fraction * static_cast<double>(n)));
    if (count == 0) return;
    // The outliers' own stream: the points and their noise stay as the seed made them.
    splitmix64 random(seed ^ 0x6f75746c69657273ULL);
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t pick = k + static_cast<std::size_t>(random.next() % (n - k));
        std::swap(order[k], order[pick]);
        const double length = min_error + (max_error - min_error) * random.uniform_from_zero();
        const double angle = 6.283185307179586 * random.uniform_from_zero();
        points[order[k]].column += length * std::cos(angle);
        points[order[k]].row += length * std::sin(angle);
    }
}

}  // namespace rigcal::detail
