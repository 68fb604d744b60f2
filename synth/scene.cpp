#include "synth/scene.h"

#include <cmath>
#include <cstdio>

#include "calib/presets.h"
#include "model/camera_model.h"

namespace {

// A small, fully specified generator (splitmix64), so that a seed gives the same file on every
// machine and standard library.
class random_source {
  public:
    explicit random_source(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in (0, 1).
    double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1p-53; }
    // Standard normal, by the Box-Muller transform.
    double normal() {
        const double r = std::sqrt(-2 * std::log(uniform()));
        return r * std::cos(6.283185307179586 * uniform());
    }

  private:
    std::uint64_t state_;
};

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

camera synthetic_camera(const true_camera& t) {
    const char type[2] = {t.type, '\0'};
    camera cam{t.description ? t.description->geometry : preset_camera(type).geometry, {}};
    cam.geometry.sx = t.sx;
    calibration_constants& r = cam.constants;
    r.f = t.f;
    r.kappa1 = t.kappa1;
    r.Tx = t.Tx;
    r.Ty = t.Ty;
    r.Tz = t.Tz;
    r.Rx = t.Rx;
    r.Ry = t.Ry;
    r.Rz = t.Rz;
    rotation_from_angles(r);
    return cam;
}

void generate_points(const camera& cam, const scene& s, calibration_data& data) {
    random_source random(s.seed);
    const int n =
        s.object.points < 0 ? 0 : (s.object.points > MAX_POINTS ? MAX_POINTS : s.object.points);
    for (int i = 0; i < n; ++i) {
        double x = 0, y = 0, z = 0, Xf, Yf;
        world_point(s.object, i, random, &x, &y, &z);
        world_to_image(cam, x, y, z, &Xf, &Yf);
        if (s.noise > 0) {
            Xf += s.noise * random.normal();
            Yf += s.noise * random.normal();
        }
        data.world_x[i] = x;
        data.world_y[i] = y;
        // The mirror image of the target, in left-handed coordinates, seen at the same pixels.
        data.world_z[i] = s.object.left_handed ? -z : z;
        data.frame_x[i] = Xf;
        data.frame_y[i] = Yf;
    }
    data.point_count = n;
}

int points_outside_frame(const calibration_data& data, double frame_cols, double frame_rows) {
    int outside = 0;
    for (int i = 0; i < data.point_count; ++i) {
        const double column = data.frame_x[i], row = data.frame_y[i];
        // Written so that a NaN position counts as outside.
        if (!(column >= 0 && column <= frame_cols && row >= 0 && row <= frame_rows)) ++outside;
    }
    return outside;
}

void generate_holdout_points(const camera& cam, const scene& s, int count, calibration_data& data) {
    random_source random(~s.seed);
    const target& t = s.object;
    const int n = count < 0 ? 0 : (count > MAX_POINTS ? MAX_POINTS : count);
    const int planes = t.planes < 1 ? 1 : t.planes;
    for (int i = 0; i < n; ++i) {
        const double x = (2 * random.uniform() - 1) * t.size;
        const double y = (2 * random.uniform() - 1) * t.size;
        const double z = t.shape == target_shape::planes ? spread(i % planes, planes, t.depth / 2)
                                                         : (random.uniform() - 0.5) * t.depth;
        double Xf, Yf;
        world_to_image(cam, x, y, z, &Xf, &Yf);
        data.world_x[i] = x;
        data.world_y[i] = y;
        data.world_z[i] = t.left_handed ? -z : z;
        data.frame_x[i] = Xf;
        data.frame_y[i] = Yf;
    }
    data.point_count = n;
}

namespace {

// Appends one number to text as printf's format writes it, however long that is.
void append_number(std::string& text, const char* format, int precision, double value) {
    const int length = std::snprintf(nullptr, 0, format, precision, value);
    if (length <= 0) return;
    const std::size_t at = text.size();
    text.resize(at + static_cast<std::size_t>(length) + 1);
    std::snprintf(text.data() + at, static_cast<std::size_t>(length) + 1, format, precision, value);
    text.resize(at + static_cast<std::size_t>(length));
}

}  // namespace

std::string format_data_file(const calibration_data& data, int decimals) {
    std::string text;
    for (int i = 0; i < data.point_count; ++i) {
        const double values[5] = {data.world_x[i], data.world_y[i], data.world_z[i],
                                  data.frame_x[i], data.frame_y[i]};
        for (int j = 0; j < 5; ++j) {
            if (j > 0) text += ' ';
            if (decimals < 0) {
                append_number(text, "%.*g", 17, values[j]);
            } else {
                append_number(text, "%.*f", decimals, values[j]);
            }
        }
        text += '\n';
    }
    return text;
}
