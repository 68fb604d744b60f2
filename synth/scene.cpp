#include "synth/scene.h"

#include <cmath>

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

void set_true_camera(calib_context& ctx, const true_camera& camera) {
    const char type[2] = {camera.type, '\0'};
    apply_camera_preset(ctx, type);
    ctx.camera_spec.sx = camera.sx;
    calibration_constants& r = ctx.calib_result;
    r.f = camera.f;
    r.kappa1 = camera.kappa1;
    r.Tx = camera.Tx;
    r.Ty = camera.Ty;
    r.Tz = camera.Tz;
    r.Rx = camera.Rx;
    r.Ry = camera.Ry;
    r.Rz = camera.Rz;
    rotation_from_angles(r);
}

void generate_points(calib_context& ctx, const scene& s, std::FILE* warnings) {
    random_source random(s.seed);
    calibration_data& data = ctx.calib_data;
    const int n =
        s.object.points < 0 ? 0 : (s.object.points > MAX_POINTS ? MAX_POINTS : s.object.points);
    for (int i = 0; i < n; ++i) {
        double x = 0, y = 0, z = 0, Xf, Yf;
        world_point(s.object, i, random, &x, &y, &z);
        world_to_image(ctx, x, y, z, &Xf, &Yf, warnings);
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

std::string format_data_file(const calibration_data& data, int decimals) {
    std::string text;
    char line[256];
    for (int i = 0; i < data.point_count; ++i) {
        const double values[5] = {data.world_x[i], data.world_y[i], data.world_z[i],
                                  data.frame_x[i], data.frame_y[i]};
        int used = 0;
        for (int j = 0; j < 5; ++j) {
            used += decimals < 0 ? std::snprintf(line + used, sizeof line - used, "%s%.17g",
                                                 j ? " " : "", values[j])
                                 : std::snprintf(line + used, sizeof line - used, "%s%.*f",
                                                 j ? " " : "", decimals, values[j]);
        }
        text += line;
        text += '\n';
    }
    return text;
}
