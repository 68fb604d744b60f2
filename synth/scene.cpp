// SPDX-License-Identifier: MIT
#include "synth/scene.h"

#include <cmath>

#include "model/camera_model.h"
#include "model/presets.h"
#include "synth/random.h"

namespace rigcal::detail {

namespace {

double spread(int k, int count, double half) {
    return count < 2 ? 0.0 : -half + 2 * half * k / (count - 1);
}

void world_point(const target& t, int i, random_source& random, double* x, double* y, double* z) {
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
    random_source random(s.seed);
    const posed_camera posed_cam = posed(cam);
    const int n = s.object.points < 0 ? 0 : s.object.points;
    std::vector<point> points(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double x = 0, y = 0, z = 0, Xf, Yf;
        world_point(s.object, i, random, &x, &y, &z);
        world_to_image(posed_cam, x, y, z, &Xf, &Yf);
        if (s.noise > 0) {
            Xf += s.noise * random.normal();
            Yf += s.noise * random.normal();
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
    random_source random(~s.seed);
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

}  // namespace rigcal::detail
