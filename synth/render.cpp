// SPDX-License-Identifier: MIT
#include "synth/render.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/camera_model.h"
#include "model/random.h"
#include "model/rotation.h"
#include "synth/scene.h"

namespace rigcal::detail {

namespace {

using vec = std::array<double, 3>;

double dot(const vec& a, const vec& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Right-handed, and the order of the arguments sets the sign: look_at relies on it to get x to the
// right and y downwards.
vec cross(const vec& a, const vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The texture's grey at (u, v) [mm], bilinear between the texels' centres, 0 to 1.
double texture_at(const textured_plane& p, double u, double v) {
    // Shifts by half a texel so that whole numbers fall on texel centres: with width 10 and 5
    // columns, u = 1 gives x = 0, the centre of column 0, while u = 0 gives -0.5.
    const double x = u / p.width * p.columns - 0.5, y = v / p.height * p.rows - 0.5;
    const double fx = std::floor(x), fy = std::floor(y);
    const double ax = x - fx, ay = y - fy;
    const auto texel = [&p](double i, double j) {
        // Within half a texel of the border one neighbour lies outside, at index -1 or columns;
        // clamping repeats the edge texel there instead of reading past the row.
        const int ci = std::clamp(static_cast<int>(i), 0, p.columns - 1);
        const int cj = std::clamp(static_cast<int>(j), 0, p.rows - 1);
        return p.texels[static_cast<std::size_t>(cj) * static_cast<std::size_t>(p.columns) +
                        static_cast<std::size_t>(ci)] /
               255.0;
    };
    return (1 - ay) * ((1 - ax) * texel(fx, fy) + ax * texel(fx + 1, fy)) +
           ay * ((1 - ax) * texel(fx, fy + 1) + ax * texel(fx + 1, fy + 1));
}

// A separable Gaussian blur, the frame's edge continued by its last pixel.
void blur(std::vector<double>& image, int width, int height, double sigma) {
    // Written as a negation so that a NaN sigma also leaves the image as it is.
    if (!(sigma > 0)) return;
    // Cuts the Gaussian at three standard deviations, rounded up: sigma 0.7 gives radius 3 and 7
    // weights.
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0;
    for (int k = -radius; k <= radius; ++k)
        sum += kernel[static_cast<std::size_t>(k + radius)] =
            std::exp(-0.5 * k * k / (sigma * sigma));
    // Weights that sum to 1 keep an even area at its grey level despite the cut tails.
    for (double& k : kernel)
        k /= sum;
    // Holds a copy of the row or column being blurred, because the result is written back in place
    // and later pixels still need the unblurred values.
    std::vector<double> line(static_cast<std::size_t>(std::max(width, height)));
    // Blurs count lines of length pixels: step is the distance between neighbours on a line,
    // stride the distance between the starts of two lines.
    const auto pass = [&](int count, int length, std::size_t step, std::size_t stride) {
        for (int n = 0; n < count; ++n) {
            double* base = image.data() + static_cast<std::size_t>(n) * stride;
            for (int i = 0; i < length; ++i)
                line[static_cast<std::size_t>(i)] = base[static_cast<std::size_t>(i) * step];
            for (int i = 0; i < length; ++i) {
                double v = 0;
                for (int k = -radius; k <= radius; ++k)
                    v += kernel[static_cast<std::size_t>(k + radius)] *
                         line[static_cast<std::size_t>(std::clamp(i + k, 0, length - 1))];
                base[static_cast<std::size_t>(i) * step] = v;
            }
        }
    };
    pass(height, width, 1, static_cast<std::size_t>(width));
    pass(width, height, static_cast<std::size_t>(width), 1);
}

// Needs a vector of non-zero length.
vec unit(const vec& a) {
    const double n = std::sqrt(dot(a, a));
    return {a[0] / n, a[1] / n, a[2] / n};
}

}  // namespace

camera look_at(const camera_model& model, double f, double kappa1, const vec& from, const vec& at,
               double roll) {
    // The camera's axes: z along the line of sight, y downwards in the image, x = y x z.
    const vec z = unit({at[0] - from[0], at[1] - from[1], at[2] - from[2]});
    // Level axis at right angles to the world's vertical: looking along (0, 1, 0) gives x0 = (1,
    // 0, 0) and y0 = (0, 0, -1), which is down. The line of sight must not be parallel to the
    // world's z axis, where the product is zero and has no direction.
    const vec x0 = unit(cross({0, 0, -1}, z));
    const vec y0 = cross(z, x0);
    const double c = std::cos(roll), s = std::sin(roll);
    const vec x{c * x0[0] + s * y0[0], c * x0[1] + s * y0[1], c * x0[2] + s * y0[2]};
    const vec y = cross(z, x);
    double Rx, Ry, Rz;
    // The axes are the rows of the matrix, so it takes world directions to camera directions.
    angles_from_rotation({x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]}, &Rx, &Ry, &Rz);
    // The translation starts at zero because it depends on the rotation, which is read back from
    // this camera.
    camera cam = camera_with(model, f, kappa1, 1, 0, 0, 0, Rx, Ry, Rz);
    // T = -R from, with the matrix that the angles give.
    const rotation_matrix R = cam.R();
    // Chosen so that the point from lands on the camera's origin.
    cam.Tx = -(R[0] * from[0] + R[1] * from[1] + R[2] * from[2]);
    cam.Ty = -(R[3] * from[0] + R[4] * from[1] + R[5] * from[2]);
    cam.Tz = -(R[6] * from[0] + R[7] * from[1] + R[8] * from[2]);
    return cam;
}

std::vector<std::uint8_t> render_image(const camera& c, std::span<const textured_plane> planes,
                                       const render_settings& s) {
    const posed_camera cam = posed(c);
    std::vector<vec> normals;
    for (const textured_plane& p : planes)
        normals.push_back(cross(p.u_axis, p.v_axis));
    const std::size_t count =
        static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
    std::vector<double> image(count);
    // A setting below 1 counts as one sample, at the pixel's centre.
    const int n = std::max(1, s.supersampling);
    for (int row = 0; row < s.height; ++row) {
        for (int column = 0; column < s.width; ++column) {
            double sum = 0;
            for (int j = 0; j < n; ++j) {
                for (int i = 0; i < n; ++i) {
                    double centre[3], d[3];
                    // Samples sit at the centres of n x n equal cells: for n = 4 at 0.125, 0.375,
                    // 0.625 and 0.875 of the pixel.
                    const double Xf = column + (i + 0.5) / n, Yf = row + (j + 0.5) / n;
                    double grey = s.background;
                    if (image_to_ray(cam, Xf, Yf, centre, d)) {
                        double nearest = std::numeric_limits<double>::infinity();
                        for (std::size_t k = 0; k < planes.size(); ++k) {
                            const textured_plane& p = planes[k];
                            const double along =
                                d[0] * normals[k][0] + d[1] * normals[k][1] + d[2] * normals[k][2];
                            // A ray parallel to the plane has no single meeting point, and the
                            // division below needs a non-zero divisor.
                            if (along == 0) continue;
                            const vec to{p.origin[0] - centre[0], p.origin[1] - centre[1],
                                         p.origin[2] - centre[2]};
                            // Solves (centre + t d - origin) . normal = 0; the normal's sign
                            // cancels, so a plane shows from both sides.
                            const double t = dot(to, normals[k]) / along;
                            if (!(t > 0 && t < nearest)) continue;
                            const vec at{centre[0] + t * d[0] - p.origin[0],
                                         centre[1] + t * d[1] - p.origin[1],
                                         centre[2] + t * d[2] - p.origin[2]};
                            const double u = dot(at, p.u_axis), v = dot(at, p.v_axis);
                            if (!(u >= 0 && u < p.width && v >= 0 && v < p.height)) continue;
                            // Set only after the extent test, so that a plane missed beyond its
                            // edge does not hide one farther away.
                            nearest = t;
                            grey = s.black + (s.white - s.black) * texture_at(p, u, v);
                        }
                    }
                    sum += grey;
                }
            }
            image[static_cast<std::size_t>(row) * static_cast<std::size_t>(s.width) +
                  static_cast<std::size_t>(column)] = sum / (n * n);
        }
    }
    // Blurred before the noise is added, so that the noise stays independent from pixel to pixel.
    blur(image, s.width, s.height, s.blur);
    splitmix64 random(s.seed);
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double v = image[i] + (s.noise > 0 ? s.noise * random.normal() : 0);
        // Noise can push a value out of range; without the clamp, 260 would wrap to 4.
        out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
    return out;
}

}  // namespace rigcal::detail
