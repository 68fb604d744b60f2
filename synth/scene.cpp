// SPDX-License-Identifier: MIT
#include "synth/scene.h"

#include <cmath>
#include <string>
#include <utility>

#include "formats/number_text.h"
#include "model/camera_model.h"
#include "model/presets.h"
#include "model/random.h"

namespace rigcal::detail {

namespace {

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

[[noreturn]] void refuse(const std::string& what) {
    throw error(error_code::invalid_input, "synthetic scene: " + what + "\n");
}

// Refuses a scene that no camera takes a picture of: a camera value that is not finite, or a
// size, sx or f that is not positive; a target of a negative number of points, fewer than one
// plane, a size that is not positive or a depth that is negative (or either not finite); a
// noise that is negative or not finite; a negative count of further points; more than
// kMostSyntheticPoints points or further points, as rigcal-synth takes.
void check_scene(const camera& c, const scene& s, int count) {
    const struct {
        const char* name;
        double value;
        bool positive;
    } values[] = {
        {"sensor_cols", c.sensor_cols, true},
        {"frame_cols", c.frame_cols, true},
        {"sensor_dx", c.sensor_dx, true},
        {"sensor_dy", c.sensor_dy, true},
        {"pixel_dx", c.pixel_dx, true},
        {"pixel_dy", c.pixel_dy, true},
        {"Cx", c.Cx, false},
        {"Cy", c.Cy, false},
        {"sx", c.sx, true},
        {"f", c.f, true},
        {"kappa1", c.kappa1, false},
        {"kappa2", c.kappa2, false},
        {"Tx", c.Tx, false},
        {"Ty", c.Ty, false},
        {"Tz", c.Tz, false},
        {"Rx", c.Rx, false},
        {"Ry", c.Ry, false},
        {"Rz", c.Rz, false},
    };
    for (const auto& v : values) {
        if (!std::isfinite(v.value))
            refuse(std::string("the camera's ") + v.name + " = " + shortest_text(v.value) +
                   " is not a finite number");
        if (v.positive && !(v.value > 0))
            refuse(std::string("the camera's ") + v.name + " = " + shortest_text(v.value) +
                   " is not positive");
    }
    const target& t = s.object;
    if (t.points < 0) refuse("the number of points " + std::to_string(t.points) + " is negative");
    if (t.points > kMostSyntheticPoints)
        refuse("the number of points " + std::to_string(t.points) + " is more than 1000000");
    if (t.shape == target_shape::planes && t.planes < 1)
        refuse("the number of planes " + std::to_string(t.planes) + " is less than 1");
    if (!(std::isfinite(t.size) && t.size > 0))
        refuse("the target's size " + shortest_text(t.size) + " is not a positive finite number");
    if (!(std::isfinite(t.depth) && t.depth >= 0))
        refuse("the target's depth " + shortest_text(t.depth) +
               " is not a finite number of 0 or more");
    if (!(std::isfinite(s.noise) && s.noise >= 0))
        refuse("the noise " + shortest_text(s.noise) + " is not a finite number of 0 or more");
    if (count < 0) refuse("the number of further points " + std::to_string(count) + " is negative");
    if (count > kMostSyntheticPoints)
        refuse("the number of further points " + std::to_string(count) + " is more than 1000000");
}

// The frame-buffer position of a target point, or a refusal naming the point (its number from
// 1 and its coordinates as written, z mirrored for a left-handed target) when the camera
// shows nothing there: in the camera's plane or behind it, or beyond the lens's reach, where
// the model would put it on the reach's circle, a pixel whose line of sight misses it.
void image_of(const posed_camera& cam, const scene& s, const char* kind, int i, double x, double y,
              double z, double* Xf, double* Yf) {
    const target& t = s.object;
    if (s.unseen_points) {
        world_to_image(cam, x, y, z, Xf, Yf);
        return;
    }
    const auto named = [&] {
        return std::string(kind) + " point " + std::to_string(i + 1) + " (" + shortest_text(x) +
               ", " + shortest_text(y) + ", " + shortest_text(t.left_handed ? -z : z) + ")";
    };
    double xc, yc, zc;
    world_to_camera(cam, x, y, z, &xc, &yc, &zc);
    if (!(zc > 0))
        throw error(error_code::out_of_view,
                    named() + " lies in the camera's plane or behind it\n");
    if (world_to_image(cam, x, y, z, Xf, Yf))
        throw error(error_code::out_of_view,
                    named() + " lies beyond the reach of the lens's distortion\n");
    if (!std::isfinite(*Xf) || !std::isfinite(*Yf))
        throw error(error_code::not_finite, named() + " gives no finite pixel\n");
}

}  // namespace

camera camera_with(const camera_model& m, double f, double kappa1, double sx, double Tx, double Ty,
                   double Tz, double Rx, double Ry, double Rz) {
    camera c{m.sensor_cols,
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
    c.frame_rows = m.frame_rows;
    return c;
}

camera synthetic_camera(const true_camera& t) {
    const char type[2] = {t.type, '\0'};
    camera c = camera_with(t.description ? *t.description : preset_camera(type), t.f, t.kappa1,
                           t.sx, t.Tx, t.Ty, t.Tz, t.Rx, t.Ry, t.Rz);
    c.kappa2 = t.kappa2;
    return c;
}

std::vector<point> generate_points(const camera& cam, const scene& s) {
    check_scene(cam, s, 0);
    splitmix64 random(s.seed);
    const posed_camera posed_cam = posed(cam);
    const int n = s.object.points;
    std::vector<point> points(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double x = 0, y = 0, z = 0, Xf, Yf;
        world_point(s.object, i, random, &x, &y, &z);
        image_of(posed_cam, s, "target", i, x, y, z, &Xf, &Yf);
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
    check_scene(cam, s, count);
    splitmix64 random(~s.seed);
    const target& t = s.object;
    const posed_camera posed_cam = posed(cam);
    const int n = count;
    const int planes = t.planes < 1 ? 1 : t.planes;
    std::vector<point> points(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double x = (2 * random.uniform() - 1) * t.size;
        const double y = (2 * random.uniform() - 1) * t.size;
        const double z = t.shape == target_shape::planes ? spread(i % planes, planes, t.depth / 2)
                                                         : (random.uniform() - 0.5) * t.depth;
        double Xf, Yf;
        image_of(posed_cam, s, "holdout", i, x, y, z, &Xf, &Yf);
        points[static_cast<std::size_t>(i)] = {x, y, t.left_handed ? -z : z, Xf, Yf};
    }
    return points;
}

void move_outliers(std::vector<point>& points, double fraction, double min_error, double max_error,
                   std::uint64_t seed) {
    if (!(fraction >= 0 && fraction <= 1 && min_error >= 0 && min_error <= max_error &&
          std::isfinite(max_error)))
        throw error(error_code::invalid_input,
                    "outliers must be F,MIN,MAX with 0 <= F <= 1 and 0 <= MIN <= MAX\n");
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
